#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "pe/pe_image.h"

// Small PE32 and PE32+ files built byte by byte for the tests, with exactly
// the headers, sections and relocation blocks a case needs.

struct FixtureSection {
    std::string name;  // stored as given, at most 8 bytes
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
    uint32_t characteristics = 0x60000020;
    std::vector<uint8_t> rawData;  // written at rawOffset, whatever rawSize says
};

// A section at virtualAddress holding rawSize bytes of the file from rawOffset.
FixtureSection MakeSection(const std::string& name, uint32_t virtualAddress, uint32_t virtualSize,
                           uint32_t rawOffset, uint32_t rawSize, uint32_t characteristics = 0x60000020);

struct PeFixture {
    bool is64 = false;
    uint32_t ntOffset = 0x80;          // e_lfanew
    std::optional<uint16_t> magic;     // 0x10B or 0x20B by is64 when unset
    uint64_t imageBase = 0x400000;
    uint32_t sectionAlignment = 0x1000;
    uint32_t sizeOfHeaders = 0x400;
    uint32_t sizeOfImage = 0x4000;
    std::optional<uint16_t> numberOfSections;  // sections.size() when unset
    uint32_t relocationRva = 0;
    uint32_t relocationSize = 0;
    uint32_t exportRva = 0;
    uint32_t exportSize = 0;
    uint32_t importRva = 0;
    uint32_t importSize = 0;
    uint32_t exceptionRva = 0;   // the .pdata table of function ranges
    uint32_t exceptionSize = 0;
    std::vector<FixtureSection> sections;
    size_t fileSize = 0;  // pads the file up to this size; never cuts it
};

// The file's bytes: DOS header, NT headers, section table, raw data.
std::vector<uint8_t> BuildPeBytes(const PeFixture& fixture);

// One IMAGE_BASE_RELOCATION block; sizeOfBlock defaults to its true length.
std::vector<uint8_t> RelocationBlock(uint32_t pageRva, const std::vector<uint16_t>& entries,
                                     std::optional<uint32_t> sizeOfBlock = std::nullopt);

// Concatenates blocks into one table.
std::vector<uint8_t> JoinBlocks(const std::vector<std::vector<uint8_t>>& blocks);

// Adds a ".reloc" section, by default at RVA 0x3000 and file offset 0x600,
// holding exactly table (the file ends with it), and points the relocation
// directory at it with the table's size.
void AddRelocationSection(PeFixture& fixture, const std::vector<uint8_t>& table, uint32_t rva = 0x3000,
                          uint32_t rawOffset = 0x600);

// What an export section declares. Names are listed in name-table order,
// each with the address-table index it names.
struct FixtureExports {
    uint32_t base = 1;
    std::vector<uint32_t> functionRvas;  // 0 for an empty slot
    std::vector<std::pair<std::string, uint16_t>> names;
};

// An export section's bytes for a section at sectionRva: the directory, the
// name and ordinal tables, the names, and last the address table, so that a
// section ending the file ends with the address table.
std::vector<uint8_t> ExportSectionBytes(const FixtureExports& exports, uint32_t sectionRva);

// Adds an ".edata" section, by default at RVA 0x3000 and file offset 0x600,
// holding exactly bytes (the file ends with it), and points the export
// directory at it with the section's size.
void AddExportSection(PeFixture& fixture, const std::vector<uint8_t>& bytes, uint32_t rva = 0x3000,
                      uint32_t rawOffset = 0x600);

// What an import section declares: per DLL, the functions imported, "#N"
// for an import by ordinal.
struct FixtureImport {
    std::string dll;
    std::vector<std::string> functions;
};

// An import section's bytes for a section at sectionRva: the descriptors,
// then per DLL its lookup table (left out, OriginalFirstThunk 0, without
// lookupTables), its address table holding the same thunks, the hint-name
// entries and the DLL name. slotRvas, when given, receives each function's
// address table slot in declaration order.
std::vector<uint8_t> ImportSectionBytes(const std::vector<FixtureImport>& imports, uint32_t sectionRva, bool is64,
                                        bool lookupTables = true, std::vector<uint32_t>* slotRvas = nullptr);

// Adds an ".idata" section, by default at RVA 0x3000 and file offset 0x600,
// holding exactly bytes, and points the import directory at it.
void AddImportSection(PeFixture& fixture, const std::vector<uint8_t>& bytes, uint32_t rva = 0x3000,
                      uint32_t rawOffset = 0x600);

// Adds a ".pdata" section, by default at RVA 0x3800 and file offset 0x800,
// with one RUNTIME_FUNCTION entry (begin, end RVAs) per range, and points the
// exception directory at it.
void AddFunctionTableSection(PeFixture& fixture, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                             uint32_t rva = 0x3800, uint32_t rawOffset = 0x800);

// A ".text" section at RVA 0x1000 of size bytes, all in the file at rawOffset.
FixtureSection CodeSection(uint32_t rawOffset, uint32_t size);

void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value);
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value);

// A name in the temporary directory that nothing uses yet.
std::filesystem::path UniqueTempPath();

// A file holding bytes, by default under a new name in the temporary
// directory; removed again on destruction.
class TempFile {
public:
    explicit TempFile(const std::vector<uint8_t>& bytes, std::filesystem::path at = UniqueTempPath());
    ~TempFile();
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    const std::filesystem::path& FsPath() const { return path; }
    std::wstring Path() const { return path.wstring(); }

private:
    std::filesystem::path path;
};

// A fixture written to a temporary file and opened as a PeImage. The image
// is released before the file is removed.
struct OpenedFixture {
    explicit OpenedFixture(const std::vector<uint8_t>& bytes);

    TempFile file;
    PeImage image;
    int opened = 0;
};

// A plain image: headers of 0x400 bytes, a ".text" section at RVA 0x1000 of
// 0x200 bytes at file offset 0x400, no relocations. ImageBase 0x400000 for PE32,
// 0x140000000 for PE32+.
PeFixture PlainFixture(bool is64);

// A plain image whose NumberOfSections says 0xFFFF, as in a damaged copy:
// the table runs on through the headers' padding into .text, whose bytes
// (all 'A') read as sections "AAAAAAAA" that claim the file's bytes up to
// offset 0x82828282. The file ends at 0x600.
std::vector<uint8_t> DamagedSectionCount(bool is64);

// Small 32-bit builds of one module for the collection tests: named
// functions laid out in .text at 0x40-byte steps from 0x401000, each exported
// under its name, the gaps filled with int3. A function longer than its slot,
// or more than eight, throws std::length_error.

struct FixtureFunction {
    std::string name;
    std::string code;  // hexadecimal, blanks allowed
};

std::vector<uint8_t> BuildWithFunctions(const std::vector<FixtureFunction>& functions);

// The bytes of hexadecimal text, blanks allowed.
std::vector<uint8_t> HexBytes(const std::string& text);

// Where the function at index lies in such a build.
constexpr uint64_t FixtureFunctionAddress(size_t index) {
    return 0x401000 + 0x40 * index;
}
