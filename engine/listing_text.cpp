#include "engine/listing_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/hex_text.h"

static const size_t kNotFound = static_cast<size_t>(-1);

// Bit k is set when a blank goes before byte k: the ModRM byte and both ends
// of the displacement and of each immediate. A missing field has offset and
// size 0 and so only sets bit 0, which never counts. Fields lie within the
// longest instruction, so every bit fits.
static uint32_t FieldStarts(const EncodingFields& fields) {
    static_assert(2 * kMaxInstructionLength < 32);
    const EncodingField& displacement = fields.displacement;
    const EncodingField& first = fields.immediates[0];
    const EncodingField& second = fields.immediates[1];
    const uint32_t bits = uint32_t{1} << fields.modrmOffset |
                          uint32_t{1} << displacement.offset | uint32_t{1} << (displacement.offset + displacement.size) |
                          uint32_t{1} << first.offset | uint32_t{1} << (first.offset + first.size) |
                          uint32_t{1} << second.offset | uint32_t{1} << (second.offset + second.size);
    return bits & ~uint32_t{1};
}

// Sets text's length to length without a library call when it already has
// it, as the texts of consecutive instructions often do; the characters are
// then written through the text's own buffer.
static wchar_t* SizedBuffer(std::wstring& text, size_t length) {
    if (text.size() != length) {
        text.resize(length);
    }
    return text.data();
}

uint32_t ByteGroupStarts(const EncodingFields& fields, size_t size) {
    return FieldStarts(fields) & (size < 32 ? (uint32_t{1} << size) - 1 : ~uint32_t{0});
}

size_t GroupedByteTextLength(size_t size, uint32_t groupStarts) {
    size_t blanks = 0;
    for (uint32_t bits = groupStarts; bits != 0; bits &= bits - 1) {
        ++blanks;
    }
    return 2 * size + blanks;
}

template <typename Character>
Character* WriteGroupedByteText(const uint8_t* bytes, size_t size, uint32_t groupStarts, Character* out) {
    for (size_t k = 0; k < size; ++k) {
        // Written every time and kept only before a group start, the blank
        // costs no branch, which the starts' pattern would keep
        // mispredicting; where it is not kept the digits overwrite it.
        *out = ' ';
        out += k < 32 ? (groupStarts >> k) & 1 : 0;
        out[0] = static_cast<Character>(kHexPairs.digits[bytes[k]][0]);
        out[1] = static_cast<Character>(kHexPairs.digits[bytes[k]][1]);
        out += 2;
    }
    return out;
}

template char* WriteGroupedByteText(const uint8_t*, size_t, uint32_t, char*);
template wchar_t* WriteGroupedByteText(const uint8_t*, size_t, uint32_t, wchar_t*);

void GroupByteText(const uint8_t* bytes, size_t size, const EncodingFields& fields,
                   std::wstring& byteText) {
    const uint32_t groupStarts = ByteGroupStarts(fields, size);
    WriteGroupedByteText(bytes, size, groupStarts, SizedBuffer(byteText, GroupedByteTextLength(size, groupStarts)));
}

static size_t AsciiLength(const char* text, size_t capacity) {
    const void* end = std::memchr(text, '\0', capacity);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : capacity;
}

template <typename Character>
static void LowercaseAscii(Character* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const Character c = text[i];
        text[i] = (c >= 'A' && c <= 'Z') ? static_cast<Character>(c - 'A' + 'a') : c;
    }
}

template <typename Character, size_t N>
static size_t Find(const Character* text, size_t length, const char (&part)[N], size_t from) {
    const Character* const end = text + length;
    const Character* const found = std::search(text + from, end, part, part + N - 1);
    return found != end ? static_cast<size_t>(found - text) : kNotFound;
}

template <typename Character>
bool ResolveRipTarget(const cs_insn& instruction, BasicOperandText<Character>& operandText) {
    const int64_t disp = instruction.detail->x86.disp;
    if (disp == 0) {
        return false;
    }
    Character* const text = operandText.characters;
    const size_t length = operandText.length;
    LowercaseAscii(text, length);
    const size_t open = Find(text, length, "[rip", 0);
    if (open == kNotFound) {
        return false;
    }
    // The bracket that closes this operand, so that a "]" of an operand
    // written before it can never splice the text.
    const size_t close = Find(text, length, "]", open);
    if (close == kNotFound) {
        return false;
    }
    // Wraps modulo 2^64 like the processor's own address arithmetic.
    const uint64_t target = instruction.address + instruction.size + static_cast<uint64_t>(disp);
    const uint32_t high = static_cast<uint32_t>(target >> 32);
    wchar_t targetText[2 * kMaxHexDigits];
    size_t targetLength = 0;
    if (high != 0) {
        targetLength = WriteHex(targetText, high, 1);
    }
    targetLength += WriteHex(targetText + targetLength, static_cast<uint32_t>(target),
                             high != 0 ? kMaxHexDigits : 1);
    const size_t tailLength = length - close;
    if (open + 1 + targetLength + tailLength > BasicOperandText<Character>::kCapacity) {
        return false;
    }
    std::copy(text + close, text + length, text + open + 1 + targetLength);
    // Digits only, so narrowing them to the text's characters loses nothing.
    std::transform(targetText, targetText + targetLength, text + open + 1,
                   [](wchar_t digit) { return static_cast<Character>(digit); });
    operandText.length = open + 1 + targetLength + tailLength;
    return true;
}

template bool ResolveRipTarget(const cs_insn&, BasicOperandText<char>&);
template bool ResolveRipTarget(const cs_insn&, BasicOperandText<wchar_t>&);

// What an ASCII character means to the token walk, looked up rather than
// compared several times, since every operand character passes here.
enum TokenCharacter : uint8_t {
    kOtherCharacter = 0,
    kEndsToken = 1,      // blank, "," or "]"
    kOpensBracket = 2,   // "[": the text before it is never a number
    kLowerHexDigit = 4,  // 0-9, a-f
    kLowerX = 8,         // "x": only a token holding one can hold a "0x"
};

static const struct TokenCharacterTable {
    uint8_t classes[256] = {};
    constexpr TokenCharacterTable() {
        classes[' '] = kEndsToken;
        classes[','] = kEndsToken;
        classes[']'] = kEndsToken;
        classes['['] = kOpensBracket;
        classes['x'] = kLowerX;
        for (char digit = '0'; digit <= '9'; ++digit) {
            classes[static_cast<unsigned char>(digit)] = kLowerHexDigit;
        }
        for (char letter = 'a'; letter <= 'f'; ++letter) {
            classes[static_cast<unsigned char>(letter)] = kLowerHexDigit;
        }
    }
} kTokenCharacters;

template <typename Character>
static uint8_t ClassifyTokenCharacter(Character c) {
    const auto code = static_cast<std::make_unsigned_t<Character>>(c);
    if constexpr (sizeof(Character) == 1) {
        return kTokenCharacters.classes[code];
    } else {
        return code < 256 ? kTokenCharacters.classes[code] : uint8_t{kOtherCharacter};
    }
}

template <typename Character>
static bool StartsWithHexPrefix(const Character* start, const Character* end) {
    return end - start >= 2 && start[0] == '0' && (start[1] == 'x' || start[1] == 'X');
}

// Upper-cases a token made only of 0-9 and a-f, after an optional "0x".
template <typename Character>
static void UppercaseHexDigits(Character* token, size_t length) {
    Character* const end = token + length;
    Character* const digits = StartsWithHexPrefix(token, end) ? token + 2 : token;
    const auto isLowerHexDigit = [](Character c) { return (ClassifyTokenCharacter(c) & kLowerHexDigit) != 0; };
    if (!std::all_of(digits, end, isLowerHexDigit)) {
        return;
    }
    for (Character* c = digits; c != end; ++c) {
        *c = *c >= 'a' ? static_cast<Character>(*c - 'a' + 'A') : *c;
    }
}

// Only a token made of lower-case hexadecimal digits, or one that starts
// with "0x" or "0X", can be a number, so only those get UppercaseHexToken's
// closer look: most tokens are register names and keywords. kinds is every
// class bit the token's characters share.
template <typename Character>
static void UppercaseIfNumber(Character* start, Character* end, uint8_t kinds) {
    if ((kinds & kLowerHexDigit) || StartsWithHexPrefix(start, end)) {
        UppercaseHexDigits(start, static_cast<size_t>(end - start));
    }
}

// Removes every "0x" from text in place (scanning left to right and resuming
// after each removal); returns the new length.
template <typename Character>
static size_t RemoveHexPrefixes(Character* text, size_t length) {
    const Character* const end = text + length;
    Character* written = text;
    for (const Character* read = text; read != end; ++read) {
        if (read[0] == '0' && read + 1 != end && read[1] == 'x') {
            ++read;
        } else {
            *written++ = *read;
        }
    }
    return static_cast<size_t>(written - text);
}

// The one walk over an operand text: copies it to out, in out's width, with
// every hexadecimal token upper-cased and, when removeHexPrefixes is set,
// every "0x" dropped. out may be text itself, since it never outruns it.
// Returns the number of characters written.
//
// A "0x" never spans a blank, ",", "[" or "]", so it is dropped token by
// token as each ends: after the upper-casing, which never turns a "0" or an
// "x" into anything else. Tokens without an "x", nearly all of them, are
// copied once and looked at no more.
template <typename Character, typename OutCharacter>
static size_t RewriteHexTokens(const Character* text, size_t length, OutCharacter* out, bool removeHexPrefixes) {
    const Character* const end = text + length;
    OutCharacter* tokenStart = out;
    OutCharacter* written = out;
    uint8_t sharedKinds = kLowerHexDigit;
    uint8_t anyKinds = 0;
    for (const Character* at = text;; ++at) {
        const uint8_t kind = at != end ? ClassifyTokenCharacter(*at) : uint8_t{kEndsToken};
        if (kind & (kEndsToken | kOpensBracket)) {
            // Whatever precedes a "[" is never a number, but may hold a "0x".
            if (kind & kEndsToken) {
                UppercaseIfNumber(tokenStart, written, sharedKinds);
            }
            if (removeHexPrefixes && (anyKinds & kLowerX)) {
                written = tokenStart + RemoveHexPrefixes(tokenStart, static_cast<size_t>(written - tokenStart));
            }
            if (at == end) {
                break;
            }
            *written++ = static_cast<OutCharacter>(static_cast<std::make_unsigned_t<Character>>(*at));
            tokenStart = written;
            sharedKinds = kLowerHexDigit;
            anyKinds = 0;
        } else {
            *written++ = static_cast<OutCharacter>(static_cast<std::make_unsigned_t<Character>>(*at));
            sharedKinds &= kind;
            anyKinds |= kind;
        }
    }
    return static_cast<size_t>(written - out);
}

void UppercaseHexTokens(OperandText& operandText) {
    operandText.length = RewriteHexTokens(operandText.characters, operandText.length, operandText.characters, false);
}

void UppercaseHexToken(wchar_t* token, size_t length) { UppercaseHexDigits(token, length); }

// Copies text, which ends at its first NUL or after capacity characters, to
// destination, in destination's width, without any "0x" (scanning left to
// right and resuming after each removal); returns the number of characters
// written. Finding the end on the way spares a search of the short mnemonic
// first.
template <typename Character>
static size_t CopyWithoutHexPrefixes(const char* text, size_t capacity, Character* destination) {
    const char* const end = text + capacity;
    Character* written = destination;
    for (const char* read = text; read != end && *read != '\0'; ++read) {
        if (read[0] == '0' && read + 1 != end && read[1] == 'x') {
            ++read;
        } else {
            *written++ = static_cast<Character>(static_cast<unsigned char>(*read));
        }
    }
    return static_cast<size_t>(written - destination);
}

std::wstring FormatAssemblyText(const cs_insn& instruction) {
    std::wstring assemblyText;
    AssignAssemblyText(assemblyText, instruction);
    return assemblyText;
}

void AssignAssemblyText(std::wstring& assemblyText, const cs_insn& instruction) {
    // Written once at its final length, then copied once.
    wchar_t text[kAssemblyTextCapacity];
    const size_t length = WriteAssemblyText(instruction, text);
    assemblyText.clear();
    assemblyText.append(text, length);
}

template <typename Character>
size_t WriteAssemblyText(const cs_insn& instruction, Character* out) {
    // Each part drops its "0x" as it is copied: the blank between them keeps
    // any "0x" from spanning two parts.
    size_t length = CopyWithoutHexPrefixes(instruction.mnemonic, sizeof instruction.mnemonic, out);
    const size_t operandLength = AsciiLength(instruction.op_str, sizeof instruction.op_str);
    if (operandLength != 0) {
        out[length++] = ' ';
        // The operands stay in the decoder's 8-bit text until the walk copies
        // them. Only an operand with a displacement can be rip-relative, so
        // only then is the text copied to be rewritten.
        if (instruction.detail->x86.disp != 0) {
            BasicOperandText<char> operandText;
            std::memcpy(operandText.characters, instruction.op_str, operandLength);
            operandText.length = operandLength;
            ResolveRipTarget(instruction, operandText);
            length += RewriteHexTokens(operandText.characters, operandText.length, out + length, true);
        } else {
            length += RewriteHexTokens(instruction.op_str, operandLength, out + length, true);
        }
    }
    return length;
}

template size_t WriteAssemblyText(const cs_insn&, char*);
template size_t WriteAssemblyText(const cs_insn&, wchar_t*);
