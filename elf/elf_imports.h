#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// The functions and data an ELF module reaches through its GOT: one slot per
// R_*_JUMP_SLOT / R_*_GLOB_DAT relocation, which the loader fills with the
// symbol's address. Code calls through a slot directly (call [slot] under
// -fno-plt, mov reg, [slot]) or through a PLT stub that jumps through it
// (call plt_entry), so both the slots and the stubs name the symbol.
//
// An import is named "name@VERSION" when the module requires a version of it
// ("malloc@GLIBC_2.2.5"), else by its bare name: the version is part of the
// symbol the loader binds, and it stays the same from one build to the next,
// where the file that provides it may change its name.

struct ElfImportSlot {
    uint64_t slot = 0;        // link-time address of the GOT slot
    std::string name;         // the symbol's name
    std::string version;      // the required version, or empty
    std::string versionFile;  // the file the version is required from ("libc.so.6"), or empty
    bool jumpSlot = false;    // filled for the PLT (JUMP_SLOT), not a GLOB_DAT slot

    std::string Key() const;  // "name@VERSION" or "name"
};

struct ElfPltEntry {
    uint64_t entry = 0;  // link-time address of the stub's first byte
    uint64_t slot = 0;   // the GOT slot it jumps through: one of the import slots
};

struct ElfImports {
    std::vector<ElfImportSlot> slots;     // in relocation order
    std::vector<ElfPltEntry> pltEntries;  // by address
    std::string problem;                  // why a table could not be read whole
};

ElfImports ReadElfImports(const ElfImage& image);
