#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// Where an ELF module's functions begin and end, from its unwind table: one
// range per frame description entry (FDE) of .eh_frame, the PC it begins at
// and the length it covers. The entries are found through the binary search
// table of .eh_frame_hdr (PT_GNU_EH_FRAME), or, in a file without it, by
// walking the .eh_frame section. These play the part .pdata plays for x64 PE.

struct ElfFunctionRange {
    uint64_t begin = 0;  // link-time address of the first byte
    uint64_t end = 0;    // just past the last byte
};

struct ElfFunctionBounds {
    std::vector<ElfFunctionRange> ranges;  // non-empty, sorted by begin, no two equal
    uint64_t entriesRead = 0;              // FDEs decoded, empty ones included
    std::string problem;                   // why the table could not be read whole
};

ElfFunctionBounds ReadElfFunctionBounds(const ElfImage& image);
