// An ELF module through the one module view: its facts in both layouts and
// at other bases, and the modules the view refuses.

#include <gtest/gtest.h>

#include <algorithm>

#include "module_view/module_view.h"
#include "tests/elf/elf_fixture.h"

namespace {

// Two functions of 5 and 3 bytes. The tests find beta 0x40 bytes past alpha.
const std::vector<ElfFunction> kFunctions = {{"alpha", {0x55, 0x89, 0xE5, 0x5D, 0xC3}}, {"beta", {0x31, 0xC0, 0xC3}}};

// Builds the loaded layout of a file. A failed open is recorded by EXPECT_EQ but the layout is
// still returned.
std::vector<uint8_t> Loaded(const std::vector<uint8_t>& file)
{
    ElfImage image;
    EXPECT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    return LoadedLayoutOf(file, image);
}

TEST(ElfModuleViewTest, GivesTheModulesFactsInBothLayoutsAtAnyBase)
{
    struct Case {
        const char* what;
        bool is64;
        uint64_t linkBase;
        ImageLayout layout;
        uint64_t base;        // as given to the view
        uint64_t moduleBase;  // where it takes the module to lie
        uint64_t imageBase;   // the base the bytes' absolute addresses are written for
    };
    // A base of 0 keeps the link-time base, as the i386 rows show. imageBase is the link base for
    // a file, whose bytes are unrelocated, and the module base for a loaded module.
    const Case cases[] = {
        {"x86-64 file at its link-time base", true, 0, ImageLayout::File, 0, 0, 0},
        {"x86-64 file taken at another base", true, 0, ImageLayout::File, 0x7F0000000000, 0x7F0000000000, 0},
        {"i386 file linked at a base", false, 0x400000, ImageLayout::File, 0, 0x400000, 0x400000},
        {"i386 file linked at a base, taken elsewhere", false, 0x400000, ImageLayout::File, 0x10000000, 0x10000000,
         0x400000},
        {"x86-64 module as loaded", true, 0, ImageLayout::Mapped, 0x7F0000000000, 0x7F0000000000, 0x7F0000000000},
        {"i386 module as loaded at its link-time base", false, 0x400000, ImageLayout::Mapped, 0, 0x400000, 0x400000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ElfFunctionModule module = BuildElfFunctionModule(c.is64, c.linkBase, kFunctions);
        const std::vector<uint8_t> bytes = c.layout == ImageLayout::File ? module.file : Loaded(module.file);
        ModuleView view;
        ASSERT_EQ(view.OpenBytes(bytes.data(), bytes.size(), c.layout, c.base), "");
        EXPECT_TRUE(view.IsElf());
        EXPECT_FALSE(view.IsPe());
        EXPECT_EQ(view.Is64(), c.is64);
        EXPECT_EQ(view.ModuleBase(), c.moduleBase);
        EXPECT_EQ(view.ImageBase(), c.imageBase);
        // Moving a link-time address to the view's base: for the i386 row taken elsewhere, text -
        // 0x400000 + 0x10000000.
        const uint64_t alpha = module.text - c.linkBase + c.moduleBase;
        EXPECT_EQ(view.ReadAt(alpha, 5), kFunctions[0].code);
        EXPECT_EQ(view.ReadAt(alpha + 0x40, 3), kFunctions[1].code);
        ASSERT_NE(view.ExportNameAt(alpha + 0x40), nullptr);
        EXPECT_EQ(*view.ExportNameAt(alpha + 0x40), "beta");
        const uint64_t slot = module.slot - c.linkBase + c.moduleBase;
        ASSERT_NE(view.ImportAt(slot), nullptr);
        EXPECT_EQ(*view.ImportAt(slot), "puts@GLIBC_2.2.5");
        EXPECT_EQ(view.ImportSlotsOf("puts@GLIBC_2.2.5"), std::vector<uint64_t>{slot});
        // Once moved, the link-time slot address no longer lies in the module.
        if (c.moduleBase != c.linkBase) {
            EXPECT_EQ(view.ImportAt(module.slot), nullptr);
        }
    }
}

// The file's sections by name; the loaded image has no section header, so
// its segment stands for them.
TEST(ElfModuleViewTest, SearchesTheSectionsOfAFileAndTheSegmentsOfALoadedModule)
{
    const ElfFunctionModule module = BuildElfFunctionModule(true, 0, kFunctions);
    ModuleView file;
    ASSERT_EQ(file.OpenBytes(module.file.data(), module.file.size(), ImageLayout::File, 0), "");
    ASSERT_FALSE(file.Sections().empty());
    EXPECT_EQ(file.Sections()[0].name, L".text");
    EXPECT_EQ(file.Sections()[0].address, module.text);
    EXPECT_TRUE(file.Sections()[0].executable);

    const std::vector<uint8_t> loaded = Loaded(module.file);
    ModuleView image;
    ASSERT_EQ(image.OpenBytes(loaded.data(), loaded.size(), ImageLayout::Mapped, 0x7F0000000000), "");
    // The loaded bytes are read through their single segment.
    ASSERT_EQ(image.Sections().size(), 1u);
    EXPECT_EQ(image.Sections()[0].name, L"LOAD#0");
    EXPECT_EQ(image.Sections()[0].address, 0x7F0000000000u);
}

TEST(ElfModuleViewTest, RefusesWhatCannotBeSearchedWithTheReason)
{
    std::vector<uint8_t> arm = BuildElfFunctionModule(true, 0, kFunctions).file;
    arm[18] = 183;  // e_machine: AArch64
    ElfBuilder executableBuilder(false, 0x400000);
    executableBuilder.Add(".text", {0xC3}, 1, 6);
    executableBuilder.SetType(2);  // ET_EXEC
    const std::vector<uint8_t> executable = executableBuilder.Build();
    const std::vector<uint8_t> i386 = BuildElfFunctionModule(false, 0, kFunctions).file;
    const std::vector<uint8_t> plain(0x100, 0x90);
    struct Case {
        const char* what;
        const std::vector<uint8_t>& bytes;
        uint64_t base;
        std::string refusal;
    };
    const Case cases[] = {
        {"another machine", arm, 0, "cannot read the image: it is a 64-bit ELF file for machine 183, not x86-64"},
        {"an executable moved", executable, 0x10000000,
         "the image cannot lie at 0x10000000: it is an executable that is not position-independent, linked to lie "
         "at 0x400000"},
        {"past the 32-bit top", i386, 0xFFFFF000,
         "the image cannot lie at 0xFFFFF000: its segments would run past the top of the 32-bit address space"},
        {"neither PE nor ELF", plain, 0, "the image is not a PE module"},
    };
    for (const Case& c : cases) {
        ModuleView view;
        EXPECT_EQ(view.OpenBytes(c.bytes.data(), c.bytes.size(), ImageLayout::File, c.base), c.refusal) << c.what;
    }
    ModuleView view;
    // The same executable opens at the base it was linked for.
    EXPECT_EQ(view.OpenBytes(executable.data(), executable.size(), ImageLayout::File, 0x400000), "");
    EXPECT_EQ(view.OpenFile(FileBytes{L"arm.so", {arm.begin(), arm.end()}}, 0), "cannot read the module 'arm.so': it is a 64-bit ELF file "
                                                             "for machine 183, not x86-64");
    // A refused module still reads as ELF.
    EXPECT_TRUE(view.IsElf());
    EXPECT_EQ(view.OpenFile(FileBytes{L"plain.bin", {plain.begin(), plain.end()}}, 0), "the module file is not a PE file");
    // A file that is neither PE nor ELF leaves no module open.
    EXPECT_FALSE(view.IsModule());
}

}  // namespace

// A call to a PLT stub calls the import: the stub names it as the slot does.
TEST(ElfModuleViewTest, NamesTheImportOfAPltStub)
{
    for (bool is64 : {true, false}) {
        SCOPED_TRACE(is64 ? "x86-64" : "i386");
        // Each build has a PLT stub for puts, and both widths are placed from link base 0x10000 at
        // 0x200000.
        const ElfFunctionModule module = BuildElfFunctionModule(is64, 0x10000, kFunctions, {{}, true});
        ModuleView view;
        ASSERT_EQ(view.OpenBytes(module.file.data(), module.file.size(), ImageLayout::File, 0x200000), "");
        const uint64_t stub = module.plt - 0x10000 + 0x200000;
        const uint64_t slot = module.slot - 0x10000 + 0x200000;
        ASSERT_NE(view.ImportAt(stub), nullptr);
        EXPECT_EQ(*view.ImportAt(stub), "puts@GLIBC_2.2.5");
        // Both the GOT slot and the stub reach puts. They are sorted because their order is not
        // what is tested.
        std::vector<uint64_t> places = view.ImportSlotsOf("puts@GLIBC_2.2.5");
        std::sort(places.begin(), places.end());
        EXPECT_EQ(places, (std::vector<uint64_t>{slot, stub}));
    }
}
