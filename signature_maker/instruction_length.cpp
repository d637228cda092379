#include "signature_maker/instruction_length.h"

#include <array>

namespace {

// What follows an opcode.
enum class Operands : uint8_t {
    Unknown,    // not known here: the decoder decides
    None,
    Imm8,
    Imm16,
    Imm32,      // Imm64 for B8-BF with REX.W
    Rel8,
    Rel32,
    Modrm,
    ModrmImm8,
    ModrmImm32,
};

struct Opcode {
    Operands operands = Operands::Unknown;
    // Modrm forms: the reg field values (bit n for /n) that name a defined operation.
    uint8_t allowedReg = 0xFF;
    bool memoryOnly = false;  // lea: a register operand is no instruction
    bool rexAllowed = false;  // 64-bit code: a REX prefix may come before it
};

using OpcodeTable = std::array<Opcode, 256>;

void Set(OpcodeTable& table, uint8_t first, uint8_t last, Operands operands, bool rexAllowed = false) {
    for (unsigned op = first; op <= last; ++op) {
        table[op].operands = operands;
        table[op].rexAllowed = rexAllowed;
    }
}

OpcodeTable OneByteOpcodes(bool x64) {
    OpcodeTable table{};
    // The eight arithmetic operations: r/m forms, then AL, imm8 and eAX, imm32.
    for (unsigned base = 0x00; base <= 0x38; base += 8) {
        Set(table, static_cast<uint8_t>(base), static_cast<uint8_t>(base + 3), Operands::Modrm, true);
        Set(table, static_cast<uint8_t>(base + 4), static_cast<uint8_t>(base + 4), Operands::Imm8);
        Set(table, static_cast<uint8_t>(base + 5), static_cast<uint8_t>(base + 5), Operands::Imm32);
    }
    if (!x64) Set(table, 0x40, 0x4F, Operands::None);  // inc, dec; REX prefixes in 64-bit code
    Set(table, 0x50, 0x5F, Operands::None, true);
    if (x64) Set(table, 0x63, 0x63, Operands::Modrm, true);  // movsxd
    Set(table, 0x68, 0x68, Operands::Imm32);
    Set(table, 0x69, 0x69, Operands::ModrmImm32, true);
    Set(table, 0x6A, 0x6A, Operands::Imm8);
    Set(table, 0x6B, 0x6B, Operands::ModrmImm8, true);
    Set(table, 0x70, 0x7F, Operands::Rel8);
    Set(table, 0x80, 0x80, Operands::ModrmImm8, true);
    Set(table, 0x81, 0x81, Operands::ModrmImm32, true);
    Set(table, 0x83, 0x83, Operands::ModrmImm8, true);
    Set(table, 0x84, 0x8B, Operands::Modrm, true);
    Set(table, 0x8D, 0x8D, Operands::Modrm, true);
    table[0x8D].memoryOnly = true;
    Set(table, 0x8F, 0x8F, Operands::Modrm, true);
    table[0x8F].allowedReg = 0x01;
    Set(table, 0x90, 0x97, Operands::None, true);
    Set(table, 0x98, 0x99, Operands::None);
    Set(table, 0x9C, 0x9D, Operands::None);
    Set(table, 0xA4, 0xA5, Operands::None);
    Set(table, 0xA8, 0xA8, Operands::Imm8);
    Set(table, 0xA9, 0xA9, Operands::Imm32);
    Set(table, 0xAA, 0xAB, Operands::None);
    Set(table, 0xB0, 0xB7, Operands::Imm8);
    Set(table, 0xB8, 0xBF, Operands::Imm32, true);
    // Shifts and rotates: /6 is no defined operation.
    Set(table, 0xC0, 0xC0, Operands::ModrmImm8, true);
    Set(table, 0xC1, 0xC1, Operands::ModrmImm8, true);
    Set(table, 0xD0, 0xD3, Operands::Modrm, true);
    for (unsigned op : {0xC0, 0xC1, 0xD0, 0xD1, 0xD2, 0xD3}) table[op].allowedReg = 0xBF;
    Set(table, 0xC2, 0xC2, Operands::Imm16);
    Set(table, 0xC3, 0xC3, Operands::None);
    Set(table, 0xC6, 0xC6, Operands::ModrmImm8, true);
    Set(table, 0xC7, 0xC7, Operands::ModrmImm32, true);
    table[0xC6].allowedReg = table[0xC7].allowedReg = 0x01;
    Set(table, 0xC9, 0xC9, Operands::None);
    Set(table, 0xCC, 0xCC, Operands::None);
    Set(table, 0xCD, 0xCD, Operands::Imm8);
    Set(table, 0xE0, 0xE3, Operands::Rel8);
    Set(table, 0xE8, 0xE9, Operands::Rel32);
    Set(table, 0xEB, 0xEB, Operands::Rel8);
    Set(table, 0xF4, 0xF5, Operands::None);
    // test r/m, imm is /0 only; not, neg, mul, imul, div, idiv take no immediate.
    Set(table, 0xF6, 0xF7, Operands::Modrm, true);
    table[0xF6].allowedReg = table[0xF7].allowedReg = 0xFC;
    Set(table, 0xF8, 0xFD, Operands::None);
    Set(table, 0xFE, 0xFE, Operands::Modrm, true);
    table[0xFE].allowedReg = 0x03;  // inc, dec
    Set(table, 0xFF, 0xFF, Operands::Modrm, true);
    table[0xFF].allowedReg = 0x57;  // inc, dec, call, jmp, push: not the far forms, not /7
    return table;
}

OpcodeTable TwoByteOpcodes() {
    OpcodeTable table{};
    Set(table, 0x0B, 0x0B, Operands::None);  // ud2
    Set(table, 0x1F, 0x1F, Operands::Modrm, true);
    table[0x1F].allowedReg = 0x01;  // nop m: the decoder takes no register form
    table[0x1F].memoryOnly = true;
    Set(table, 0x40, 0x4F, Operands::Modrm, true);  // cmovcc
    Set(table, 0x80, 0x8F, Operands::Rel32);        // jcc
    Set(table, 0x90, 0x9F, Operands::Modrm, true);  // setcc
    for (unsigned op = 0x90; op <= 0x9F; ++op) table[op].allowedReg = 0x01;
    Set(table, 0xAF, 0xAF, Operands::Modrm, true);  // imul
    Set(table, 0xB6, 0xB7, Operands::Modrm, true);  // movzx
    Set(table, 0xBE, 0xBF, Operands::Modrm, true);  // movsx
    Set(table, 0xC8, 0xCF, Operands::None, true);   // bswap
    return table;
}

// The bytes of a ModRM byte and what it brings (SIB, displacement), 32-bit
// addressing; 0 when the form is not known here.
size_t ModrmLength(const uint8_t* modrm, size_t size, const Opcode& opcode) {
    if (size == 0) return 0;
    const uint8_t mod = modrm[0] >> 6;
    const uint8_t reg = (modrm[0] >> 3) & 7;
    const uint8_t rm = modrm[0] & 7;
    if ((opcode.allowedReg & (1u << reg)) == 0) return 0;
    if (mod == 3) return opcode.memoryOnly ? 0 : 1;
    size_t length = 1;
    bool disp32 = mod == 2 || (mod == 0 && rm == 5);
    if (rm == 4) {
        if (size < 2) return 0;
        ++length;
        if (mod == 0 && (modrm[1] & 7) == 5) disp32 = true;
    }
    if (mod == 1) length += 1;
    if (disp32) length += 4;
    return length;
}

}  // namespace

size_t KnownInstructionLength(const uint8_t* code, size_t size, bool x64) {
    static const OpcodeTable kOneByte32 = OneByteOpcodes(false);
    static const OpcodeTable kOneByte64 = OneByteOpcodes(true);
    static const OpcodeTable kTwoByte = TwoByteOpcodes();
    size_t at = 0;
    bool rex = false;
    bool rexW = false;
    if (x64 && size > 0 && (code[0] & 0xF0) == 0x40) {
        rex = true;
        rexW = (code[0] & 0x08) != 0;
        at = 1;
    }
    if (at >= size) return 0;
    const Opcode* opcode = &(x64 ? kOneByte64 : kOneByte32)[code[at]];
    if (code[at] == 0x0F) {
        if (++at >= size) return 0;
        opcode = &kTwoByte[code[at]];
    }
    ++at;
    if (opcode->operands == Operands::Unknown || (rex && !opcode->rexAllowed)) return 0;
    size_t modrm = 0;
    const Operands operands = opcode->operands;
    if (operands == Operands::Modrm || operands == Operands::ModrmImm8 || operands == Operands::ModrmImm32) {
        modrm = ModrmLength(code + at, size - at, *opcode);
        if (modrm == 0) return 0;
    }
    size_t immediate = 0;
    switch (operands) {
    case Operands::Imm8:
    case Operands::Rel8:
    case Operands::ModrmImm8: immediate = 1; break;
    case Operands::Imm16: immediate = 2; break;
    case Operands::Imm32: immediate = rexW && (code[at - 1] & 0xF8) == 0xB8 ? 8 : 4; break;
    case Operands::Rel32:
    case Operands::ModrmImm32: immediate = 4; break;
    default: break;
    }
    const size_t length = at + modrm + immediate;
    return length <= size ? length : 0;
}
