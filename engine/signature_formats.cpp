/*
 * Writes a SignaturePattern in the text forms a signature can take, and finds formats by name. The
 * pattern holds parallel byte and mask arrays; a mask nibble of zero leaves that hex digit open.
 * FormatSignature dispatches on the format. The engine text and the x64dbg and yara forms keep
 * each digit open or solid on its own, while the ida, c and mask forms only tell solid bytes from
 * the rest. WhyFormatCannotWrite reports when a pattern holds half-byte wildcards that its chosen
 * form would widen.
 */
#include "engine/signature_formats.h"

#include <algorithm>
#include <cwchar>
#include <iterator>

namespace {

// Every format passed here yields at most four characters and a terminator, which fit in the eight
// wide characters.
std::wstring HexByte(uint8_t value, const wchar_t* format)
{
    wchar_t text[8];
    std::swprintf(text, std::size(text), format, static_cast<unsigned>(value));
    return text;
}

struct FormatEntry {
    SignatureFormat format;
    const char* name;
    bool writesNibbles;  // false: the form would widen "8?" to a whole wildcard
};

// EntryOf indexes this table by the enum's value, so the entries must stay in the enum's order.
// FindSignatureFormat matches the names exactly, case included.
const FormatEntry kFormats[] = {
    {SignatureFormat::Ida, "ida", false},   {SignatureFormat::X64dbg, "x64dbg", true},
    {SignatureFormat::C, "c", false},       {SignatureFormat::Mask, "mask", false},
    {SignatureFormat::Yara, "yara", true},
};

const FormatEntry& EntryOf(SignatureFormat format)
{
    return kFormats[static_cast<size_t>(format)];
}

// The digits are ASCII, so the wide text narrows byte for byte.
std::string Narrow(const std::wstring& text)
{
    return std::string(text.begin(), text.end());
}

std::wstring HexAddress(uint64_t value)
{
    wchar_t text[24];
    // The address has at least eight digits, zero-padded, and at most sixteen, which fits in the
    // 24 characters.
    std::swprintf(text, std::size(text), L"%08llX", static_cast<unsigned long long>(value));
    return text;
}

// A byte's two digits, with '?' for each digit the mask leaves open.
std::wstring HexPair(const SignaturePattern& pattern, size_t index)
{
    std::wstring pair = HexByte(pattern.bytes[index], L"%02X");
    if ((pattern.mask[index] & 0xF0) == 0) pair[0] = L'?';
    if ((pattern.mask[index] & 0x0F) == 0) pair[1] = L'?';
    return pair;
}

// The engine's text of bytes [start, start + count), written straight into
// the text's buffer: a conversion's signature holds a byte of text for every
// byte of code, megabytes of it for a large input. Everything is read and
// written through pointers of its own, which the stores into the text cannot
// be taken to change.
template <typename Text>
void AppendEngineText(const SignaturePattern& pattern, size_t start, size_t count, Text& text)
{
    static const char kDigits[] = "0123456789ABCDEF";
    // Clamping keeps the reads inside the pattern. With a size of 10, a start of 8 and a count of
    // 5, the count drops to 2 and the text grows by 6 characters. A start past the end gives a
    // count of 0.
    start = std::min(start, pattern.Size());
    count = std::min(count, pattern.Size() - start);
    const size_t at = text.size();
    // The text is resized once and then filled through a raw pointer, so no append ever
    // reallocates inside the loop.
    text.resize(at + 3 * count);
    auto* out = text.data() + at;
    const uint8_t* const bytes = pattern.bytes.data() + start;
    const uint8_t* const masks = pattern.mask.data() + start;
    for (size_t i = 0; i < count; ++i) {
        const uint8_t value = bytes[i], mask = masks[i];
        out[0] = (mask & 0xF0) != 0 ? kDigits[value >> 4] : '?';
        out[1] = (mask & 0x0F) != 0 ? kDigits[value & 0x0F] : '?';
        out[2] = ' ';
        out += 3;
    }
}

}  // namespace

void AppendEngineSignatureText(const SignaturePattern& pattern, size_t start, size_t count, std::string& text)
{
    AppendEngineText(pattern, start, count, text);
}

void AppendEngineSignatureText(const SignaturePattern& pattern, size_t start, size_t count, std::wstring& text)
{
    AppendEngineText(pattern, start, count, text);
}

std::wstring FormatSingleWildcardText(const SignaturePattern& pattern)
{
    std::wstring text;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (i != 0) text += L' ';
        // Any byte that is not solid, a half-open one included, prints as a single "?".
        text += pattern.IsSolid(i) ? HexByte(pattern.bytes[i], L"%02X") : L"?";
    }
    return text;
}

std::wstring FormatEngineSignatureText(const SignaturePattern& pattern)
{
    std::wstring text;
    AppendEngineSignatureText(pattern, 0, pattern.Size(), text);
    return text;
}

std::wstring FormatDoubleWildcardText(const SignaturePattern& pattern)
{
    std::wstring text;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (i != 0) text += L' ';
        text += HexPair(pattern, i);
    }
    return text;
}

std::wstring FormatCStringWithMask(const SignaturePattern& pattern)
{
    std::wstring bytes;
    std::wstring mask;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        bool solid = pattern.IsSolid(i);
        // An open byte is written as \x00, and the parallel mask string marks it with '?'.
        bytes += HexByte(solid ? pattern.bytes[i] : uint8_t{0}, L"\\x%02X");
        mask += solid ? L'x' : L'?';
    }
    return L"\"" + bytes + L"\" \"" + mask + L"\"";
}

std::wstring FormatByteListWithMask(const SignaturePattern& pattern)
{
    std::wstring bytes;
    // The mask has one binary digit per byte after the "0b" prefix, with the first byte leftmost.
    std::wstring mask = L"0b";
    for (size_t i = 0; i < pattern.Size(); ++i) {
        bool solid = pattern.IsSolid(i);
        if (i != 0) bytes += L", ";
        bytes += HexByte(solid ? pattern.bytes[i] : uint8_t{0}, L"0x%02X");
        mask += solid ? L'1' : L'0';
    }
    return bytes + L" " + mask;
}

std::wstring FormatYaraRule(const SignaturePattern& pattern, const YaraRuleInfo& info)
{
    std::wstring rule = L"rule " + info.name + L"\n{\n    meta:\n";
    rule += L"        address = \"0x" + HexAddress(info.address) + L"\"\n";
    rule += L"        mode = \"" + std::wstring(info.x64Mode ? L"x64" : L"x86") + L"\"\n";
    // A module base of 0 leaves out the module_base line entirely.
    if (info.moduleBase != 0) {
        rule += L"        module_base = \"0x" + HexAddress(info.moduleBase) + L"\"\n";
    }
    rule += L"    strings:\n        $signature = { " + FormatDoubleWildcardText(pattern) + L" }\n";
    rule += L"    condition:\n        $signature\n}\n";
    return rule;
}

bool IsValidYaraRuleName(const std::wstring& name)
{
    static const wchar_t* const keywords[] = {
        L"all", L"and", L"any", L"ascii", L"at", L"base64", L"base64wide", L"condition",
        L"contains", L"defined", L"endswith", L"entrypoint", L"false", L"filesize", L"for",
        L"fullword", L"global", L"icontains", L"iendswith", L"iequals", L"import", L"in",
        L"include", L"int16", L"int16be", L"int32", L"int32be", L"int8", L"int8be",
        L"istartswith", L"matches", L"meta", L"nocase", L"none", L"not", L"of", L"or",
        L"private", L"rule", L"startswith", L"strings", L"them", L"true", L"uint16",
        L"uint16be", L"uint32", L"uint32be", L"uint8", L"uint8be", L"wide", L"xor",
    };
    auto letter = [](wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || c == L'_'; };
    auto digit = [](wchar_t c) { return c >= L'0' && c <= L'9'; };
    // A valid name has 1 to 128 characters, starts with a letter or underscore, then uses only
    // ASCII letters, digits and underscores. It must not equal one of the keywords listed, which
    // are compared case-sensitively.
    if (name.empty() || name.size() > 128 || !letter(name[0])) return false;
    if (!std::all_of(name.begin(), name.end(), [&](wchar_t c) { return letter(c) || digit(c); })) {
        return false;
    }
    return std::none_of(std::begin(keywords), std::end(keywords),
                        [&](const wchar_t* keyword) { return name == keyword; });
}

std::wstring DefaultYaraRuleName(uint64_t address)
{
    return L"signature_" + HexAddress(address);
}

const char* SignatureFormatName(SignatureFormat format)
{
    return EntryOf(format).name;
}

std::optional<SignatureFormat> FindSignatureFormat(const std::string& name)
{
    for (const FormatEntry& entry : kFormats) {
        if (name == entry.name) return entry.format;
    }
    return std::nullopt;
}

std::wstring FormatSignature(const SignaturePattern& pattern, SignatureFormat format, const YaraRuleInfo& info)
{
    switch (format) {
    case SignatureFormat::Ida: return FormatSingleWildcardText(pattern);
    case SignatureFormat::X64dbg: return FormatDoubleWildcardText(pattern);
    case SignatureFormat::C: return FormatCStringWithMask(pattern);
    case SignatureFormat::Mask: return FormatByteListWithMask(pattern);
    // Yara, and any value outside the listed cases, leaves the switch and gets the full rule.
    case SignatureFormat::Yara: break;
    }
    return FormatYaraRule(pattern, info);
}

std::string WhyFormatCannotWrite(SignatureFormat format, const SignaturePattern& pattern)
{
    // An empty string means the format can write the pattern: either it writes nibbles, or the
    // pattern has no half-byte wildcards.
    if (EntryOf(format).writesNibbles || !pattern.HasNibbleWildcards()) return {};
    size_t at = 0;
    while (at < pattern.Size() && (pattern.IsSolid(at) || pattern.IsWildcard(at))) ++at;
    return std::string("the ") + SignatureFormatName(format) + " format cannot write the half-byte wildcard '" +
           Narrow(HexPair(pattern, at)) + "': only x64dbg and yara can";
}

