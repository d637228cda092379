#include "engine/hex_text.h"

#include <algorithm>

static constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

const HexPairTable kHexPairs;

// "%08X": the address column's fixed eight digits, a byte at a time.
static void WriteHex8(wchar_t* out, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        WriteHexPair(out + 2 * i, static_cast<uint8_t>(value >> (24 - 8 * i)));
    }
}

size_t WriteHex(wchar_t* out, uint32_t value, size_t minDigits) {
    size_t digits = minDigits > 0 ? minDigits : 1;
    while (digits < kMaxHexDigits && (value >> (4 * digits)) != 0) {
        ++digits;
    }
    for (size_t i = digits; i > 0; value >>= 4) {
        out[--i] = kHexDigits[value & 0xF];
    }
    return digits;
}

std::wstring FormatAddressText(uint64_t address, bool x64) {
    std::wstring text;
    AssignAddressText(text, address, x64);
    return text;
}

void AssignAddressText(std::wstring& text, uint64_t address, bool x64) {
    wchar_t digits[2 * kMaxHexDigits];
    size_t length = 0;
    if (x64) {
        length = WriteHex(digits, static_cast<uint32_t>(address >> 32), 4);
    }
    WriteHex8(digits + length, static_cast<uint32_t>(address));
    length += kMaxHexDigits;
    // Every address of a build has the same length, so after the first the
    // text is rewritten in place without a library call.
    if (text.size() != length) {
        text.resize(length);
    }
    std::copy(digits, digits + length, text.data());
}

void FormatByteText(const uint8_t* bytes, size_t count, std::wstring& text) {
    text.resize(3 * count);
    for (size_t k = 0; k < count; ++k) {
        WriteHexPair(&text[3 * k], bytes[k]);
        text[3 * k + 2] = L' ';
    }
}
