// The relocation set, its walk over malformed tables, and the image-range test.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>

#include "pe/pe_image.h"
#include "tests/pe/pe_fixture.h"

using Rvas = RelocationSet;

// Builds the plain image with table as its ".reloc" section, opens it and
// builds both maps. The image lives in the returned fixture.
// The directory's Size is the table's unless directorySize is given.
static std::unique_ptr<OpenedFixture> OpenWithTable(const std::vector<uint8_t>& table, bool is64 = false,
                                                    std::optional<uint32_t> directorySize = std::nullopt) {
    PeFixture fixture = PlainFixture(is64);
    AddRelocationSection(fixture, table);
    fixture.relocationSize = directorySize.value_or(fixture.relocationSize);
    auto opened = std::make_unique<OpenedFixture>(BuildPeBytes(fixture));
    EXPECT_EQ(opened->image.BuildSectionMap(), 1);
    return opened;
}

TEST(RelocationSet, KeepsHighLowAndDir64EntriesOnly) {
    // Types 0 (padding), 1, 2, 4, 5 and 9 are other kinds of fix-ups.
    const std::vector<uint8_t> table = JoinBlocks({
        RelocationBlock(0x1000, {0x3234, 0x0000}),
        RelocationBlock(0x2000, {0xA010, 0x1020, 0x2030, 0x4040, 0x5050, 0x9060, 0x3FFF}),
        RelocationBlock(0x1000, {0x3234}),  // a repeated RVA is kept once
    });
    for (bool is64 : {false, true}) {
        auto opened = OpenWithTable(table, is64);
        EXPECT_EQ(opened->image.BuildRelocationSet(), 1);
        EXPECT_EQ(opened->image.Relocations(), (Rvas{0x1234, 0x2010, 0x2FFF})) << is64;
        EXPECT_EQ(opened->image.IsRelocatedRva(0x1234), 1);
        EXPECT_EQ(opened->image.IsRelocatedRva(0x1235), 0);
        EXPECT_EQ(opened->image.IsRelocatedRva(0x1020), 0);
    }
}

TEST(RelocationSet, NoTableGivesAnEmptySet) {
    PeFixture fixture = PlainFixture(false);
    AddRelocationSection(fixture, RelocationBlock(0x1000, {0x3010}));
    const struct {
        const char* name;
        uint32_t rva;
        uint32_t size;
    } cases[] = {
        {"NoDirectory", 0, 0},
        {"ZeroSize", 0x3000, 0},
        {"ZeroRva", 0, 10},
        // Inside the headers' entry but past SizeOfHeaders: no file offset.
        {"RvaBeyondRawData", 0x800, 10},
        // Covered by no entry: offset 0 would read the DOS header as blocks.
        {"RvaInNoSection", 0x9000, 10},
    };
    for (const auto& c : cases) {
        fixture.relocationRva = c.rva;
        fixture.relocationSize = c.size;
        OpenedFixture opened(BuildPeBytes(fixture));
        ASSERT_EQ(opened.image.BuildSectionMap(), 1);
        EXPECT_EQ(opened.image.BuildRelocationSet(), 0) << c.name;
        EXPECT_TRUE(opened.image.Relocations().empty()) << c.name;
    }

    std::vector<uint8_t> notPe = BuildPeBytes(PlainFixture(false));
    notPe[0] = 0;
    OpenedFixture opened(notPe);
    EXPECT_EQ(opened.image.BuildRelocationSet(), 0);
}

// Each malformed table ends the walk with the blocks read before it.
TEST(RelocationSet, MalformedTablesKeepWhatWasCollected) {
    const std::vector<uint8_t> good = RelocationBlock(0x1000, {0x3010});
    const std::vector<uint8_t> later = RelocationBlock(0x2000, {0x3020});
    const struct {
        const char* name;
        std::vector<uint8_t> table;
        Rvas expected;
    } cases[] = {
        {"TerminatorBlock", JoinBlocks({good, RelocationBlock(0, {}), later}), {0x1010}},
        // A size below the header would stand still or count entries backwards.
        {"SizeOfBlockZero", JoinBlocks({good, RelocationBlock(0x2000, {0x3020}, 0), later}), {0x1010}},
        {"SizeOfBlockFour", JoinBlocks({good, RelocationBlock(0x2000, {0x3020}, 4), later}), {0x1010}},
        // The table ends the file, and the directory claims more than the
        // file holds: this block runs past the end of the file...
        {"BlockPastTheFile", JoinBlocks({good, RelocationBlock(0x2000, {0x3020}, 0x1000)}), {0x1010}},
        // ...and this block header is cut by it.
        {"HeaderPastTheFile", JoinBlocks({good, {0x00, 0x20, 0x00}}), {0x1010}},
        // A block whose entries wrap the 32-bit RVA stays a set member like any other.
        {"WrappingRva", RelocationBlock(0xFFFFF000, {0x3FFF}), {0xFFFFFFFF}},
    };
    for (const auto& c : cases) {
        auto opened = OpenWithTable(c.table, false, 0x10000);
        EXPECT_EQ(opened->image.BuildRelocationSet(), 1) << c.name;
        EXPECT_EQ(opened->image.Relocations(), c.expected) << c.name;
    }
}

TEST(RelocationSet, OddSizeOfBlockMovesOnByItsSize) {
    std::vector<uint8_t> first = RelocationBlock(0x1000, {0x3010}, 11);
    first.push_back(0xEE);  // the odd byte, not an entry
    auto opened = OpenWithTable(JoinBlocks({first, RelocationBlock(0x2000, {0x3020})}));
    EXPECT_EQ(opened->image.BuildRelocationSet(), 1);
    EXPECT_EQ(opened->image.Relocations(), (Rvas{0x1010, 0x2020}));
}

// The directory's Size bounds the table: bytes after it are not relocation
// data even when no terminating block comes first.
TEST(RelocationSet, EndsAtTheEndOfTheDirectory) {
    const std::vector<uint8_t> table =
        JoinBlocks({RelocationBlock(0x1000, {0x3010}), RelocationBlock(0x2000, {0x3020})});
    PeFixture fixture = PlainFixture(false);
    AddRelocationSection(fixture, table);
    const struct {
        uint32_t size;
        Rvas expected;
    } cases[] = {
        {10, {0x1010}},      // exactly the first block
        {11, {0x1010}},      // a second header would not fit
        {19, {0x1010}},      // the second block would reach past the end
        {20, {0x1010, 0x2020}},
        {0x10000, {0x1010, 0x2020}},  // a size past the file is bounded by the file
    };
    for (const auto& c : cases) {
        fixture.relocationSize = c.size;
        OpenedFixture opened(BuildPeBytes(fixture));
        ASSERT_EQ(opened.image.BuildSectionMap(), 1);
        EXPECT_EQ(opened.image.BuildRelocationSet(), 1) << c.size;
        EXPECT_EQ(opened.image.Relocations(), c.expected) << c.size;
    }
}

TEST(RelocationSet, LongTablesAreWalkedToTheEnd) {
    std::vector<std::vector<uint8_t>> blocks;
    Rvas expected;
    for (uint32_t page = 1; page <= 200; ++page) {
        blocks.push_back(RelocationBlock(page * 0x1000, {0x3000, 0x3ABC, 0x0000}));
        expected.insert(page * 0x1000);
        expected.insert(page * 0x1000 + 0xABC);
    }
    auto opened = OpenWithTable(JoinBlocks(blocks));
    EXPECT_EQ(opened->image.BuildRelocationSet(), 1);
    EXPECT_EQ(opened->image.Relocations(), expected);
}

TEST(ValueInImage, BoundsAreStrictAndTheEndDoesNotWrap) {
    PeFixture fixture = PlainFixture(false);  // ImageBase 0x400000, SizeOfImage 0x4000
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    const struct {
        uint32_t value;
        uint32_t base;
        int inside;
    } cases[] = {
        {0x10001000, 0x10000000, 1},
        {0x10000000, 0x10000000, 0},  // the base itself is not inside
        {0x10003FFF, 0x10000000, 1},
        {0x10004000, 0x10000000, 0},
        {0x0FFFFFFF, 0x10000000, 0},
        {0x00401000, 0, 1},           // base 0: the file's own ImageBase
        {0x00400000, 0, 0},
        {0x00404000, 0, 0},
        // An image ending exactly at 4 GiB keeps its upper values.
        {0xFFFFFFFF, 0xFFFFC000, 1},
        {0xFFFFC001, 0xFFFFC000, 1},
        {0x00000001, 0xFFFFC000, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(opened.image.IsValueInImage32(c.value, c.base), c.inside) << std::hex << c.value << " " << c.base;
    }
}

TEST(ValueInImage, Pe32PlusHasNo32BitImageBase) {
    OpenedFixture opened(BuildPeBytes(PlainFixture(true)));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    EXPECT_EQ(opened.image.ImageBase32(), 0u);
    EXPECT_EQ(opened.image.IsValueInImage32(0x1000, 0), 1);
    EXPECT_EQ(opened.image.IsValueInImage32(0x4000, 0), 0);
}
