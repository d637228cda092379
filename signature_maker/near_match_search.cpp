#include "signature_maker/near_match_search.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace {

// Whether the pattern fits at start inside its range, is not the pattern's own
// place, and differs there in at most maxMismatches solid bytes.
bool IsNearAt(const SearchSpace& space, const SignaturePattern& pattern, size_t start, size_t rangeEnd,
              size_t own, size_t maxMismatches) {
    if (start == own || rangeEnd - start < pattern.Size()) return false;
    const uint8_t* data = space.Bytes() + start;
    size_t mismatches = 0;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (((data[i] ^ pattern.bytes[i]) & pattern.mask[i]) != 0 && ++mismatches > maxMismatches) return false;
    }
    return true;
}

// The offsets of some of the pattern's solid bytes, in order: one part of the split.
struct SolidRun {
    std::vector<size_t> offsets;
};

std::vector<SolidRun> SplitSolidBytes(const SignaturePattern& pattern, size_t parts) {
    std::vector<size_t> solid;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (pattern.IsSolid(i)) solid.push_back(i);
    }
    std::vector<SolidRun> runs(parts);
    for (size_t k = 0; k < solid.size(); ++k) runs[k * parts / solid.size()].offsets.push_back(solid[k]);
    return runs;
}

// A pair of side-by-side solid bytes, or a single solid byte, and the
// positions that hold it.
struct Probe {
    size_t offset = 0;
    PositionSpan positions;
    bool pair = false;  // a pair's positions are sorted; a single byte's are not as a whole
};

// count probes that share no byte, as rare as a greedy choice finds:
// pairs first, rarest first; where the pairs cannot make up the count,
// single bytes alone. Empty when the pattern has fewer solid bytes.
std::vector<Probe> DisjointProbes(const BytePairIndex& index, const SignaturePattern& pattern, size_t count) {
    auto rarestFirst = [](const Probe& a, const Probe& b) { return a.positions.Size() < b.positions.Size(); };
    std::vector<Probe> pairs;
    std::vector<Probe> singles;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i)) continue;
        singles.push_back({i, index.Byte(pattern.bytes[i])});
        if (i + 1 < pattern.Size() && pattern.IsSolid(i + 1)) {
            pairs.push_back({i, index.Pair(pattern.bytes[i], pattern.bytes[i + 1]), true});
        }
    }
    std::sort(pairs.begin(), pairs.end(), rarestFirst);
    std::vector<Probe> chosen;
    std::vector<bool> used(pattern.Size(), false);
    for (const Probe& pair : pairs) {
        if (chosen.size() == count) break;
        if (used[pair.offset] || used[pair.offset + 1]) continue;
        used[pair.offset] = used[pair.offset + 1] = true;
        chosen.push_back(pair);
    }
    std::sort(singles.begin(), singles.end(), rarestFirst);
    for (const Probe& single : singles) {
        if (chosen.size() == count) break;
        if (!used[single.offset]) chosen.push_back(single);
    }
    if (chosen.size() == count) return chosen;
    if (singles.size() < count) return {};
    return {singles.begin(), singles.begin() + static_cast<std::ptrdiff_t>(count)};
}

// Whether the pattern fits wholly inside the range of start there, comes near
// it and is accepted.
bool IsAcceptedNearPlace(const SearchSpace& space, const SignaturePattern& pattern, size_t start, size_t own,
                         size_t maxMismatches, const NearPlaceFilter& accept) {
    if (start + pattern.Size() > space.Size() || !IsNearAt(space, pattern, start, space.Size(), own, maxMismatches)) {
        return false;
    }
    return space.RoomAt(start) >= pattern.Size() && (!accept || accept(start));
}

// A start at which both pairs hold that comes near the pattern. Both
// position lists are sorted, so they are walked side by side, each leaping
// to the other's next place; the module's bytes are read only where both
// agree, kPlacesAhead places at a time. The walk begins where walk stands
// and leaves it just past the place found, or at the end.
std::optional<size_t> NearPlaceAtBoth(const SearchSpace& space, const Probe& a, const Probe& b,
                                      const SignaturePattern& pattern, size_t own, size_t maxMismatches,
                                      const NearPlaceFilter& accept, PairWalk& walk) {
    struct Agreed {
        size_t start;
        PairWalk past;  // where the walk stands just past the place
    };
    Agreed agreed[kPlacesAhead];
    size_t count = 0;
    auto compare = [&]() -> std::optional<size_t> {
        for (size_t i = 0; i < count; ++i) {
            if (IsAcceptedNearPlace(space, pattern, agreed[i].start, own, maxMismatches, accept)) {
                walk = agreed[i].past;
                return agreed[i].start;
            }
        }
        count = 0;
        return std::nullopt;
    };
    const uint32_t*& p = walk.first;
    const uint32_t*& q = walk.second;
    while (p != a.positions.end && q != b.positions.end) {
        // Both sides shifted to start + a.offset + b.offset, which cannot underflow.
        const size_t left = *p + b.offset;
        const size_t right = *q + a.offset;
        if (left < right) {
            p = GallopTo(p, a.positions.end, right - b.offset);
        } else if (right < left) {
            q = GallopTo(q, b.positions.end, left - a.offset);
        } else {
            const bool fits = *p >= a.offset;
            const size_t start = fits ? *p - a.offset : 0;
            ++p;
            ++q;
            if (!fits) continue;
            space.Prefetch(start);
            agreed[count++] = {start, walk};
            if (count == kPlacesAhead) {
                if (auto place = compare()) return place;
            }
        }
    }
    return compare();
}

// The walk of two pairs from where an earlier search of the same growing
// pattern left it, else from their lists' starts (and kept for the next).
PairWalk& WalkOf(const Probe& a, const Probe& b, std::vector<PairWalk>* walks, PairWalk& fresh) {
    fresh = {a.offset, b.offset, a.positions.begin, b.positions.begin};
    if (walks == nullptr) return fresh;
    for (PairWalk& walk : *walks) {
        if (walk.firstOffset == a.offset && walk.secondOffset == b.offset) return walk;
    }
    return walks->emplace_back(fresh);
}

// A place at which the probe matches that comes near the pattern.
std::optional<size_t> NearPlaceAtProbe(const SearchSpace& space, const Probe& probe, const SignaturePattern& pattern,
                         size_t own, size_t maxMismatches, const NearPlaceFilter& accept) {
    for (const uint32_t* p = probe.positions.begin; p != probe.positions.end; ++p) {
        if (probe.positions.end - p > static_cast<std::ptrdiff_t>(kPlacesAhead) && p[kPlacesAhead] >= probe.offset) {
            space.Prefetch(p[kPlacesAhead] - probe.offset);
        }
        if (*p < probe.offset) continue;
        const size_t start = *p - probe.offset;
        // The range is looked up only for the few places that come near.
        if (start + pattern.Size() > space.Size() ||
            !IsNearAt(space, pattern, start, space.Size(), own, maxMismatches)) {
            continue;
        }
        const SearchRange& range = space.RangeOf(*p);
        if (start >= range.start && range.start + range.size - start >= pattern.Size() && (!accept || accept(start))) {
            return start;
        }
    }
    return std::nullopt;
}

// FindNearPlace, its pairwise walks going on from walks when given.
std::optional<size_t> FindNearPlaceWalking(const SearchSpace& space, const BytePairIndex* index,
                                           const SignaturePattern& pattern, size_t own, size_t maxMismatches,
                                           const NearPlaceFilter& accept, std::vector<PairWalk>* walks) {
    size_t solidCount = 0;
    for (size_t i = 0; i < pattern.Size(); ++i) solidCount += pattern.IsSolid(i) ? 1 : 0;
    // Every place differs in at most that many bytes: the first other place decides.
    if (solidCount <= maxMismatches) return FindNearPlacePlain(space, pattern, own, maxMismatches, accept);
    if (index != nullptr && index->Built()) {
        auto allPairs = [](const std::vector<Probe>& probes) {
            return !probes.empty() &&
                   std::all_of(probes.begin(), probes.end(), [](const Probe& probe) { return probe.pair; });
        };
        // With twice as many disjoint pairs as mismatches allowed plus one,
        // taken as couples, a near place holds both pairs of at least one
        // couple: one walk per couple. The rarest pair goes with the commonest,
        // so each walk costs about its rarer pair's length.
        const std::vector<Probe> couples = DisjointProbes(*index, pattern, 2 * (maxMismatches + 1));
        if (allPairs(couples)) {
            for (size_t i = 0; i < couples.size() / 2; ++i) {
                const Probe& rarer = couples[i];
                const Probe& commoner = couples[couples.size() - 1 - i];
                PairWalk fresh;
                PairWalk& walk = WalkOf(rarer, commoner, walks, fresh);
                if (auto place = NearPlaceAtBoth(space, rarer, commoner, pattern, own, maxMismatches, accept, walk)) {
                    return place;
                }
            }
            return std::nullopt;
        }
        // With one disjoint pair more than the mismatches allowed, a near
        // place holds at least two of them: only the places where two
        // pairs' sorted lists agree are read, never every place of one.
        const std::vector<Probe> extra = DisjointProbes(*index, pattern, maxMismatches + 2);
        if (allPairs(extra)) {
            for (size_t i = 0; i < extra.size(); ++i) {
                for (size_t j = i + 1; j < extra.size(); ++j) {
                    PairWalk fresh;
                    PairWalk& walk = WalkOf(extra[i], extra[j], walks, fresh);
                    if (auto place =
                            NearPlaceAtBoth(space, extra[i], extra[j], pattern, own, maxMismatches, accept, walk)) {
                        return place;
                    }
                }
            }
            return std::nullopt;
        }
        // Parts need not cover the pattern: any maxMismatches + 1 disjoint ones
        // leave one unchanged, so the rarest such pairs do.
        for (const Probe& probe : DisjointProbes(*index, pattern, maxMismatches + 1)) {
            if (auto place = NearPlaceAtProbe(space, probe, pattern, own, maxMismatches, accept)) return place;
        }
        return std::nullopt;
    }
    for (const SolidRun& run : SplitSolidBytes(pattern, maxMismatches + 1)) {
        // The run alone, every other byte a wildcard, scanned once.
        SignaturePattern part;
        const size_t first = run.offsets.front();
        for (size_t i = first; i <= run.offsets.back(); ++i) part.Append(pattern.bytes[i], false);
        for (size_t offset : run.offsets) {
            part.bytes[offset - first] = pattern.bytes[offset];
            part.mask[offset - first] = pattern.mask[offset];
        }
        for (size_t hit : space.Find(part)) {
            if (hit < first) continue;
            const size_t start = hit - first;
            const SearchRange& range = space.RangeOf(hit);
            if (start < range.start) continue;
            if (IsNearAt(space, pattern, start, range.start + range.size, own, maxMismatches) &&
                (!accept || accept(start))) {
                return start;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<size_t> FindNearPlace(const SearchSpace& space, const BytePairIndex* index,
                                    const SignaturePattern& pattern, size_t own, size_t maxMismatches,
                                    const NearPlaceFilter& accept) {
    return FindNearPlaceWalking(space, index, pattern, own, maxMismatches, accept, nullptr);
}

std::optional<size_t> FindNearPlacePlain(const SearchSpace& space, const SignaturePattern& pattern, size_t own,
                                         size_t maxMismatches, const NearPlaceFilter& accept) {
    for (const SearchRange& range : space.Ranges()) {
        const size_t end = range.start + range.size;
        for (size_t start = range.start; start < end && end - start >= pattern.Size(); ++start) {
            if (IsNearAt(space, pattern, start, end, own, maxMismatches) && (!accept || accept(start))) return start;
        }
    }
    return std::nullopt;
}

bool HasNearMatch(const SearchSpace& space, const BytePairIndex* index, const SignaturePattern& pattern,
                  size_t own, size_t maxMismatches, const NearPlaceFilter& accept) {
    return FindNearPlace(space, index, pattern, own, maxMismatches, accept).has_value();
}

bool HasNearMatchPlain(const SearchSpace& space, const SignaturePattern& pattern, size_t own, size_t maxMismatches,
                       const NearPlaceFilter& accept) {
    return FindNearPlacePlain(space, pattern, own, maxMismatches, accept).has_value();
}

GrowingNearSearch::GrowingNearSearch(const SearchSpace& searchSpace, const BytePairIndex* pairIndex, bool plainSearch,
                                     size_t ownPlace, size_t mismatches)
    : space(searchSpace), index(pairIndex), plain(plainSearch), own(ownPlace), maxMismatches(mismatches) {}

bool GrowingNearSearch::HasNearMatch(const SignaturePattern& pattern) {
    // A place near the longer pattern was near every shorter one: those found
    // before are the only ones worth asking first, and those no longer near
    // never will be again.
    known.erase(std::remove_if(known.begin(), known.end(),
                               [&](size_t place) {
                                   return !IsAcceptedNearPlace(space, pattern, place, own, maxMismatches, nullptr);
                               }),
                known.end());
    if (!known.empty()) return true;
    const std::optional<size_t> found =
        plain ? FindNearPlacePlain(space, pattern, own, maxMismatches)
              : FindNearPlaceWalking(space, index, pattern, own, maxMismatches, nullptr, &walks);
    if (found) known.push_back(*found);
    return found.has_value();
}
