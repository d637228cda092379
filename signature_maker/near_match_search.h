#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "engine/signature_pattern.h"
#include "signature_maker/byte_pair_index.h"
#include "signature_maker/search_space.h"

// Whether a pattern has a near twin in the module: another place, wholly
// inside one range, at which at most maxMismatches of its solid bytes differ.
// A signature that is unique only by such a hair tends to match the twin once
// the next build changes a register or an offset, which is how a signature
// ends up pointing at the wrong function with confidence.
//
// Pigeonhole: a place that differs in at most maxMismatches solid bytes
// matches exactly at least one of any maxMismatches + 1 disjoint parts of
// them. With the index the parts are the rarest disjoint byte pairs, and only
// the places that hold one are compared in full; without it, the solid bytes
// are split into that many runs, each scanned for once.

// The margin the maker asks of every signature: it must differ from every
// other place of the module (an anchored one: every other place at which its
// anchors hold) in at least two solid bytes. Measured on two consecutive
// releases of a large DLL, this left 3 instead of 35 signatures ambiguous in
// the newer one and none instead of one matching the wrong function, at the
// cost of a few that could not get the margin inside their function;
// allowing two mismatches did no better, and a floor on the count of solid
// bytes added nothing on top of it.
constexpr size_t kNearMismatches = 1;

// A place that comes near counts only when it is accepted: an anchored
// signature's twin must also have its anchors hold. Null accepts every place.
using NearPlaceFilter = std::function<bool(size_t start)>;

// The first near place found, none when there is none; whether there is
// one. The place at `own` is the pattern's own and never counts.
std::optional<size_t> FindNearPlace(const SearchSpace& space, const BytePairIndex* index,
                                    const SignaturePattern& pattern, size_t own, size_t maxMismatches,
                                    const NearPlaceFilter& accept = nullptr);
bool HasNearMatch(const SearchSpace& space, const BytePairIndex* index, const SignaturePattern& pattern,
                  size_t own, size_t maxMismatches, const NearPlaceFilter& accept = nullptr);

// The plain twin: every place of the module compared in full.
std::optional<size_t> FindNearPlacePlain(const SearchSpace& space, const SignaturePattern& pattern, size_t own,
                                         size_t maxMismatches, const NearPlaceFilter& accept = nullptr);
bool HasNearMatchPlain(const SearchSpace& space, const SignaturePattern& pattern, size_t own, size_t maxMismatches,
                       const NearPlaceFilter& accept = nullptr);

// Where the walk of two pairs' sorted position lists stands: the pairs at
// these offsets of a pattern, and the next entry of each list to look at.
struct PairWalk {
    size_t firstOffset = 0;
    size_t secondOffset = 0;
    const uint32_t* first = nullptr;
    const uint32_t* second = nullptr;
};

// The near search of a signature that grows: each pattern asked must hold
// the one asked before as its start (the same solid bytes at the same
// offsets, maybe more). A place near the longer pattern is near the shorter
// one too, so the places found near before are asked again first, and the
// module is searched only once none of them is near any more: growing past
// one twin byte by byte costs a comparison per length, not a search.
//
// The walks of two pairs' position lists go on where the last search left
// them: the places a walk passed were not near the shorter pattern, so they
// are not near a longer one, and a search whose pairs are those of an
// earlier search skips them.
class GrowingNearSearch {
public:
    // index null (or unbuilt) searches by scanning; plain compares every place.
    GrowingNearSearch(const SearchSpace& space, const BytePairIndex* index, bool plain, size_t own,
                      size_t maxMismatches);
    bool HasNearMatch(const SignaturePattern& pattern);

private:
    const SearchSpace& space;
    const BytePairIndex* index;
    bool plain;
    size_t own;
    size_t maxMismatches;
    std::vector<size_t> known;  // places near the last pattern asked, as far as found
    std::vector<PairWalk> walks;  // each pair of pairs walked so far, where its walk stands
};
