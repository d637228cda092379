#pragma once

#include <cstdint>

#include "engine/little_endian.h"

// Where an address field of an instruction leads. Addresses wrap as the
// processor's do: 32-bit code never leaves 32 bits.

inline uint64_t AddressMask(bool x64) { return x64 ? ~uint64_t{0} : 0xFFFFFFFFu; }

// A rel32 field (a branch's offset, a rip-relative displacement) counts from
// the end of its instruction.
inline uint64_t Rel32Target(uint64_t instructionEnd, const uint8_t* field, bool x64) {
    return (instructionEnd + static_cast<uint64_t>(int64_t{ReadSignedLittleEndian32(field)})) & AddressMask(x64);
}

// Mod 00 and r/m 101: in 64-bit code, [rip + disp32], its displacement right
// after the ModRM byte.
inline bool IsRipRelativeModrm(uint8_t modrm) { return (modrm & 0xC7) == 0x05; }

// An absolute field holds an address for the file's ImageBase; the loader
// moves it with the module to moduleBase.
inline uint64_t MovedAbsoluteTarget(uint64_t value, uint64_t imageBase, uint64_t moduleBase, bool x64) {
    return (value - imageBase + moduleBase) & AddressMask(x64);
}
