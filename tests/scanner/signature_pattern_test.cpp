/*
 * Checks that ParseSignaturePattern reads every supported way of writing a signature into one
 * bytes-and-mask pattern. It also checks that malformed text is refused with a specific
 * PatternError and the offending piece. Accepted forms are compared through
 * FormatDoubleWildcardText as a canonical text, and DescribePatternError must name the culprit it
 * reports.
 */
#include "engine/signature_pattern.h"

#include <gtest/gtest.h>

#include "engine/signature_formats.h"

namespace {

struct AcceptedForm {
    const wchar_t* text;
    const wchar_t* expected;  // the pattern read back with "??" wildcards
};

const AcceptedForm kAcceptedForms[] = {
    {L"FF 15 ?? ?? 83 ", L"FF 15 ?? ?? 83"},            // the engine's own text
    {L"FF 15 ?? ?? 83", L"FF 15 ?? ?? 83"},
    {L"ff15????83", L"FF 15 ?? ?? 83"},
    {L"FF 15 ? ? 83", L"FF 15 ?? ?? 83"},
    {L"\r\n FF\t15 ?\n?? 83\r\n", L"FF 15 ?? ?? 83"},
    {L"FF15 ? ??83", L"FF 15 ?? ?? 83"},
    {L"\"\\xFF\\x15\\x00\\x00\\x83\" \"xx??x\"", L"FF 15 ?? ?? 83"},
    {L"\\xff\\x15\\xAB\\xCD\\x83 xx??x", L"FF 15 ?? ?? 83"},  // the mask decides, not the byte
    {L"\"\\xFF\\x15\", \"xx\"", L"FF 15"},
    {L"0xFF, 0x15, 0x00, 0x00, 0x83 0b11001", L"FF 15 ?? ?? 83"},
    {L"0xff,0x15,0x7,0x0,0X83,0B11001", L"FF 15 ?? ?? 83"},
    {L"0x00, 0x00, 0x8B 0b001", L"?? ?? 8B"},
    {L"{ FF 15 ?? ?? 83 }", L"FF 15 ?? ?? 83"},
    {L"rule signature_00401000\n{\n    meta:\n        address = \"0x00401000\"\n"
     L"    strings:\n        $signature = { FF 15 ?? ?? 83 }\n    condition:\n        $signature\n}\n",
     L"FF 15 ?? ?? 83"},
    {L"rule r { strings: $a={FF15????83} condition: $a }", L"FF 15 ?? ?? 83"},
    {L"48 8? ?c 24", L"48 8? ?C 24"},
    {L"488??C24", L"48 8? ?C 24"},
    {L"?? 8? ? ?0", L"?? 8? ?? ?0"},
    {L"rule r { strings: $a = { 48 8? ?C } condition: $a }", L"48 8? ?C"},
};

TEST(SignaturePatternTest, ReadsEveryAcceptedForm)
{
    for (const AcceptedForm& form : kAcceptedForms) {
        PatternParseResult result = ParseSignaturePattern(form.text);
        ASSERT_TRUE(result.Ok()) << form.text << ": " << DescribePatternError(result);
        EXPECT_EQ(FormatDoubleWildcardText(result.pattern), form.expected) << form.text;
        // Every pattern read keeps one mask entry per byte.
        EXPECT_EQ(result.pattern.bytes.size(), result.pattern.mask.size());
    }
}

TEST(SignaturePatternTest, OpenBitsHoldZero)
{
    // Bytes under a ? in the mask are stored as zero whatever was written, so \xAB and \xCD become
    // 0x00 with mask 0x00.
    PatternParseResult result = ParseSignaturePattern(L"\"\\xFF\\xAB\\xCD\" \"x??\"");
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.pattern.bytes, (std::vector<uint8_t>{0xFF, 0x00, 0x00}));
    EXPECT_EQ(result.pattern.mask, (std::vector<uint8_t>{0xFF, 0x00, 0x00}));

    // A half byte keeps only its given digit: 8? is byte 0x80 with mask 0xF0, and it counts as
    // neither solid nor wildcard.
    result = ParseSignaturePattern(L"8? ?C ??");
    ASSERT_TRUE(result.Ok());
    EXPECT_EQ(result.pattern.bytes, (std::vector<uint8_t>{0x80, 0x0C, 0x00}));
    EXPECT_EQ(result.pattern.mask, (std::vector<uint8_t>{0xF0, 0x0F, 0x00}));
    EXPECT_FALSE(result.pattern.IsSolid(0));
    EXPECT_FALSE(result.pattern.IsWildcard(0));
    EXPECT_TRUE(result.pattern.HasNibbleWildcards());
}

struct RefusedForm {
    const wchar_t* text;
    PatternError error;
    // The token the error is about, left empty where the error concerns the pattern as a whole.
    const wchar_t* culprit;
};

const RefusedForm kRefusedForms[] = {
    {L"", PatternError::Empty, L""},
    {L" \r\n\t", PatternError::Empty, L""},
    {L"{ }", PatternError::Empty, L""},
    {L"FF 1G", PatternError::BadByte, L"1G"},
    {L"FFF 15", PatternError::BadByte, L"FFF"},
    {L"FF,15", PatternError::BadByte, L"FF,15"},
    {L"FF \x4E2D", PatternError::BadByte, L"\x4E2D"},
    {L"FF 1", PatternError::BadByte, L"1"},
    {L"FF ???", PatternError::BadByte, L"???"},
    {L"FF 1G?", PatternError::BadByte, L"1G?"},
    {L"\"\\xF?\" \"x\"", PatternError::BadByte, L"\\xF?"},
    {L"0x8?, 0x15 0b11", PatternError::BadByte, L"0x8?"},
    {L"?? ? ??", PatternError::WildcardsOnly, L""},
    {L"0x00 0b0", PatternError::WildcardsOnly, L""},
    {L"\"\\xFF\\x15\"", PatternError::MissingMask, L""},
    {L"\"\\xFF\\x15\" \"xy\"", PatternError::BadMask, L"xy"},
    {L"\"\\xFF\\x15\" \"x\"", PatternError::MaskLengthMismatch, L"x"},
    {L"\\xFG xx", PatternError::BadByte, L"\\xFG"},
    {L"\\xF", PatternError::BadByte, L"\\xF"},
    {L"0xFF, 0x15", PatternError::MissingMask, L""},
    {L"0xFF, 0x15 0b12", PatternError::BadMask, L"0b12"},
    {L"0xFF, 0x15 0b111", PatternError::MaskLengthMismatch, L"0b111"},
    {L"0xFF, 0x1FF 0b11", PatternError::BadByte, L"0x1FF"},
    {L"0xFF 0b1 0x15", PatternError::BadByte, L"0x15"},
    {L"{ FF [2-4] 15 }", PatternError::UnsupportedYara, L"[2-4]"},
    {L"{ FF ( 15 | 16 ) }", PatternError::UnsupportedYara, L"("},
    {L"{ FF ~15 }", PatternError::UnsupportedYara, L"~15"},
    {L"rule r { strings: $a = { FF } $b = { 15 } condition: any of them }",
     PatternError::SeveralYaraStrings, L""},
    {L"rule r { condition: true }", PatternError::UnsupportedYara, L"rule r { condition: true }"},
};

TEST(SignaturePatternTest, RefusesWhatItCannotReadAndNamesThePiece)
{
    for (const RefusedForm& form : kRefusedForms) {
        PatternParseResult result = ParseSignaturePattern(form.text);
        EXPECT_EQ(result.error, form.error) << form.text;
        EXPECT_EQ(result.culprit, form.culprit) << form.text;
        std::wstring description = DescribePatternError(result);
        EXPECT_FALSE(description.empty()) << form.text;
        // An empty culprit is always found, so this check only bites for errors that name a piece.
        EXPECT_NE(description.find(form.culprit), std::wstring::npos) << description;
    }
}

TEST(SignaturePatternTest, MaskMismatchNamesTheByteCount)
{
    // Three bytes meet a two-bit mask, so the description must give the byte count the mask should
    // match.
    PatternParseResult result = ParseSignaturePattern(L"0xFF, 0x15, 0x16 0b11");
    ASSERT_EQ(result.error, PatternError::MaskLengthMismatch);
    EXPECT_NE(DescribePatternError(result).find(L"3 bytes"), std::wstring::npos);
}

}  // namespace
