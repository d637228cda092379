#include "engine/hex_text.h"

static const wchar_t kHexDigits[] = L"0123456789ABCDEF";

void AppendHex(std::wstring& text, uint32_t value, int minDigits) {
    wchar_t digits[8];
    int count = 0;
    do {
        digits[count++] = kHexDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    for (int padding = count; padding < minDigits; ++padding) {
        text += L'0';
    }
    while (count > 0) {
        text += digits[--count];
    }
}

std::wstring FormatAddressText(uint64_t address, bool x64) {
    std::wstring text;
    text.reserve(16);
    if (x64) {
        AppendHex(text, static_cast<uint32_t>(address >> 32), 4);
    }
    AppendHex(text, static_cast<uint32_t>(address), 8);
    return text;
}

std::wstring FormatByteText(const uint8_t* bytes, size_t count) {
    std::wstring text(3 * count, L' ');
    for (size_t k = 0; k < count; ++k) {
        text[3 * k] = kHexDigits[bytes[k] >> 4];
        text[3 * k + 1] = kHexDigits[bytes[k] & 0xF];
    }
    return text;
}
