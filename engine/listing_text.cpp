#include "engine/listing_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <type_traits>

#include "engine/hex_text.h"

static const size_t kNotFound = static_cast<size_t>(-1);

// Bit k is set when a blank goes before byte k: the ModRM byte and both ends
// of the displacement and of each immediate. A missing field has offset and
// size 0 and so only sets bit 0, which never counts.
static uint32_t FieldStarts(const EncodingFields& fields) {
    const EncodingField& displacement = fields.displacement;
    const EncodingField& first = fields.immediates[0];
    const EncodingField& second = fields.immediates[1];
    const unsigned starts[] = {fields.modrmOffset,
                               displacement.offset, static_cast<unsigned>(displacement.offset + displacement.size),
                               first.offset, static_cast<unsigned>(first.offset + first.size),
                               second.offset, static_cast<unsigned>(second.offset + second.size)};
    uint32_t bits = 0;
    for (unsigned start : starts) {
        bits |= start < 32 ? uint32_t{1} << start : 0;
    }
    return bits & ~uint32_t{1};
}

void GroupByteText(std::wstring& byteText, size_t size, const EncodingFields& fields) {
    const uint32_t fieldStarts = FieldStarts(fields);
    const size_t count = std::min<size_t>(size, byteText.size() / 3);
    // The grouped text never outruns the plain one (at most one blank per
    // byte, where the plain text has one after each), so it is compacted in
    // place instead of built in a second buffer.
    wchar_t* const text = byteText.data();
    size_t written = 0;
    for (size_t k = 0; k < count; ++k) {
        if (k < 32 && (fieldStarts >> k) & 1) {
            text[written++] = L' ';
        }
        text[written++] = text[3 * k];
        text[written++] = text[3 * k + 1];
    }
    byteText.resize(written);
}

static size_t AsciiLength(const char* text, size_t capacity) {
    const void* end = std::memchr(text, '\0', capacity);
    return end != nullptr ? static_cast<size_t>(static_cast<const char*>(end) - text) : capacity;
}

static void Widen(const char* ascii, size_t length, wchar_t* destination) {
    for (size_t i = 0; i < length; ++i) {
        destination[i] = static_cast<wchar_t>(static_cast<unsigned char>(ascii[i]));
    }
}

// Copies text to destination without any "0x" (scanning left to right and
// resuming after each removal); returns the number of characters written.
template <typename Character>
static size_t CopyWithoutHexPrefixes(const Character* text, size_t length, wchar_t* destination) {
    const Character* const end = text + length;
    wchar_t* written = destination;
    for (const Character* read = text; read != end; ++read) {
        if (read[0] == '0' && read + 1 != end && read[1] == 'x') {
            ++read;
        } else {
            *written++ = static_cast<wchar_t>(static_cast<std::make_unsigned_t<Character>>(*read));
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
    // Mnemonic, blank and operands are put together here and copied once
    // into a text of the final length. Each part drops its "0x" as it is
    // copied: the blank between them keeps any "0x" from spanning two parts.
    wchar_t text[sizeof instruction.mnemonic + 1 + OperandText::kCapacity];
    size_t length = CopyWithoutHexPrefixes(
        instruction.mnemonic, AsciiLength(instruction.mnemonic, sizeof instruction.mnemonic), text);
    const size_t operandLength = AsciiLength(instruction.op_str, sizeof instruction.op_str);
    if (operandLength != 0) {
        OperandText operandText;
        operandText.length = operandLength;
        Widen(instruction.op_str, operandLength, operandText.characters);
        ResolveRipTarget(instruction, operandText);
        UppercaseHexTokens(operandText);
        text[length++] = L' ';
        length += CopyWithoutHexPrefixes(operandText.characters, operandText.length, text + length);
    }
    assemblyText.clear();
    assemblyText.append(text, length);
}

static void LowercaseAscii(wchar_t* text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const wchar_t c = text[i];
        text[i] = (c >= L'A' && c <= L'Z') ? static_cast<wchar_t>(c - L'A' + L'a') : c;
    }
}

static size_t Find(const wchar_t* text, size_t length, const wchar_t* part, size_t from) {
    const wchar_t* const end = text + length;
    const wchar_t* const found = std::search(text + from, end, part, part + std::wcslen(part));
    return found != end ? static_cast<size_t>(found - text) : kNotFound;
}

bool ResolveRipTarget(const cs_insn& instruction, OperandText& operandText) {
    const int64_t disp = instruction.detail->x86.disp;
    if (disp == 0) {
        return false;
    }
    wchar_t* const text = operandText.characters;
    const size_t length = operandText.length;
    LowercaseAscii(text, length);
    const size_t open = Find(text, length, L"[rip", 0);
    if (open == kNotFound) {
        return false;
    }
    // The bracket that closes this operand, so that a "]" of an operand
    // written before it can never splice the text.
    const size_t close = Find(text, length, L"]", open);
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
    if (open + 1 + targetLength + tailLength > OperandText::kCapacity) {
        return false;
    }
    std::copy(text + close, text + length, text + open + 1 + targetLength);
    std::copy(targetText, targetText + targetLength, text + open + 1);
    operandText.length = open + 1 + targetLength + tailLength;
    return true;
}

// What an ASCII character means to the token walk, looked up rather than
// compared several times, since every operand character passes here.
enum TokenCharacter : uint8_t {
    kOtherCharacter = 0,
    kEndsToken = 1,      // blank, "," or "]"
    kOpensBracket = 2,   // "[": the text before it is never a number
    kLowerHexDigit = 4,  // 0-9, a-f
};

static uint8_t ClassifyTokenCharacter(wchar_t c) {
    static const struct Table {
        uint8_t classes[128] = {};
        constexpr Table() {
            classes[' '] = kEndsToken;
            classes[','] = kEndsToken;
            classes[']'] = kEndsToken;
            classes['['] = kOpensBracket;
            for (char digit = '0'; digit <= '9'; ++digit) {
                classes[static_cast<unsigned char>(digit)] = kLowerHexDigit;
            }
            for (char letter = 'a'; letter <= 'f'; ++letter) {
                classes[static_cast<unsigned char>(letter)] = kLowerHexDigit;
            }
        }
    } table;
    return static_cast<uint32_t>(c) < 128 ? table.classes[c] : uint8_t{kOtherCharacter};
}

// Only a token made of lower-case hexadecimal digits, or one that starts
// with "0x" or "0X", can be a number, so only those get UppercaseHexToken's
// closer look: most tokens are register names and keywords. kinds is every
// class bit the token's characters share.
static void UppercaseIfNumber(wchar_t* start, wchar_t* end, uint8_t kinds) {
    const bool hexPrefix = end - start >= 2 && start[0] == L'0' && (start[1] == L'x' || start[1] == L'X');
    if ((kinds & kLowerHexDigit) || hexPrefix) {
        UppercaseHexToken(start, static_cast<size_t>(end - start));
    }
}

void UppercaseHexTokens(OperandText& operandText) {
    wchar_t* const end = operandText.characters + operandText.length;
    wchar_t* start = operandText.characters;
    uint8_t kinds = kLowerHexDigit;
    for (wchar_t* at = start; at != end; ++at) {
        const uint8_t kind = ClassifyTokenCharacter(*at);
        if (kind & (kEndsToken | kOpensBracket)) {
            if (kind & kEndsToken) {
                UppercaseIfNumber(start, at, kinds);
            }
            start = at + 1;
            kinds = kLowerHexDigit;
        } else {
            kinds &= kind;
        }
    }
    UppercaseIfNumber(start, end, kinds);
}

static bool IsLowerHexDigit(wchar_t c) {
    return (ClassifyTokenCharacter(c) & kLowerHexDigit) != 0;
}

void UppercaseHexToken(wchar_t* token, size_t length) {
    const bool prefixed = length >= 2 && token[0] == L'0' && (token[1] == L'x' || token[1] == L'X');
    wchar_t* const digits = prefixed ? token + 2 : token;
    wchar_t* const end = token + length;
    if (!std::all_of(digits, end, IsLowerHexDigit)) {
        return;
    }
    for (wchar_t* c = digits; c != end; ++c) {
        *c = *c >= L'a' ? static_cast<wchar_t>(*c - L'a' + L'A') : *c;
    }
}
