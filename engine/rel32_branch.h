#pragma once

#include <cstddef>
#include <cstdint>

// The branches whose target is a 4-byte offset from their end. Callers ask
// about different sets: where a function's code leads for good (its callees,
// tail jumps included) is no conditional jump's business, and a call graph
// wants calls alone.
enum class Rel32Branches {
    Calls,          // E8 call
    Unconditional,  // E8 call, E9 jmp
    All,            // E8 call, E9 jmp, 0F 80..8F jcc
};

constexpr size_t kRel32FieldSize = 4;

// The length of the opcode of a branch of the set that starts at code: 1 for
// E8 and E9, 2 for 0F 80..8F; 0 for any other bytes, or when fewer than the
// opcode and its field are available. The field follows the opcode and ends
// the branch.
inline size_t Rel32BranchOpcodeLength(const uint8_t* code, size_t available, Rel32Branches set) {
    size_t length = 0;
    if (available >= 1 && code[0] == 0xE8) {
        length = 1;
    } else if (available >= 1 && code[0] == 0xE9 && set != Rel32Branches::Calls) {
        length = 1;
    } else if (available >= 2 && code[0] == 0x0F && (code[1] & 0xF0) == 0x80 && set == Rel32Branches::All) {
        length = 2;
    }
    return available >= length + kRel32FieldSize ? length : 0;
}
