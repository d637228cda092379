// The search space over the layouts a PE file may give its sections: where
// they lie in order and apart it reads the view in place; out of order or
// sharing bytes, it copies them. Either way every section is searched on its
// own and in section order, and no place between sections counts.

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pe_fixture.h"
#include "signature_maker/search_space.h"

namespace {

const std::vector<uint8_t> kMarker = {0xDE, 0xAD, 0xBE, 0xEF};

struct Layout {
    const char* name;
    uint32_t textOffset;
    uint32_t dataOffset;
    bool inPlace;
    std::vector<uint64_t> markers;  // addresses Find gives, in order
};

// .text at RVA 0x1000 and .data at RVA 0x2000, 0x200 bytes each, at the
// layout's file offsets; each holds the marker 0x10 bytes in, where it
// starts. Where .data's bytes overlap .text's, .text holds .data's marker too.
std::vector<uint8_t> TwoSections(const Layout& layout) {
    PeFixture fixture;
    FixtureSection text = MakeSection(".text", 0x1000, 0x200, layout.textOffset, 0x200);
    FixtureSection data = MakeSection(".data", 0x2000, 0x200, layout.dataOffset, 0x200, 0xC0000040);
    for (FixtureSection* section : {&text, &data}) {
        section->rawData.assign(0x200, 0x90);
        std::copy(kMarker.begin(), kMarker.end(), section->rawData.begin() + 0x10);
    }
    fixture.sections = {text, data};
    return BuildPeBytes(fixture);
}

}  // namespace

TEST(SearchSpace, SearchesEachSectionInOrderWhateverItsPlaceInTheFile) {
    const Layout layouts[] = {
        {"apart in order", 0x400, 0x600, true, {0x401010, 0x402010}},
        {"out of order", 0x600, 0x400, false, {0x401010, 0x402010}},
        {"sharing bytes", 0x400, 0x500, false, {0x401010, 0x401110, 0x402010}},
    };
    SignaturePattern marker;
    for (uint8_t byte : kMarker) marker.Append(byte, true);
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.name);
        const std::vector<uint8_t> file = TwoSections(layout);
        ModuleView view;
        ASSERT_EQ(view.OpenBytes(file.data(), file.size(), ImageLayout::File, 0), "");
        SearchSpace space;
        space.Load(view);
        ASSERT_EQ(space.Ranges().size(), 2u);
        EXPECT_EQ(space.Bytes() == view.Data(), layout.inPlace);
        EXPECT_EQ(space.Positions(), 0x400u);
        for (size_t i = 0; i < 2; ++i) {
            const SearchRange& range = space.Ranges()[i];
            const ModuleSection& section = view.Sections()[i];
            EXPECT_TRUE(std::equal(space.Bytes() + range.start, space.Bytes() + range.start + range.size,
                                   view.DataOf(section), view.DataOf(section) + section.size));
            EXPECT_EQ(space.PositionOf(section.address + 5), range.start + 5);
            EXPECT_EQ(space.RoomAt(range.start + 5), section.size - 5);
        }
        std::vector<uint64_t> found;
        for (size_t position : space.Find(marker)) found.push_back(space.AddressOf(position));
        EXPECT_EQ(found, layout.markers);
        // The headers before the first section are no place of the space.
        if (layout.inPlace) {
            EXPECT_EQ(space.RangeHolding(0), nullptr);
            EXPECT_EQ(space.RoomAt(space.Ranges()[0].start - 1), 0u);
            EXPECT_FALSE(space.Matches(SignaturePattern{{0}, {0}}, 0));
        }
    }
}
