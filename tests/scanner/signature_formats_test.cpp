/*
 * Checks that each text writer for a parsed signature pattern produces its exact expected text. It
 * also checks that every written form, a YARA rule included, parses back to the same bytes and
 * mask. Half-given bytes, the whole-rule layout and the rule-name rules each get a test of their
 * own.
 */
#include "engine/signature_formats.h"

#include <gtest/gtest.h>

namespace {

// The dialog's sample (32-bit, 00401000) with the default options.
const wchar_t kSampleSignature[] =
    L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? "
    L"02 00 00 00 8B 84 24 6C 01 00 00 ";

// A parse failure is only a non-fatal expectation naming the text, and the pattern is still
// returned, so the later comparisons fail too.
SignaturePattern Pattern(const wchar_t* text)
{
    PatternParseResult result = ParseSignaturePattern(text);
    EXPECT_TRUE(result.Ok()) << text;
    return result.pattern;
}

// One input and the text each writer must give for it. The C-string mask has x for a fixed byte
// and ? for a wildcard. The byte list ends in a binary mask with one bit per byte from the left,
// where 1 means fixed.
struct FormatCase {
    const wchar_t* signature;
    const wchar_t* singleWildcard;
    const wchar_t* doubleWildcard;
    const wchar_t* cString;
    const wchar_t* byteList;
};

const FormatCase kFormatCases[] = {
    {kSampleSignature,
     L"FF 15 ? ? ? ? 83 BB ? ? ? ? 00 74 2B 83 BB ? ? ? ? 0A 75 22 C7 83 ? ? ? ? 02 00 00 00 8B 84 24 6C 01 00 00",
     L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? "
     L"02 00 00 00 8B 84 24 6C 01 00 00",
     L"\"\\xFF\\x15\\x00\\x00\\x00\\x00\\x83\\xBB\\x00\\x00\\x00\\x00\\x00\\x74\\x2B\\x83\\xBB\\x00\\x00"
     L"\\x00\\x00\\x0A\\x75\\x22\\xC7\\x83\\x00\\x00\\x00\\x00\\x02\\x00\\x00\\x00\\x8B\\x84\\x24\\x6C"
     L"\\x01\\x00\\x00\" \"xx????xx????xxxxx????xxxxx????xxxxxxxxxxx\"",
     L"0xFF, 0x15, 0x00, 0x00, 0x00, 0x00, 0x83, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x00, 0x74, 0x2B, "
     L"0x83, 0xBB, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x75, 0x22, 0xC7, 0x83, 0x00, 0x00, 0x00, 0x00, "
     L"0x02, 0x00, 0x00, 0x00, 0x8B, 0x84, 0x24, 0x6C, 0x01, 0x00, 0x00 "
     L"0b11000011000011111000011111000011111111111"},
    {L"?? ?? 8B 45 ?? E8 ?? ",
     L"? ? 8B 45 ? E8 ?",
     L"?? ?? 8B 45 ?? E8 ??",
     L"\"\\x00\\x00\\x8B\\x45\\x00\\xE8\\x00\" \"??xx?x?\"",
     L"0x00, 0x00, 0x8B, 0x45, 0x00, 0xE8, 0x00 0b0011010"},
};

TEST(SignatureFormatsTest, WritesEachFormat)
{
    for (const FormatCase& formatCase : kFormatCases) {
        SignaturePattern pattern = Pattern(formatCase.signature);
        EXPECT_EQ(FormatSingleWildcardText(pattern), formatCase.singleWildcard);
        EXPECT_EQ(FormatDoubleWildcardText(pattern), formatCase.doubleWildcard);
        EXPECT_EQ(FormatCStringWithMask(pattern), formatCase.cString);
        EXPECT_EQ(FormatByteListWithMask(pattern), formatCase.byteList);
    }
}

// Only bytes and mask are compared, so the round trip holds although the writers drop spacing and
// write wildcard bytes as zero.
TEST(SignatureFormatsTest, EveryFormatReadsBackToThePattern)
{
    for (const FormatCase& formatCase : kFormatCases) {
        SignaturePattern pattern = Pattern(formatCase.signature);
        YaraRuleInfo info{L"r", 0x401000, false, 0};
        for (const std::wstring& text :
             {FormatSingleWildcardText(pattern), FormatDoubleWildcardText(pattern),
              FormatCStringWithMask(pattern), FormatByteListWithMask(pattern),
              FormatYaraRule(pattern, info)}) {
            PatternParseResult back = ParseSignaturePattern(text);
            ASSERT_TRUE(back.Ok()) << text << ": " << DescribePatternError(back);
            EXPECT_EQ(back.pattern.bytes, pattern.bytes) << text;
            EXPECT_EQ(back.pattern.mask, pattern.mask) << text;
        }
    }
}

// Half-given bytes survive the forms that can write them; the others write a
// whole wildcard, which still matches wherever the pattern does.
TEST(SignatureFormatsTest, HalfGivenBytesSurviveOnlyWhereTheFormWritesThem)
{
    // 8? fixes the high digit and ?C the low one, so both middle bytes are only half given.
    SignaturePattern pattern = Pattern(L"48 8? ?C 24");
    YaraRuleInfo info{L"r", 0x401000, false, 0};
    EXPECT_EQ(FormatDoubleWildcardText(pattern), L"48 8? ?C 24");
    EXPECT_NE(FormatYaraRule(pattern, info).find(L"{ 48 8? ?C 24 }"), std::wstring::npos);
    for (const std::wstring& text : {FormatDoubleWildcardText(pattern), FormatYaraRule(pattern, info)}) {
        PatternParseResult back = ParseSignaturePattern(text);
        ASSERT_TRUE(back.Ok()) << text;
        EXPECT_EQ(back.pattern.bytes, pattern.bytes) << text;
        EXPECT_EQ(back.pattern.mask, pattern.mask) << text;
    }
    // These three forms cannot write a half byte, so 8? and ?C each become a whole wildcard,
    // written as ? or as 0x00 with an open mask position.
    EXPECT_EQ(FormatSingleWildcardText(pattern), L"48 ? ? 24");
    EXPECT_EQ(FormatCStringWithMask(pattern), L"\"\\x48\\x00\\x00\\x24\" \"x??x\"");
    EXPECT_EQ(FormatByteListWithMask(pattern), L"0x48, 0x00, 0x00, 0x24 0b1001");
}

TEST(SignatureFormatsTest, WritesTheWholeRule)
{
    // DefaultYaraRuleName pads the address to eight hex digits, so 0x401000 gives
    // signature_00401000, and the address meta is padded the same way.
    YaraRuleInfo info{DefaultYaraRuleName(0x401000), 0x401000, false, 0};
    EXPECT_EQ(FormatYaraRule(Pattern(L"FF 15 ?? ?? 83 "), info),
              L"rule signature_00401000\n"
              L"{\n"
              L"    meta:\n"
              L"        address = \"0x00401000\"\n"
              L"        mode = \"x86\"\n"
              L"    strings:\n"
              L"        $signature = { FF 15 ?? ?? 83 }\n"
              L"    condition:\n"
              L"        $signature\n"
              L"}\n");
}

TEST(SignatureFormatsTest, RuleOfPreciseModeNamesTheModuleBase)
{
    // With the flag set and a base given, the rule reports mode x64 and adds a module_base line.
    // The nine-digit address is written in full.
    YaraRuleInfo info{L"call_site", 0x140001000, true, 0x140000000};
    std::wstring rule = FormatYaraRule(Pattern(L"E8 ?? ?? ?? ??"), info);
    EXPECT_NE(rule.find(L"rule call_site\n"), std::wstring::npos);
    EXPECT_NE(rule.find(L"address = \"0x140001000\"\n"), std::wstring::npos);
    EXPECT_NE(rule.find(L"mode = \"x64\"\n"), std::wstring::npos);
    EXPECT_NE(rule.find(L"module_base = \"0x140000000\"\n"), std::wstring::npos);
    EXPECT_EQ(DefaultYaraRuleName(0x140001000), L"signature_140001000");
}

TEST(SignatureFormatsTest, AcceptsOnlyIdentifiersAsRuleNames)
{
    for (const wchar_t* name : {L"a", L"_x", L"signature_00401000", L"Rule2"}) {
        EXPECT_TRUE(IsValidYaraRuleName(name)) << name;
    }
    // Refused: the empty name, a leading digit, a hyphen, a space, the keywords rule, condition
    // and true, and a non-ASCII letter.
    for (const wchar_t* name : {L"", L"2nd", L"a-b", L"a b", L"rule", L"condition", L"true", L"\x4E2D"}) {
        EXPECT_FALSE(IsValidYaraRuleName(name)) << name;
    }
    // 128 characters is the longest name accepted.
    EXPECT_TRUE(IsValidYaraRuleName(std::wstring(128, L'a')));
    EXPECT_FALSE(IsValidYaraRuleName(std::wstring(129, L'a')));
}

}  // namespace
