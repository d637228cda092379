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

size_t AddressTextLength(uint64_t address, bool x64) {
    if (!x64) {
        return kMaxHexDigits;
    }
    size_t highDigits = 4;
    while (highDigits < kMaxHexDigits && (address >> (32 + 4 * highDigits)) != 0) {
        ++highDigits;
    }
    return highDigits + kMaxHexDigits;
}

// The address text of the given length at out: the high half's digits
// first, if any, then the low half's eight.
template <typename Character>
static void WriteAddress(Character* out, uint64_t address, size_t length) {
    const size_t highLength = length - kMaxHexDigits;
    for (size_t i = 0; i < highLength; ++i) {
        out[i] = static_cast<Character>(kHexDigits[(address >> (32 + 4 * (highLength - 1 - i))) & 0xF]);
    }
    WriteHex8(out + highLength, static_cast<uint32_t>(address));
}

template <typename Text>
static void AssignAddress(Text& text, uint64_t address, bool x64) {
    const size_t length = AddressTextLength(address, x64);
    // Every address of a build has the same length, so after the first the
    // text is rewritten in place without a library call. The digits go
    // straight into it: a copy of a length known only at run time costs more
    // than writing them.
    if (text.size() != length) {
        text.resize(length);
    }
    WriteAddress(text.data(), address, length);
}

size_t WriteAddressText(char* out, uint64_t address, bool x64) {
    const size_t length = AddressTextLength(address, x64);
    WriteAddress(out, address, length);
    return length;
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
