/*
 * Converts between UTF-8 and wide text, which is UTF-16 or UTF-32 depending on the width of
 * wchar_t. The two directions meet at code points: DecodeUtf8Sequence checks one UTF-8 sequence
 * strictly, and NextWideCodePoint reads one code point from wide text, turning anything unpaired
 * or out of range into U+FFFD. The escape pair lets bytes that are not UTF-8 travel inside UTF-8
 * text and come back unchanged.
 */
#include "input/utf8_text.h"

#include <cstdint>
#include <type_traits>

namespace {

constexpr char32_t kReplacementCharacter = 0xFFFD;

bool IsSurrogate(char32_t code) { return code >= 0xD800 && code <= 0xDFFF; }

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
int SequenceLength(unsigned char lead)
{
    if (lead < 0x80) return 1;
    // C0 and C1 can only start overlong two-byte forms, and F5 to FF would start values above
    // U+10FFFF, so none of them leads.
    if (lead >= 0xC2 && lead <= 0xDF) return 2;
    if (lead >= 0xE0 && lead <= 0xEF) return 3;
    if (lead >= 0xF0 && lead <= 0xF4) return 4;
    return 0;
}

// The smallest code point each length may carry; anything below is overlong.
char32_t MinimumForLength(int length)
{
    // Indexed by sequence length 1 to 4; entry 0 is never read, because a length of 0 is refused
    // before this is called.
    static const char32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
    return minimum[length];
}

void AppendCodePoint(std::wstring& text, char32_t code)
{
    // Example: U+1F600 minus 0x10000 is 0xF600; 0xF600 >> 10 is 0x3D, giving the high unit 0xD83D,
    // and 0xF600 & 0x3FF is 0x200, giving the low unit 0xDE00.
    if (sizeof(wchar_t) == 2 && code >= 0x10000) {
        code -= 0x10000;
        text += static_cast<wchar_t>(0xD800 + (code >> 10));
        text += static_cast<wchar_t>(0xDC00 + (code & 0x3FF));
    } else {
        text += static_cast<wchar_t>(code);
    }
}

// Reads one code point of wide text at index, joining UTF-16 surrogate pairs.
char32_t NextWideCodePoint(const std::wstring& text, size_t& index)
{
    // The cast through unsigned wchar_t stops a negative signed wchar_t from sign-extending into a
    // huge char32_t.
    auto unit = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[index++]));
    if (sizeof(wchar_t) != 2 || !IsSurrogate(unit)) {
        return unit > 0x10FFFF || IsSurrogate(unit) ? kReplacementCharacter : unit;
    }
    // A low surrogate with nothing before it, or a high surrogate that is last or not followed by
    // a low one, gives U+FFFD and consumes just that one unit, so the next unit is read again on
    // its own.
    bool isHigh = unit <= 0xDBFF;
    if (isHigh && index < text.size()) {
        auto low = static_cast<char32_t>(static_cast<std::make_unsigned_t<wchar_t>>(text[index]));
        if (low >= 0xDC00 && low <= 0xDFFF) {
            ++index;
            return 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
    }
    return kReplacementCharacter;
}

int HexDigitValue(char digit)
{
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return -1;
}

} // namespace

size_t DecodeUtf8Sequence(std::string_view bytes, size_t index, char32_t& code)
{
    auto lead = static_cast<unsigned char>(bytes[index]);
    const int length = SequenceLength(lead);
    // The remaining length is checked before any continuation byte is read, so a sequence cut off
    // at the end is refused without reading past the view.
    if (length == 0 || bytes.size() - index < static_cast<size_t>(length)) return 0;
    // The lead keeps its payload bits: 0x7F >> 2 is 0x1F, 0x7F >> 3 is 0x0F and 0x7F >> 4 is 0x07,
    // for lengths 2, 3 and 4.
    code = length == 1 ? lead : lead & (0x7F >> length);
    for (int k = 1; k < length; ++k) {
        auto continuation = static_cast<unsigned char>(bytes[index + k]);
        if ((continuation & 0xC0) != 0x80) return 0;
        code = (code << 6) | (continuation & 0x3F);
    }
    // Examples: E0 80 80 decodes to 0, below 0x800, so it is overlong; ED A0 80 decodes to 0xD800,
    // a surrogate; F4 90 80 80 decodes to 0x110000, above the maximum.
    if (code < MinimumForLength(length) || code > 0x10FFFF || IsSurrogate(code)) return 0;
    return static_cast<size_t>(length);
}

void AppendCodePointAsUtf8(std::string& bytes, char32_t code)
{
    // The caller must keep to the header's limit; a surrogate or a value above U+10FFFF would
    // still be encoded here, without any check.
    if (code < 0x80) {
        bytes += static_cast<char>(code);
    } else if (code < 0x800) {
        bytes += static_cast<char>(0xC0 | (code >> 6));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        bytes += static_cast<char>(0xE0 | (code >> 12));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        bytes += static_cast<char>(0xF0 | (code >> 18));
        bytes += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        bytes += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        bytes += static_cast<char>(0x80 | (code & 0x3F));
    }
}

bool Utf8ToWide(const std::string& bytes, std::wstring& text)
{
    // Cleared first, so a failed decode never leaves earlier text mixed with new text.
    text.clear();
    // Never more code units than bytes, so the text grows once.
    text.reserve(bytes.size());
    for (size_t index = 0; index < bytes.size();) {
        char32_t code = 0;
        const size_t length = DecodeUtf8Sequence(bytes, index, code);
        if (length == 0) return false;
        AppendCodePoint(text, code);
        index += length;
    }
    return true;
}

std::string WideToUtf8(const std::wstring& text)
{
    std::string bytes;
    bytes.reserve(text.size());
    AppendWideAsUtf8(bytes, text);
    return bytes;
}

void AppendWideAsUtf8(std::string& bytes, const std::wstring& text)
{
    // Listings are ASCII almost throughout: the text is first taken for
    // ASCII, one byte a character, straight into the buffer, and only from a
    // character that is not does the rest go code point by code point.
    const size_t at = bytes.size();
    // The buffer is sized for the all-ASCII case, and characters are written through the raw
    // pointer with no growth on each append.
    bytes.resize(at + text.size());
    char* const out = bytes.data() + at;
    size_t index = 0;
    // Through the uint32_t cast, a negative signed wchar_t counts as non-ASCII and goes down the
    // slow path, which turns it into U+FFFD.
    while (index < text.size() && static_cast<uint32_t>(text[index]) < 0x80) {
        out[index] = static_cast<char>(text[index]);
        ++index;
    }
    if (index == text.size()) return;
    // The buffer is cut back to the ASCII prefix, so the code-point path appends right after it.
    bytes.resize(at + index);
    while (index < text.size()) AppendCodePointAsUtf8(bytes, NextWideCodePoint(text, index));
}

std::wstring Utf8ToWideOrReplacement(const std::string& bytes)
{
    std::wstring text;
    // Utf8ToWide leaves text unspecified on failure, so a fresh one-character string is returned
    // instead.
    if (!Utf8ToWide(bytes, text)) return std::wstring(1, L'\xFFFD');
    return text;
}

size_t Utf8SequenceLength(std::string_view bytes, size_t index)
{
    char32_t code = 0;
    return DecodeUtf8Sequence(bytes, index, code);
}

std::string EscapeNonUtf8(std::string_view bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size());
    for (size_t index = 0; index < bytes.size();) {
        const size_t length = Utf8SequenceLength(bytes, index);
        if (length == 0) {
            const auto byte = static_cast<unsigned char>(bytes[index++]);
            text += "\\x";
            text += kDigits[byte >> 4];
            text += kDigits[byte & 0xF];
        } else {
            // A backslash is doubled so that valid text which happens to read "\x41" does not come
            // back as the single byte 0x41.
            if (bytes[index] == '\\') text += '\\';
            text.append(bytes, index, length);
            index += length;
        }
    }
    return text;
}

std::optional<std::string> UnescapeNonUtf8(std::string_view text)
{
    std::string bytes;
    bytes.reserve(text.size());
    // Example: "a\\\\b\\xff" gives a, one backslash, b and the byte 0xFF. A trailing lone
    // backslash, or "\\x4" followed by a non-digit, makes the whole text refused.
    for (size_t index = 0; index < text.size(); ++index) {
        if (text[index] != '\\') {
            bytes += text[index];
        } else if (index + 1 < text.size() && text[index + 1] == '\\') {
            bytes += '\\';
            ++index;
        } else if (index + 3 < text.size() && text[index + 1] == 'x' && HexDigitValue(text[index + 2]) >= 0 &&
                   HexDigitValue(text[index + 3]) >= 0) {
            // Either case of digit is accepted, although EscapeNonUtf8 writes only upper case.
            bytes += static_cast<char>(HexDigitValue(text[index + 2]) * 16 + HexDigitValue(text[index + 3]));
            index += 3;
        } else {
            return std::nullopt;
        }
    }
    return bytes;
}

std::string_view WithoutByteOrderMark(std::string_view text)
{
    constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
    // For text shorter than three bytes, substr(0, 3) gives the whole text, which cannot equal the
    // mark, so that text is returned unchanged.
    return text.substr(0, kByteOrderMark.size()) == kByteOrderMark ? text.substr(kByteOrderMark.size()) : text;
}
