/*
 * Tests three byte-text routines: NormalizeByteText turns loose hex input into uppercase pairs
 * joined by single spaces, ByteTextToBytes decodes only text already in that form into a caller
 * buffer, and ReadByteText goes from UTF-8 text to bytes in one pass. The one-pass reader is
 * checked against the first two chained, on random text.
 */
#include "input/byte_text.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "input/utf8_text.h"

namespace {

// The name labels the generated test; normalized is compared only when accepted is true.
struct NormalizeCase {
    const wchar_t* name;
    std::wstring raw;
    bool accepted;
    std::wstring normalized;
};

class NormalizeByteTextTest : public testing::TestWithParam<NormalizeCase> {};

// Each wide character is narrowed by a plain cast, which keeps the names intact only because every
// name in the table is ASCII.
std::string CaseName(const testing::TestParamInfo<NormalizeCase>& caseInfo)
{
    std::string name;
    for (const wchar_t* character = caseInfo.param.name; *character != 0; ++character) {
        name.push_back(static_cast<char>(*character));
    }
    return name;
}

TEST_P(NormalizeByteTextTest, AcceptsLayoutRefusesEverythingElse)
{
    const NormalizeCase& testCase = GetParam();
    // The output is preset, but only accepted cases check it; what a refusal leaves there is not
    // tested.
    std::wstring normalized = L"untouched";
    ASSERT_EQ(NormalizeByteText(testCase.raw, normalized), testCase.accepted);
    if (testCase.accepted) {
        EXPECT_EQ(normalized, testCase.normalized);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeByteTextTest,
    testing::Values(
        NormalizeCase{L"LowerCase", L"ff156c13", true, L"FF 15 6C 13"},
        NormalizeCase{L"LineBreaksAndRuns", L"FF 15\r\n6C  13 \n", true, L"FF 15 6C 13"},
        NormalizeCase{L"LeadingSeparators", L" \r\nFF", true, L"FF"},
        NormalizeCase{L"SplitDigits", L"F F 1 5", true, L"FF 15"},
        NormalizeCase{L"PairAcrossBlank", L"FF1 5", true, L"FF 15"},
        NormalizeCase{L"Wildcards", L"8b ??", true, L"8B ??"},
        NormalizeCase{L"HalfWildcard", L"8?", true, L"8?"},
        NormalizeCase{L"Tab", L"FF\t15", false, L""},
        NormalizeCase{L"Comma", L"FF,15", false, L""},
        NormalizeCase{L"HexPrefix", L"0xFF", false, L""},
        NormalizeCase{L"NotHex", L"FG", false, L""},
        NormalizeCase{L"OddDigits", L"FFF", false, L""},
        NormalizeCase{L"OneDigit", L"F", false, L""},
        NormalizeCase{L"Empty", L"", false, L""},
        NormalizeCase{L"BlanksOnly", L"  ", false, L""},
        NormalizeCase{L"LineBreakOnly", L"\r\n", false, L""},
        NormalizeCase{L"FullWidthDigits", L"\xFF26\xFF26", false, L""},
        NormalizeCase{L"ChineseCharacter", L"FF \x4E2D 15", false, L""},
        NormalizeCase{L"NoBreakSpace", L"FF\x00A0" L"15", false, L""},
        NormalizeCase{L"NulInside", std::wstring(L"FF\0" L"15", 5), false, L""}),
    CaseName);

TEST(NormalizeByteTextTest, LongestDialogTextHas767Pairs)
{
    std::wstring normalized;
    // 1534 digits make 767 pairs, normalised to 767 * 3 - 1 = 2300 characters: two per pair, with
    // one space between pairs and none at the end.
    ASSERT_TRUE(NormalizeByteText(std::wstring(1534, L'a'), normalized));
    EXPECT_EQ(normalized.size(), 767u * 3 - 1);
    // With 1535 digits the text is refused.
    EXPECT_FALSE(NormalizeByteText(std::wstring(1535, L'a'), normalized));
}

TEST(ByteTextToBytesTest, DecodesEveryPair)
{
    uint8_t buffer[8] = {};
    // The return value is the number of bytes written; here 6 of the 8-byte buffer.
    ASSERT_EQ(ByteTextToBytes(L"FF 15 6C 13 00 A9", buffer, sizeof buffer), 6u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 6),
              (std::vector<uint8_t>{0xFF, 0x15, 0x6C, 0x13, 0x00, 0xA9}));
}

// A wildcard pair has no byte value; decoding it must be refused rather than
// invented, and the buffer must stay as the caller gave it.
TEST(ByteTextToBytesTest, RefusesWithoutTouchingTheBuffer)
{
    struct Case {
        std::wstring text;
        size_t capacity;
    };
    // Wildcards, lowercase, a doubled, trailing or missing space, and a capacity below the pair
    // count (three pairs into 2) all return 0, so only exactly normalised text is decoded, with no
    // truncation.
    const Case cases[] = {
        {L"8B ??", 8},       {L"8B 8?", 8},       {L"?? 8B", 8},    {L"", 8},
        {L"8B 6C 13", 2},    {L"8B", 0},          {L"8b", 8},       {L"8B  6C", 8},
        {L"8B 6C ", 8},      {L"8B6C", 8},        {L"8", 8},        {L"8B,6C", 8},
    };
    for (const Case& testCase : cases) {
        // The buffer is filled with a marker, and the first two bytes are checked, so even a valid
        // leading pair such as "8B" must not be written before the refusal.
        uint8_t buffer[8] = {0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A, 0x5A};
        EXPECT_EQ(ByteTextToBytes(testCase.text, buffer, testCase.capacity), 0u)
            << testing::PrintToString(testCase.text);
        EXPECT_EQ(buffer[0], 0x5A);
        EXPECT_EQ(buffer[1], 0x5A);
    }
}

TEST(ByteTextToBytesTest, FillsExactCapacity)
{
    uint8_t buffer[2] = {};
    // A capacity equal to the pair count is enough.
    EXPECT_EQ(ByteTextToBytes(L"01 02", buffer, 2), 2u);
    // A null buffer is refused even with room claimed.
    EXPECT_EQ(ByteTextToBytes(L"01 02", nullptr, 2), 0u);
}

}  // namespace

// The one-pass UTF-8 reader against its plain twin, the wide normalisation
// followed by ByteTextToBytes: same verdict and same bytes on texts built
// from every kind of character either may meet.
TEST(ReadByteTextTest, AgreesWithNormalizingOnRandomText)
{
    // The first nine pieces are digits, blanks and line breaks. The rest are characters that
    // refuse, a wildcard, two- and three-byte UTF-8 sequences, a byte that is never valid UTF-8,
    // and the empty string.
    const std::string pieces[] = {"0", "9", "a", "F", "f", "c", " ", "\r", "\n", "?", "\t", "g", ",", "x",
                                  "\xC3\xA9", "\xEF\xBC\x91", "\xFF", ""};
    // A fixed seed makes any failing text repeat from run to run.
    std::mt19937 random(7);
    for (int round = 0; round < 20000; ++round) {
        std::string text;
        const size_t length = random() % 12;
        for (size_t k = 0; k < length; ++k) {
            // Mostly digits and blanks, so that many texts are accepted.
            const size_t pick = random() % 4 == 0 ? random() % std::size(pieces) : random() % 9;
            text += pieces[pick];
        }
        std::wstring wide;
        std::vector<uint8_t> expected;
        std::wstring normalized;
        // The expected bytes stay empty if either the UTF-8 conversion or the normalisation
        // refuses the text.
        if (Utf8ToWide(text, wide) && NormalizeByteText(wide, normalized)) {
            // The normalised size is an upper bound, since each byte takes at least two
            // characters; the vector is then shrunk to the count actually written.
            expected.resize(normalized.size());
            expected.resize(ByteTextToBytes(normalized, expected.data(), expected.size()));
        }
        // The preloaded byte must not survive: an accepted text must replace the contents rather
        // than append to them, and a refused one must leave the vector empty.
        std::vector<uint8_t> bytes{0x90};
        // Acceptance is judged by non-empty expected bytes, which holds because an empty or blank
        // text is refused by normalisation.
        EXPECT_EQ(ReadByteText(text, bytes), !expected.empty()) << text;
        EXPECT_EQ(bytes, expected) << text;
    }
}
