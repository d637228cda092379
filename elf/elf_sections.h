#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// The bytes of an ELF module that a search reads: its allocated sections with
// bytes in the file (SHF_ALLOC, not SHT_NOBITS), in section-table order; where
// the section headers are missing or damaged (and always in the loaded
// layout, where no section header is mapped), its loadable segments' file
// bytes instead. Each is cut at the end of the view; one with no bytes in the
// view is left out. Reads only what ElfImage read when it opened.

struct ElfSearchedSection {
    std::string name;         // the section's name, or "LOAD#n" for the n-th loadable segment
    uint64_t address = 0;     // link-time address of the first byte
    uint64_t offset = 0;      // where the first byte lies in the view
    uint64_t size = 0;        // at least 1; offset + size never exceeds the view
    bool executable = false;  // SHF_EXECINSTR, or PF_X for a segment
};

std::vector<ElfSearchedSection> ReadElfSearchedSections(const ElfImage& image);
