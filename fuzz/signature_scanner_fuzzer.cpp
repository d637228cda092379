// Feeds arbitrary data and patterns to FindSignature and compares its matches
// with a plain search that checks every offset digit by digit. The data lies
// in a buffer of exactly its size, so a read past its end is reported.
//
// Input: a length byte, then a mask choice byte and a value byte for each
// pattern byte, then the data. A second pattern with the same masks is cut
// from the data itself at an offset the next byte chooses, so that most runs
// have matches to find.

#include <cstdint>
#include <vector>

#include "engine/signature_scanner.h"
#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"

namespace {

const uint8_t kByteMasks[] = {0xFF, 0xF0, 0x0F, 0x00};

std::vector<size_t> ReferenceMatches(const std::vector<uint8_t>& data, const SignaturePattern& pattern)
{
    std::vector<size_t> matches;
    for (size_t start = 0; start + pattern.Size() <= data.size(); ++start) {
        bool match = true;
        for (size_t i = 0; i < pattern.Size() && match; ++i) {
            const uint8_t value = data[start + i];
            const uint8_t expected = pattern.bytes[i];
            const bool highGiven = (pattern.mask[i] & 0xF0) != 0;
            const bool lowGiven = (pattern.mask[i] & 0x0F) != 0;
            match = (!highGiven || value >> 4 == expected >> 4) && (!lowGiven || (value & 0xF) == (expected & 0xF));
        }
        if (match) matches.push_back(start);
    }
    return matches;
}

void RequireSameMatches(const std::vector<uint8_t>& data, const SignaturePattern& pattern)
{
    Require(FindSignature(data.data(), data.size(), pattern) == ReferenceMatches(data, pattern),
            "the scanner finds what the plain search finds");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    InputReader input(data, size);
    const size_t length = 1 + input.TakeByte() % 48;
    std::vector<uint8_t> masks(length);
    SignaturePattern given;
    for (size_t i = 0; i < length; ++i) {
        masks[i] = kByteMasks[input.TakeByte() % 4];
        given.AppendMasked(input.TakeByte(), masks[i]);
    }
    const uint8_t cutChoice = input.TakeByte();
    const std::vector<uint8_t> haystack = input.TakeRest();
    RequireSameMatches(haystack, given);

    if (haystack.size() < length) return 0;
    const size_t from = cutChoice % (haystack.size() - length + 1);
    SignaturePattern cut;
    for (size_t i = 0; i < length; ++i) cut.AppendMasked(haystack[from + i], masks[i]);
    RequireSameMatches(haystack, cut);
    return 0;
}
