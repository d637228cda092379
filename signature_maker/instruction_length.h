#pragma once

#include <cstddef>
#include <cstdint>

// The length of the commonest x86 instructions, read from their opcode and
// ModRM byte without a decoder: the code boundaries decode most of a
// module's code only for where each instruction starts, and a full decoder
// spends most of that time on what they never look at.
//
// Only forms that every decoder of the instruction set accepts are known
// here: no legacy prefixes, at most one REX prefix in 64-bit code, a short
// list of one- and two-byte opcodes, and in the opcode groups only the
// operations the manuals define. Everything else gives 0, and the caller
// asks the full decoder; so an answer here is always the decoder's own
// (the tests compare both at every offset of real and random code).
size_t KnownInstructionLength(const uint8_t* code, size_t size, bool x64);
