/*
 * Table-driven tests of ParseAddressText: each case gives a text, whether it is accepted, and the
 * value it must yield. A refused text must leave the output variable exactly as it was.
 */
#include "input/address_text.h"

#include <gtest/gtest.h>

namespace {

// Sentinel loaded into the output before each parse. No accepted case expects it, so a refusal
// that writes anything shows up.
constexpr uint64_t kUnset = 0x5A5A5A5A5A5A5A5Aull;

struct AddressCase {
    std::wstring text;
    bool accepted;
    uint64_t value;
};

class ParseAddressTextTest : public testing::TestWithParam<AddressCase> {};

TEST_P(ParseAddressTextTest, ParsesOrLeavesValueAlone)
{
    const AddressCase& testCase = GetParam();
    uint64_t value = kUnset;
    EXPECT_EQ(ParseAddressText(testCase.text, value), testCase.accepted)
        << testing::PrintToString(testCase.text);
    // On refusal the case's value column is ignored, and the sentinel must survive.
    EXPECT_EQ(value, testCase.accepted ? testCase.value : kUnset);
}

// Accepted forms include an optional 0x or 0X prefix, hex digits in either case, Unicode white
// space on both sides, and up to 16 digits with leading zeros. For example, "0X00ABC123" gives
// 0xABC123, and sixteen f digits give UINT64_MAX.
INSTANTIATE_TEST_SUITE_P(
    Accepted, ParseAddressTextTest,
    testing::Values(AddressCase{L"abc123", true, 0xABC123},
                    AddressCase{L"ABC123", true, 0xABC123},
                    AddressCase{L"0xabc123", true, 0xABC123},
                    AddressCase{L"0X00ABC123", true, 0xABC123},
                    AddressCase{L" \tabc123\t ", true, 0xABC123},
                    AddressCase{L"\r\n\v\fabc123\r\n", true, 0xABC123},
                    AddressCase{L"\x3000" L"abc123\x00A0\x2028", true, 0xABC123},
                    AddressCase{L"\x0085\x1680\x2000\x200A\x2029\x205F" L"1", true, 1},
                    AddressCase{L"ffffffffffffffff", true, UINT64_MAX},
                    AddressCase{L"0xFFFFFFFFFFFFFFFF", true, UINT64_MAX},
                    AddressCase{L"0000000000000001", true, 1},
                    AddressCase{L"0", true, 0},
                    AddressCase{L"0x0", true, 0}));

// The 17-digit text is refused though its value is only 1, so the limit counts digits, not
// magnitude. An inner blank, a sign, a suffix, a lone prefix, a non-ASCII digit or an embedded NUL
// each refuses the whole text.
INSTANTIATE_TEST_SUITE_P(
    Refused, ParseAddressTextTest,
    testing::Values(AddressCase{L"", false, 0},
                    AddressCase{L" \t\x3000", false, 0},
                    AddressCase{L"00000000000000001", false, 0},
                    AddressCase{L"0x00000000000000001", false, 0},
                    AddressCase{L"abc123h", false, 0},
                    AddressCase{L"$abc123", false, 0},
                    AddressCase{L"-1", false, 0},
                    AddressCase{L"0x abc123", false, 0},
                    AddressCase{L"AB C1 23", false, 0},
                    AddressCase{L"xabc123", false, 0},
                    AddressCase{L"0xx1", false, 0},
                    // A prefix without digits is an address left out, not 0.
                    AddressCase{L"0x", false, 0},
                    AddressCase{L" 0X ", false, 0},
                    AddressCase{L"abc\x4E2D" L"123", false, 0},
                    // Full-width digits must never be read as their ASCII look-alikes.
                    AddressCase{L"\xFF11\xFF12\xFF13", false, 0},
                    AddressCase{L"\xFF10\xFF58" L"12", false, 0},
                    // Zero-width space is not white space: it stays and refuses the text.
                    AddressCase{L"\x200B" L"12", false, 0},
                    AddressCase{std::wstring(L"12\0", 3), false, 0}));

}  // namespace
