// The one-pass search of a whole set of signatures against its plain twin,
// each signature searched on its own.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

#include "engine/signature_set_scanner.h"

namespace {

void ExpectSameAnswers(const std::vector<SignaturePattern>& patterns, const std::vector<ByteBlock>& blocks,
                       const std::vector<size_t>& listed, const std::string& context)
{
    std::vector<const SignaturePattern*> set;
    for (const SignaturePattern& pattern : patterns) set.push_back(&pattern);
    const std::vector<SignatureMatches> fast = FindSignatureSet(set, blocks, listed);
    const std::vector<SignatureMatches> plain = FindSignaturesOneByOne(set, blocks, listed);
    ASSERT_EQ(fast.size(), patterns.size());
    for (size_t p = 0; p < patterns.size(); ++p) {
        EXPECT_EQ(fast[p].count, plain[p].count) << context << ", pattern " << p;
        EXPECT_EQ(fast[p].listed, plain[p].listed) << context << ", pattern " << p;
    }
}

// Blocks of random bytes over a small alphabet, so that pairs recur and one
// pair files several patterns; patterns cut from the bytes, some across two
// blocks (they must match nowhere there), with wildcards and half bytes, some
// without two adjacent solid bytes (searched on their own).
TEST(SignatureSetScannerTest, AgreesWithEachSignatureSearchedAlone)
{
    const uint8_t byteMasks[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0xF0, 0x0F};
    std::mt19937 random(2024);
    for (int round = 0; round < 300; ++round) {
        std::vector<uint8_t> bytes(random() % 600);
        const uint8_t alphabet[] = {0x00, 0x48, 0x8B, 0xFF, 0xC3};
        for (uint8_t& byte : bytes) byte = alphabet[random() % (round % 2 == 0 ? 3 : 5)];
        std::vector<ByteBlock> blocks;
        for (size_t start = 0; start < bytes.size();) {
            const size_t size = std::min<size_t>(1 + random() % 200, bytes.size() - start);
            blocks.push_back({0x10000000u + start * 3, bytes.data() + start, size});
            start += size;
        }
        std::vector<SignaturePattern> patterns(40);
        for (SignaturePattern& pattern : patterns) {
            const size_t length = 1 + random() % 12;
            const size_t from = bytes.size() > length ? random() % (bytes.size() - length) : 0;
            for (size_t i = 0; i < length; ++i) {
                const uint8_t value = from + i < bytes.size() ? bytes[from + i] : uint8_t{0x48};
                pattern.AppendMasked(value, byteMasks[random() % std::size(byteMasks)]);
            }
        }
        // Some patterns keep every match, as an anchored entry's search does.
        std::vector<size_t> listed(patterns.size());
        for (size_t& kept : listed) kept = random() % 5 == 0 ? SIZE_MAX : 1 + random() % 4;
        ExpectSameAnswers(patterns, blocks, listed, "round " + std::to_string(round));
    }
}

TEST(SignatureSetScannerTest, CountsEveryMatchAndListsTheFirstInBlockOrder)
{
    const std::vector<uint8_t> first = {0x48, 0x8B, 0x48, 0x8B, 0x48};
    const std::vector<uint8_t> second = {0x8B, 0x48, 0x8B};
    const std::vector<ByteBlock> blocks = {{0x2000, first.data(), first.size()}, {0x1000, second.data(), second.size()}};
    SignaturePattern pattern;
    pattern.Append(0x48, true);
    pattern.Append(0x8B, true);
    const std::vector<SignatureMatches> found = FindSignatureSet({&pattern}, blocks, {2});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].count, 3u);  // not the one across the seam of the blocks
    EXPECT_EQ(found[0].listed, (std::vector<uint64_t>{0x2000, 0x2002}));
}

}  // namespace
