#pragma once

#include <cstdint>

// The bit mask that chooses which fields of the code become wildcards and in
// which mode the bytes are decoded. The values are part of the dialog's
// contract with the engine and never change.
using ConvertOptions = uint32_t;

enum ConvertOption : ConvertOptions {
    kReplaceRelocations   = 0x1,        // absolute and rip-relative addresses, rel32 calls and jumps
    kReplaceStructOffsets = 0x10,       // displacements from registers other than esp/ebp
    kReplaceStackOffsets  = 0x100,      // displacements from the stack and frame registers
    kReplaceImmediates    = 0x1000,     // immediates of instructions that are not jumps or calls
    kReplaceJumpOffsets   = 0x10000,    // relative offsets of jumps of any width
    kX64Mode              = 0x10000000, // decode as 64-bit code
};

constexpr ConvertOptions kAllReplacements = kReplaceRelocations | kReplaceStructOffsets |
                                            kReplaceStackOffsets | kReplaceImmediates |
                                            kReplaceJumpOffsets;
