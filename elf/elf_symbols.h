#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// The symbol tables of an ELF module: the dynamic one (found through the
// dynamic section, so it is read in both layouts and in a file without
// section headers) with the symbol versions, and .symtab when the file still
// has it. Every read is bounded by the view and guarded.

struct ElfSymbol {
    std::string name;
    // The symbol's version ("GLIBC_2.2.5"); empty when it has none or has the
    // module's base version, which is no version a user names.
    std::string version;
    // For an undefined symbol with a version: the file that version is
    // required from, as the module names it ("libc.so.6").
    std::string versionFile;
    bool hiddenVersion = false;  // a non-default version of a defined symbol
    uint64_t value = 0;
    uint64_t size = 0;
    uint8_t type = 0;        // STT_*
    uint8_t binding = 0;     // STB_*
    uint8_t visibility = 0;  // STV_*
    uint16_t sectionIndex = 0;

    bool Defined() const { return sectionIndex != 0; }
};

struct ElfSymbolTable {
    std::vector<ElfSymbol> symbols;  // by symbol index; index 0 is the null symbol
    // Why the table could not be read whole; empty when it was, or when the
    // module has none.
    std::string problem;
};

ElfSymbolTable ReadElfDynamicSymbols(const ElfImage& image);
// .symtab through the section headers: a file layout only.
ElfSymbolTable ReadElfStaticSymbols(const ElfImage& image);
