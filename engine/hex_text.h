#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Upper-case hexadecimal texts of addresses and bytes, written by hand rather
// than through swprintf: they are made several times per instruction.

// The most characters WriteHex writes for a minDigits of 8 or less.
constexpr size_t kMaxHexDigits = 8;

// The two upper-case digits of every byte value, so that a byte costs one
// look-up in the loops that write many.
struct HexPairTable {
    wchar_t digits[256][2] = {};
    constexpr HexPairTable() {
        constexpr wchar_t hexDigits[] = L"0123456789ABCDEF";
        for (unsigned value = 0; value < 256; ++value) {
            digits[value][0] = hexDigits[value >> 4];
            digits[value][1] = hexDigits[value & 0xF];
        }
    }
};
extern const HexPairTable kHexPairs;

inline void WriteHexPair(wchar_t* out, uint8_t value) {
    out[0] = kHexPairs.digits[value][0];
    out[1] = kHexPairs.digits[value][1];
}

// Writes value in upper-case hexadecimal, at least minDigits wide with
// leading zeros (printf's "%0*X"), at out; returns the number of characters.
// With minDigits at most kMaxHexDigits, out needs room for kMaxHexDigits.
size_t WriteHex(wchar_t* out, uint32_t value, size_t minDigits);

// The listing's address column: "%08X" of the low 32 bits for 32-bit code,
// "%04X%08X" of the high and low halves for 64-bit code (000140001000).
std::wstring FormatAddressText(uint64_t address, bool x64);

// The same written into text, whose buffer is reused: a builder makes one
// address text per instruction.
void AssignAddressText(std::wstring& text, uint64_t address, bool x64);
// The same in UTF-8, for a writer that makes the column again from the address.
void AssignAddressText(std::string& text, uint64_t address, bool x64);

// The most characters of an address text, and the length of one.
constexpr size_t kMaxAddressTextLength = 2 * kMaxHexDigits;
size_t AddressTextLength(uint64_t address, bool x64);
// The same text written at out, which has room for kMaxAddressTextLength;
// returns its length.
size_t WriteAddressText(char* out, uint64_t address, bool x64);

// Two digits and one blank per byte ("FF 15 "), so that byte k always sits at
// characters 3k and 3k+1. Written into text, whose buffer is reused.
void FormatByteText(const uint8_t* bytes, size_t count, std::wstring& text);

// The same text in UTF-8, appended to text, so that the text of many bytes
// can be written out piece by piece.
void AppendByteText(std::string& text, const uint8_t* bytes, size_t count);
