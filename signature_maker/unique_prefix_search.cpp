#include "signature_maker/unique_prefix_search.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace {

const UniquePrefix kOverLimit{false, 0, 0, true};

// Below this many positions a probe is cheap enough to check one by one;
// above it, the search waits for a rarer probe in a longer signature.
constexpr size_t kCheapProbe = 1024;

// Where the prefix of instructions first .. last ends once trailing
// wildcards are cut, as an offset from the run's position.
size_t TrimmedEnd(const InstructionRun& run, size_t last) {
    const SignaturePattern& pattern = run.Pattern();
    size_t end = run.End(last);
    while (end > run.Start(last) && !pattern.IsSolid(end - 1)) --end;
    return end;
}

// A candidate start and the end of its range, so that narrowing never has to
// look the range up again.
struct Candidate {
    size_t position;
    size_t rangeEnd;
};

// Keeps the candidates at which the pattern's bytes [from, to) also match.
void Narrow(const SearchSpace& space, const SignaturePattern& pattern, size_t patternStart, size_t from,
            size_t to, std::vector<Candidate>& candidates) {
    const uint8_t* bytes = space.Bytes();
    const uint8_t* expected = pattern.bytes.data() + patternStart;
    const uint8_t* mask = pattern.mask.data() + patternStart;
    size_t kept = 0;
    for (const Candidate& candidate : candidates) {
        if (candidate.rangeEnd - candidate.position < to) continue;
        const uint8_t* data = bytes + candidate.position;
        size_t i = from;
        while (i < to && ((data[i] ^ expected[i]) & mask[i]) == 0) ++i;
        if (i == to) candidates[kept++] = candidate;
    }
    candidates.resize(kept);
}

// A stretch of a run's pattern, read in place.
struct PatternView {
    const uint8_t* bytes;
    const uint8_t* mask;
    size_t size;
    bool IsSolid(size_t i) const { return mask[i] != 0; }
};

PatternView ViewOf(const InstructionRun& run, size_t begin, size_t end) {
    return {run.Pattern().bytes.data() + begin, run.Pattern().mask.data() + begin, end - begin};
}

bool MatchesAt(const SearchSpace& space, size_t start, size_t rangeEnd, const PatternView& pattern) {
    if (pattern.size > rangeEnd - start) return false;
    const uint8_t* data = space.Bytes() + start;
    for (size_t i = 0; i < pattern.size; ++i) {
        if (((data[i] ^ pattern.bytes[i]) & pattern.mask[i]) != 0) return false;
    }
    return true;
}

// A solid byte or pair of the pattern and the positions that hold it.
struct Probe {
    size_t offset = 0;
    PositionSpan positions;
};

// The two pairs of solid bytes with the fewest positions, when the pattern
// has two; else the solid byte or pair with the fewest, alone.
struct Probes {
    Probe first;
    bool paired = false;
    Probe second;
};

// Follows a growing pattern's rarest probes without looking at its older
// bytes again; among equally rare ones the earliest stays.
class ProbeTracker {
public:
    // Takes in the bytes from `from` on and the pair that ends at `from`.
    void Extend(const BytePairIndex& index, const PatternView& pattern, size_t from) {
        for (size_t i = from > 0 ? from - 1 : 0; i < pattern.size; ++i) {
            if (!pattern.IsSolid(i)) continue;
            if (i >= from) Offer(singleByte, singleBytes, {i, index.Byte(pattern.bytes[i])});
            if (i + 1 < pattern.size && pattern.IsSolid(i + 1)) {
                const Probe pair{i, index.Pair(pattern.bytes[i], pattern.bytes[i + 1])};
                if (pairs == 0 || pair.positions.Size() < firstPair.positions.Size()) {
                    secondPair = firstPair;
                    firstPair = pair;
                } else if (pairs == 1 || pair.positions.Size() < secondPair.positions.Size()) {
                    secondPair = pair;
                }
                ++pairs;
            }
        }
    }

    Probes Best() const {
        Probes probes;
        if (pairs >= 2) return {firstPair, true, secondPair};
        probes.first = singleByte;
        // No two pairs: the rarest single byte may beat the one pair there is.
        if (pairs == 1 && (singleBytes == 0 || firstPair.positions.Size() <= singleByte.positions.Size())) {
            probes.first = firstPair;
        }
        return probes;
    }

private:
    static void Offer(Probe& best, size_t& count, const Probe& candidate) {
        if (count++ == 0 || candidate.positions.Size() < best.positions.Size()) best = candidate;
    }

    Probe firstPair, secondPair, singleByte;
    size_t pairs = 0;
    size_t singleBytes = 0;
};

Probes ChooseProbes(const BytePairIndex& index, const PatternView& pattern) {
    ProbeTracker tracker;
    tracker.Extend(index, pattern, 0);
    return tracker.Best();
}

// Visits each position where pattern matches, in increasing order when two
// probes are used, until visit returns false. With two probes only the
// starts that both agree on are checked: both position lists are sorted, so
// they are walked side by side instead of reading the module at every
// position of the rarer one. The starts are checked kPlacesAhead at a time.
template <typename Visit>
void ForEachIndexedMatch(const SearchSpace& space, const Probes& probes, const PatternView& pattern,
                         Visit&& visit) {
    struct Agreed {
        size_t start;
        size_t probe;  // the first probe's position, in the range the match must lie in
    };
    Agreed agreed[kPlacesAhead];
    size_t count = 0;
    // Whether the walk goes on.
    auto check = [&] {
        for (size_t i = 0; i < count; ++i) {
            // Matches never cross a range's boundary.
            const SearchRange& range = space.RangeOf(agreed[i].probe);
            if (range.start > agreed[i].start ||
                !MatchesAt(space, agreed[i].start, range.start + range.size, pattern)) {
                continue;
            }
            if (!visit(agreed[i].start)) return false;
        }
        count = 0;
        return true;
    };
    const Probe& first = probes.first;
    const uint32_t* other = probes.second.positions.begin;
    const uint32_t* otherEnd = probes.second.positions.end;
    for (const uint32_t* p = first.positions.begin; p != first.positions.end; ++p) {
        if (*p < first.offset) continue;
        const size_t start = *p - first.offset;
        if (probes.paired) {
            other = GallopTo(other, otherEnd, start + probes.second.offset);
            if (other == otherEnd) break;
            if (*other != start + probes.second.offset) {
                // Both lists leap: a common probe beside a rare one costs
                // the rare one's length, not its own.
                p = GallopTo(p, first.positions.end, *other - probes.second.offset + first.offset) - 1;
                continue;
            }
        }
        space.Prefetch(start);
        agreed[count++] = {start, *p};
        if (count == kPlacesAhead && !check()) return;
    }
    check();
}

}  // namespace

namespace {

// At most limit of the positions at which pattern matches, in the order the
// probes' walk meets them; none when the index cannot be used for it.
std::optional<std::vector<size_t>> IndexedMatches(const BytePairIndex* index, const SearchSpace& space,
                                                  const SignaturePattern& pattern, size_t limit) {
    const bool solid = std::any_of(pattern.mask.begin(), pattern.mask.end(), [](uint8_t m) { return m != 0; });
    if (index == nullptr || !index->Built() || !solid) return std::nullopt;
    const PatternView view{pattern.bytes.data(), pattern.mask.data(), pattern.Size()};
    std::vector<size_t> matches;
    ForEachIndexedMatch(space, ChooseProbes(*index, view), view, [&](size_t start) {
        matches.push_back(start);
        return matches.size() < limit;
    });
    return matches;
}

// Whether pattern matches at exactly one position, trying each in turn and
// stopping at a second match: the plain twin must stay quick on runs of one
// repeated byte, where every position matches.
bool MatchesOnce(const SearchSpace& space, const SignaturePattern& pattern) {
    size_t matches = 0;
    for (const SearchRange& range : space.Ranges()) {
        const size_t end = range.start + range.size;
        for (size_t position = range.start; position < end && matches < 2; ++position) {
            if (pattern.MatchesAt(space.Bytes() + position, end - position)) ++matches;
        }
    }
    return matches == 1;
}

}  // namespace

std::vector<size_t> FindFirstMatches(const SearchSpace& space, const BytePairIndex* index,
                                     const SignaturePattern& pattern, size_t limit) {
    std::optional<std::vector<size_t>> matches = IndexedMatches(index, space, pattern, limit);
    if (!matches) {
        matches = space.Find(pattern);
        if (matches->size() > limit) matches->resize(limit);
        return *matches;
    }
    // The probes' walk need not give them in order (a single byte's positions
    // are one sorted run per pair): up to the limit they are all there, and
    // sorted as a scan finds them.
    if (!std::is_sorted(matches->begin(), matches->end())) std::sort(matches->begin(), matches->end());
    return *matches;
}

SignaturePattern PrefixPattern(const InstructionRun& run, size_t first, size_t count) {
    const SignaturePattern& whole = run.Pattern();
    SignaturePattern prefix;
    const size_t begin = run.Start(first);
    const size_t end = TrimmedEnd(run, first + count - 1);
    prefix.bytes.assign(whole.bytes.begin() + static_cast<std::ptrdiff_t>(begin),
                        whole.bytes.begin() + static_cast<std::ptrdiff_t>(end));
    prefix.mask.assign(whole.mask.begin() + static_cast<std::ptrdiff_t>(begin),
                       whole.mask.begin() + static_cast<std::ptrdiff_t>(end));
    return prefix;
}

UniquePrefixSearch::UniquePrefixSearch(const SearchSpace& searchSpace, const BytePairIndex* pairIndex,
                                       SearchMethod searchMethod)
    : space(searchSpace), index(pairIndex), method(searchMethod) {}

UniquePrefix UniquePrefixSearch::Find(InstructionRun& run, size_t first, size_t maxLength) const {
    if (method == SearchMethod::Naive) return FindNaive(run, first, maxLength);
    if (method == SearchMethod::Narrowing && index != nullptr && index->Built()) {
        return FindByIndex(run, first, maxLength);
    }
    return FindByScan(run, first, maxLength);
}

std::vector<size_t> UniquePrefixSearch::FindAll(const SignaturePattern& pattern) const {
    if (method == SearchMethod::Narrowing) {
        if (auto matches = IndexedMatches(index, space, pattern, std::numeric_limits<size_t>::max())) return *matches;
    }
    return space.Find(pattern);
}

// The plain twin: every length is searched for in the whole space again.
UniquePrefix UniquePrefixSearch::FindNaive(InstructionRun& run, size_t first, size_t maxLength) const {
    for (size_t count = 1; run.Reach(first + count); ++count) {
        const size_t length = TrimmedEnd(run, first + count - 1) - run.Start(first);
        if (length > maxLength) return kOverLimit;
        if (MatchesOnce(space, PrefixPattern(run, first, count))) return {true, count, length};
    }
    return {};
}

// One scan for the first instruction's candidates, then only those are
// checked against each added instruction.
UniquePrefix UniquePrefixSearch::FindByScan(InstructionRun& run, size_t first, size_t maxLength) const {
    if (!run.Reach(first + 1)) return {};
    size_t length = TrimmedEnd(run, first) - run.Start(first);
    if (length > maxLength) return kOverLimit;
    std::vector<Candidate> candidates;
    for (size_t position : space.Find(PrefixPattern(run, first, 1))) {
        candidates.push_back({position, space.RangeEnd(position)});
    }
    const size_t patternStart = run.Start(first);
    for (size_t count = 1;; ++count) {
        if (candidates.size() == 1) return {true, count, length};
        if (!run.Reach(first + count + 1)) return {};
        const size_t longer = TrimmedEnd(run, first + count) - patternStart;
        if (longer > maxLength) return kOverLimit;
        Narrow(space, run.Pattern(), patternStart, length, longer, candidates);
        length = longer;
    }
}

// Lengths whose rarest probe is still common are passed over; once a
// probe is cheap, its positions become the candidates. If those already
// hold a single match, the lengths passed over are looked at again, longest
// first, each only until a second match shows.
UniquePrefix UniquePrefixSearch::FindByIndex(InstructionRun& run, size_t first, size_t maxLength) const {
    if (!run.Reach(first + 1)) return {};
    const size_t patternStart = run.Start(first);
    const size_t own = run.Position() + patternStart;
    auto prefixOf = [&](size_t count) { return ViewOf(run, patternStart, TrimmedEnd(run, first + count - 1)); };
    auto hasSecondMatch = [&](size_t count) {
        bool second = false;
        const PatternView prefix = prefixOf(count);
        ForEachIndexedMatch(space, ChooseProbes(*index, prefix), prefix, [&](size_t start) {
            second = start != own;
            return !second;
        });
        return second;
    };
    // Once the candidates are known at count, the lengths below it are settled.
    auto settle = [&](size_t count) -> UniquePrefix {
        for (size_t shorter = count - 1; shorter >= 1; --shorter) {
            if (hasSecondMatch(shorter)) return {true, shorter + 1, TrimmedEnd(run, first + shorter) - patternStart};
        }
        return {true, 1, TrimmedEnd(run, first) - patternStart};
    };

    ProbeTracker tracker;
    std::vector<Candidate> candidates;
    bool known = false;
    size_t length = 0;
    for (size_t count = 1;; ++count) {
        const bool more = run.Reach(first + count);
        const size_t longer = more ? TrimmedEnd(run, first + count - 1) - patternStart : 0;
        if (!more || longer > maxLength) {
            const UniquePrefix none = more ? kOverLimit : UniquePrefix{};
            if (known || count == 1) return none;
            // The run ends with lengths passed over: the longest of them decides.
            bool unique = true;
            ForEachIndexedMatch(space, tracker.Best(), prefixOf(count - 1), [&](size_t start) {
                unique = start == own;
                return unique;
            });
            if (!unique) return none;
            return settle(count - 1);
        }
        if (known) {
            Narrow(space, run.Pattern(), patternStart, length, longer, candidates);
            length = longer;
            if (candidates.size() == 1) return {true, count, length};
            continue;
        }
        const PatternView prefix = prefixOf(count);
        tracker.Extend(*index, prefix, length);
        length = longer;
        const Probes probes = tracker.Best();
        if (probes.first.positions.Size() > kCheapProbe) continue;
        ForEachIndexedMatch(space, probes, prefix, [&](size_t start) {
            candidates.push_back({start, space.RangeEnd(start)});
            return true;
        });
        known = true;
        if (candidates.size() == 1) return settle(count);
    }
}
