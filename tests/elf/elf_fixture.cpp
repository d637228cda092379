/*
 * Builds little-endian ELF modules byte by byte for the tests. Helpers encode symbol, relocation
 * and word tables. ElfBuilder collects loaded and unloaded sections plus dynamic entries, and lays
 * out the final file. BuildElfFunctionModule uses both to make a small shared object with exported
 * functions and one versioned import. Add and Patch work on the loaded bytes in address order,
 * while AddUnloaded and AddDynamic only record data; Build, which is const and may run more than
 * once, appends the dynamic table, the unloaded sections, the section-name table and the headers.
 * LoadedLayoutOf turns a built file back into its in-memory layout.
 */
#include "tests/elf/elf_fixture.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "elf/elf_format.h"

// Zero bytes reserved at the start of the loaded part, which Build overwrites with the headers, so
// every section from ElfBuilder::Add starts at offset 0x200 or later; a 64-bit header with three
// program headers takes 64 + 3 * 56 = 232 bytes of it.
static constexpr uint64_t kHeadersRoom = 0x200;  // the ELF header and program headers

// Returns the offset where text begins and appends it with a terminating zero: after the leading
// zero byte, Add("puts") returns 1 and the next Add returns 6. Adding the same text twice stores
// it twice.
uint32_t StringTable::Add(const std::string& text) {
    const uint32_t offset = static_cast<uint32_t>(bytes.size());
    bytes.insert(bytes.end(), text.begin(), text.end());
    bytes.push_back(0);
    return offset;
}

// Least significant byte first, like every Append helper here: 0x1234 appends 0x34 then 0x12.
void AppendU16(std::vector<uint8_t>& bytes, uint16_t value) {
    for (int i = 0; i < 2; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void AppendU32(std::vector<uint8_t>& bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

static void AppendU64(std::vector<uint8_t>& bytes, uint64_t value) {
    for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A word has the module's address width: eight bytes in a 64-bit module, otherwise the low four
// bytes of value.
static void AppendWord(std::vector<uint8_t>& bytes, bool is64, uint64_t value) {
    if (is64) {
        AppendU64(bytes, value);
    } else {
        AppendU32(bytes, static_cast<uint32_t>(value));
    }
}

std::vector<uint8_t> WordBytes(bool is64, const std::vector<uint64_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint64_t word : words) AppendWord(bytes, is64, word);
    return bytes;
}

// Entries follow the ELF symbol layout of each class: the 64-bit form puts info, visibility and
// section index before value and size, and the 32-bit form puts them after. The leading zero bytes
// are the null symbol at index 0, so the first FixtureSymbol gets index 1.
std::vector<uint8_t> SymbolBytes(bool is64, const std::vector<FixtureSymbol>& symbols) {
    std::vector<uint8_t> bytes(is64 ? 24 : 16, 0);
    for (const FixtureSymbol& symbol : symbols) {
        // st_info holds binding in the high four bits and type in the low four, so the defaults
        // (binding 1, type 2) give 0x12.
        const uint8_t info = static_cast<uint8_t>(symbol.binding << 4 | symbol.type);
        AppendU32(bytes, symbol.name);
        if (is64) {
            bytes.push_back(info);
            bytes.push_back(symbol.visibility);
            AppendU16(bytes, symbol.section);
            AppendU64(bytes, symbol.value);
            AppendU64(bytes, symbol.size);
        } else {
            AppendU32(bytes, static_cast<uint32_t>(symbol.value));
            AppendU32(bytes, static_cast<uint32_t>(symbol.size));
            bytes.push_back(info);
            bytes.push_back(symbol.visibility);
            AppendU16(bytes, symbol.section);
        }
    }
    return bytes;
}

// Each entry takes two words, or three with addends, and the addend is always written as zero.
std::vector<uint8_t> RelocationBytes(bool is64, bool withAddends, const std::vector<FixtureRelocation>& entries) {
    std::vector<uint8_t> bytes;
    for (const FixtureRelocation& entry : entries) {
        AppendWord(bytes, is64, entry.address);
        // The info word keeps the symbol index above the type, shifted by 32 in 64-bit entries and
        // by 8 in 32-bit ones: symbol 3 with type 7 gives 0x0000000300000007 or 0x307.
        AppendWord(bytes, is64, is64 ? uint64_t{entry.symbol} << 32 | entry.type : entry.symbol << 8 | entry.type);
        if (withAddends) AppendWord(bytes, is64, 0);
    }
    return bytes;
}

// loaded starts as the zeroed header room, so offset 0 of loaded is file offset 0 and address
// base.
ElfBuilder::ElfBuilder(bool wide, uint64_t linkBase) : is64(wide), base(linkBase), loaded(kHeadersRoom, 0) {}

uint64_t ElfBuilder::Add(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t sectionType,
                         uint64_t flags, uint64_t alignment) {
    // Rounds the end up to a multiple of alignment with zero fill. With 0x200 bytes placed,
    // alignment 0x1000 puts the section at offset 0x1000, while alignment 16 leaves it at 0x200.
    loaded.resize((loaded.size() + alignment - 1) / alignment * alignment, 0);
    const uint64_t offset = loaded.size();
    loaded.insert(loaded.end(), bytes.begin(), bytes.end());
    // Unnamed bytes still take space and get an address, but they get no entry in the section
    // table.
    if (!name.empty()) {
        // The file offset equals the offset in loaded, because Build copies the loaded part to the
        // file from offset 0. Empty bytes still give a section of size 0, as .bss does.
        sections.push_back({name, sectionType, flags, base + offset, offset, bytes.size(), 0, true});
    }
    return base + offset;
}

// The address must lie in bytes already added: it indexes loaded at address minus base, and the
// copy never grows the vector.
void ElfBuilder::Patch(uint64_t address, const std::vector<uint8_t>& bytes) {
    std::copy(bytes.begin(), bytes.end(), loaded.begin() + static_cast<std::ptrdiff_t>(address - base));
}

uint32_t ElfBuilder::AddUnloaded(const std::string& name, const std::vector<uint8_t>& bytes,
                                 uint32_t sectionType, uint32_t link) {
    // The recorded offset is relative to the unloaded part; Build shifts it by the segment size
    // once that size is known.
    sections.push_back({name, sectionType, 0, 0, unloaded.size(), bytes.size(), link, false});
    unloaded.insert(unloaded.end(), bytes.begin(), bytes.end());
    return static_cast<uint32_t>(sections.size() - 1);
}

namespace {

// One program header before it is written in its class's layout; Build writes size as both file
// size and memory size.
struct ProgramHeader {
    uint32_t type;
    uint32_t flags;
    uint64_t offset;
    uint64_t address;
    uint64_t size;
};

// Writes bytes at offset, first growing the file with zeros if it is too short.
void PutBytes(std::vector<uint8_t>& file, uint64_t offset, const std::vector<uint8_t>& bytes) {
    if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size(), 0);
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
}

}  // namespace

std::vector<uint8_t> ElfBuilder::Build(bool withSectionHeaders) const {
    // Works on a copy of the loaded bytes, so the builder is left unchanged and Build can run
    // again, for example with and without section headers.
    std::vector<uint8_t> file = loaded;
    std::vector<ProgramHeader> programs;
    // The dynamic section goes last in the segment, so that its address is
    // known only once everything it points at is placed.
    uint64_t dynamicAddress = 0, dynamicSize = 0;
    if (!dynamic.empty()) {
        std::vector<uint8_t> entries;
        for (const auto& [tag, value] : dynamic) {
            AppendWord(entries, is64, static_cast<uint64_t>(tag));
            AppendWord(entries, is64, value);
        }
        // The closing zero tag and zero value end the table.
        AppendWord(entries, is64, 0);
        AppendWord(entries, is64, 0);
        // The table starts on a 16-byte boundary after the last loaded section.
        file.resize((file.size() + 15) / 16 * 16, 0);
        dynamicAddress = base + file.size();
        dynamicSize = entries.size();
        file.insert(file.end(), entries.begin(), entries.end());
    }
    // The loadable segment covers everything up to here, the dynamic table included; nothing
    // appended after this point is loaded.
    const uint64_t segmentSize = file.size();
    // The single loadable segment starts at file offset 0 and at base, with the same size in the
    // file and in memory; flags 7 give read, write and execute.
    programs.push_back({1, 7, 0, base, segmentSize});
    if (dynamicSize != 0) programs.push_back({2, 6, dynamicAddress - base, dynamicAddress, dynamicSize});
    // The PT_GNU_EH_FRAME header gets a fixed size of 8, and its file offset is its address minus
    // base, since it lies in the loaded part. It is written only after SetEhFrameHeader with a
    // nonzero address.
    if (ehFrameHeader != 0) programs.push_back({0x6474E550, 4, ehFrameHeader - base, ehFrameHeader, 8});

    std::vector<Section> table = sections;
    // .dynamic is appended after every section from Add and AddUnloaded, so its index follows all
    // of theirs.
    if (dynamicSize != 0) table.push_back({".dynamic", 6, 3, dynamicAddress, dynamicAddress - base, dynamicSize, 0, true});
    for (Section& section : table) {
        // Unloaded sections follow the segment in the file: with a 0x260-byte segment, an unloaded
        // section at offset 0 of its part lands at file offset 0x260.
        if (!section.loaded) section.offset += segmentSize;
    }
    file.insert(file.end(), unloaded.begin(), unloaded.end());
    StringTable names;
    std::vector<uint32_t> nameOffsets;
    // One name per section, including the null section's empty name, so nameOffsets[i] matches
    // table[i]. ".shstrtab" is named last, and its index is the table size before it is pushed.
    for (const Section& section : table) nameOffsets.push_back(names.Add(section.name));
    const uint32_t namesIndex = static_cast<uint32_t>(table.size());
    nameOffsets.push_back(names.Add(".shstrtab"));
    table.push_back({".shstrtab", 3, 0, 0, file.size(), names.Bytes().size(), 0, false});
    file.insert(file.end(), names.Bytes().begin(), names.Bytes().end());
    // Pads to 8 so that the section headers start on an 8-byte boundary.
    file.resize((file.size() + 7) / 8 * 8, 0);
    const uint64_t sectionHeadersOffset = file.size();

    // e_ident holds the magic, class 2 for 64-bit or 1 for 32-bit, data 1 for little-endian and
    // version 1, padded with zeros to 16 bytes.
    std::vector<uint8_t> header = {0x7F, 'E', 'L', 'F', static_cast<uint8_t>(is64 ? 2 : 1), 1, 1};
    header.resize(16, 0);
    AppendU16(header, type);
    // e_machine 62 or 3, the values the image tests check for x86-64 and i386.
    AppendU16(header, is64 ? 62 : 3);
    AppendU32(header, 1);
    AppendWord(header, is64, 0);  // entry
    // The program headers sit right after the ELF header, at 64 or 52, inside the reserved room.
    AppendWord(header, is64, is64 ? 64 : 52);  // program headers
    // Without section headers, e_shoff, e_shnum and e_shstrndx stay zero, while the section bytes,
    // .shstrtab included, remain in the file.
    AppendWord(header, is64, withSectionHeaders ? sectionHeadersOffset : 0);
    AppendU32(header, 0);
    AppendU16(header, is64 ? 64 : 52);
    AppendU16(header, is64 ? 56 : 32);
    AppendU16(header, static_cast<uint16_t>(programs.size()));
    AppendU16(header, is64 ? 64 : 40);
    AppendU16(header, withSectionHeaders ? static_cast<uint16_t>(table.size()) : 0);
    AppendU16(header, withSectionHeaders ? static_cast<uint16_t>(namesIndex) : 0);
    // The 64-bit program header puts flags second, while the 32-bit one puts them after the memory
    // size. Every segment gets alignment 0x1000.
    for (const ProgramHeader& program : programs) {
        AppendU32(header, program.type);
        if (is64) {
            AppendU32(header, program.flags);
            AppendU64(header, program.offset);
            AppendU64(header, program.address);
            AppendU64(header, program.address);
            AppendU64(header, program.size);
            AppendU64(header, program.size);
            AppendU64(header, 0x1000);
        } else {
            for (uint64_t field : {program.offset, program.address, program.address, program.size, program.size}) {
                AppendU32(header, static_cast<uint32_t>(field));
            }
            AppendU32(header, program.flags);
            AppendU32(header, 0x1000);
        }
    }
    // Overwrites the zeroed room at the start of the copy with the ELF header and the program
    // headers.
    PutBytes(file, 0, header);
    if (!withSectionHeaders) return file;
    std::vector<uint8_t> headers;
    for (size_t i = 0; i < table.size(); ++i) {
        const Section& section = table[i];
        // Index 0 is the null section: its name offset and file offset are written as zero, and
        // its other fields keep the Section defaults.
        const bool isNull = i == 0;
        AppendU32(headers, isNull ? 0 : nameOffsets[i]);
        AppendU32(headers, section.type);
        AppendWord(headers, is64, section.flags);
        AppendWord(headers, is64, section.address);
        AppendWord(headers, is64, isNull ? 0 : section.offset);
        AppendWord(headers, is64, section.size);
        AppendU32(headers, section.link);
        AppendU32(headers, 0);
        // Every header gets alignment 1 whatever alignment Add used. An entry size is set only for
        // type 2, and it is the symbol size that SymbolBytes writes.
        AppendWord(headers, is64, 1);
        AppendWord(headers, is64, section.type == 2 ? (is64 ? 24 : 16) : 0);
    }
    file.insert(file.end(), headers.begin(), headers.end());
    return file;
}

// Takes offsets and sizes from image, so file must be the bytes image was opened from. Each
// segment copies only its file size, so the rest of its memory size stays zero.
std::vector<uint8_t> LoadedLayoutOf(const std::vector<uint8_t>& file, const ElfImage& image) {
    uint64_t end = 0;
    for (const ElfSegment& segment : image.LoadSegments()) {
        // The buffer is as long as the highest segment end: a 0x240-byte segment at 0x400000 with
        // link base 0x400000 gives 0x240 bytes.
        end = std::max(end, segment.address + segment.memorySize - image.LinkBase());
    }
    std::vector<uint8_t> loadedBytes(end, 0);
    for (const ElfSegment& segment : image.LoadSegments()) {
        std::memcpy(loadedBytes.data() + (segment.address - image.LinkBase()), file.data() + segment.fileOffset,
                    segment.fileSize);
    }
    return loadedBytes;
}

std::vector<uint8_t> VersionNeedBytes(StringTable& strings) {
    std::vector<uint8_t> bytes;
    // A version-need record: version 1, one auxiliary entry, the file name offset, the auxiliary
    // entry 16 bytes on (right after this 16-byte record) and no next record.
    AppendU16(bytes, 1);
    AppendU16(bytes, 1);
    AppendU32(bytes, strings.Add("libc.so.6"));
    AppendU32(bytes, 16);
    AppendU32(bytes, 0);
    AppendU32(bytes, 0);
    // The auxiliary entry has hash and flags zero, version index 2, the version name offset and no
    // next entry. Both names go into strings, so this must run before the table's bytes are taken.
    AppendU16(bytes, 0);
    AppendU16(bytes, 2);
    AppendU32(bytes, strings.Add("GLIBC_2.2.5"));
    AppendU32(bytes, 0);
    return bytes;
}

// Lays out .text, .got, an optional .plt.got, the relocation table, .dynstr, .dynsym,
// .gnu.version, .gnu.version_r and .hash in that order, then records the dynamic entries that
// point at them.
ElfFunctionModule BuildElfFunctionModule(bool is64, uint64_t base, const std::vector<ElfFunction>& functions,
                                         const ElfModuleExtras& extras) {
    constexpr size_t kStep = 0x40;
    ElfFunctionModule module;
    ElfBuilder builder(is64, base);
    // At least one step is reserved, so .text is never empty; bytes no function fills stay 0xCC.
    std::vector<uint8_t> text(std::max<size_t>(functions.size(), 1) * kStep, 0xCC);
    for (size_t i = 0; i < functions.size(); ++i) {
        // Checked before the copy, because a longer function would overwrite the next one's step
        // or run past the buffer.
        if (functions[i].code.size() > kStep) throw std::length_error("fixture function too large");
        const std::vector<uint8_t>& code = functions[i].code;
        std::copy(code.begin(), code.end(), text.begin() + static_cast<std::ptrdiff_t>(i * kStep));
    }
    // After the 0x200 header room, alignment 0x1000 puts .text at base + 0x1000.
    module.text = builder.Add(".text", text, 1, elf::kSectionAlloc | elf::kSectionExecutable, 0x1000);
    // The slot follows .text on an 8-byte boundary: with two functions, .text ends at base +
    // 0x1080 and the slot starts there.
    module.slot = builder.Add(".got", std::vector<uint8_t>(is64 ? 8 : 4, 0), 1, 3, 8);
    if (extras.pltStub) {
        // jmp [rip + disp32] to the slot, or jmp [slot] in i386 code that is not position-independent.
        module.plt = builder.Add(".plt.got", std::vector<uint8_t>(8, 0x90), 1,
                                 elf::kSectionAlloc | elf::kSectionExecutable, 16);
        // The jump is ff 25 followed by a 32-bit field: in 64-bit code it is the slot's distance
        // from the end of the six-byte instruction, and in 32-bit code the slot's address. With
        // base 0 and one function, the slot is 0x1040, the stub 0x1050 and the field 0x1040 -
        // 0x1056, stored as 0xFFFFFFEA; the last two bytes stay 0x90.
        const uint64_t field = is64 ? module.slot - (module.plt + 6) : module.slot;
        std::vector<uint8_t> stub = {0xFF, 0x25};
        AppendU32(stub, static_cast<uint32_t>(field));
        builder.Patch(module.plt, stub);
    }

    StringTable strings;
    std::vector<FixtureSymbol> symbols;
    // Symbol i + 1 names function i at its step in .text, with the FixtureSymbol defaults: global
    // function in section 1, size 0.
    for (size_t i = 0; i < functions.size(); ++i) {
        FixtureSymbol symbol;
        symbol.name = strings.Add(functions[i].name);
        symbol.value = module.text + i * kStep;
        symbols.push_back(symbol);
    }
    // puts is pushed last and undefined, so after the null symbol and n functions its index is n +
    // 1, which is symbols.size().
    FixtureSymbol puts;
    puts.name = strings.Add("puts");
    puts.section = elf::kSectionUndefined;
    symbols.push_back(puts);
    const std::vector<uint8_t> needs = VersionNeedBytes(strings);
    // One 16-bit version index per .dynsym entry, the null symbol included: 0 for it, 1 for each
    // function and 2 for puts, matching the version need's index. Only the low byte is set, since
    // every value fits.
    std::vector<uint8_t> versions(2 * (symbols.size() + 1), 0);
    for (size_t i = 1; i <= functions.size(); ++i) versions[2 * i] = 1;
    versions[2 * symbols.size()] = 2;
    const uint32_t putsIndex = static_cast<uint32_t>(symbols.size());
    std::vector<FixtureRelocation> entries = {{module.slot, elf::kRelocationGlobalData, putsIndex}};
    entries.insert(entries.end(), extras.relocations.begin(), extras.relocations.end());
    // Addends are written only for 64-bit, giving RELA there and REL in 32-bit, which matches the
    // dynamic tags chosen below.
    const std::vector<uint8_t> relocations = RelocationBytes(is64, is64, entries);
    const uint64_t relocationTable = builder.Add(is64 ? ".rela.dyn" : ".rel.dyn", relocations,
                                                 is64 ? elf::kSectionRela : elf::kSectionRel, 2, 8);
    // strings is complete at this point, since the function names, puts and both version names
    // were added above; so .dynstr holds every offset that the symbols and the version need refer
    // to.
    builder.AddDynamic(elf::kDynamicStrings, builder.Add(".dynstr", strings.Bytes(), elf::kSectionStrings));
    builder.AddDynamic(elf::kDynamicSymbols, builder.Add(".dynsym", SymbolBytes(is64, symbols), 11));
    builder.AddDynamic(elf::kDynamicVersionSymbols, builder.Add(".gnu.version", versions));
    builder.AddDynamic(elf::kDynamicVersionNeeds, builder.Add(".gnu.version_r", needs));
    // One bucket and one chain word per .dynsym entry: nbucket 1, nchain putsIndex + 1, then 1 +
    // nchain zero words. With two functions that is 1, 4 and five zeros.
    std::vector<uint8_t> hash;
    AppendU32(hash, 1);
    AppendU32(hash, putsIndex + 1);
    for (uint32_t word = 0; word <= putsIndex + 1; ++word) AppendU32(hash, 0);
    builder.AddDynamic(elf::kDynamicHash, builder.Add(".hash", hash, 5, 2, 4));
    builder.AddDynamic(is64 ? elf::kDynamicRela : elf::kDynamicRel, relocationTable);
    builder.AddDynamic(is64 ? elf::kDynamicRelaSize : elf::kDynamicRelSize, relocations.size());
    module.file = builder.Build();
    return module;
}
