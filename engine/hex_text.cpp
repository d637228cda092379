#include "engine/hex_text.h"

static constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

const HexPairTable kHexPairs;

// "%08X": the address column's fixed eight digits, a byte at a time.
template <typename Character>
static void WriteHex8(Character* out, uint32_t value) {
    for (size_t i = 0; i < 4; ++i) {
        const auto byte = static_cast<uint8_t>(value >> (24 - 8 * i));
        out[2 * i] = static_cast<Character>(kHexPairs.digits[byte][0]);
        out[2 * i + 1] = static_cast<Character>(kHexPairs.digits[byte][1]);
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

template <typename Text>
static void AssignAddress(Text& text, uint64_t address, bool x64) {
    using Character = typename Text::value_type;
    wchar_t high[kMaxHexDigits];
    const size_t highLength = x64 ? WriteHex(high, static_cast<uint32_t>(address >> 32), 4) : 0;
    const size_t length = highLength + kMaxHexDigits;
    // Every address of a build has the same length, so after the first the
    // text is rewritten in place without a library call. The digits go
    // straight into it: a copy of a length known only at run time costs more
    // than writing them.
    if (text.size() != length) {
        text.resize(length);
    }
    Character* const out = text.data();
    for (size_t i = 0; i < highLength; ++i) {
        out[i] = static_cast<Character>(high[i]);
    }
    WriteHex8(out + highLength, static_cast<uint32_t>(address));
}

void AssignAddressText(std::wstring& text, uint64_t address, bool x64) { AssignAddress(text, address, x64); }

void AssignAddressText(std::string& text, uint64_t address, bool x64) { AssignAddress(text, address, x64); }

void FormatByteText(const uint8_t* bytes, size_t count, std::wstring& text) {
    text.resize(3 * count);
    for (size_t k = 0; k < count; ++k) {
        WriteHexPair(&text[3 * k], bytes[k]);
        text[3 * k + 2] = L' ';
    }
}

void AppendByteText(std::string& text, const uint8_t* bytes, size_t count) {
    size_t at = text.size();
    text.resize(at + 3 * count);
    for (size_t k = 0; k < count; ++k) {
        text[at++] = static_cast<char>(kHexPairs.digits[bytes[k]][0]);
        text[at++] = static_cast<char>(kHexPairs.digits[bytes[k]][1]);
        text[at++] = ' ';
    }
}
