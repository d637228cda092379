/*
 * Walks a bounded run of view bytes as a cursor. Every read first checks Remaining, and then
 * fetches bytes through the ViewReader at an absolute view offset. Fixed-width fields are
 * little-endian. The LEB128, text and pointer readers put the cursor back where they began when
 * they fail. ReadPointer takes the value's format from ReadPointerValue, then adds the field's
 * address or the data base, and cuts the result to 32 bits for a 32-bit module.
 */
#include "elf/eh_frame_reader.h"

namespace {

// The low nibble of an encoding gives the value's format; bits 0x70 say what the value counts
// from.
enum : uint8_t {
    kAbsolute = 0x00,
    kUleb = 0x01,
    kUdata2 = 0x02,
    kUdata4 = 0x03,
    kUdata8 = 0x04,
    kSleb = 0x09,
    kSdata2 = 0x0A,
    kSdata4 = 0x0B,
    kSdata8 = 0x0C,
    kPcRelative = 0x10,
    kDataRelative = 0x30,
};

// For example, 0xFFFE with bits 16 gives 0x7FFE minus 0x8000, which is -2 as 64 bits, while 0x0005
// stays 5. bits must be from 1 to 64.
uint64_t SignExtend(uint64_t value, unsigned bits) {
    const uint64_t sign = uint64_t{1} << (bits - 1);
    return (value ^ sign) - sign;
}

}  // namespace

bool EhFrameReader::Skip(uint64_t count) {
    if (count > Remaining()) return false;
    position += count;
    return true;
}

bool EhFrameReader::ReadFixed(unsigned width, uint64_t& value) {
    value = 0;
    if (width > Remaining()) return false;
    // The bytes are read from the last down, so that the first byte ends up lowest: bytes 34 12
    // give 0x1234.
    for (unsigned i = width; i-- > 0;) {
        uint8_t byte = 0;
        if (!reader.ReadBytes(position + i, &byte, 1)) return false;
        value = (value << 8) | byte;
    }
    // The cursor moves only once every byte has been read, so a failed read leaves it in place.
    position += width;
    return true;
}

bool EhFrameReader::ReadU8(uint8_t& value) {
    uint64_t wide = 0;
    const bool read = ReadFixed(1, wide);
    value = static_cast<uint8_t>(wide);
    return read;
}

bool EhFrameReader::ReadU32(uint32_t& value) {
    uint64_t wide = 0;
    const bool read = ReadFixed(4, wide);
    value = static_cast<uint32_t>(wide);
    return read;
}

bool EhFrameReader::ReadU64(uint64_t& value) { return ReadFixed(8, value); }

bool EhFrameReader::ReadUleb(uint64_t& value) {
    const uint64_t start = position;
    value = 0;
    for (unsigned shift = 0;; shift += 7) {
        uint8_t byte = 0;
        if (!ReadU8(byte)) break;
        // Groups past bit 63 are consumed but dropped; the guard also keeps the shift below 64.
        if (shift < 64) value |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) return true;
    }
    // Running out before a byte without 0x80 means the number is unfinished.
    position = start;
    return false;
}

bool EhFrameReader::ReadSleb(int64_t& value) {
    const uint64_t start = position;
    uint64_t bits = 0;
    for (unsigned shift = 0;; shift += 7) {
        uint8_t byte = 0;
        if (!ReadU8(byte)) break;
        if (shift < 64) bits |= uint64_t{byte & 0x7Fu} << shift;
        if ((byte & 0x80) == 0) {
            // Bit 0x40 of the last byte is the sign; a single byte 0x7F gives 0x7F, extended to
            // -1.
            if (shift + 7 < 64 && (byte & 0x40) != 0) bits |= ~uint64_t{0} << (shift + 7);
            value = static_cast<int64_t>(bits);
            return true;
        }
    }
    position = start;
    return false;
}

bool EhFrameReader::ReadText(char* text, size_t capacity) {
    const uint64_t start = position;
    size_t length = 0;
    for (;;) {
        uint8_t byte = 0;
        if (!ReadU8(byte)) {
            position = start;
            return false;
        }
        // At most capacity - 1 bytes are kept, but the rest of the text is still read up to its
        // zero. capacity must be at least 1.
        if (length + 1 < capacity) text[length++] = static_cast<char>(byte);
        if (byte == 0) break;
    }
    text[length < capacity ? length : capacity - 1] = '\0';
    return true;
}

bool EhFrameReader::ReadPointerValue(uint8_t encoding, uint64_t& value) {
    const uint64_t start = position;
    bool read = false;
    switch (encoding & 0x0F) {
        case kAbsolute:
            // An absolute pointer is as wide as an address in the module: 8 bytes in a 64-bit
            // module, 4 in a 32-bit one.
            read = ReadFixed(is64 ? 8 : 4, value);
            break;
        case kUleb: read = ReadUleb(value); break;
        case kUdata2: read = ReadFixed(2, value); break;
        case kUdata4: read = ReadFixed(4, value); break;
        case kUdata8: read = ReadFixed(8, value); break;
        case kSleb: {
            int64_t signedValue = 0;
            read = ReadSleb(signedValue);
            value = static_cast<uint64_t>(signedValue);
            break;
        }
        case kSdata2:
            read = ReadFixed(2, value);
            value = SignExtend(value, 16);
            break;
        case kSdata4:
            read = ReadFixed(4, value);
            value = SignExtend(value, 32);
            break;
        case kSdata8: read = ReadFixed(8, value); break;
        // Any other format leaves read false, so the cursor goes back.
        default: break;
    }
    if (!read) position = start;
    return read;
}

bool EhFrameReader::ReadPointer(uint8_t encoding, uint64_t dataBase, uint64_t& value) {
    const uint8_t application = encoding & 0x70;
    // Indirect pointers, and any application other than absolute, pc-relative or data-relative,
    // are refused without reading.
    if ((encoding & 0x80) != 0 || (application != kAbsolute && application != kPcRelative &&
                                   application != kDataRelative)) {
        return false;
    }
    // Taken before the read, because a pc-relative value counts from the field's own first byte.
    const uint64_t fieldAddress = Address();
    if (!ReadPointerValue(encoding, value)) return false;
    if (application == kPcRelative) value += fieldAddress;
    if (application == kDataRelative) value += dataBase;
    // In a 32-bit module the sum wraps: a field at 0x1000 holding sdata4 -0x2000 gives 0xFFFFF000.
    if (!is64) value &= UINT32_MAX;
    return true;
}
