#include "signature_collection/pair_census.h"

#include <algorithm>

#include "engine/little_endian.h"

namespace {

constexpr size_t kPairCount = 0x10000;
// Runs of one byte (zeroes, padding) count one pair over and over; in turns
// over two tables those increments need not wait for each other.
constexpr size_t kTables = 2;

}  // namespace

PairCensus::PairCensus(const std::vector<ByteBlock>& blocks) : counts(kPairCount)
{
    std::vector<uint32_t> tables(kTables * kPairCount);
    for (const ByteBlock& block : blocks) {
        size_t i = 0;
        for (; i + kTables < block.size; i += kTables) {
            for (size_t t = 0; t < kTables; ++t) ++tables[t * kPairCount + ReadLittleEndian16(block.data + i + t)];
        }
        for (; i + 1 < block.size; ++i) ++tables[ReadLittleEndian16(block.data + i)];
    }
    for (size_t t = 0; t < kTables; ++t) {
        for (size_t pair = 0; pair < kPairCount; ++pair) counts[pair] += tables[t * kPairCount + pair];
    }
}

std::optional<size_t> PairCensus::MatchBound(const SignaturePattern& pattern) const
{
    std::optional<size_t> bound;
    for (size_t i = 0; i + 1 < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || !pattern.IsSolid(i + 1)) continue;
        const size_t count = counts[ReadLittleEndian16(&pattern.bytes[i])];
        bound = std::min(bound.value_or(count), count);
    }
    return bound;
}
