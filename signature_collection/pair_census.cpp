#include "signature_collection/pair_census.h"

#include <algorithm>

PairCensus::PairCensus(const std::vector<ByteBlock>& blocks) : counts(0x10000)
{
    for (const ByteBlock& block : blocks) {
        for (size_t i = 0; i + 1 < block.size; ++i) ++counts[block.data[i] | (block.data[i + 1] << 8)];
    }
}

std::optional<size_t> PairCensus::MatchBound(const SignaturePattern& pattern) const
{
    std::optional<size_t> bound;
    for (size_t i = 0; i + 1 < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || !pattern.IsSolid(i + 1)) continue;
        const size_t count = counts[pattern.bytes[i] | (pattern.bytes[i + 1] << 8)];
        bound = std::min(bound.value_or(count), count);
    }
    return bound;
}
