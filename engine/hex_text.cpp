#include "engine/hex_text.h"

static const wchar_t kHexDigits[] = L"0123456789ABCDEF";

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
    wchar_t text[2 * kMaxHexDigits];
    size_t length = 0;
    if (x64) {
        length = WriteHex(text, static_cast<uint32_t>(address >> 32), 4);
    }
    length += WriteHex(text + length, static_cast<uint32_t>(address), 8);
    return std::wstring(text, length);
}

std::wstring FormatByteText(const uint8_t* bytes, size_t count) {
    std::wstring text(3 * count, L' ');
    for (size_t k = 0; k < count; ++k) {
        text[3 * k] = kHexDigits[bytes[k] >> 4];
        text[3 * k + 1] = kHexDigits[bytes[k] & 0xF];
    }
    return text;
}
