/*
 * Builds PE file images in memory from a PeFixture description for the PE tests. BuildPeBytes
 * writes the MZ signature and e_lfanew, the NT signature, file header, optional header fields and
 * data directories, then the section headers and each section's raw data at its raw offset, and
 * finally pads with zeros up to fileSize. The table builders lay out relocation, export and import
 * bytes for a given section RVA, and the Add helpers append them as data sections and point the
 * matching directory entry at them. Every write goes through PutU16/PutU32, which zero-grow the
 * buffer, so fields can be written in any order and past the current end. TempFile writes bytes to
 * a fresh temporary path and deletes it when destroyed; OpenedFixture opens a PeImage from one.
 */
#include "tests/pe/pe_fixture.h"

#include <algorithm>
#include <fstream>
#include <random>
#include <utility>
#include <stdexcept>

static constexpr size_t kFileHeaderOffset = 4;
static constexpr size_t kOptionalHeaderOffset = 0x18;
// Written as SizeOfOptionalHeader; the section table starts this many bytes after the optional
// header's start.
static constexpr uint16_t kOptionalHeader32Size = 224;
static constexpr uint16_t kOptionalHeader64Size = 240;
// Section headers follow the optional header back to back, so header i lies at table + i * 40.
static constexpr size_t kSectionHeaderSize = 40;

// Only ever enlarges, filling with zeros, so writing a field at a low offset never drops data
// already placed further out.
static void Grow(std::vector<uint8_t>& bytes, size_t size) {
    if (bytes.size() < size) {
        bytes.resize(size, 0);
    }
}

// Little-endian: 0x5A4D at offset 0 becomes 4D 5A.
void PutU16(std::vector<uint8_t>& bytes, size_t offset, uint16_t value) {
    Grow(bytes, offset + 2);
    bytes[offset] = static_cast<uint8_t>(value);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

// Low half first, each half growing the buffer as needed: a 4-byte write at offset 0 of an empty
// vector leaves 4 bytes.
void PutU32(std::vector<uint8_t>& bytes, size_t offset, uint32_t value) {
    PutU16(bytes, offset, static_cast<uint16_t>(value));
    PutU16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

static void PutU64(std::vector<uint8_t>& bytes, size_t offset, uint64_t value) {
    PutU32(bytes, offset, static_cast<uint32_t>(value));
    PutU32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

static void PutBytes(std::vector<uint8_t>& bytes, size_t offset, const std::vector<uint8_t>& data) {
    Grow(bytes, offset + data.size());
    std::copy(data.begin(), data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

// Offsets are counted from the NT signature. PE32 keeps a 4-byte ImageBase at 0x34, PE32+ an
// 8-byte one at 0x30, and PE32+ fields from the stack sizes on sit 0x10 further out, so every
// directory moves by 0x10. The magic comes from fixture.magic when set, letting tests write a
// wrong one.
static void PutOptionalHeader(std::vector<uint8_t>& bytes, size_t nt, const PeFixture& fixture) {
    const size_t optional = nt + kOptionalHeaderOffset;
    PutU16(bytes, optional, fixture.magic.value_or(fixture.is64 ? 0x20B : 0x10B));
    if (fixture.is64) {
        PutU64(bytes, nt + 0x30, fixture.imageBase);
    } else {
        PutU32(bytes, nt + 0x34, static_cast<uint32_t>(fixture.imageBase));
    }
    PutU32(bytes, nt + 0x38, fixture.sectionAlignment);
    PutU32(bytes, nt + 0x3C, 0x200);  // FileAlignment, which the reader ignores
    PutU32(bytes, nt + 0x50, fixture.sizeOfImage);
    PutU32(bytes, nt + 0x54, fixture.sizeOfHeaders);
    // Always 16, so the directory slots written below all lie inside the declared count.
    PutU32(bytes, nt + (fixture.is64 ? 0x84 : 0x74), 16);  // NumberOfRvaAndSizes
    // Directory entries are 8 bytes each (RVA, then size): exports are entry 0, imports 1,
    // exceptions 3, relocations 5.
    const size_t exports = nt + (fixture.is64 ? 0x88 : 0x78);
    PutU32(bytes, exports, fixture.exportRva);
    PutU32(bytes, exports + 4, fixture.exportSize);
    const size_t imports = nt + (fixture.is64 ? 0x90 : 0x80);
    PutU32(bytes, imports, fixture.importRva);
    PutU32(bytes, imports + 4, fixture.importSize);
    const size_t exceptions = nt + (fixture.is64 ? 0xA0 : 0x90);
    PutU32(bytes, exceptions, fixture.exceptionRva);
    PutU32(bytes, exceptions + 4, fixture.exceptionSize);
    const size_t relocations = nt + (fixture.is64 ? 0xB0 : 0xA0);
    PutU32(bytes, relocations, fixture.relocationRva);
    PutU32(bytes, relocations + 4, fixture.relocationSize);
}

// Names longer than 8 bytes are cut to 8; shorter ones are zero-padded.
static void PutSectionHeader(std::vector<uint8_t>& bytes, size_t offset, const FixtureSection& section) {
    std::vector<uint8_t> name(section.name.begin(), section.name.end());
    name.resize(8, 0);
    PutBytes(bytes, offset, name);
    PutU32(bytes, offset + 0x08, section.virtualSize);
    PutU32(bytes, offset + 0x0C, section.virtualAddress);
    PutU32(bytes, offset + 0x10, section.rawSize);
    PutU32(bytes, offset + 0x14, section.rawOffset);
    PutU32(bytes, offset + 0x24, section.characteristics);
}

// The first 64 zero bytes form the DOS header, of which only the signature and the NT offset at
// 0x3C are filled. numberOfSections, when set, replaces the real count, so the header may claim
// sections that are never written. Raw data are copied after all headers, so data placed at a
// header's offset overwrites it. An empty rawData still grows the file to its raw offset. fileSize
// only pads; it never cuts bytes already written.
std::vector<uint8_t> BuildPeBytes(const PeFixture& fixture) {
    std::vector<uint8_t> bytes(64, 0);
    PutU16(bytes, 0, 0x5A4D);
    PutU32(bytes, 0x3C, fixture.ntOffset);
    const size_t nt = fixture.ntOffset;
    const uint16_t optionalSize = fixture.is64 ? kOptionalHeader64Size : kOptionalHeader32Size;
    PutU32(bytes, nt, 0x4550);
    PutU16(bytes, nt + kFileHeaderOffset, fixture.is64 ? 0x8664 : 0x14C);
    PutU16(bytes, nt + 0x06, fixture.numberOfSections.value_or(static_cast<uint16_t>(fixture.sections.size())));
    PutU16(bytes, nt + 0x14, optionalSize);
    PutOptionalHeader(bytes, nt, fixture);
    // The probe wants a whole 248-byte IMAGE_NT_HEADERS32 even for PE32+.
    Grow(bytes, nt + kOptionalHeaderOffset + optionalSize);
    const size_t table = nt + kOptionalHeaderOffset + optionalSize;
    for (size_t i = 0; i < fixture.sections.size(); ++i) {
        const FixtureSection& section = fixture.sections[i];
        PutSectionHeader(bytes, table + i * kSectionHeaderSize, section);
        PutBytes(bytes, section.rawOffset, section.rawData);
    }
    Grow(bytes, fixture.fileSize);
    return bytes;
}

// SizeOfBlock defaults to 8 header bytes plus 2 per entry, so three entries give 14; passing a
// value lets a test write a block whose size disagrees with its entries.
std::vector<uint8_t> RelocationBlock(uint32_t pageRva, const std::vector<uint16_t>& entries,
                                     std::optional<uint32_t> sizeOfBlock) {
    std::vector<uint8_t> block;
    PutU32(block, 0, pageRva);
    PutU32(block, 4, sizeOfBlock.value_or(static_cast<uint32_t>(8 + entries.size() * 2)));
    for (size_t i = 0; i < entries.size(); ++i) {
        PutU16(block, 8 + i * 2, entries[i]);
    }
    return block;
}

// Blocks are concatenated in order with no padding between them.
std::vector<uint8_t> JoinBlocks(const std::vector<std::vector<uint8_t>>& blocks) {
    std::vector<uint8_t> table;
    for (const std::vector<uint8_t>& block : blocks) {
        table.insert(table.end(), block.begin(), block.end());
    }
    return table;
}

// A readable data section holding exactly bytes.
static FixtureSection DataSection(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t rva,
                                  uint32_t rawOffset) {
    // Virtual and raw sizes both equal the byte count, so the section holds exactly these bytes in
    // the file and in memory.
    FixtureSection section;
    section.name = name;
    section.virtualAddress = rva;
    section.virtualSize = static_cast<uint32_t>(bytes.size());
    section.rawOffset = rawOffset;
    section.rawSize = static_cast<uint32_t>(bytes.size());
    section.characteristics = 0x42000040;
    section.rawData = bytes;
    return section;
}

// The relocation directory covers the whole table, starting at the section's RVA.
void AddRelocationSection(PeFixture& fixture, const std::vector<uint8_t>& table, uint32_t rva,
                          uint32_t rawOffset) {
    fixture.sections.push_back(DataSection(".reloc", table, rva, rawOffset));
    fixture.relocationRva = rva;
    fixture.relocationSize = static_cast<uint32_t>(table.size());
}

// Layout: the 40-byte directory, the name pointer array at 40, the ordinal array after it, the
// zero-terminated names, then the function address array. With two names the ordinals start at 48
// and the names at 52. Names keep the caller's order and are not sorted. The directory's own name
// field at 12 stays zero.
std::vector<uint8_t> ExportSectionBytes(const FixtureExports& exports, uint32_t sectionRva) {
    constexpr size_t kDirectorySize = 40;
    const size_t nameCount = exports.names.size();
    const size_t namePointers = kDirectorySize;
    const size_t nameOrdinals = namePointers + nameCount * 4;
    size_t text = nameOrdinals + nameCount * 2;
    std::vector<uint8_t> bytes(text, 0);
    for (size_t i = 0; i < nameCount; ++i) {
        PutU32(bytes, namePointers + i * 4, static_cast<uint32_t>(sectionRva + text));
        PutU16(bytes, nameOrdinals + i * 2, exports.names[i].second);
        const std::string& name = exports.names[i].first;
        PutBytes(bytes, text, std::vector<uint8_t>(name.begin(), name.end()));
        text += name.size();
        // Relies on bytes.size() equalling text, which holds because the buffer starts at text
        // bytes and every name is appended at its end.
        bytes.push_back(0);
        ++text;
    }
    const size_t functions = text;
    for (size_t i = 0; i < exports.functionRvas.size(); ++i) {
        PutU32(bytes, functions + i * 4, exports.functionRvas[i]);
    }
    // Directory fields: Base at 16, the function and name counts at 20 and 24, then the RVAs of
    // the three arrays at 28, 32 and 36.
    PutU32(bytes, 16, exports.base);
    PutU32(bytes, 20, static_cast<uint32_t>(exports.functionRvas.size()));
    PutU32(bytes, 24, static_cast<uint32_t>(nameCount));
    PutU32(bytes, 28, static_cast<uint32_t>(sectionRva + functions));
    PutU32(bytes, 32, static_cast<uint32_t>(sectionRva + namePointers));
    PutU32(bytes, 36, static_cast<uint32_t>(sectionRva + nameOrdinals));
    return bytes;
}

void AddExportSection(PeFixture& fixture, const std::vector<uint8_t>& bytes, uint32_t rva, uint32_t rawOffset) {
    fixture.sections.push_back(DataSection(".edata", bytes, rva, rawOffset));
    fixture.exportRva = rva;
    fixture.exportSize = static_cast<uint32_t>(bytes.size());
}

// Starts with one 20-byte descriptor per DLL plus a zero descriptor that ends the list. Each DLL
// then gets its lookup table (only when lookupTables is set), its address table, each with a zero
// thunk at the end, its hint/name entries and its name. For 32-bit, one DLL "a.dll" importing "F"
// puts the lookup table at 40, the slot at 48, the hint and "F" at 56 and the DLL name at 60.
// slotRvas collects every slot's RVA in DLL order.
std::vector<uint8_t> ImportSectionBytes(const std::vector<FixtureImport>& imports, uint32_t sectionRva, bool is64,
                                        bool lookupTables, std::vector<uint32_t>* slotRvas) {
    const size_t width = is64 ? 8 : 4;
    std::vector<uint8_t> bytes((imports.size() + 1) * 20, 0);
    auto putThunk = [&](size_t offset, uint64_t thunk) {
        if (is64) {
            PutU64(bytes, offset, thunk);
        } else {
            PutU32(bytes, offset, static_cast<uint32_t>(thunk));
        }
    };
    for (size_t d = 0; d < imports.size(); ++d) {
        const std::vector<std::string>& functions = imports[d].functions;
        const size_t tableSize = (functions.size() + 1) * width;
        // Each DLL's tables start right after the previous DLL's name, or after the descriptors
        // for the first DLL.
        const size_t lookup = bytes.size();
        const size_t slots = lookup + (lookupTables ? tableSize : 0);
        bytes.resize(slots + tableSize, 0);
        for (size_t f = 0; f < functions.size(); ++f) {
            uint64_t thunk = 0;
            if (functions[f][0] == '#') {
                // "#n" imports by ordinal: the top bit of the thunk width is set, giving
                // 0x80000000 | n for 32-bit and bit 63 | n for 64-bit.
                thunk = (uint64_t{1} << (width * 8 - 1)) | std::stoul(functions[f].substr(1));
            } else {
                // The thunk is the RVA of the hint/name entry appended next: a zero 2-byte hint,
                // then the name and its terminator.
                thunk = sectionRva + bytes.size();
                bytes.resize(bytes.size() + 2, 0);  // the hint
                bytes.insert(bytes.end(), functions[f].begin(), functions[f].end());
                bytes.push_back(0);
            }
            if (lookupTables) putThunk(lookup + f * width, thunk);
            putThunk(slots + f * width, thunk);
            if (slotRvas != nullptr) slotRvas->push_back(static_cast<uint32_t>(sectionRva + slots + f * width));
        }
        const size_t descriptor = d * 20;
        // Without lookup tables OriginalFirstThunk is zero, leaving the address table as the only
        // source of names.
        PutU32(bytes, descriptor, lookupTables ? static_cast<uint32_t>(sectionRva + lookup) : 0);
        // Taken before the name is appended, so it points at the bytes inserted just below.
        PutU32(bytes, descriptor + 12, static_cast<uint32_t>(sectionRva + bytes.size()));
        PutU32(bytes, descriptor + 16, static_cast<uint32_t>(sectionRva + slots));
        bytes.insert(bytes.end(), imports[d].dll.begin(), imports[d].dll.end());
        bytes.push_back(0);
    }
    return bytes;
}

void AddImportSection(PeFixture& fixture, const std::vector<uint8_t>& bytes, uint32_t rva, uint32_t rawOffset) {
    fixture.sections.push_back(DataSection(".idata", bytes, rva, rawOffset));
    fixture.importRva = rva;
    fixture.importSize = static_cast<uint32_t>(bytes.size());
}

// Draws a random 64-bit number for each candidate name and retries until no file of that name
// exists.
std::filesystem::path UniqueTempPath() {
    static std::mt19937_64 generator{std::random_device{}()};
    for (;;) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() / ("korvane_pe_" + std::to_string(generator()) + ".bin");
        if (!std::filesystem::exists(candidate)) {
            return candidate;
        }
    }
}

// Writes the bytes in binary mode so they reach the file unchanged.
TempFile::TempFile(const std::vector<uint8_t>& bytes, std::filesystem::path at) : path(std::move(at)) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The result of Open is kept rather than checked; callers compare it themselves.
OpenedFixture::OpenedFixture(const std::vector<uint8_t>& bytes) : file(bytes) {
    opened = image.Open(file.Path());
}

// Removal errors, such as the file already being gone, are ignored.
TempFile::~TempFile() {
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
}

// Uses the usual default ImageBase for each width and a single .text at RVA 0x1000 with 0x200
// bytes of 0xCC at file offset 0x400.
PeFixture PlainFixture(bool is64) {
    PeFixture fixture;
    fixture.is64 = is64;
    fixture.imageBase = is64 ? 0x140000000u : 0x400000u;
    fixture.sections.push_back(CodeSection(0x400, 0x200));
    return fixture;
}

// The header claims 65535 sections while only one header is written, so the count runs far past
// the table and the file; .text is filled with 'A' bytes.
std::vector<uint8_t> DamagedSectionCount(bool is64) {
    PeFixture fixture = PlainFixture(is64);
    fixture.sections[0].rawData.assign(0x200, 'A');
    fixture.numberOfSections = 0xFFFF;
    return BuildPeBytes(fixture);
}

// Each range becomes a 12-byte entry: begin RVA, end RVA, then a zero unwind RVA. Sizes come from
// the written data, so three ranges make a 36-byte section.
void AddFunctionTableSection(PeFixture& fixture, const std::vector<std::pair<uint32_t, uint32_t>>& ranges,
                             uint32_t rva, uint32_t rawOffset) {
    FixtureSection pdata;
    pdata.name = ".pdata";
    pdata.virtualAddress = rva;
    pdata.rawOffset = rawOffset;
    pdata.characteristics = 0x40000040;
    for (size_t i = 0; i < ranges.size(); ++i) {
        PutU32(pdata.rawData, i * 12, ranges[i].first);
        PutU32(pdata.rawData, i * 12 + 4, ranges[i].second);
        PutU32(pdata.rawData, i * 12 + 8, 0);  // no unwind information: the reader does not need it
    }
    pdata.virtualSize = pdata.rawSize = static_cast<uint32_t>(pdata.rawData.size());
    fixture.sections.push_back(pdata);
    fixture.exceptionRva = rva;
    fixture.exceptionSize = pdata.rawSize;
}

// Placed at RVA 0x1000 with equal raw and virtual sizes; characteristics keep their default, and
// the bytes are 0xCC filler.
FixtureSection CodeSection(uint32_t rawOffset, uint32_t size) {
    FixtureSection text;
    text.name = ".text";
    text.virtualAddress = 0x1000;
    text.virtualSize = size;
    text.rawOffset = rawOffset;
    text.rawSize = size;
    text.rawData.assign(size, 0xCC);
    return text;
}

// Fixture functions sit in slots of this size; .text holds eight of them.
static constexpr uint32_t kSlot = 0x40;
static constexpr uint32_t kTextSize = 0x200;

// Spaces are dropped and the rest read as pairs, so "55 8B EC" gives 55 8B EC; an odd final digit
// is ignored, and a non-hex pair makes std::stoul throw.
std::vector<uint8_t> HexBytes(const std::string& text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text) {
        if (c != ' ') digits += c;
    }
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Function i goes to RVA 0x1000 + i * 0x40 and is exported under its own name with ordinal index
// i. Code longer than 0x40 bytes throws, and so does a ninth function, since 9 * 0x40 = 0x240
// passes 0x200. The export table goes in a section at RVA 0x3000.
std::vector<uint8_t> BuildWithFunctions(const std::vector<FixtureFunction>& functions) {
    PeFixture fixture = PlainFixture(false);
    std::vector<uint8_t>& text = fixture.sections[0].rawData;
    FixtureExports exports;
    for (size_t i = 0; i < functions.size(); ++i) {
        const std::vector<uint8_t> code = HexBytes(functions[i].code);
        if (code.size() > kSlot || (i + 1) * kSlot > kTextSize) throw std::length_error("fixture function too large");
        std::copy(code.begin(), code.end(), text.begin() + static_cast<std::ptrdiff_t>(i * kSlot));
        exports.functionRvas.push_back(static_cast<uint32_t>(0x1000 + i * kSlot));
        exports.names.emplace_back(functions[i].name, static_cast<uint16_t>(i));
    }
    AddExportSection(fixture, ExportSectionBytes(exports, 0x3000));
    return BuildPeBytes(fixture);
}

// No raw data is set, so whatever the file holds at rawOffset comes from other sections or from
// the zero padding up to fileSize.
FixtureSection MakeSection(const std::string& name, uint32_t virtualAddress, uint32_t virtualSize,
                           uint32_t rawOffset, uint32_t rawSize, uint32_t characteristics) {
    FixtureSection section;
    section.name = name;
    section.virtualAddress = virtualAddress;
    section.virtualSize = virtualSize;
    section.rawOffset = rawOffset;
    section.rawSize = rawSize;
    section.characteristics = characteristics;
    return section;
}
