#include "engine/signature_scanner.h"

#include <gtest/gtest.h>

#include <iterator>
#include <random>

#ifndef _WIN32
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

SignaturePattern Pattern(const wchar_t* text)
{
    PatternParseResult result = ParseSignaturePattern(text);
    EXPECT_TRUE(result.Ok()) << text;
    return result.pattern;
}

std::vector<size_t> Find(const std::vector<uint8_t>& data, const wchar_t* text)
{
    return FindSignature(data.data(), data.size(), Pattern(text));
}

using Offsets = std::vector<size_t>;

TEST(SignatureScannerTest, FindsHitsAtTheStartAndTheEnd)
{
    std::vector<uint8_t> data(100, 0x90);
    data[0] = 0xE8;
    data[1] = 0x11;
    data[98] = 0xE8;
    data[99] = 0x22;
    EXPECT_EQ(Find(data, L"E8 ??"), (Offsets{0, 98}));
    EXPECT_EQ(Find(data, L"?? E8"), (Offsets{97}));  // a leading wildcard needs a byte before
    EXPECT_EQ(Find(data, L"E8 11 90"), (Offsets{0}));
    EXPECT_EQ(Find(data, L"90 E8 22"), (Offsets{97}));
}

TEST(SignatureScannerTest, ReportsOverlappingHits)
{
    std::vector<uint8_t> data(40, 0xAA);
    Offsets all(39);
    for (size_t i = 0; i < all.size(); ++i) all[i] = i;
    EXPECT_EQ(Find(data, L"AA AA"), all);
    EXPECT_EQ(Find(data, L"AA ?? AA").size(), 38u);
    std::vector<uint8_t> repeated{0x01, 0x02, 0x01, 0x02, 0x01, 0x02, 0x01};
    EXPECT_EQ(Find(repeated, L"01 02 01"), (Offsets{0, 2, 4}));
}

TEST(SignatureScannerTest, PatternAsLongAsOrLongerThanTheData)
{
    std::vector<uint8_t> data{0x8B, 0xFF, 0x55};
    EXPECT_EQ(Find(data, L"8B ?? 55"), (Offsets{0}));
    EXPECT_TRUE(Find(data, L"8B ?? 55 ??").empty());
    EXPECT_TRUE(FindSignature(data.data(), 0, Pattern(L"8B")).empty());
    EXPECT_TRUE(FindSignature(data.data(), data.size(), SignaturePattern{}).empty());
}

// Every start offset checked digit by digit: the answer the fast paths must give.
Offsets ReferenceMatches(const std::vector<uint8_t>& data, const SignaturePattern& pattern)
{
    auto digitAgrees = [](uint8_t value, uint8_t expected, uint8_t digitMask, int shift) {
        return digitMask == 0 || (value >> shift & 0xF) == (expected >> shift & 0xF);
    };
    Offsets matches;
    for (size_t start = 0; start + pattern.Size() <= data.size(); ++start) {
        bool match = true;
        for (size_t i = 0; i < pattern.Size() && match; ++i) {
            const uint8_t value = data[start + i];
            match = digitAgrees(value, pattern.bytes[i], pattern.mask[i] & 0xF0, 4) &&
                    digitAgrees(value, pattern.bytes[i], pattern.mask[i] & 0x0F, 0);
        }
        if (match) matches.push_back(start);
    }
    return matches;
}

// Random patterns cut from random data over a small alphabet, so that anchor
// bytes recur and both the block loop and its tail see many candidates. One
// alphabet holds a byte rare in code (memchr finds the anchor), the other only
// common ones (both anchors are compared side by side). Some bytes are half
// given, and the alphabets share digits, so a half byte matches several.
TEST(SignatureScannerTest, AgreesWithADigitByDigitSearch)
{
    const uint8_t byteMasks[] = {0xFF, 0xFF, 0xFF, 0x00, 0xF0, 0x0F};
    std::mt19937 random(12345);
    for (int round = 0; round < 600; ++round) {
        std::vector<uint8_t> data(random() % 300);
        const uint8_t alphabet[2][4] = {{0x00, 0x48, 0x8B, 0xFF}, {0x00, 0x48, 0x8B, 0x8A}};
        for (uint8_t& byte : data) byte = alphabet[round % 2][random() % 4];
        size_t length = 1 + random() % 24;
        SignaturePattern pattern;
        size_t from = data.size() > length ? random() % (data.size() - length) : 0;
        // A third of the rounds have no solid byte at all.
        const size_t firstMask = round % 3 == 0 ? 3 : 0;
        for (size_t i = 0; i < length; ++i) {
            uint8_t value = from + i < data.size() ? data[from + i] : uint8_t{0x48};
            pattern.AppendMasked(value, byteMasks[firstMask + random() % (std::size(byteMasks) - firstMask)]);
        }
        EXPECT_EQ(FindSignature(data.data(), data.size(), pattern), ReferenceMatches(data, pattern))
            << "round " << round;
    }
}

#ifndef _WIN32
// The data ends right where an unreadable page begins: a read past its end
// stops the test. "CC" is found by memchr, "48 ?? 48" by the pair compare,
// "4? ?9" by the pair compare on half bytes.
TEST(SignatureScannerTest, ReadsNothingBeyondTheData)
{
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    void* memory = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    uint8_t* base = static_cast<uint8_t*>(memory);
    ASSERT_EQ(mprotect(base + page, page, PROT_NONE), 0);
    for (size_t size : {1u, 15u, 16u, 17u, 33u, 200u}) {
        uint8_t* data = base + page - size;
        for (size_t i = 0; i < size; ++i) data[i] = static_cast<uint8_t>(0x48 + i % 2);
        data[size - 1] = 0xCC;
        EXPECT_EQ(FindSignature(data, size, Pattern(L"CC")), (Offsets{size - 1}));
        EXPECT_EQ(FindSignature(data, size, Pattern(L"?? CC")).size(), size > 1 ? 1u : 0u);
        EXPECT_EQ(FindSignature(data, size, Pattern(L"48 ?? 48")).size(), size >= 4 ? (size - 2) / 2 : 0u);
        EXPECT_EQ(FindSignature(data, size, Pattern(L"4? ?9")).size(), (size - 1) / 2);
    }
    munmap(memory, 2 * page);
}
#endif

}  // namespace
