// Instruction byte text: lenient about layout, strict about everything else.
//
// Pairs are formed from consecutive digit characters wherever separators
// stand, so "F F15" and "FF1 5" both give "FF 15". Only blank, CR and LF
// separate; a tab, comma or "0x" is refused rather than guessed at.
//
// '?' is accepted while normalising (a pasted signature keeps its shape in
// the box) but ByteTextToBytes refuses a pair holding it: the bytes handed
// to the decoder must be real bytes, and a signature must never claim a byte
// value the user did not give.

#include "input/byte_text.h"

#include <array>
#include <utility>

namespace {

bool IsSeparator(wchar_t character)
{
    return character == L' ' || character == L'\r' || character == L'\n';
}

bool IsDigitCharacter(wchar_t character)
{
    return (character >= L'0' && character <= L'9') || (character >= L'A' && character <= L'F') ||
           (character >= L'a' && character <= L'f') || character == L'?';
}

wchar_t ToUpperAscii(wchar_t character)
{
    return (character >= L'a' && character <= L'z') ? static_cast<wchar_t>(character - L'a' + L'A')
                                                     : character;
}

// The value of an upper-case hexadecimal digit, or -1 for anything else ('?'
// and lower case included: a normalised text holds neither as a real digit).
int HexDigitValue(wchar_t character)
{
    if (character >= L'0' && character <= L'9') {
        return character - L'0';
    }
    if (character >= L'A' && character <= L'F') {
        return character - L'A' + 10;
    }
    return -1;
}

// What a byte of UTF-8 byte text is: a digit's value (0-15, either case),
// a separator, or anything else.
constexpr uint8_t kSeparator = 16;
constexpr uint8_t kInvalid = 17;

const std::array<uint8_t, 256>& ByteTextClasses()
{
    static const std::array<uint8_t, 256> classes = [] {
        std::array<uint8_t, 256> table{};
        for (size_t byte = 0; byte < table.size(); ++byte) {
            const auto character = static_cast<wchar_t>(byte);
            const int value = HexDigitValue(ToUpperAscii(character));
            table[byte] = IsSeparator(character) ? kSeparator : value < 0 ? kInvalid : static_cast<uint8_t>(value);
        }
        return table;
    }();
    return classes;
}

// The number of pairs when the text has the normalised shape "XX XX XX"
// with real digits only, or 0 otherwise.
size_t CountRealPairs(const std::wstring& text)
{
    if (text.empty() || (text.size() + 1) % 3 != 0) {
        return 0;
    }
    for (size_t position = 0; position < text.size(); ++position) {
        const bool isBlankPosition = position % 3 == 2;
        const bool fits = isBlankPosition ? text[position] == L' ' : HexDigitValue(text[position]) >= 0;
        if (!fits) {
            return 0;
        }
    }
    return (text.size() + 1) / 3;
}

}  // namespace

bool NormalizeByteText(const std::wstring& rawText, std::wstring& normalizedText)
{
    // Checked and counted first, so that the text is written once, straight
    // into its final size: the command line normalises texts of many megabytes.
    size_t digitCount = 0;
    for (wchar_t character : rawText) {
        if (IsSeparator(character)) {
            continue;
        }
        if (!IsDigitCharacter(character)) {
            return false;
        }
        ++digitCount;
    }
    if (digitCount == 0 || digitCount % 2 != 0) {
        return false;
    }

    std::wstring result;
    result.reserve(digitCount / 2 * 3 - 1);
    for (wchar_t character : rawText) {
        if (IsSeparator(character)) {
            continue;
        }
        if (result.size() % 3 == 2) {
            result.push_back(L' ');
        }
        result.push_back(ToUpperAscii(character));
    }
    normalizedText = std::move(result);
    return true;
}

size_t ByteTextToBytes(const std::wstring& normalizedText, uint8_t* buffer, size_t capacity)
{
    // Everything is checked before the first byte is written, so a refused
    // text leaves the caller's buffer as it was.
    const size_t pairCount = CountRealPairs(normalizedText);
    if (pairCount == 0 || buffer == nullptr || pairCount > capacity) {
        return 0;
    }
    for (size_t pair = 0; pair < pairCount; ++pair) {
        const int high = HexDigitValue(normalizedText[3 * pair]);
        const int low = HexDigitValue(normalizedText[3 * pair + 1]);
        buffer[pair] = static_cast<uint8_t>(high * 16 + low);
    }
    return pairCount;
}

bool ReadByteText(std::string_view utf8Text, std::vector<uint8_t>& bytes)
{
    // Every character that may stand in the text is ASCII, so the UTF-8
    // bytes are read one by one, through a table: a byte of any other
    // character refuses it, as does '?', which stands for no byte. One pass
    // checks and converts: the bytes never outnumber half the text.
    const std::array<uint8_t, 256>& classes = ByteTextClasses();
    bytes.resize(utf8Text.size() / 2);
    size_t count = 0;
    unsigned pair = 1;  // the digits of the pair so far, after a marker bit
    for (char byte : utf8Text) {
        const uint8_t kind = classes[static_cast<unsigned char>(byte)];
        if (kind == kSeparator) continue;
        if (kind == kInvalid) {
            bytes.clear();
            return false;
        }
        pair = pair << 4 | kind;
        if (pair >= 0x100) {
            bytes[count++] = static_cast<uint8_t>(pair);
            pair = 1;
        }
    }
    // No digit, or one left without its pair.
    bytes.resize(count != 0 && pair == 1 ? count : 0);
    return !bytes.empty();
}
