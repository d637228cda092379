#pragma once

#include <cstddef>
#include <cstdint>

// Little-endian values read byte by byte, so that neither alignment nor the
// host's byte order matters.

// The width-byte value at bytes, width at most 8.
inline uint64_t ReadLittleEndian(const uint8_t* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

inline uint16_t ReadLittleEndian16(const uint8_t* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

inline uint32_t ReadLittleEndian32(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Eight bytes, spelled out so that compilers make one load of them.
inline uint64_t ReadLittleEndian64(const uint8_t* bytes) {
    return static_cast<uint64_t>(ReadLittleEndian32(bytes)) | static_cast<uint64_t>(ReadLittleEndian32(bytes + 4)) << 32;
}

// The same value read as a signed offset, as rel32 and disp32 fields hold it.
inline int32_t ReadSignedLittleEndian32(const uint8_t* bytes) {
    return static_cast<int32_t>(ReadLittleEndian32(bytes));
}
