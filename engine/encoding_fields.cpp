// The encoding fields of one instruction, read from its bytes.

#include "engine/encoding_fields.h"

#include <algorithm>
#include <array>
#include <cstring>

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

// What a byte means where a prefix or the first opcode byte may stand.
enum LeadByte : uint8_t {
    kLegacyPrefix = 1,       // lock, rep, repne, segments, 66, 67
    kRexPrefix = 2,          // 40-4F: a prefix in 64-bit code only
    kAddressSizePrefix = 4,  // 67
};

static constexpr std::array<uint8_t, 256> MakeLeadBytes() {
    std::array<uint8_t, 256> table{};
    for (unsigned prefix : {0xF0, 0xF2, 0xF3, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0x66, 0x67}) {
        table[prefix] = kLegacyPrefix;
    }
    table[0x67] |= kAddressSizePrefix;
    for (unsigned rex = 0x40; rex <= 0x4F; ++rex) {
        table[rex] = kRexPrefix;
    }
    return table;
}
static constexpr std::array<uint8_t, 256> kLeadBytes = MakeLeadBytes();

// What an opcode says about the bytes that follow it, as bits.
enum OpcodeShape : uint8_t {
    kHasModrm = 1,
    // mov to or from a control or debug register: the processor reads ModRM
    // as a register pair whatever its mod bits say, so there is never a
    // displacement.
    kRegisterFormOnly = 2,
    kMoffs = 4,              // mov A0-A3: an address of address size
    kThreeDNow = 8,          // the last byte is the opcode
    kEnter = 16,             // C8 iw ib
    kFarPointer = 32,        // 9A/EA: offset, then a 2-byte selector
    kTwoByteImmediates = 64, // 0F 78 as extrq/insertq: ib ib
    kNotPlain = 128,         // a one-byte-map entry that leads elsewhere: 0F, C4, C5, 62, 8F
};

static constexpr std::array<uint8_t, 256> MakeOneByteShapes() {
    std::array<uint8_t, 256> table{};
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        table[opcode] = kOneByteModrm[opcode] != 0 ? kHasModrm : 0;
    }
    for (unsigned opcode = 0xA0; opcode <= 0xA3; ++opcode) {
        table[opcode] |= kMoffs;
    }
    table[0xC8] |= kEnter;
    // Far pointers exist only outside 64-bit code, where the decoder never
    // gives these opcodes.
    table[0x9A] |= kFarPointer;
    table[0xEA] |= kFarPointer;
    for (unsigned opcode : {0x0F, 0xC4, 0xC5, 0x62, 0x8F}) {
        table[opcode] |= kNotPlain;
    }
    return table;
}
static constexpr std::array<uint8_t, 256> kOneByteShapes = MakeOneByteShapes();

static constexpr std::array<uint8_t, 256> MakeTwoByteShapes() {
    std::array<uint8_t, 256> table{};
    for (unsigned opcode = 0; opcode < 256; ++opcode) {
        table[opcode] = kTwoByteModrm[opcode] != 0 ? kHasModrm : 0;
    }
    for (unsigned opcode = 0x20; opcode <= 0x23; ++opcode) {
        table[opcode] |= kRegisterFormOnly;
    }
    table[0x0F] |= kThreeDNow;
    table[0x78] |= kTwoByteImmediates;
    return table;
}
static constexpr std::array<uint8_t, 256> kTwoByteShapes = MakeTwoByteShapes();

// Per ModRM byte: the size of the displacement that follows, and for 32- and
// 64-bit addressing kFollowedBySib when a SIB byte comes first. Tables
// rather than tests, since every instruction with ModRM passes here.
constexpr uint8_t kFollowedBySib = 0x10;

static constexpr std::array<uint8_t, 256> MakeModrm32() {
    std::array<uint8_t, 256> table{};
    for (unsigned modrm = 0; modrm < 256; ++modrm) {
        const unsigned mod = modrm >> 6;
        const unsigned rm = modrm & 7;
        if (mod != 3) {
            // mod 0 with rm 5 is a bare disp32: absolute, or rip-relative in
            // 64-bit code.
            const unsigned size = mod == 1 ? 1 : mod == 2 ? 4 : rm == 5 ? 4 : 0;
            table[modrm] = static_cast<uint8_t>(size | (rm == 4 ? kFollowedBySib : 0));
        }
    }
    return table;
}
static constexpr std::array<uint8_t, 256> kModrm32 = MakeModrm32();

static constexpr std::array<uint8_t, 256> MakeModrm16() {
    std::array<uint8_t, 256> table{};
    for (unsigned modrm = 0; modrm < 256; ++modrm) {
        const unsigned mod = modrm >> 6;
        const unsigned rm = modrm & 7;
        table[modrm] = static_cast<uint8_t>(mod == 1 ? 1 : mod == 2 ? 2 : mod == 0 && rm == 6 ? 2 : 0);
    }
    return table;
}
static constexpr std::array<uint8_t, 256> kModrm16 = MakeModrm16();

// The instruction's bytes with zeros after them, so that the walk can look
// ahead without a bound check at every step; whatever it finds past the
// instruction's size is dropped at the end.
struct PaddedBytes {
    uint8_t bytes[32] = {};
};

// Reads an opcode that kOneByteShapes marks kNotPlain, with whatever VEX,
// EVEX or XOP prefix leads it, and moves at to the byte after it.
static uint8_t ReadEscapedOpcode(const uint8_t* b, size_t& at, bool x64) {
    const uint8_t first = b[at];
    // Outside 64-bit code C4, C5 and 62 are also les, lds and bound, whose
    // ModRM byte never has both top bits set; 8F is also pop, whose ModRM
    // reg field is 0 and so never makes an XOP map number of 8 or more.
    if ((first == 0xC4 || first == 0xC5 || first == 0x62) && (x64 || b[at + 1] >= 0xC0)) {
        const size_t prefixLength = first == 0xC5 ? 2 : first == 0xC4 ? 3 : 4;
        const unsigned map = first == 0xC5 ? 1 : b[at + 1] & 0x1F;
        const uint8_t opcode = b[at + prefixLength];
        at += prefixLength + 1;
        // vzeroupper and vzeroall are the only VEX instructions without ModRM.
        return first != 0x62 && map == 1 && opcode == 0x77 ? 0 : kHasModrm;
    }
    if (first == 0x8F && (b[at + 1] & 0x1F) >= 8) {
        at += 4;
        return kHasModrm;
    }
    if (first != 0x0F) {
        at += 1;
        return static_cast<uint8_t>(kOneByteShapes[first] & ~kNotPlain);
    }
    const uint8_t second = b[at + 1];
    if (second == 0x38 || second == 0x3A) {
        at += 3;
        return kHasModrm;
    }
    at += 2;
    return kTwoByteShapes[second];
}

// The size of the displacement that follows the ModRM byte at b[at]; at
// passes over the ModRM byte and its SIB byte, if any.
static size_t ReadModrmAndSib(const uint8_t* b, size_t& at, bool address16) {
    const uint8_t modrm = b[at++];
    if (address16) {
        return kModrm16[modrm];
    }
    const uint8_t entry = kModrm32[modrm];
    if ((entry & kFollowedBySib) == 0) {
        return entry;
    }
    // Base 5 under mod 0 means no base register but a disp32.
    const uint8_t sib = b[at++];
    return (modrm >> 6) == 0 && (sib & 7) == 5 ? 4 : entry & 0x0F;
}

static EncodingField FieldAt(size_t offset, size_t size) {
    return {static_cast<uint8_t>(offset), static_cast<uint8_t>(size)};
}

// Splits the bytes from at to the end into the instruction's immediates.
static void ReadImmediates(size_t at, size_t size, uint8_t shape, EncodingFields& fields) {
    if (at >= size || (shape & kThreeDNow) != 0) {
        return;
    }
    const size_t left = size - at;
    size_t firstSize = left;
    if ((shape & kEnter) != 0 && left == 3) {
        firstSize = 2;
    } else if ((shape & kFarPointer) != 0 && left > 2) {
        firstSize = left - 2;
    } else if ((shape & kTwoByteImmediates) != 0 && left == 2) {
        firstSize = 1;
    }
    fields.immediates[0] = FieldAt(at, firstSize);
    if (firstSize < left) {
        fields.immediates[1] = FieldAt(at + firstSize, left - firstSize);
    }
}

EncodingFields ReadEncodingFields(const uint8_t* bytes, size_t size, bool x64) {
    // No bytes may come as a null pointer, which memcpy must not be given.
    if (size == 0) {
        return {};
    }
    size = std::min(size, kMaxInstructionLength);
    PaddedBytes padded;
    std::memcpy(padded.bytes, bytes, size);
    const uint8_t* const b = padded.bytes;

    // A REX byte counts only right before the opcode, but it changes no
    // field's position or size, so it is simply passed over like the others.
    const uint8_t prefixKinds = x64 ? kLegacyPrefix | kRexPrefix : kLegacyPrefix;
    size_t at = 0;
    uint8_t seen = 0;
    while (at < size && (kLeadBytes[b[at]] & prefixKinds) != 0) {
        seen |= kLeadBytes[b[at++]];
    }
    EncodingFields fields;
    if (at >= size) {
        return fields;
    }
    fields.opcodeOffset = static_cast<uint8_t>(at);
    const bool addressSizeOverride = (seen & kAddressSizePrefix) != 0;
    uint8_t shape = kOneByteShapes[b[at]];
    if ((shape & kNotPlain) != 0) {
        shape = ReadEscapedOpcode(b, at, x64);
    } else {
        ++at;
    }

    size_t displacementSize = 0;
    if ((shape & kHasModrm) != 0) {
        if (at >= size) {
            return fields;
        }
        fields.modrmOffset = static_cast<uint8_t>(at);
        if ((shape & kRegisterFormOnly) != 0) {
            ++at;
        } else {
            // 16-bit addressing exists only outside 64-bit code.
            displacementSize = ReadModrmAndSib(b, at, !x64 && addressSizeOverride);
        }
    } else if ((shape & kMoffs) != 0) {
        displacementSize = x64 ? (addressSizeOverride ? 4 : 8) : (addressSizeOverride ? 2 : 4);
    }
    if (displacementSize != 0) {
        if (at + displacementSize > size) {
            return fields;
        }
        fields.displacement = FieldAt(at, displacementSize);
        at += displacementSize;
    }
    ReadImmediates(at, size, shape, fields);
    return fields;
}
