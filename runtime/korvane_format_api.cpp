// The C interface's signature texts: a pattern in the forms other tools
// take, and a pattern read back from any of them.

#include <cstring>

#include "engine/signature_formats.h"
#include "input/utf8_text.h"
#include "runtime/c_boundary.h"
#include "runtime/c_pattern.h"
#include "runtime/maker_results.h"

namespace {

korvane_status Format(const SignaturePattern& pattern, int format, const char* ruleName, const YaraRuleInfo& place,
                      korvane_text** text, korvane_error* error)
{
    // Only values from KORVANE_FORMAT_IDA to KORVANE_FORMAT_YARA pass, and they are then cast
    // straight to SignatureFormat.
    if (format < KORVANE_FORMAT_IDA || format > KORVANE_FORMAT_YARA) {
        return Report(error, KORVANE_INVALID_ARGUMENT, "unknown format");
    }
    const SignatureFormat form = static_cast<SignatureFormat>(format);
    // A pattern the chosen format cannot express is refused before the rule name is looked at.
    const std::string refusal = WhyFormatCannotWrite(form, pattern);
    if (!refusal.empty()) return Report(error, KORVANE_INVALID_ARGUMENT, refusal);
    // Working on a copy keeps the default name from RulePlace whenever ruleName is null.
    YaraRuleInfo info = place;
    // A given name must convert from UTF-8 and be a valid YARA rule name, whatever format was
    // asked for.
    if (ruleName != nullptr && (!Utf8ToWide(ruleName, info.name) || !IsValidYaraRuleName(info.name))) {
        return Report(error, KORVANE_INVALID_ARGUMENT, std::string("invalid rule name '") + ruleName + "'");
    }
    return HandOverText(WideToUtf8(FormatSignature(pattern, form, info)), text, error);
}

YaraRuleInfo RulePlace(uint64_t address, bool x64, uint64_t base)
{
    YaraRuleInfo info;
    // The default rule name is derived from the address.
    info.name = DefaultYaraRuleName(address);
    info.address = address;
    info.x64Mode = x64;
    info.moduleBase = base;
    return info;
}

}  // namespace

extern "C" {

KORVANE_API korvane_status korvane_format_pattern(const uint8_t* pattern, const uint8_t* mask, size_t length,
                                                  int format, const char* ruleName, uint64_t address, int x64,
                                                  uint64_t base, korvane_text** text, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (text != nullptr) *text = nullptr;
        if (text == nullptr) return Report(error, KORVANE_INVALID_ARGUMENT, "a place for the text is needed");
        SignaturePattern read;
        // PatternFromC checks the caller's arrays and writes its own error message, which is
        // passed on unchanged.
        const korvane_status status = PatternFromC(pattern, mask, length, read, error);
        if (status != KORVANE_OK) return status;
        // Any nonzero x64 value counts as 64-bit.
        return Format(read, format, ruleName, RulePlace(address, x64 != 0, base), text, error);
    });
}

KORVANE_API korvane_status korvane_format_signature(const korvane_signatures* signatures, size_t index, int format,
                                                    const char* ruleName, korvane_text** text, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (text != nullptr) *text = nullptr;
        // The index must be below the number of results held by the signatures.
        if (signatures == nullptr || index >= signatures->results.size() || text == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a signature's index and a place for the text are needed");
        }
        const MakeResult& outcome = signatures->results[index].outcome;
        // A failed make is reported with the maker's own error text appended.
        if (!outcome.made) return Report(error, KORVANE_INVALID_ARGUMENT, "no signature was made: " + outcome.error);
        const MadeSignature& made = outcome.signature;
        // The formats carry a pattern only, which alone is not unique.
        if (made.kind == SignatureKind::Anchored) {
            return Report(error, KORVANE_INVALID_ARGUMENT, DescribeAnchoredFormatRefusal(made));
        }
        // Placed where it was made: at its match, in the module at the maker's base.
        return Format(made.pattern, format, ruleName, RulePlace(made.match, made.x64, signatures->moduleBase), text,
                      error);
    });
}

KORVANE_API korvane_status korvane_parse_pattern(const char* text, uint8_t* pattern, uint8_t* mask,
                                                 size_t capacity, size_t* length, korvane_error* error)
{
    return AtBoundary(error, [&] {
        // A capacity of zero allows null buffers, so the caller can ask for the needed length
        // first.
        if (text == nullptr || length == nullptr || (capacity != 0 && (pattern == nullptr || mask == nullptr))) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a text, buffers and a place for the length are needed");
        }
        // Invalid UTF-8 is replaced rather than refused, so only the pattern's own syntax can fail
        // here.
        const PatternParseResult parsed = ParseSignaturePattern(Utf8ToWideOrReplacement(text));
        if (!parsed.Ok()) {
            return Report(error, KORVANE_INVALID_ARGUMENT,
                          "invalid pattern: " + WideToUtf8(DescribePatternError(parsed)));
        }
        *length = parsed.pattern.Size();
        if (capacity < parsed.pattern.Size()) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "the pattern needs " + std::to_string(*length) + " bytes");
        }
        // The pattern bytes and the mask are copied at the same length into the two caller
        // buffers.
        std::memcpy(pattern, parsed.pattern.bytes.data(), *length);
        std::memcpy(mask, parsed.pattern.mask.data(), *length);
        return Report(error, KORVANE_OK, "");
    });
}

}  // extern "C"
