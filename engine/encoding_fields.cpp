// The encoding fields of one instruction, read from its bytes.

#include "engine/encoding_fields.h"

#include <algorithm>

// 1 where an opcode of the one-byte map is followed by a ModRM byte. 0F (the
// escape), C4/C5/62 as VEX/EVEX and 8F as XOP are taken apart before.
static constexpr uint8_t kOneByteModrm[256] = {
    // 0 1 2 3 4 5 6 7 8 9 A B C D E F
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 0
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 1
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 2
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0,  // 3
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 4
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 5
    0, 0, 1, 1, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0,  // 6
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 7
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 8
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 9
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // A
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // B
    1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // C
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // D
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // E
    0, 0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0, 0, 1, 1,  // F
};

// The same for the two-byte map (0F xx). 0F 38 and 0F 3A lead to maps in
// which every opcode has a ModRM byte; 0F 0F is 3DNow!.
static constexpr uint8_t kTwoByteModrm[256] = {
    // 0 1 2 3 4 5 6 7 8 9 A B C D E F
    1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1,  // 0
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 1
    1, 1, 1, 1, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // 2
    0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0,  // 3
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 4
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 5
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 6
    1, 1, 1, 1, 1, 1, 1, 0, 1, 1, 1, 1, 1, 1, 1, 1,  // 7
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 8
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // 9
    0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1,  // A
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // B
    1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0,  // C
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // D
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // E
    1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1,  // F
};

static bool IsLegacyPrefix(uint8_t byte) {
    switch (byte) {
    case 0xF0: case 0xF2: case 0xF3:                          // lock, repne, rep
    case 0x2E: case 0x36: case 0x3E: case 0x26: case 0x64: case 0x65:  // segments
    case 0x66: case 0x67:                                     // operand and address size
        return true;
    default:
        return false;
    }
}

// What the opcode says about the bytes that follow it.
struct OpcodeShape {
    bool hasModrm = false;
    // mov to or from a control or debug register: the processor reads ModRM
    // as a register pair whatever its mod bits say, so there is never a
    // displacement.
    bool registerFormOnly = false;
    bool moffs = false;           // mov A0-A3: an address of address size
    bool threeDNow = false;       // the last byte is the opcode
    bool enter = false;           // C8 iw ib
    bool farPointer = false;      // 9A/EA: offset, then a 2-byte selector
    bool twoByteImmediates = false;  // 0F 78 as extrq/insertq: ib ib
};

namespace {

// Reads forward through one instruction's bytes, never past its size.
class InstructionReader {
public:
    InstructionReader(const uint8_t* instructionBytes, size_t instructionSize)
        : bytes(instructionBytes), size(std::min(instructionSize, kMaxInstructionLength)) {}

    bool Has(size_t count) const { return count <= size - at; }
    uint8_t Peek(size_t ahead = 0) const { return Has(ahead + 1) ? bytes[at + ahead] : 0; }
    void Skip(size_t count) { at += std::min(count, size - at); }
    size_t At() const { return at; }
    size_t Left() const { return size - at; }

private:
    const uint8_t* bytes;
    size_t size;
    size_t at = 0;
};

} // namespace

// Reads the opcode, with whatever VEX, EVEX or XOP prefix leads it, and
// leaves the reader on the byte after it.
static OpcodeShape ReadOpcode(InstructionReader& reader, bool x64) {
    OpcodeShape shape;
    const uint8_t first = reader.Peek();
    // Outside 64-bit code C4, C5 and 62 are also les, lds and bound, whose
    // ModRM byte never has both top bits set; 8F is also pop, whose ModRM
    // reg field is 0 and so never makes an XOP map number of 8 or more.
    const bool vexOrEvex = (first == 0xC4 || first == 0xC5 || first == 0x62) &&
                           reader.Has(2) && (x64 || reader.Peek(1) >= 0xC0);
    if (vexOrEvex) {
        const size_t prefixLength = first == 0xC5 ? 2 : first == 0xC4 ? 3 : 4;
        const unsigned map = first == 0xC5 ? 1 : reader.Peek(1) & 0x1F;
        const uint8_t opcode = reader.Peek(prefixLength);
        reader.Skip(prefixLength + 1);
        // vzeroupper and vzeroall are the only VEX instructions without ModRM.
        shape.hasModrm = !(first != 0x62 && map == 1 && opcode == 0x77);
        return shape;
    }
    if (first == 0x8F && reader.Has(2) && (reader.Peek(1) & 0x1F) >= 8) {
        reader.Skip(4);
        shape.hasModrm = true;
        return shape;
    }
    if (first != 0x0F) {
        reader.Skip(1);
        shape.hasModrm = kOneByteModrm[first] != 0;
        shape.moffs = first >= 0xA0 && first <= 0xA3;
        shape.enter = first == 0xC8;
        shape.farPointer = !x64 && (first == 0x9A || first == 0xEA);
        return shape;
    }
    const uint8_t second = reader.Peek(1);
    if (second == 0x38 || second == 0x3A) {
        reader.Skip(3);
        shape.hasModrm = true;
        return shape;
    }
    reader.Skip(2);
    shape.hasModrm = kTwoByteModrm[second] != 0;
    shape.registerFormOnly = second >= 0x20 && second <= 0x23;
    shape.threeDNow = second == 0x0F;
    shape.twoByteImmediates = second == 0x78;
    return shape;
}

// The size of the displacement that follows a ModRM byte (and its SIB byte,
// which the reader skips on the way).
static size_t ReadModrmAndSib(InstructionReader& reader, bool address16) {
    const uint8_t modrm = reader.Peek();
    reader.Skip(1);
    const unsigned mod = modrm >> 6;
    const unsigned rm = modrm & 7;
    if (mod == 3) {
        return 0;
    }
    if (address16) {
        return mod == 1 ? 1 : mod == 2 ? 2 : rm == 6 ? 2 : 0;
    }
    unsigned base = rm;
    if (rm == 4) {
        base = reader.Peek() & 7;
        reader.Skip(1);
    }
    // mod 0 with base 5 is a bare disp32: absolute, or rip-relative in 64-bit
    // code when there is no SIB byte.
    return mod == 1 ? 1 : mod == 2 ? 4 : base == 5 ? 4 : 0;
}

static EncodingField FieldAt(size_t offset, size_t size) {
    return {static_cast<uint8_t>(offset), static_cast<uint8_t>(size)};
}

// Splits the bytes after the displacement into the instruction's immediates.
static void ReadImmediates(const InstructionReader& reader, const OpcodeShape& shape,
                           EncodingFields& fields) {
    const size_t at = reader.At();
    const size_t left = reader.Left();
    if (left == 0 || shape.threeDNow) {
        return;
    }
    size_t firstSize = left;
    if (shape.enter && left == 3) {
        firstSize = 2;
    } else if (shape.farPointer && left > 2) {
        firstSize = left - 2;
    } else if (shape.twoByteImmediates && left == 2) {
        firstSize = 1;
    }
    fields.immediates[0] = FieldAt(at, firstSize);
    if (firstSize < left) {
        fields.immediates[1] = FieldAt(at + firstSize, left - firstSize);
    }
}

EncodingFields ReadEncodingFields(const uint8_t* bytes, size_t size, bool x64) {
    InstructionReader reader(bytes, size);
    bool addressSizeOverride = false;
    // A REX byte counts only right before the opcode, but it changes no
    // field's position or size, so it is simply passed over like the others.
    while (reader.Has(1) && (IsLegacyPrefix(reader.Peek()) || (x64 && (reader.Peek() & 0xF0) == 0x40))) {
        addressSizeOverride = addressSizeOverride || reader.Peek() == 0x67;
        reader.Skip(1);
    }
    EncodingFields fields;
    if (!reader.Has(1)) {
        return fields;
    }
    const OpcodeShape shape = ReadOpcode(reader, x64);

    size_t displacementSize = 0;
    if (shape.hasModrm) {
        if (!reader.Has(1)) {
            return fields;
        }
        fields.modrmOffset = static_cast<uint8_t>(reader.At());
        if (shape.registerFormOnly) {
            reader.Skip(1);
        } else {
            // 16-bit addressing exists only outside 64-bit code.
            displacementSize = ReadModrmAndSib(reader, !x64 && addressSizeOverride);
        }
    } else if (shape.moffs) {
        displacementSize = x64 ? (addressSizeOverride ? 4 : 8) : (addressSizeOverride ? 2 : 4);
    }
    if (displacementSize != 0) {
        if (!reader.Has(displacementSize)) {
            return fields;
        }
        fields.displacement = FieldAt(reader.At(), displacementSize);
        reader.Skip(displacementSize);
    }
    ReadImmediates(reader, shape, fields);
    return fields;
}
