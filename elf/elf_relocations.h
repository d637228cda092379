#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// The dynamic relocations of an ELF module: what the loader patches when it
// maps the module, read from the tables the dynamic section names (DT_RELA,
// DT_REL, DT_JMPREL, DT_RELR) and from any other allocated relocation
// section the section headers name (the IRELATIVE table of a static
// executable). On i386 these include the text relocations of code built
// without -fPIC (R_386_32, R_386_PC32 in .text).

struct ElfRelocation {
    uint64_t address = 0;  // link-time address of the patched field
    uint32_t type = 0;     // R_X86_64_* or R_386_*
    uint32_t symbol = 0;   // index into the dynamic symbol table; 0 for none
};

struct ElfRelocations {
    std::vector<ElfRelocation> entries;  // table by table, each in its order
    std::string problem;                 // why a table could not be read whole
};

ElfRelocations ReadElfRelocations(const ElfImage& image);

// How many bytes a relocation of the type patches on the machine (EM_386 or
// EM_X86_64): 0 for one that patches none (R_*_NONE, R_*_COPY), the
// machine's word for a type this reader does not know, so that no patched
// byte is taken for a fixed one.
unsigned RelocatedFieldWidth(uint16_t machine, uint32_t type);

struct ElfRelocatedField {
    uint64_t address = 0;
    unsigned width = 0;
};

// The fields the relocations patch, by address, one per address (the widest).
std::vector<ElfRelocatedField> RelocatedFields(const ElfImage& image, const ElfRelocations& relocations);
