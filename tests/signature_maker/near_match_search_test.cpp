// The near-twin search against its plain twin: random code of a few byte
// values, so that places one or two bytes apart are everywhere, and patterns
// cut from it with wildcards here and there.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>

#include "maker_fixture.h"
#include "signature_maker/near_match_search.h"

namespace {

// Random code of a few byte values at 0x401000, searched with and without its index.
class RandomCode : public ::testing::Test {
protected:
    void SetUp() override {
        MakerModule random{false, {{0x1000, std::vector<uint8_t>(0x200)}}};
        const uint8_t alphabet[] = {0x8B, 0x44, 0x24, 0x04, 0xC3, 0x50, 0x00};
        for (uint8_t& byte : random.code[0].bytes) byte = alphabet[generator() % sizeof alphabet];
        file = std::make_unique<TempFile>(BuildMakerModule(random));
        ASSERT_EQ(view.OpenFile(file->Path(), 0x400000), "");
        space.Load(view);
        ASSERT_TRUE(index.Build(space));
        text = *space.PositionOf(0x401000);
    }

    std::mt19937 generator{777};
    std::unique_ptr<TempFile> file;
    ModuleView view;
    SearchSpace space;
    BytePairIndex index;
    size_t text = 0;
};

}  // namespace

TEST_F(RandomCode, NearSearchAgreesWithThePlainSearch) {
    size_t near[2] = {0, 0};
    for (int round = 0; round < 600; ++round) {
        const size_t own = text + generator() % 0x1F0;
        const size_t size = 1 + generator() % 12;
        SignaturePattern pattern;
        for (size_t i = 0; i < size; ++i) pattern.Append(space.Bytes()[own + i], generator() % 4 != 0);
        for (size_t i = 0; i < size; ++i) pattern.bytes[i] &= pattern.mask[i];
        const size_t mismatches = generator() % 3;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << mismatches << " mismatches");
        const bool plain = HasNearMatchPlain(space, pattern, own, mismatches);
        EXPECT_EQ(HasNearMatch(space, &index, pattern, own, mismatches), plain);
        EXPECT_EQ(HasNearMatch(space, nullptr, pattern, own, mismatches), plain);
        ++near[plain ? 1 : 0];
    }
    // The comparison means little unless both answers come up often.
    EXPECT_GT(near[0], 50u);
    EXPECT_GT(near[1], 50u);
}

// A pattern grown byte by byte from its own place, some bytes wildcards: at
// each length the growing search must answer as a fresh plain search does,
// though it mostly asks only the twins it found at shorter lengths.
TEST_F(RandomCode, GrowingNearSearchAgreesWithThePlainSearchAtEveryLength) {
    size_t near[2] = {0, 0};
    for (int round = 0; round < 100; ++round) {
        const size_t own = text + generator() % 0x1E0;
        const size_t mismatches = generator() % 3;
        GrowingNearSearch indexed(space, &index, false, own, mismatches);
        GrowingNearSearch scanned(space, nullptr, false, own, mismatches);
        GrowingNearSearch plain(space, nullptr, true, own, mismatches);
        SignaturePattern pattern;
        for (size_t size = 1; size <= 24; ++size) {
            const bool solid = size == 1 || generator() % 4 != 0;
            pattern.Append(solid ? space.Bytes()[own + size - 1] : 0, solid);
            if (!solid) continue;  // a pattern ends at its last solid byte
            SCOPED_TRACE(::testing::Message() << "round " << round << ", " << size << " bytes, " << mismatches
                                              << " mismatches");
            const bool expected = HasNearMatchPlain(space, pattern, own, mismatches);
            EXPECT_EQ(indexed.HasNearMatch(pattern), expected);
            EXPECT_EQ(scanned.HasNearMatch(pattern), expected);
            EXPECT_EQ(plain.HasNearMatch(pattern), expected);
            ++near[expected ? 1 : 0];
        }
    }
    EXPECT_GT(near[0], 100u);
    EXPECT_GT(near[1], 100u);
}

// A place that would begin in the bytes between two sections (zeros here)
// and run into the second is no place: the code at .data's start, with two
// zeros before it in the file, is not a copy of the pattern in .text.
TEST(NearMatchSearch, NoPlaceBeginsBetweenSections) {
    const std::vector<uint8_t> code = {0x8B, 0x45, 0x08, 0xC3};
    PeFixture fixture;
    FixtureSection text = MakeSection(".text", 0x1000, 0x200, 0x400, 0x200);
    FixtureSection data = MakeSection(".data", 0x2000, 0x200, 0x800, 0x200, 0xC0000040);
    text.rawData.assign(0x200, 0xCC);
    data.rawData.assign(0x200, 0x11);
    const std::vector<uint8_t> own = Join({{0x00, 0x00}, code});
    std::copy(own.begin(), own.end(), text.rawData.begin() + 0x100);
    std::copy(code.begin(), code.end(), data.rawData.begin());
    fixture.sections = {text, data};
    const std::vector<uint8_t> bytes = BuildPeBytes(fixture);
    ModuleView view;
    ASSERT_EQ(view.OpenBytes(bytes.data(), bytes.size(), ImageLayout::File, 0), "");
    SearchSpace space;
    space.Load(view);
    BytePairIndex index;
    ASSERT_TRUE(index.Build(space));
    const size_t position = *space.PositionOf(0x401100);
    ASSERT_EQ(space.Bytes()[*space.PositionOf(0x402000) - 1], 0);
    SignaturePattern pattern;
    for (uint8_t byte : own) pattern.Append(byte, true);
    EXPECT_FALSE(HasNearMatchPlain(space, pattern, position, 1));
    EXPECT_FALSE(HasNearMatch(space, &index, pattern, position, 1));
    EXPECT_FALSE(HasNearMatch(space, nullptr, pattern, position, 1));
}
