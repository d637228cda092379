#include "engine/operand_tests.h"

#include <cstddef>
#include <cstring>


// Only these segments move a memory operand away from the image; ss and ds
// leave an absolute address absolute.
static const char* const SegmentPrefixes[] = {"fs:", "gs:", "cs:", "es:"};

// The order decides which register wins when an operand names two; the stack
// and frame registers are the fifth and sixth entries in both tables.
static const char* const BaseRegisters32[] = {"[eax", "[ecx", "[edx", "[ebx",
                                              "[esp", "[ebp", "[esi", "[edi"};
static const char* const BaseRegisters64[] = {"[rax", "[rbx", "[rcx", "[rdx", "[rsp", "[rbp",
                                              "[rsi", "[rdi", "[r8",  "[r9",  "[r10", "[r11",
                                              "[r12", "[r13", "[r14", "[r15", "[rip"};
static const size_t kFirstStackRegister = 4;
static const size_t kNotFound = kNoBaseRegister;

static bool StartsWith(const char* text, const char* prefix) {
    for (; *prefix != '\0'; ++text, ++prefix) {
        if (*text != *prefix) {
            return false;
        }
    }
    return true;
}

// Index of the first register entry that occurs anywhere in text, or
// kNotFound. Every entry begins with "[", so this is the smallest index of
// an entry standing at any "[" of the text: one walk over the few brackets
// instead of one search of the whole text per entry.
template <size_t N>
static size_t FindFirstRegister(const char* text, const char* const (&table)[N]) {
    size_t first = kNotFound;
    for (const char* at = std::strchr(text, '['); at != nullptr && first != 0;
         at = std::strchr(at + 1, '[')) {
        for (size_t index = 0; index < N && index < first; ++index) {
            if (StartsWith(at, table[index])) {
                first = index;
            }
        }
    }
    return first;
}

static bool ContainsSegmentPrefix(const char* text) {
    for (const char* prefix : SegmentPrefixes) {
        if (std::strstr(text, prefix) != nullptr) {
            return true;
        }
    }
    return false;
}

static char LowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// needle is lower case; text is compared as if it were.
static bool ContainsIgnoringCase(const char* text, const char* needle) {
    const size_t needleLength = std::strlen(needle);
    for (; *text != '\0'; ++text) {
        size_t matched = 0;
        while (matched < needleLength && LowerAscii(text[matched]) == needle[matched]) {
            ++matched;
        }
        if (matched == needleLength) {
            return true;
        }
    }
    return false;
}

static bool IsRipRelativeAddress(const cs_insn& instruction, const EncodingFields& fields) {
    return instruction.detail->x86.disp != 0 && instruction.size > 2 &&
           ContainsIgnoringCase(instruction.op_str, "[rip") &&
           std::strchr(instruction.op_str, ']') != nullptr && fields.displacement.size == 4;
}

size_t FindBaseRegister(const cs_insn& instruction, bool x64) {
    return x64 ? FindFirstRegister(instruction.op_str, BaseRegisters64)
                          : FindFirstRegister(instruction.op_str, BaseRegisters32);
}

// The absolute tests short of the register search, which the callers order
// last since it costs the most.
static bool HasAbsoluteDisplacement32(const cs_insn& instruction, const EncodingFields& fields) {
    return fields.displacement.size == 4 && !ContainsSegmentPrefix(instruction.op_str);
}

static bool HasAbsoluteDisplacement64(const cs_insn& instruction, const EncodingFields& fields) {
    const uint8_t dispSize = fields.displacement.size;
    return (dispSize == 4 || dispSize == 8) && !ContainsSegmentPrefix(instruction.op_str);
}

bool IsAddressOperand(const cs_insn& instruction, const EncodingFields& fields, size_t baseRegister, bool x64) {
    if (!x64) {
        return HasAbsoluteDisplacement32(instruction, fields) && baseRegister == kNotFound;
    }
    return (HasAbsoluteDisplacement64(instruction, fields) && baseRegister == kNotFound) ||
           IsRipRelativeAddress(instruction, fields);
}

bool IsAbsoluteOperand32(const cs_insn& instruction, const EncodingFields& fields) {
    return HasAbsoluteDisplacement32(instruction, fields) &&
           FindFirstRegister(instruction.op_str, BaseRegisters32) == kNotFound;
}

bool IsAbsoluteOperand64(const cs_insn& instruction, const EncodingFields& fields) {
    return HasAbsoluteDisplacement64(instruction, fields) &&
           FindFirstRegister(instruction.op_str, BaseRegisters64) == kNotFound;
}

bool IsCallRel32(const cs_insn& instruction) {
    return instruction.size == 5 && Rel32BranchOpcodeLength(instruction.bytes, 5, Rel32Branches::Calls) == 1;
}

bool IsJump(const cs_insn& instruction) {
    return instruction.mnemonic[0] == 'j' || instruction.mnemonic[0] == 'J';
}

bool IsJumpRel32(const cs_insn& instruction, const EncodingFields& fields) {
    const size_t opcode = fields.opcodeOffset;
    if (!IsJump(instruction) || opcode >= instruction.size) return false;
    const size_t length =
        Rel32BranchOpcodeLength(instruction.bytes + opcode, instruction.size - opcode, Rel32Branches::All);
    return length != 0 && opcode + length + kRel32FieldSize == instruction.size;
}

bool IsRegisterDisplacement(const cs_insn& instruction, const EncodingFields& fields, size_t baseRegister,
                            bool wantStack) {
    if (instruction.detail->x86.disp == 0 || fields.displacement.offset == 0 || fields.displacement.size == 0 ||
        baseRegister == kNotFound) {
        return false;
    }
    const bool stackRegister = baseRegister == kFirstStackRegister || baseRegister == kFirstStackRegister + 1;
    return stackRegister == wantStack;
}
