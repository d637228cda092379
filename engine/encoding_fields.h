#pragma once

#include <cstddef>
#include <cstdint>

// Where the ModRM byte, the displacement and the immediates of one x86 or x64
// instruction lie in its bytes, read from the instruction's own encoding.
//
// The decoder decides how long an instruction is; this unit only splits
// those bytes into fields. It walks the prefixes (legacy, REX, VEX, EVEX,
// XOP), the opcode maps, ModRM and SIB, and takes every byte after the
// displacement as immediate. That last step needs no table of immediate
// sizes: the length already knows them, whatever the operand-size prefix,
// REX.W or the opcode says.
//
// The unit also knows which bytes start a branch with a 4-byte relative
// offset, which the callers that scan raw code ask without a decoder.
//
// The fields do not depend on the decoder's own idea of them, which is wrong
// for some encodings (a 4-byte displacement under an operand-size prefix in
// 64-bit code, instructions with two immediates).

// A run of bytes of one instruction. A field the instruction lacks has offset
// 0 and size 0.
struct EncodingField {
    uint8_t offset = 0;
    uint8_t size = 0;
};

struct EncodingFields {
    uint8_t opcodeOffset = 0;  // the first opcode byte (a VEX, EVEX or XOP prefix's), after the prefixes
    uint8_t modrmOffset = 0;   // 0 when there is no ModRM byte
    // The memory operand's displacement; also the address of the moffs forms
    // of mov (A0 to A3), which is one.
    EncodingField displacement;
    // In encoding order. Only enter (size, then level), the far call and jump
    // with a pointer (offset, then selector) and extrq/insertq with two imm8
    // have a second one. The suffix byte of a 3DNow! instruction is part of
    // its opcode, not an immediate.
    EncodingField immediates[2];
};

// The longest instruction the processor accepts; longer sizes are read as this.
constexpr size_t kMaxInstructionLength = 15;

// The fields of the instruction of size bytes at bytes, decoded as 64-bit
// code when x64 is set and as 32-bit code otherwise. Fields never reach past
// size; an encoding that does not fit in size bytes gives no field beyond
// what fits.
EncodingFields ReadEncodingFields(const uint8_t* bytes, size_t size, bool x64);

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
