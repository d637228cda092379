/*
 * Turns signature text into a SignaturePattern and explains a refusal. ParseSignaturePattern
 * refuses blank text, then ParseByForm picks one parser by the text's look: a C-string escape
 * first, then braces, then "0x", and plain hex otherwise. Every parser builds the pattern through
 * Append or AppendMasked and reports a refusal through Failure, naming the piece it could not
 * read. A parsed pattern that is empty or all wildcards is refused afterwards, and
 * DescribePatternError turns the error and its culprit into one line for the user.
 */
#include "engine/signature_pattern.h"

#include <algorithm>
#include <cwctype>

void SignaturePattern::Append(uint8_t value, bool solid)
{
    // A wildcard gets mask 0, so AppendMasked stores its value as 0 whatever was passed.
    AppendMasked(value, solid ? uint8_t{0xFF} : uint8_t{0});
}

void SignaturePattern::AppendMasked(uint8_t value, uint8_t byteMask)
{
    // Dropping the bits outside the mask keeps the rule that lets operator== treat equal patterns
    // as equal: 0x8C under mask 0xF0 is stored as 0x80.
    bytes.push_back(static_cast<uint8_t>(value & byteMask));
    mask.push_back(byteMask);
}

SignaturePattern SignaturePattern::Slice(size_t start, size_t count) const
{
    SignaturePattern slice;
    // Clamping keeps start + count within Size, so the iterators below stay in range: with Size
    // 10, start 8 and count 5 give two bytes, and a start past the end gives an empty slice.
    start = std::min(start, Size());
    count = std::min(count, Size() - start);
    const auto from = static_cast<std::ptrdiff_t>(start), to = static_cast<std::ptrdiff_t>(start + count);
    slice.bytes.assign(bytes.begin() + from, bytes.begin() + to);
    slice.mask.assign(mask.begin() + from, mask.begin() + to);
    return slice;
}

bool SignaturePattern::HasNibbleWildcards() const
{
    return std::any_of(mask.begin(), mask.end(), [](uint8_t byteMask) { return byteMask != 0 && byteMask != 0xFF; });
}

namespace {

// The parsers look at ASCII alone; anything wider is simply not a digit.
int HexValue(wchar_t c)
{
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

bool IsBlank(wchar_t c)
{
    return c == L' ' || c == L'\t' || c == L'\r' || c == L'\n';
}

bool ContainsIgnoringCase(const std::wstring& text, const std::wstring& lowerPart)
{
    // Only text is lowered, so lowerPart must already be lower case.
    std::wstring lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); });
    return lower.find(lowerPart) != std::wstring::npos;
}

std::vector<std::wstring> SplitTokens(const std::wstring& text, const std::wstring& separators)
{
    std::vector<std::wstring> tokens;
    std::wstring token;
    for (wchar_t c : text) {
        // A run of separators ends at most one token, so no empty token is ever produced.
        if (separators.find(c) == std::wstring::npos) {
            token += c;
        } else if (!token.empty()) {
            tokens.push_back(token);
            token.clear();
        }
    }
    if (!token.empty()) tokens.push_back(token);
    return tokens;
}

PatternParseResult Failure(PatternError error, const std::wstring& culprit)
{
    PatternParseResult result;
    result.error = error;
    result.culprit = culprit;
    return result;
}

// A pair of characters, each a hex digit or '?' for any digit.
bool AppendPair(wchar_t high, wchar_t low, SignaturePattern& pattern)
{
    int highValue = high == L'?' ? 0 : HexValue(high);
    int lowValue = low == L'?' ? 0 : HexValue(low);
    if (highValue < 0 || lowValue < 0) return false;
    uint8_t byteMask = static_cast<uint8_t>((high == L'?' ? 0 : 0xF0) | (low == L'?' ? 0 : 0x0F));
    pattern.AppendMasked(static_cast<uint8_t>(highValue * 16 + lowValue), byteMask);
    return true;
}

// Blank-separated hex text; a lone "?" is one wildcard byte, and a token may
// hold several pairs written together ("FF15??83").
PatternParseResult ParseHexText(const std::wstring& text)
{
    PatternParseResult result;
    for (const std::wstring& token : SplitTokens(text, L" \t\r\n")) {
        if (token == L"?") {
            result.pattern.Append(0, false);
            continue;
        }
        if (token.size() % 2 != 0) return Failure(PatternError::BadByte, token);
        for (size_t i = 0; i < token.size(); i += 2) {
            if (!AppendPair(token[i], token[i + 1], result.pattern)) {
                return Failure(PatternError::BadByte, token.substr(i, 2));
            }
        }
    }
    return result;
}

// Turns the bytes read so far into wildcards where a mask of one mark per byte
// says so; marks holds the solid mark and then the wildcard mark.
PatternParseResult ApplyMask(PatternParseResult result, const std::wstring& maskText,
                             const std::wstring& places, const wchar_t* marks)
{
    // Alphabet is checked before length, so a wrong character reports BadMask with an empty
    // pattern. A length mismatch instead keeps the parsed pattern, so that DescribePatternError
    // can give its byte count.
    if (places.find_first_not_of(marks) != std::wstring::npos) {
        return Failure(PatternError::BadMask, maskText);
    }
    if (places.size() != result.pattern.Size()) {
        result.error = PatternError::MaskLengthMismatch;
        result.culprit = maskText;
        return result;
    }
    for (size_t i = 0; i < places.size(); ++i) {
        // These masks know only whole bytes, so a wildcard mark clears both the byte and its mask,
        // while a solid mark leaves the parsed byte as it is.
        if (places[i] == marks[1]) {
            result.pattern.bytes[i] = 0;
            result.pattern.mask[i] = 0;
        }
    }
    return result;
}

// "\xFF\x15\x00" "xx?": escapes first, then one mask character per byte. The
// quotes, blanks and commas between the pieces carry no meaning.
PatternParseResult ParseCString(const std::wstring& text)
{
    std::wstring packed;
    for (wchar_t c : text) {
        // After packing, the mask is whatever follows the last escape: "\xFF\x15" "x?" packs to
        // \xFF\x15x?, which is two bytes and the mask "x?".
        if (c != L'"' && c != L',' && !IsBlank(c)) packed += c;
    }
    PatternParseResult result;
    size_t at = 0;
    // Each escape takes exactly four characters. Text before the first backslash reads no byte,
    // becomes the mask, and then fails the mask check.
    while (at < packed.size() && packed[at] == L'\\') {
        bool escape = at + 3 < packed.size() && packed[at + 1] == L'x' &&
                      HexValue(packed[at + 2]) >= 0 && HexValue(packed[at + 3]) >= 0;
        if (!escape) return Failure(PatternError::BadByte, packed.substr(at, 4));
        result.pattern.Append(static_cast<uint8_t>(HexValue(packed[at + 2]) * 16 +
                                                   HexValue(packed[at + 3])), true);
        at += 4;
    }
    std::wstring mask = packed.substr(at);
    if (mask.empty()) return Failure(PatternError::MissingMask, L"");
    return ApplyMask(result, mask, mask, L"x?");
}

// "0xFF, 0x15, 0x00 0b110": the mask's first digit belongs to the first byte.
PatternParseResult ParseByteList(const std::wstring& text)
{
    PatternParseResult result;
    std::wstring mask;
    for (const std::wstring& token : SplitTokens(text, L", \t\r\n")) {
        // Requiring more than two characters means a bare "0x" or "0b" is refused as a bad byte.
        bool prefixed = token.size() > 2 && token[0] == L'0';
        // Only the first "0b" token becomes the mask; once it is set, every later token fails the
        // byte test below, so nothing may follow the mask.
        if (prefixed && (token[1] == L'b' || token[1] == L'B') && mask.empty()) {
            mask = token;
            continue;
        }
        // One or two hex digits are accepted: "0x5" reads as 5 and "0xFF" as 255, while "0x100" is
        // refused.
        bool byte = prefixed && mask.empty() && (token[1] == L'x' || token[1] == L'X') &&
                    token.size() <= 4 && HexValue(token[2]) >= 0 &&
                    (token.size() == 3 || HexValue(token[3]) >= 0);
        if (!byte) return Failure(PatternError::BadByte, token);
        int value = HexValue(token[2]);
        if (token.size() == 4) value = value * 16 + HexValue(token[3]);
        result.pattern.Append(static_cast<uint8_t>(value), true);
    }
    if (mask.empty()) return Failure(PatternError::MissingMask, L"");
    // The "0b" prefix is dropped, '1' marks a solid byte and '0' a wildcard: "0b110" over three
    // bytes makes the third a wildcard.
    return ApplyMask(result, mask, mask.substr(2), L"10");
}

// The hex string of a rule ("$s = { FF ?? }"), or the braces alone. Jumps,
// alternatives and negation have no place in a byte-and-mask pattern.
PatternParseResult ParseRuleHexString(const std::wstring& text)
{
    std::vector<std::wstring> bodies;
    for (size_t open = text.find(L'{'); open != std::wstring::npos;
         open = text.find(L'{', open + 1)) {
        // Only a brace preceded by '=' (blanks aside) opens a hex string, so the brace after "rule
        // name" and those of meta or condition are passed over.
        size_t before = text.find_last_not_of(L" \t\r\n", open == 0 ? 0 : open - 1);
        bool assigned = open > 0 && before != std::wstring::npos && text[before] == L'=';
        size_t close = text.find(L'}', open);
        if (assigned && close != std::wstring::npos) {
            bodies.push_back(text.substr(open + 1, close - open - 1));
        }
    }
    size_t first = text.find_first_not_of(L" \t\r\n");
    size_t last = text.find_last_not_of(L" \t\r\n");
    // first and last are valid only because ParseSignaturePattern has already refused blank text.
    bool bareBraces = text[first] == L'{' && text[last] == L'}' &&
                      text.find(L'{', first + 1) == std::wstring::npos;
    if (bodies.empty() && bareBraces) bodies.push_back(text.substr(first + 1, last - first - 1));
    if (bodies.size() > 1) return Failure(PatternError::SeveralYaraStrings, L"");
    if (bodies.empty()) return Failure(PatternError::UnsupportedYara, text.substr(first, last - first + 1));
    for (const std::wstring& token : SplitTokens(bodies[0], L" \t\r\n")) {
        // Such a character marks a jump ("[2-4]"), an alternative ("(AA|BB)") or a negation
        // ("~FF"), which a byte-and-mask pattern cannot hold.
        if (token.find_first_of(L"[]()|~-") != std::wstring::npos) {
            return Failure(PatternError::UnsupportedYara, token);
        }
    }
    return ParseHexText(bodies[0]);
}

PatternParseResult ParseByForm(const std::wstring& text)
{
    // "\x" decides first, so a C string is never read as plain hex.
    if (text.find(L"\\x") != std::wstring::npos) return ParseCString(text);
    // A rule's meta may hold "0x" addresses, so braces are told apart first.
    if (text.find(L'{') != std::wstring::npos) return ParseRuleHexString(text);
    // The test ignores case, so "0X" bytes choose the byte list too.
    if (ContainsIgnoringCase(text, L"0x")) return ParseByteList(text);
    return ParseHexText(text);
}

}  // namespace

PatternParseResult ParseSignaturePattern(const std::wstring& text)
{
    if (text.find_first_not_of(L" \t\r\n") == std::wstring::npos) {
        return Failure(PatternError::Empty, L"");
    }
    PatternParseResult result = ParseByForm(text);
    if (!result.Ok()) return result;
    const std::vector<uint8_t>& mask = result.pattern.mask;
    // A parser can succeed without reading a byte, as the braces alone "{ }" do.
    if (mask.empty()) return Failure(PatternError::Empty, L"");
    // Only whole wildcards count here, so a pattern whose one given byte is "8?" is still
    // accepted.
    if (std::all_of(mask.begin(), mask.end(), [](uint8_t byteMask) { return byteMask == 0; })) {
        return Failure(PatternError::WildcardsOnly, L"");
    }
    return result;
}

std::wstring DescribePatternError(const PatternParseResult& result)
{
    const std::wstring quoted = L"'" + result.culprit + L"'";
    switch (result.error) {
    case PatternError::None:
        return L"";
    case PatternError::Empty:
        return L"the pattern holds no byte";
    case PatternError::BadByte:
        return L"cannot read " + quoted + L" as a byte: expected two hex digits or a wildcard";
    case PatternError::MissingMask:
        return L"the bytes come without their mask (a string of x and ? after a C string, "
               L"0b and one digit per byte after a byte list)";
    case PatternError::BadMask:
        return L"cannot read the mask " + quoted;
    case PatternError::MaskLengthMismatch:
        return L"the mask " + quoted + L" does not give one place to each of the " +
               std::to_wstring(result.pattern.Size()) + L" bytes";
    case PatternError::UnsupportedYara:
        return L"cannot search " + quoted + L": only bytes and ? wildcards of one hex string can be searched";
    case PatternError::SeveralYaraStrings:
        return L"the rule holds several hex strings: give one";
    case PatternError::WildcardsOnly:
        return L"the pattern is wildcards only and would match everywhere";
    }
    // Reached only for a value outside the enumerators.
    return L"";
}
