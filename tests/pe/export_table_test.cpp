// The export table: exported functions with their ordinals and names.

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>

#include "pe/export_table.h"
#include "tests/pe/pe_fixture.h"

using Export = std::tuple<uint32_t, uint32_t, std::string>;  // rva, ordinal, name

static std::vector<Export> Read(const std::vector<uint8_t>& bytes, int expectedResult = 1,
                                ExportTableFault expectedFault = ExportTableFault::None) {
    OpenedFixture opened(bytes);
    EXPECT_EQ(opened.image.BuildSectionMap(), 1);
    std::vector<ExportedFunction> functions;
    ExportTableFault fault = ExportTableFault::None;
    EXPECT_EQ(ReadExportTable(opened.image, functions, &fault), expectedResult);
    EXPECT_EQ(fault, expectedFault);
    std::vector<Export> found;
    for (const ExportedFunction& function : functions) {
        found.emplace_back(function.rva, function.ordinal, function.name);
    }
    return found;
}

static std::vector<uint8_t> ImageWithExports(const FixtureExports& exports, bool is64 = false) {
    PeFixture fixture = PlainFixture(is64);
    AddExportSection(fixture, ExportSectionBytes(exports, 0x3000));
    return BuildPeBytes(fixture);
}

TEST(ExportTable, ListsFunctionsWithOrdinalsAndFirstNames) {
    FixtureExports exports;
    exports.base = 5;
    // Slot 1 is empty; slot 3 points into the export directory: a forwarder.
    exports.functionRvas = {0x1010, 0, 0x1020, 0x3004, 0x1030};
    exports.names = {{"Beta", 0}, {"Alpha", 2}, {"Forwarded", 3}, {"BetaAlias", 0}};
    const std::vector<Export> expected = {{0x1010, 5, "Beta"}, {0x1020, 7, "Alpha"}, {0x1030, 9, ""}};
    for (bool is64 : {false, true}) {
        EXPECT_EQ(Read(ImageWithExports(exports, is64)), expected) << is64;
    }
}

// A Base near the top made the ordinals wrap to 0 past 0xFFFFFFFF, out of
// ascending order.
TEST(ExportTable, SlotsWhoseOrdinalWouldWrapAreLeftOut) {
    FixtureExports exports;
    exports.base = 0xFFFFFFFE;
    exports.functionRvas = {0x1010, 0x1020, 0x1030};
    exports.names = {{"Last", 2}, {"First", 0}};
    const std::vector<Export> expected = {{0x1010, 0xFFFFFFFE, "First"}, {0x1020, 0xFFFFFFFF, ""}};
    EXPECT_EQ(Read(ImageWithExports(exports)), expected);
}

// An image that names no directory exports nothing; one that names a
// directory outside its file has a broken table, and says why.
TEST(ExportTable, ImagesWithoutADirectoryInTheFileGiveNothing) {
    FixtureExports exports;
    exports.functionRvas = {0x1010};
    PeFixture fixture = PlainFixture(false);
    AddExportSection(fixture, ExportSectionBytes(exports, 0x3000));
    const struct {
        const char* name;
        uint32_t rva;
        uint32_t size;
        ExportTableFault fault;
    } cases[] = {
        {"NoDirectory", 0, 0, ExportTableFault::None},
        {"ZeroSize", 0x3000, 0, ExportTableFault::None},
        {"RvaPastTheImage", 0x9000, 40, ExportTableFault::DirectoryPastImage},
        // Inside the headers' entry but past SizeOfHeaders.
        {"RvaBeyondRawData", 0x800, 40, ExportTableFault::DirectoryNotInFile},
        // The section's last bytes cannot hold a whole directory.
        {"DirectoryCutBySection", 0x3000 + 0x30 - 8, 40, ExportTableFault::DirectoryNotInFile},
    };
    for (const auto& c : cases) {
        fixture.exportRva = c.rva;
        fixture.exportSize = c.size;
        EXPECT_TRUE(Read(BuildPeBytes(fixture), 0, c.fault).empty()) << c.name;
    }
    fixture.exportRva = 0x3000;
    fixture.numberOfSections = 0;
    EXPECT_TRUE(Read(BuildPeBytes(fixture), 0, ExportTableFault::NoSections).empty());

    std::vector<uint8_t> notPe = BuildPeBytes(PlainFixture(false));
    notPe[0] = 0;
    OpenedFixture opened(notPe);
    std::vector<ExportedFunction> functions;
    EXPECT_EQ(ReadExportTable(opened.image, functions), 0);
}

// Counts and RVAs from a damaged directory never lead a read out of the
// section that holds the table, nor out of the file.
TEST(ExportTable, MalformedTablesKeepWhatLiesInTheFile) {
    FixtureExports exports;
    exports.functionRvas = {0x1010, 0x1020};
    exports.names = {{"One", 0}, {"Two", 1}};
    const std::vector<uint8_t> section = ExportSectionBytes(exports, 0x3000);
    const size_t namePointers = 40;
    const struct {
        const char* name;
        size_t offset;  // of a 32-bit field in the export section
        uint32_t value;
        std::vector<Export> expected;
        ExportTableFault fault = ExportTableFault::None;
    } cases[] = {
        // The address table ends the file.
        {"FunctionCountPastTheFile", 20, 0xFFFFFFFF, {{0x1010, 1, "One"}, {0x1020, 2, "Two"}}},
        {"NameCountPastTheFile", 24, 0xFFFFFFFF, {{0x1010, 1, "One"}, {0x1020, 2, "Two"}}},
        {"AddressTableInNoSection", 28, 0x9000, {}, ExportTableFault::AddressTableNotInFile},
        {"NameTableInNoSection", 32, 0x9000, {{0x1010, 1, ""}, {0x1020, 2, ""}}},
        {"NameInNoSection", namePointers, 0x9000, {{0x1010, 1, ""}, {0x1020, 2, "Two"}}},
        // .text is 0xCC up to its end and the next section's bytes follow it
        // in the file: the name does not end inside its own section.
        {"NameWithoutTerminator", namePointers, 0x1100, {{0x1010, 1, ""}, {0x1020, 2, "Two"}}},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> damaged = section;
        PutU32(damaged, c.offset, c.value);
        PeFixture fixture = PlainFixture(false);
        AddExportSection(fixture, damaged);
        EXPECT_EQ(Read(BuildPeBytes(fixture), 1, c.fault), c.expected) << c.name;
    }

    // A directory of zeros, and functions that lie in the headers: nothing
    // that a module exports, though it names a table.
    std::vector<uint8_t> zeroed = section;
    std::fill(zeroed.begin(), zeroed.begin() + 40, uint8_t{0});
    PeFixture fixture = PlainFixture(false);
    AddExportSection(fixture, zeroed);
    EXPECT_TRUE(Read(BuildPeBytes(fixture), 1, ExportTableFault::ZeroedDirectory).empty());
    FixtureExports inHeaders;
    inHeaders.functionRvas = {0x100, 0x200};
    EXPECT_EQ(Read(ImageWithExports(inHeaders), 1, ExportTableFault::FunctionsOutsideSections),
              (std::vector<Export>{{0x100, 1, ""}, {0x200, 2, ""}}));
    // Forwarders only (as a set of API forwards has) is a table, not a fault.
    FixtureExports forwarders;
    forwarders.functionRvas = {0x3004};
    EXPECT_TRUE(Read(ImageWithExports(forwarders)).empty());

    // A name-table entry naming a slot past the address table names nothing.
    exports.names = {{"Stray", 7}, {"Two", 1}};
    EXPECT_EQ(Read(ImageWithExports(exports)), (std::vector<Export>{{0x1010, 1, ""}, {0x1020, 2, "Two"}}));
}
