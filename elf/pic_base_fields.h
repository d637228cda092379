#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "elf/elf_image.h"

// i386 position-independent code finds its GOT by adding a constant to its
// own address:
//
//   call __x86.get_pc_thunk.bx      e8 rel32      (the thunk: mov ebx, [esp]; ret = 8b 1c 24 c3)
//   add ebx, imm32                  81 c3 imm32   (05 imm32 for eax)
//
// or, from some compilers, call next; pop reg; add reg, imm32. The imm32 is
// the distance from that instruction to the GOT, which changes with every
// build as code and data move: it is address-like, though no relocation
// names it. These are those fields.

struct PicBaseField {
    uint64_t address = 0;  // link-time address of the imm32
};

// A run of code bytes that lie at a link-time address.
struct CodeBytes {
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    uint64_t address = 0;
};

// The fields in the code, by address; thunks are recognised by their bytes
// wherever they lie in it, so a call from one run may reach a thunk in another.
std::vector<PicBaseField> FindPicBaseFields(const std::vector<CodeBytes>& code);

// The fields in every executable section of an ELF32 module; none for ELF64,
// whose code reaches its data relative to rip.
std::vector<PicBaseField> ReadElfPicBaseFields(const ElfImage& image);
