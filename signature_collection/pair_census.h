#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/signature_pattern.h"
#include "engine/signature_set_scanner.h"

// How often each pair of adjacent bytes occurs in a build's blocks, counted
// exactly. The one-pass search (signature_set_scanner.h) files a pattern
// under one of its pairs of adjacent solid bytes and tries it wherever that
// pair occurs, so the count of a pattern's rarest pair is both what it costs
// the pass and a bound on how many places it can match.
class PairCensus {
public:
    explicit PairCensus(const std::vector<ByteBlock>& blocks);

    // The count of the pattern's rarest pair of adjacent solid bytes: at
    // least as many as its matches. None for a pattern without such a pair,
    // which the pass could find only by a pass of its own.
    std::optional<size_t> MatchBound(const SignaturePattern& pattern) const;

    // Every pair's count, by its value read little-endian, as the one-pass search takes them.
    const std::vector<uint32_t>& Counts() const { return counts; }

private:
    std::vector<uint32_t> counts;  // by pair value, the first byte low
};
