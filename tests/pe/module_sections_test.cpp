// The sections every search of a module reads, and the bytes at an address.

#include <gtest/gtest.h>

#include <tuple>

#include "pe/module_sections.h"
#include "tests/pe/pe_fixture.h"

namespace {

constexpr uint32_t kCode = 0x60000020;     // code, executable, readable
constexpr uint32_t kExecuteOnly = 0x20000000;
constexpr uint32_t kReadOnlyData = 0x40000040;

using Fields = std::tuple<std::wstring, uint64_t, uint64_t, size_t, bool>;

std::vector<Fields> AllFields(const std::vector<ModuleSection>& sections) {
    std::vector<Fields> fields;
    for (const ModuleSection& s : sections) fields.emplace_back(s.name, s.address, s.offset, s.size, s.executable);
    return fields;
}

// A file of 0xA00 bytes whose sections try every way of holding fewer bytes
// than the headers say.
PeFixture AwkwardFixture() {
    PeFixture fixture;
    fixture.sections = {MakeSection(".text", 0x1000, 0x200, 0x400, 0x200, kCode),
                        MakeSection(".rdata", 0x2000, 0x100, 0x600, 0x100, kReadOnlyData),
                        MakeSection(".bss", 0x3000, 0x800, 0, 0, 0xC0000080),
                        MakeSection("exec", 0x4000, 0x100, 0x700, 0x100, kExecuteOnly),
                        MakeSection("beyond", 0x5000, 0x200, 0xA00, 0x200, kCode),
                        MakeSection("cut", 0x6000, 0x400, 0x800, 0x400, kReadOnlyData)};
    fixture.fileSize = 0xA00;
    return fixture;
}

}  // namespace

TEST(ModuleSections, EachSectionWithBytesInTheFileAtItsLoadedAddress) {
    OpenedFixture opened(BuildPeBytes(AwkwardFixture()));
    ASSERT_EQ(opened.image.BuildSectionMap(), 1);
    // No headers, no .bss (nothing in the file), no "beyond" (from its end on),
    // "cut" up to the end of the file.
    const std::vector<Fields> expected = {{L".text", 0x401000, 0x400, 0x200, true},
                                          {L".rdata", 0x402000, 0x600, 0x100, false},
                                          {L"exec", 0x404000, 0x700, 0x100, true},
                                          {L"cut", 0x406000, 0x800, 0x200, false}};
    EXPECT_EQ(AllFields(ReadModuleSections(opened.image, 0)), expected);

    const std::vector<ModuleSection> moved = ReadModuleSections(opened.image, 0x10000000);
    ASSERT_EQ(moved.size(), expected.size());
    EXPECT_EQ(moved[0].address, 0x10001000u);
    EXPECT_EQ(moved[3].address, 0x10006000u);
}

// In a module the loader mapped, what lies past a section's aligned virtual
// size belongs to the next section, whatever its raw size says; in the file
// the raw data are the section's.
TEST(ModuleSections, AMappedSectionEndsWhereTheLoaderPutNothingMoreOfIt) {
    PeFixture fixture;
    fixture.sections = {MakeSection(".text", 0x1000, 0x10, 0x1000, 0x1800, kCode),
                        MakeSection(".data", 0x2000, 0, 0x2000, 0x200, kReadOnlyData)};
    fixture.fileSize = 0x3000;
    const std::vector<uint8_t> bytes = BuildPeBytes(fixture);
    const struct {
        bool mapped;
        size_t textSize;
    } cases[] = {{false, 0x1800}, {true, 0x1000}};
    for (const auto& c : cases) {
        PeImage image;
        ASSERT_EQ(image.OpenBytes(bytes.data(), bytes.size()), 1);
        ASSERT_EQ(image.BuildSectionMap(), 1);
        if (c.mapped) image.TakeLoadedLayout();
        const std::vector<Fields> expected = {{L".text", 0x401000, 0x1000, c.textSize, true},
                                              {L".data", 0x402000, 0x2000, 0x200, false}};
        EXPECT_EQ(AllFields(ReadModuleSections(image, 0)), expected) << c.mapped;
    }
}

TEST(ModuleSections, BytesAtAnAddressLieWhollyInTheFirstSectionHoldingIt) {
    const std::vector<ModuleSection> sections = {{L"a", 0x1000, 0x400, 0x100, true},
                                                 {L"b", 0x1100, 0x800, 0x100, false},
                                                 // Overlaps "b"; "b" decides.
                                                 {L"c", 0x1180, 0x900, 0x100, false}};
    const struct {
        uint64_t address;
        size_t count;
        std::optional<uint64_t> offset;
    } cases[] = {
        {0x1000, 0x100, 0x400},        // a whole section
        {0x10FF, 1, 0x4FF},            // its last byte
        {0x10FF, 2, std::nullopt},     // runs into the next section, which lies elsewhere in the file
        {0x1100, 0, 0x800},
        {0x11F0, 0x10, 0x8F0},
        {0x11F0, 0x20, std::nullopt},  // runs past "b", though "c" would hold it
        {0x1250, 4, 0x9D0},            // only "c" holds it
        {0x0FFF, 1, std::nullopt},
        {0x1280, 1, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ViewOffsetAt(sections, c.address, c.count), c.offset) << std::hex << c.address << " " << c.count;
    }
}
