#include "signature_collection/pair_census.h"

#include <algorithm>

#include "engine/little_endian.h"

PairCensus::PairCensus(const std::vector<ByteBlock>& blocks) : counts(0x10000)
{
    for (const ByteBlock& block : blocks) {
        for (size_t i = 0; i + 1 < block.size; ++i) ++counts[ReadLittleEndian16(block.data + i)];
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
