// Opening an ELF module: what is refused and why, and which bytes a search
// reads in each layout and when the section headers cannot be trusted.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include "elf/elf_image.h"
#include "elf/elf_sections.h"
#include "tests/elf/elf_fixture.h"

namespace {

// Section flags in the form ElfBuilder::Add takes; kAllocated is its default.
constexpr uint64_t kExecutable = 6;  // SHF_ALLOC | SHF_EXECINSTR
constexpr uint64_t kAllocated = 2;

// Overwrite in place, little-endian; the bytes must already exist.
void PutU16(std::vector<uint8_t>& bytes, size_t at, uint16_t value) {
    bytes[at] = static_cast<uint8_t>(value);
    bytes[at + 1] = static_cast<uint8_t>(value >> 8);
}

void PutU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

void PutU64(std::vector<uint8_t>& bytes, size_t at, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

// A .text, a .rodata, a .bss and a .comment that is not loaded.
std::vector<uint8_t> SmallModule(bool is64, bool withSectionHeaders = true, uint64_t base = 0) {
    // .text lands at 0x200 after the header room, .rodata at 0x240 and the empty .bss at 0x260, so
    // the segment is 0x260 bytes long; .comment follows it in the file.
    ElfBuilder builder(is64, base);
    builder.Add(".text", std::vector<uint8_t>(0x40, 0x90), 1, kExecutable);
    builder.Add(".rodata", std::vector<uint8_t>(0x20, 0x11), 1, kAllocated);
    builder.Add(".bss", {}, 8, 3);
    builder.AddUnloaded(".comment", std::vector<uint8_t>(8, 'c'), 1);
    return builder.Build(withSectionHeaders);
}

// Returns only the problem text, which is empty when the bytes open.
std::string OpenProblem(const std::vector<uint8_t>& bytes, ElfLayout layout = ElfLayout::File) {
    ElfImage image;
    return image.OpenBytes(bytes.data(), bytes.size(), layout);
}

using Fields = std::tuple<std::string, uint64_t, uint64_t, uint64_t, bool>;

// Tuples compare field by field, so one EXPECT_EQ checks name, address, offset, size and
// executable flag of every section in order.
std::vector<Fields> AllFields(const std::vector<ElfSearchedSection>& sections) {
    std::vector<Fields> fields;
    for (const ElfSearchedSection& s : sections) fields.emplace_back(s.name, s.address, s.offset, s.size, s.executable);
    return fields;
}

}  // namespace

TEST(ElfImageOpen, RefusesWhatNoReaderCouldWorkAroundWithTheReason) {
    // ELF64 header fields and the first program header (the loadable segment).
    struct Case {
        const char* name;
        bool is64;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* problem;
    };
    // Offsets for the 64-bit cases: 16 e_type, 18 e_machine, 32 e_phoff, 54 e_phentsize and 56
    // e_phnum, with the first program header at 64 and its p_memsz at 64 + 40. e_phoff at size - 8
    // leaves 8 bytes for a 56-byte header, and 0x220 bytes cannot hold the 0x260-byte segment. The
    // 32-bit case puts p_vaddr at 52 + 8 and p_memsz at 52 + 20, so 0xFFFFF000 + 0x2000 passes
    // 2^32.
    const Case cases[] = {
        {"no magic", true, [](auto& b) { b[0] = 0; }, "it is not an ELF file"},
        {"class 3", true, [](auto& b) { b[4] = 3; }, "its ELF class is neither 32-bit nor 64-bit"},
        {"big-endian", true, [](auto& b) { b[5] = 2; }, "it is not a little-endian ELF file"},
        {"object file", true, [](auto& b) { PutU16(b, 16, 1); },
         "it is an ELF file of type 1, not an executable or a shared object"},
        {"64-bit i386", true, [](auto& b) { PutU16(b, 18, 3); }, "it is a 64-bit ELF file for machine 3, not x86-64"},
        {"32-bit x86-64", false, [](auto& b) { PutU16(b, 18, 62); }, "it is a 32-bit ELF file for machine 62, not i386"},
        {"cut in header", true, [](auto& b) { b.resize(40); }, "the file is cut short in its ELF header"},
        {"no program headers", true, [](auto& b) { PutU16(b, 56, 0); }, "it has no program headers"},
        {"program header size", true, [](auto& b) { PutU16(b, 54, 32); },
         "its program headers are 32 bytes each, not 56"},
        {"program headers past end", true, [](auto& b) { PutU64(b, 32, b.size() - 8); },
         "the file is cut short: its program headers run past its end"},
        {"no loadable segment", true, [](auto& b) { PutU32(b, 64, 4); }, "it has no loadable segment"},
        {"file bytes beyond memory", true, [](auto& b) { PutU64(b, 64 + 40, 0x10); },
         "a loadable segment holds more file bytes than it takes in memory"},
        {"cut in a segment", true, [](auto& b) { b.resize(0x220); },
         "the file is cut short: a loadable segment runs past its end"},
        {"segment over the top", false, [](auto& b) { PutU32(b, 52 + 8, 0xFFFFF000); PutU32(b, 52 + 20, 0x2000); },
         "a loadable segment runs past the top of the address space"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = SmallModule(c.is64);
        // Each module opens before it is damaged, so the problem comes only from the damage.
        EXPECT_EQ(OpenProblem(bytes), "");
        c.damage(bytes);
        EXPECT_EQ(OpenProblem(bytes), c.problem);
    }
    const std::vector<uint8_t> module = SmallModule(true);
    // In the loaded layout 0x210 bytes cannot hold the 0x260-byte segment either, and the message
    // then speaks of the image rather than the file.
    const std::vector<uint8_t> cutImage(module.begin(), module.begin() + 0x210);
    EXPECT_EQ(OpenProblem(cutImage, ElfLayout::Loaded), "the image is cut short: a loadable segment runs past its end");
    EXPECT_EQ(OpenProblem({}), "it holds no bytes");
}

TEST(ElfImageOpen, MapsAFileAndSaysWhyAMissingOneCannotBeRead) {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "korvane_elf_open_test.so";
    // A 32-bit module linked at 0x8048000, whose link base the image reports.
    const std::vector<uint8_t> bytes = SmallModule(false, true, 0x8048000);
    {
        std::ofstream file(path, std::ios::binary);
        ASSERT_TRUE(file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())));
    }
    ElfImage image;
    EXPECT_EQ(image.Open(path.wstring()), "");
    EXPECT_FALSE(image.Is64());
    EXPECT_EQ(image.LinkBase(), 0x8048000u);
    // The same two sections that the searched-sections test lists, .text and .rodata.
    EXPECT_EQ(ReadElfSearchedSections(image).size(), 2u);
    // Opening again forgets the first module and lets go of its file, which
    // Windows would otherwise refuse to remove.
    const std::vector<uint8_t> other = SmallModule(true, false);
    ASSERT_EQ(image.OpenBytes(other.data(), other.size(), ElfLayout::File), "");
    EXPECT_TRUE(image.Is64());
    EXPECT_EQ(image.LoadSegments().size(), 1u);
    // The stripped module has no section headers, and nothing from the first module remains.
    EXPECT_TRUE(image.SectionHeaders().empty());
    std::error_code removeError;
    // The removal succeeds only if the image no longer holds the file.
    EXPECT_TRUE(std::filesystem::remove(path, removeError)) << removeError.message();
    ElfImage missing;
    // Open reports a missing file as text rather than failing in some other way.
    EXPECT_EQ(missing.Open(path.wstring()), "no such file");
}

TEST(ElfSearchedSections, AllocatedSectionsWithFileBytesElseTheLoadableSegments) {
    for (bool is64 : {false, true}) {
        SCOPED_TRACE(is64);
        // The segment starts at file offset 0, so every address is 0x10000 plus the file offset.
        const std::vector<uint8_t> file = SmallModule(is64, true, 0x10000);
        ElfImage image;
        ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
        // No .bss (no file bytes), no .comment (not loaded), no headers.
        const std::vector<Fields> expected = {{".text", 0x10200, 0x200, 0x40, true},
                                              {".rodata", 0x10240, 0x240, 0x20, false}};
        EXPECT_EQ(AllFields(ReadElfSearchedSections(image)), expected);

        const std::vector<uint8_t> stripped = SmallModule(is64, false, 0x10000);
        ElfImage strippedImage;
        ASSERT_EQ(strippedImage.OpenBytes(stripped.data(), stripped.size(), ElfLayout::File), "");
        // Without section headers the search gives one entry per loadable segment, covering all
        // 0x260 bytes from offset 0; it is executable because the fixture's segment has execute
        // permission.
        const std::vector<Fields> segment = {{"LOAD#0", 0x10000, 0, 0x260, true}};
        EXPECT_EQ(AllFields(ReadElfSearchedSections(strippedImage)), segment);
    }
}

TEST(ElfSearchedSections, DamagedSectionHeadersGiveWayToTheSegments) {
    const std::vector<uint8_t> good = SmallModule(true);
    ElfImage probe;
    ASSERT_EQ(probe.OpenBytes(good.data(), good.size(), ElfLayout::File), "");
    uint64_t sectionHeaders = 0;
    // e_shoff is the eight-byte little-endian field at 40.
    for (int i = 0; i < 8; ++i) sectionHeaders |= uint64_t{good[40 + i]} << (8 * i);
    // Section headers are 64 bytes each, and index 1 is .text, the first section added.
    const size_t textHeader = sectionHeaders + 64;  // section 1
    struct Case {
        const char* name;
        std::function<void(std::vector<uint8_t>&)> damage;
        const char* problem;
    };
    // e_shentsize sits at 58. An e_shoff of size - 64 leaves room for one of the six headers.
    // Offset 24 in a section header is sh_offset, so .text then claims file offset 0x1000 while
    // its address still maps to 0x200.
    const Case cases[] = {
        {"entry size", [](auto& b) { PutU16(b, 58, 40); }, "its section headers are 40 bytes each, not 64"},
        {"past the end", [](auto& b) { PutU64(b, 40, b.size() - 64); },
         "its section headers run past the end of the file"},
        {"moved section", [&](auto& b) { PutU64(b, textHeader + 24, 0x1000); },
         "section '.text' does not lie where a loadable segment maps it"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bytes = good;
        c.damage(bytes);
        ElfImage image;
        // Damaged section headers do not stop the open; the image only reports them through
        // SectionHeaderProblem.
        ASSERT_EQ(image.OpenBytes(bytes.data(), bytes.size(), ElfLayout::File), "");
        EXPECT_EQ(image.SectionHeaderProblem(), c.problem);
        const std::vector<ElfSearchedSection> sections = ReadElfSearchedSections(image);
        // The search then falls back to the single loadable segment.
        ASSERT_EQ(sections.size(), 1u);
        EXPECT_EQ(sections[0].name, "LOAD#0");
    }
}

TEST(ElfSearchedSections, ALoadedImageIsReadAtItsAddressesLessTheLinkBase) {
    ElfBuilder builder(true, 0x400000);
    builder.Add(".text", std::vector<uint8_t>(0x40, 0xCC), 1, kExecutable);
    const std::vector<uint8_t> file = builder.Build();
    ElfImage fileImage;
    ASSERT_EQ(fileImage.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    // The loaded layout is 0x240 bytes: .text ends the segment at 0x240, and the section headers
    // and .shstrtab, which follow the segment in the file, are not included.
    const std::vector<uint8_t> loaded = LoadedLayoutOf(file, fileImage);
    ElfImage image;
    ASSERT_EQ(image.OpenBytes(loaded.data(), loaded.size(), ElfLayout::Loaded), "");
    EXPECT_TRUE(image.SectionHeaders().empty());
    // Offsets in the loaded layout count from the image start: address 0x400000 less link base
    // 0x400000 gives 0.
    const std::vector<Fields> expected = {{"LOAD#0", 0x400000, 0, 0x240, true}};
    EXPECT_EQ(AllFields(ReadElfSearchedSections(image)), expected);
}
