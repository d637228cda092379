#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Little-endian fields of a mapped file, each read only when it lies wholly
// inside the file. Offsets are 64-bit so that an offset taken from the file
// plus a field's width can never wrap around to a small number. Use it inside
// a ReadFaultGuard.
class ViewReader {
public:
    ViewReader(const uint8_t* viewBytes, uint32_t viewSize) : bytes(viewBytes), size(viewSize) {}

    // Whether count bytes starting at offset lie inside the file.
    bool Holds(uint64_t offset, uint64_t count) const {
        return bytes != nullptr && offset <= size && count <= size - offset;
    }

    bool ReadBytes(uint64_t offset, void* target, size_t count) const {
        if (!Holds(offset, count)) {
            return false;
        }
        std::memcpy(target, bytes + offset, count);
        return true;
    }

    bool ReadU16(uint64_t offset, uint16_t& value) const {
        uint64_t wide = 0;
        const bool inside = ReadLittleEndian(offset, 2, wide);
        value = static_cast<uint16_t>(wide);
        return inside;
    }

    bool ReadU32(uint64_t offset, uint32_t& value) const {
        uint64_t wide = 0;
        const bool inside = ReadLittleEndian(offset, 4, wide);
        value = static_cast<uint32_t>(wide);
        return inside;
    }

    bool ReadU64(uint64_t offset, uint64_t& value) const {
        return ReadLittleEndian(offset, 8, value);
    }

private:
    // Byte by byte, so that neither the host's byte order nor the field's
    // alignment matters. A field outside the file reads as 0.
    bool ReadLittleEndian(uint64_t offset, unsigned width, uint64_t& value) const {
        value = 0;
        if (!Holds(offset, width)) {
            return false;
        }
        for (unsigned i = width; i-- > 0;) {
            value = (value << 8) | bytes[offset + i];
        }
        return true;
    }

    const uint8_t* bytes;
    uint32_t size;
};
