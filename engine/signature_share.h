#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engine/signature_pattern.h"

// One instruction's share of a signature: its bytes and, for each byte, the
// mask the wildcard rules left (0xFF: the byte must match; 0x00: any byte,
// written "??"). The bytes are the decoder's and live only as long as its
// instruction record; a share is made again for every instruction.
struct SignatureShare {
    // x86 and x64 instructions are at most 15 bytes long.
    static constexpr size_t kMaxSize = 16;

    const uint8_t* bytes = nullptr;
    size_t size = 0;
    std::array<uint8_t, kMaxSize> mask{};

    bool IsSolid(size_t index) const { return mask[index] != 0; }

    // Appends the share as a pattern's bytes, the bits outside the mask
    // cleared as a pattern holds them.
    void AppendTo(SignaturePattern& pattern) const
    {
        const size_t at = pattern.bytes.size();
        pattern.bytes.insert(pattern.bytes.end(), bytes, bytes + size);
        pattern.mask.insert(pattern.mask.end(), mask.begin(), mask.begin() + static_cast<std::ptrdiff_t>(size));
        for (size_t k = 0; k < size; ++k) pattern.bytes[at + k] &= mask[k];
    }
};
