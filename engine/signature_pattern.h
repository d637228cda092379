#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A byte signature as a searchable pattern: the bytes and, for each byte, the
// bits that must match. A byte is solid (mask 0xFF), a wildcard (0x00), or
// half given: "8?" (0xF0) or "?C" (0x0F). The bits outside the mask hold 0 so
// that equal patterns compare equal whatever text they came from.
struct SignaturePattern {
    std::vector<uint8_t> bytes;
    std::vector<uint8_t> mask;  // 0xFF, 0xF0, 0x0F or 0x00 per byte

    size_t Size() const { return bytes.size(); }
    // The whole byte must match. A half-given byte is neither solid nor a
    // wildcard, so code that knows only whole bytes must not write
    // bytes[index] for a byte that is not solid.
    bool IsSolid(size_t index) const { return mask[index] == 0xFF; }
    bool IsWildcard(size_t index) const { return mask[index] == 0; }
    bool MatchesByte(size_t index, uint8_t value) const { return ((value ^ bytes[index]) & mask[index]) == 0; }
    // Whether the count bytes at data match the pattern's bytes from first on.
    bool MatchesPiece(size_t first, const uint8_t* data, size_t count) const {
        for (size_t i = 0; i < count; ++i) {
            if (!MatchesByte(first + i, data[i])) return false;
        }
        return true;
    }
    // Whether the pattern matches at data, of which available bytes may be read.
    bool MatchesAt(const uint8_t* data, size_t available) const {
        return available >= Size() && MatchesPiece(0, data, Size());
    }
    // Whether some byte is half given, which only some text forms can write.
    bool HasNibbleWildcards() const;
    void Append(uint8_t value, bool solid);
    // value's bits outside mask are dropped; mask is one of the four above.
    void AppendMasked(uint8_t value, uint8_t byteMask);
    // A piece of the pattern: count bytes from start, fewer at its end.
    SignaturePattern Slice(size_t start, size_t count) const;

    bool operator==(const SignaturePattern& other) const { return bytes == other.bytes && mask == other.mask; }
    bool operator!=(const SignaturePattern& other) const { return !(*this == other); }
};

// Why a pattern text was refused. The culprit of the result names the piece.
enum class PatternError {
    None,
    Empty,              // no byte at all
    BadByte,            // a token that is neither a hex pair nor a wildcard
    MissingMask,        // a C string or byte list without its mask
    BadMask,            // a mask character or digit outside its alphabet
    MaskLengthMismatch, // mask and bytes of different length
    UnsupportedYara,    // a hex-string feature other than bytes and ??
    SeveralYaraStrings, // a rule with more than one hex string
    WildcardsOnly,      // would match everywhere
};

struct PatternParseResult {
    SignaturePattern pattern;
    PatternError error = PatternError::None;
    std::wstring culprit;  // the text that could not be parsed, when there is one

    bool Ok() const { return error == PatternError::None; }
};

// Reads a signature in any of the forms the formatters write, telling the form
// by its look:
//   "FF 15 ?? ?? 83 " (the engine's own text), "FF 15 ?? ?? 83", "FF15????83",
//   "FF 15 ? ? 83", a C string with its mask "\xFF\x15\x00" "xx?",
//   a byte list with a binary mask "0xFF, 0x15, 0x00 0b110", and a rule with one
//   hex string "... = { FF 15 ?? } ...", or the braces alone.
// In the hex texts and the rule a '?' may stand for one digit: "48 8? ?C 24".
// A pattern of wildcards only is refused: it would match at every offset.
PatternParseResult ParseSignaturePattern(const std::wstring& text);

// One line for the user: what is wrong and with which piece of the text.
std::wstring DescribePatternError(const PatternParseResult& result);
