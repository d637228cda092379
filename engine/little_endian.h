#pragma once

#include <cstdint>

// The 32-bit little-endian value at bytes, read byte by byte so that neither
// alignment nor the host's byte order matters.
inline uint32_t ReadLittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The same value read as a signed offset, as rel32 and disp32 fields hold it.
inline int32_t ReadSignedLittleEndian32(const uint8_t* bytes) {
    return static_cast<int32_t>(ReadLittleEndian32(bytes));
}
