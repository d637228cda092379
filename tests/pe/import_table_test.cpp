// The import table: DLLs, names, ordinals and their address table slots.

#include <gtest/gtest.h>

#include <utility>

#include "pe/import_table.h"
#include "tests/pe/pe_fixture.h"

using Import = std::pair<uint32_t, std::string>;  // slot RVA, key

static std::vector<Import> Read(const std::vector<uint8_t>& bytes, int expectedResult = 1) {
    OpenedFixture opened(bytes);
    EXPECT_EQ(opened.image.BuildSectionMap(), 1);
    std::vector<ImportedFunction> functions;
    EXPECT_EQ(ReadImportTable(opened.image, functions), expectedResult);
    std::vector<Import> found;
    for (const ImportedFunction& function : functions) found.emplace_back(function.slotRva, function.Key());
    return found;
}

TEST(ImportTable, ListsEachSlotWithItsDllAndNameOrOrdinal) {
    const std::vector<FixtureImport> imports = {{"KERNEL32.dll", {"GetProcAddress", "#7", "Sleep"}},
                                                {"ws2_32.DLL", {"#23"}}};
    for (bool is64 : {false, true}) {
        for (bool lookupTables : {true, false}) {
            std::vector<uint32_t> slots;
            PeFixture fixture = PlainFixture(is64);
            AddImportSection(fixture, ImportSectionBytes(imports, 0x3000, is64, lookupTables, &slots));
            const std::vector<Import> expected = {{slots[0], "kernel32.dll!GetProcAddress"},
                                                  {slots[1], "kernel32.dll!#7"},
                                                  {slots[2], "kernel32.dll!Sleep"},
                                                  {slots[3], "ws2_32.dll!#23"}};
            EXPECT_EQ(Read(BuildPeBytes(fixture)), expected) << is64 << lookupTables;
        }
    }
}

TEST(ImportTable, DirectoriesOutsideTheFileGiveNothing) {
    const std::vector<uint8_t> section = ImportSectionBytes({{"a.dll", {"F"}}}, 0x3000, false);
    const struct {
        const char* name;
        uint32_t rva;
    } cases[] = {
        {"NoDirectory", 0},
        {"RvaInNoSection", 0x9000},
        // Inside the headers' entry but past SizeOfHeaders.
        {"RvaBeyondRawData", 0x800},
        // The section's last bytes cannot hold a whole descriptor.
        {"DescriptorCutBySection", static_cast<uint32_t>(0x3000 + section.size() - 8)},
    };
    for (const auto& c : cases) {
        PeFixture fixture = PlainFixture(false);
        AddImportSection(fixture, section);
        fixture.importRva = c.rva;
        EXPECT_TRUE(Read(BuildPeBytes(fixture), 0).empty()) << c.name;
    }
}

// Damaged entries are passed over or end the walk where they stop making
// sense; nothing is read outside the section that holds it.
TEST(ImportTable, DamagedEntriesAreLeftOut) {
    std::vector<uint32_t> slots;
    std::vector<uint8_t> section =
        ImportSectionBytes({{"a.dll", {"Kept", "Lost"}}, {"b.dll", {"F"}}}, 0x3000, false, true, &slots);
    // The second name of a.dll points past its section, b.dll's name at nothing.
    const uint32_t lookup = static_cast<uint32_t>(3 * 20);
    PutU32(section, lookup + 4, 0x3000 + 0x10000);
    PutU32(section, 20 + 12, 0x9000);
    PeFixture fixture = PlainFixture(false);
    AddImportSection(fixture, section);
    EXPECT_EQ(Read(BuildPeBytes(fixture)), (std::vector<Import>{{slots[0], "a.dll!Kept"}}));

    // An address table without its zero thunk ends with its section.
    std::vector<uint8_t> open(56, 0);
    PutU32(open, 12, 0x3000 + 40);
    PutU32(open, 16, 0x3000 + 48);
    const std::string dll = "c.dll";
    std::copy(dll.begin(), dll.end(), open.begin() + 40);
    PutU32(open, 48, 0x80000001);
    PutU32(open, 52, 0x80000002);
    PeFixture cut = PlainFixture(false);
    AddImportSection(cut, open);
    EXPECT_EQ(Read(BuildPeBytes(cut)), (std::vector<Import>{{0x3000 + 48, "c.dll!#1"}, {0x3000 + 52, "c.dll!#2"}}));
}

// Code at another base calls through its slots there, and only there.
TEST(ImportTable, SlotsAreLookedUpAtTheModulesBase) {
    std::vector<uint32_t> slots;
    PeFixture fixture = PlainFixture(true);
    AddImportSection(fixture, ImportSectionBytes({{"a.dll", {"F", "#2"}}}, 0x3000, true, true, &slots));
    OpenedFixture opened(BuildPeBytes(fixture));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    const uint64_t base = 0x7FF600000000;
    const ImportSlots imports(opened.image, base);
    const struct {
        uint64_t address;
        std::string key;  // empty for no import
    } cases[] = {
        {base + slots[0], "a.dll!F"},
        {base + slots[1], "a.dll!#2"},
        {base + slots[0] + 4, ""},            // inside a slot
        {uint64_t{0x140000000} + slots[0], ""},  // at the file's own ImageBase
        {slots[0], ""},
        {base + slots[0] + 0x100000000, ""},  // the RVA's low 32 bits alone are no slot
    };
    for (const auto& c : cases) {
        const std::string* key = imports.At(c.address);
        EXPECT_EQ(key != nullptr ? *key : "", c.key) << std::hex << c.address;
    }
}
