// Feeds arbitrary text to the signature pattern parser. Beyond the sanitizers
// it checks the parsed pattern's own promises (one mask per byte, open bits
// hold 0, not wildcards only), that a refusal is described, and that the
// pattern written in each output form parses back: to the same pattern in
// the forms that write half bytes, to the pattern with half bytes widened to
// whole wildcards in the others.

#include <cstdint>
#include <string>

#include "engine/signature_formats.h"
#include "engine/signature_pattern.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"

namespace {

bool SamePattern(const SignaturePattern& a, const SignaturePattern& b)
{
    return a.bytes == b.bytes && a.mask == b.mask;
}

SignaturePattern WholeBytesOnly(const SignaturePattern& pattern)
{
    SignaturePattern widened;
    for (size_t i = 0; i < pattern.Size(); ++i) widened.Append(pattern.bytes[i], pattern.IsSolid(i));
    return widened;
}

void RequireReadsBackAs(const std::wstring& text, const SignaturePattern& expected, bool anySolid)
{
    const PatternParseResult back = ParseSignaturePattern(text);
    if (!anySolid) {
        Require(back.error == PatternError::WildcardsOnly, "a widened pattern of wildcards only is refused");
        return;
    }
    Require(back.Ok(), "a written form parses");
    Require(SamePattern(back.pattern, expected), "a written form parses back to its pattern");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::wstring text = WideTextFromInput(data, size);
    const PatternParseResult parsed = ParseSignaturePattern(text);
    if (!parsed.Ok()) {
        Require(!DescribePatternError(parsed).empty(), "a refusal is described");
        return 0;
    }
    const SignaturePattern& pattern = parsed.pattern;
    Require(pattern.Size() != 0 && pattern.mask.size() == pattern.Size(), "one mask per byte");
    bool anyGiven = false;
    bool anySolid = false;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        const uint8_t byteMask = pattern.mask[i];
        Require(byteMask == 0xFF || byteMask == 0xF0 || byteMask == 0x0F || byteMask == 0x00, "masks are whole digits");
        Require((pattern.bytes[i] & ~byteMask) == 0, "open bits hold 0");
        anyGiven = anyGiven || byteMask != 0;
        anySolid = anySolid || byteMask == 0xFF;
    }
    Require(anyGiven, "a pattern of wildcards only is refused");

    const YaraRuleInfo info{L"fuzz", 0x401000, false, 0};
    RequireReadsBackAs(FormatDoubleWildcardText(pattern), pattern, true);
    RequireReadsBackAs(FormatYaraRule(pattern, info), pattern, true);
    const SignaturePattern widened = WholeBytesOnly(pattern);
    RequireReadsBackAs(FormatSingleWildcardText(pattern), widened, anySolid);
    RequireReadsBackAs(FormatCStringWithMask(pattern), widened, anySolid);
    RequireReadsBackAs(FormatByteListWithMask(pattern), widened, anySolid);
    Require(pattern.HasNibbleWildcards() == !SamePattern(pattern, widened), "half bytes are told apart");
    return 0;
}
