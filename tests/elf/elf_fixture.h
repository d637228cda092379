#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// Small ELF modules built byte by byte for the tests. One loadable segment
// maps the whole file from offset 0 at the base (read, write and execute),
// after a PT_DYNAMIC and a PT_GNU_EH_FRAME header when the module has them;
// the sections added with AddUnloaded (.symtab and its strings) and the
// section headers follow it in the file, outside every segment.

// A string table that hands out offsets: the first byte is the empty name.
class StringTable {
public:
    uint32_t Add(const std::string& text);
    const std::vector<uint8_t>& Bytes() const { return bytes; }

private:
    std::vector<uint8_t> bytes{0};
};

struct FixtureSymbol {
    uint32_t name = 0;  // offset in the string table
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t type = 2;     // STT_FUNC
    uint8_t binding = 1;  // STB_GLOBAL
    uint8_t visibility = 0;
    uint16_t section = 1;  // any defined section; 0 for undefined
};

struct FixtureRelocation {
    uint64_t address = 0;
    uint32_t type = 0;
    uint32_t symbol = 0;
};

// A symbol table's bytes, the null symbol first.
std::vector<uint8_t> SymbolBytes(bool is64, const std::vector<FixtureSymbol>& symbols);
// A REL (withAddends false) or RELA table's bytes.
std::vector<uint8_t> RelocationBytes(bool is64, bool withAddends, const std::vector<FixtureRelocation>& entries);
// Little-endian words of the module's width.
std::vector<uint8_t> WordBytes(bool is64, const std::vector<uint64_t>& words);
void AppendU16(std::vector<uint8_t>& bytes, uint16_t value);
void AppendU32(std::vector<uint8_t>& bytes, uint32_t value);

class ElfBuilder {
public:
    explicit ElfBuilder(bool is64, uint64_t base = 0);

    bool Is64() const { return is64; }
    // Places bytes in the loaded segment as a section (an empty name adds no
    // section header) and returns their address.
    uint64_t Add(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t type = 1,
                 uint64_t flags = 2, uint64_t alignment = 16);
    // Overwrites loaded bytes placed before, such as code that needs the
    // address of a table added after it.
    void Patch(uint64_t address, const std::vector<uint8_t>& bytes);
    // Places bytes after the segment, as a section that is not loaded, and
    // returns its index in the section table.
    uint32_t AddUnloaded(const std::string& name, const std::vector<uint8_t>& bytes, uint32_t type,
                         uint32_t link = 0);
    // The index in the section table that the next section gets.
    uint32_t NextSectionIndex() const { return static_cast<uint32_t>(sections.size()); }
    void AddDynamic(int64_t tag, uint64_t value) { dynamic.emplace_back(tag, value); }
    void SetEhFrameHeader(uint64_t address) { ehFrameHeader = address; }
    void SetType(uint16_t elfType) { type = elfType; }

    // The file: with section headers, or without (as a stripped file).
    std::vector<uint8_t> Build(bool withSectionHeaders = true) const;

private:
    struct Section {
        std::string name;
        uint32_t type = 0;
        uint64_t flags = 0;
        uint64_t address = 0;
        uint64_t offset = 0;  // in the loaded part; unloaded: in that part
        uint64_t size = 0;
        uint32_t link = 0;
        bool loaded = true;
    };

    bool is64;
    uint64_t base;
    uint16_t type = 3;  // ET_DYN
    std::vector<uint8_t> loaded;    // the segment's bytes from offset 0
    std::vector<uint8_t> unloaded;  // what follows it in the file
    std::vector<Section> sections{Section{}};  // the null section first
    std::vector<std::pair<int64_t, uint64_t>> dynamic;
    uint64_t ehFrameHeader = 0;
};

// The bytes of a file in the loaded layout: each segment at its address
// minus the link-time base, zeros elsewhere.
std::vector<uint8_t> LoadedLayoutOf(const std::vector<uint8_t>& file, const ElfImage& image);

// The version need of one symbol: GLIBC_2.2.5 of libc.so.6, version index 2.
std::vector<uint8_t> VersionNeedBytes(StringTable& strings);

// A shared object linked at base whose .text, at base + 0x1000, holds the
// functions' code at 0x40-byte steps (the gaps filled with int3), each
// exported under its name through .dynsym; and whose .got holds one slot the
// loader fills with puts@GLIBC_2.2.5. A function longer than its step throws
// std::length_error.
struct ElfFunction {
    std::string name;
    std::vector<uint8_t> code;
};
// What such a module may hold besides: more relocations in its dynamic
// relocation table (of its own fields, with no symbol), and a PLT stub after
// the GOT that jumps through puts's slot. The addresses of the functions, the
// slot and the stub depend only on how many functions there are, so a test
// may build once to learn them and again with code that refers to them.
struct ElfModuleExtras {
    std::vector<FixtureRelocation> relocations;
    bool pltStub = false;
};
struct ElfFunctionModule {
    std::vector<uint8_t> file;
    uint64_t text = 0;  // the first function's address
    uint64_t slot = 0;  // puts's GOT slot
    uint64_t plt = 0;   // the stub's first byte, with ElfModuleExtras::pltStub
};
ElfFunctionModule BuildElfFunctionModule(bool is64, uint64_t base, const std::vector<ElfFunction>& functions,
                                         const ElfModuleExtras& extras = {});
