// The section map and RVA translation.

#include <gtest/gtest.h>

#include <tuple>

#include "pe/pe_image.h"
#include "tests/pe/pe_fixture.h"

// All fields of an entry, in declaration order, so whole entries compare.
static auto Fields(const SectionEntry& entry) {
    return std::make_tuple(entry.name, entry.imageBase, entry.alignedVirtualSize, entry.virtualSize,
                           entry.virtualAddress, entry.rawSize, entry.rawOffset, entry.characteristics);
}

TEST(SectionMap, ListsTheHeadersThenTheSectionTable) {
    PeFixture fixture = PlainFixture(false);
    fixture.sections.push_back(MakeSection(".data", 0x2000, 0x10, 0x600, 0x200));
    fixture.sections.back().characteristics = 0xC0000040;
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);

    EXPECT_EQ(opened.image.ImageBase32(), 0x400000u);
    EXPECT_EQ(opened.image.SizeOfImage(), 0x4000u);
    const std::vector<SectionEntry>& sections = opened.image.Sections();
    ASSERT_EQ(sections.size(), 3u);
    // The headers' entry is built from SizeOfHeaders. Its VirtualSize and raw size are both 0x400,
    // and the aligned size is 0x400 rounded up to SectionAlignment 0x1000. The raw data starts at
    // offset 0.
    EXPECT_EQ(Fields(sections[0]), Fields({L"PE Header", 0x400000, 0x1000, 0x400, 0, 0x400, 0, 0x40000000}));
    EXPECT_EQ(Fields(sections[1]), Fields({L".text", 0x400000, 0x1000, 0x200, 0x1000, 0x200, 0x400, 0x60000020}));
    // The aligned size comes from VirtualSize, not from the raw size: 0x10 rounds up to 0x1000,
    // while rawSize stays 0x200.
    EXPECT_EQ(Fields(sections[2]), Fields({L".data", 0x400000, 0x1000, 0x10, 0x2000, 0x200, 0x600, 0xC0000040}));
}

// A pattern builder in precise mode builds the map again for every build on
// the same module; the list grew by a copy each time.
TEST(SectionMap, BuiltAgainIsNotListedTwice) {
    OpenedFixture opened(BuildPeBytes(PlainFixture(false)));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    // Two entries are expected, the headers' entry and .text, so a second build replaces the list
    // rather than adding to it.
    EXPECT_EQ(opened.image.Sections().size(), 2u);
}

TEST(SectionMap, RefusesAnImageThatIsNotPe) {
    std::vector<uint8_t> bytes = BuildPeBytes(PlainFixture(false));
    bytes[0] = 'X';
    OpenedFixture opened(bytes);
    EXPECT_EQ(opened.image.BuildSectionMap(), 0);
    EXPECT_TRUE(opened.image.Sections().empty());
    // Without a map, every RVA translates to 0, even 0 and 0x3FF, which would otherwise fall
    // inside the headers.
    for (uint32_t rva : {0u, 0x3FFu, 0x1010u}) {
        EXPECT_EQ(opened.image.RvaToOffset(rva), 0u) << rva;
    }
}

TEST(SectionMap, TranslatesThroughTheFirstCoveringEntry) {
    PeFixture fixture;
    fixture.sections.push_back(MakeSection(".text", 0x1000, 0x1234, 0x400, 0x1000));
    fixture.sections.push_back(MakeSection("empty", 0x4000, 0, 0x1400, 0x100));
    // Overlaps .text; the earlier entry decides.
    fixture.sections.push_back(MakeSection("overlap", 0x1000, 0x100, 0x1500, 0x100));
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    // An RVA inside an entry's aligned size maps to rva - virtualAddress + rawOffset while it is
    // below the raw size. Past the raw size it gives kRvaBeyondRawData, and outside every entry it
    // gives 0.
    const struct {
        uint32_t rva;
        uint32_t offset;
    } cases[] = {
        {0x0, 0x0},                    // through the headers' entry
        {0x3FF, 0x3FF},                // last header byte in the file
        {0x400, kRvaBeyondRawData},    // headers' entry, past SizeOfHeaders
        {0xFFF, kRvaBeyondRawData},
        {0x1010, 0x410},
        {0x1FFF, 0x13FF},
        {0x2010, kRvaBeyondRawData},   // inside the aligned 0x2000, past the raw 0x1000
        {0x3000, 0x0},                 // past .text's aligned size
        {0x4000, 0x0},                 // a section with VirtualSize 0 covers nothing
        {0xFFFFFFFF, 0x0},
    };
    // Take 0x1010: .text covers it first, giving 0x10 + 0x400 = 0x410. Had "overlap" decided, the
    // result would be 0x1510.
    for (const auto& c : cases) {
        EXPECT_EQ(opened.image.RvaToOffset(c.rva), c.offset) << std::hex << c.rva;
    }
}

TEST(SectionMap, SectionAlignmentZeroLeavesSizesUnrounded) {
    PeFixture fixture;
    fixture.sectionAlignment = 0;
    fixture.sections.push_back(MakeSection(".text", 0x1000, 0x1234, 0x400, 0x2000));
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    // With alignment 0, the headers' entry keeps SizeOfHeaders 0x400 and .text keeps VirtualSize
    // 0x1234 unrounded.
    EXPECT_EQ(opened.image.Sections()[0].alignedVirtualSize, 0x400u);
    EXPECT_EQ(opened.image.Sections()[1].alignedVirtualSize, 0x1234u);
    // 0x2233 - 0x1000 = 0x1233 is still below 0x1234, so the offset is 0x1233 + 0x400 = 0x1633.
    // 0x2234 is one past the entry, and 0x400 is past the headers' 0x400 bytes, so both give 0.
    EXPECT_EQ(opened.image.RvaToOffset(0x2233), 0x1633u);
    EXPECT_EQ(opened.image.RvaToOffset(0x2234), 0u);
    EXPECT_EQ(opened.image.RvaToOffset(0x400), 0u);
}

TEST(SectionMap, KeepsNamesUpToTheFirstZeroByte) {
    PeFixture fixture;
    fixture.sections.push_back(MakeSection("12345678", 0x1000, 0x10, 0, 0));
    fixture.sections.push_back(MakeSection("", 0x2000, 0x10, 0, 0));
    fixture.sections.push_back(MakeSection(std::string(".a\0b", 4), 0x3000, 0x10, 0, 0));
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    ASSERT_EQ(opened.image.Sections().size(), 4u);
    // A name filling all 8 bytes has no terminating zero and is still read whole.
    EXPECT_EQ(opened.image.Sections()[1].name, L"12345678");
    EXPECT_EQ(opened.image.Sections()[2].name, L"");
    // The bytes after the first zero, here "b", are dropped.
    EXPECT_EQ(opened.image.Sections()[3].name, L".a");
}

TEST(SectionMap, WithoutSectionsHoldsOnlyTheHeaders) {
    OpenedFixture opened(BuildPeBytes(PeFixture{}));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    ASSERT_EQ(opened.image.Sections().size(), 1u);
    EXPECT_EQ(opened.image.Sections()[0].name, L"PE Header");
}

// Only the NT headers are known to lie in the file; a section table that
// does not fit ends at its last whole entry.
TEST(SectionMap, StopsAtTheLastWholeEntryInTheFile) {
    PeFixture fixture;
    fixture.sections.push_back(MakeSection("one", 0x1000, 0x10, 0, 0));
    fixture.sections.push_back(MakeSection("two", 0x2000, 0x10, 0, 0));
    fixture.sections.push_back(MakeSection("three", 0x3000, 0x10, 0, 0));
    std::vector<uint8_t> bytes = BuildPeBytes(fixture);
    // The section table starts after the 4-byte signature, the 20-byte file header (0x18 bytes in
    // all) and the 224-byte PE32 optional header. Each entry is 40 bytes, so the file here ends
    // one byte short of the third entry.
    const size_t table = fixture.ntOffset + 0x18 + 224;
    bytes.resize(table + 2 * 40 + 39);

    for (uint16_t claimed : {uint16_t{3}, uint16_t{0xFFFF}}) {
        // NumberOfSections follows the signature and the 2-byte Machine field. Whether it claims 3
        // or 0xFFFF, the result is the headers' entry plus "one" and "two".
        PutU16(bytes, fixture.ntOffset + 6, claimed);
        OpenedFixture opened(bytes);
        ASSERT_EQ(opened.image.BuildSectionMap(), 1);
        ASSERT_EQ(opened.image.Sections().size(), 3u) << claimed;
        EXPECT_EQ(opened.image.Sections()[2].name, L"two");
    }
}

TEST(SectionMap, TableBeyondTheFileGivesOnlyTheHeaders) {
    PeFixture fixture = PlainFixture(false);
    std::vector<uint8_t> bytes = BuildPeBytes(fixture);
    // SizeOfOptionalHeader lies at 0x14 past the NT offset. With 0xFFFF, the table would start
    // near offset 0x10097, past the end of the file, so not one section entry is read.
    PutU16(bytes, fixture.ntOffset + 0x14, 0xFFFF);  // SizeOfOptionalHeader
    OpenedFixture opened(bytes);
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    EXPECT_EQ(opened.image.Sections().size(), 1u);
}
