// Address text: a 64-bit hexadecimal value as typed into an address box.
//
// The white space trimmed from both ends is a fixed table of our own (the
// ASCII controls \t \n \v \f \r, the blank, and the Unicode space
// characters), so the result never depends on the process locale. After
// trimming, any character outside ASCII refuses the text: nothing is ever
// converted through a code page, so a full-width digit can never turn into
// an ASCII one.

#include "input/address_text.h"

#include <algorithm>
#include <iterator>

namespace {

constexpr size_t kMaxAddressDigits = 16;

constexpr wchar_t kWhiteSpace[] = {
    L'\t', L'\n', L'\v', L'\f', L'\r', L' ',
    0x0085, 0x00A0, 0x1680,
    0x2000, 0x2001, 0x2002, 0x2003, 0x2004, 0x2005, 0x2006, 0x2007, 0x2008, 0x2009, 0x200A,
    0x2028, 0x2029, 0x205F, 0x3000,
};

bool IsWhiteSpace(wchar_t character)
{
    return std::find(std::begin(kWhiteSpace), std::end(kWhiteSpace), character) != std::end(kWhiteSpace);
}

std::wstring TrimWhiteSpace(const std::wstring& text)
{
    size_t first = 0;
    size_t end = text.size();
    while (first < end && IsWhiteSpace(text[first])) {
        ++first;
    }
    while (end > first && IsWhiteSpace(text[end - 1])) {
        --end;
    }
    return text.substr(first, end - first);
}

// Digit value of a hexadecimal digit of either case, or -1.
int HexDigitValue(wchar_t character)
{
    if (character >= L'0' && character <= L'9') {
        return character - L'0';
    }
    if (character >= L'A' && character <= L'F') {
        return character - L'A' + 10;
    }
    if (character >= L'a' && character <= L'f') {
        return character - L'a' + 10;
    }
    return -1;
}

bool HasHexPrefix(const std::wstring& text)
{
    return text.size() >= 2 && text[0] == L'0' && (text[1] == L'x' || text[1] == L'X');
}

}  // namespace

bool ParseAddressText(const std::wstring& text, uint64_t& value)
{
    const std::wstring trimmed = TrimWhiteSpace(text);
    if (trimmed.empty()) {
        return false;
    }
    // A bare "0x" is refused: a prefix with no digits is a value left out,
    // and reading it as 0 would hand a wrong address on without a word.
    const size_t firstDigit = HasHexPrefix(trimmed) ? 2 : 0;
    const size_t digits = trimmed.size() - firstDigit;
    if (digits == 0 || digits > kMaxAddressDigits) {
        return false;
    }
    uint64_t parsed = 0;
    for (size_t position = firstDigit; position < trimmed.size(); ++position) {
        // Characters above ASCII fall through here too: they are never digits.
        const int digit = HexDigitValue(trimmed[position]);
        if (digit < 0) {
            return false;
        }
        parsed = parsed * 16 + static_cast<uint64_t>(digit);
    }
    value = parsed;
    return true;
}
