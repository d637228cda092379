#include "signature_maker/unique_prefix_search.h"

#include <limits>
#include <vector>

namespace {

// Below this many positions an anchor is cheap enough to check one by one;
// above it, the search waits for a rarer anchor in a longer signature.
constexpr size_t kCheapAnchor = 1024;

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

// The solid byte or pair of the pattern with the fewest positions in the index.
struct Anchor {
    size_t offset = 0;
    PositionSpan positions;
};

Anchor ChooseAnchor(const BytePairIndex& index, const SignaturePattern& pattern) {
    Anchor best;
    size_t bestSize = std::numeric_limits<size_t>::max();
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i)) continue;
        const bool pair = i + 1 < pattern.Size() && pattern.IsSolid(i + 1);
        const PositionSpan span =
            pair ? index.Pair(pattern.bytes[i], pattern.bytes[i + 1]) : index.Byte(pattern.bytes[i]);
        if (span.Size() < bestSize) {
            bestSize = span.Size();
            best = {i, span};
        }
    }
    return best;
}

// Visits each position where pattern matches, found through its anchor,
// until visit returns false.
template <typename Visit>
void ForEachIndexedMatch(const SearchSpace& space, const BytePairIndex& index, const SignaturePattern& pattern,
                         Visit&& visit) {
    const Anchor anchor = ChooseAnchor(index, pattern);
    for (const uint32_t* p = anchor.positions.begin; p != anchor.positions.end; ++p) {
        if (*p < anchor.offset) continue;
        const size_t start = *p - anchor.offset;
        // The start must lie in the anchor's own range: matches never cross one.
        if (space.RangeOf(*p).start > start || !space.MatchesAt(start, pattern)) continue;
        if (!visit(start)) return;
    }
}

}  // namespace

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
    if (index != nullptr && index->Built()) return FindByIndex(run, first, maxLength);
    return FindByScan(run, first, maxLength);
}

// The plain twin: every length is searched for in the whole space again.
UniquePrefix UniquePrefixSearch::FindNaive(InstructionRun& run, size_t first, size_t maxLength) const {
    for (size_t count = 1; run.Reach(first + count); ++count) {
        const size_t length = TrimmedEnd(run, first + count - 1) - run.Start(first);
        if (length > maxLength) break;
        if (space.Find(PrefixPattern(run, first, count)).size() == 1) return {true, count, length};
    }
    return {};
}

// One scan for the first instruction's candidates, then only those are
// checked against each added instruction.
UniquePrefix UniquePrefixSearch::FindByScan(InstructionRun& run, size_t first, size_t maxLength) const {
    if (!run.Reach(first + 1)) return {};
    size_t length = TrimmedEnd(run, first) - run.Start(first);
    if (length > maxLength) return {};
    std::vector<Candidate> candidates;
    for (size_t position : space.Find(PrefixPattern(run, first, 1))) {
        candidates.push_back({position, space.RangeEnd(position)});
    }
    const size_t patternStart = run.Start(first);
    for (size_t count = 1;; ++count) {
        if (candidates.size() == 1) return {true, count, length};
        if (!run.Reach(first + count + 1)) return {};
        const size_t longer = TrimmedEnd(run, first + count) - patternStart;
        if (longer > maxLength) return {};
        Narrow(space, run.Pattern(), patternStart, length, longer, candidates);
        length = longer;
    }
}

// Lengths whose rarest anchor is still common are passed over; once an
// anchor is cheap, its positions become the candidates. If those already
// hold a single match, the lengths passed over are looked at again, longest
// first, each only until a second match shows.
UniquePrefix UniquePrefixSearch::FindByIndex(InstructionRun& run, size_t first, size_t maxLength) const {
    if (!run.Reach(first + 1)) return {};
    const size_t patternStart = run.Start(first);
    const size_t own = run.Position() + patternStart;
    auto hasSecondMatch = [&](size_t count) {
        bool second = false;
        ForEachIndexedMatch(space, *index, PrefixPattern(run, first, count), [&](size_t start) {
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

    std::vector<Candidate> candidates;
    bool known = false;
    size_t length = 0;
    for (size_t count = 1;; ++count) {
        const bool more = run.Reach(first + count);
        const size_t longer = more ? TrimmedEnd(run, first + count - 1) - patternStart : 0;
        if (!more || longer > maxLength) {
            if (known || count == 1) return {};
            // The run ends with lengths passed over: the longest of them decides.
            const size_t last = count - 1;
            bool unique = true;
            ForEachIndexedMatch(space, *index, PrefixPattern(run, first, last), [&](size_t start) {
                unique = start == own;
                return unique;
            });
            if (!unique) return {};
            return settle(last);
        }
        if (known) {
            Narrow(space, run.Pattern(), patternStart, length, longer, candidates);
            length = longer;
            if (candidates.size() == 1) return {true, count, length};
            continue;
        }
        length = longer;
        const SignaturePattern prefix = PrefixPattern(run, first, count);
        if (ChooseAnchor(*index, prefix).positions.Size() > kCheapAnchor) continue;
        ForEachIndexedMatch(space, *index, prefix, [&](size_t start) {
            candidates.push_back({start, space.RangeEnd(start)});
            return true;
        });
        known = true;
        if (candidates.size() == 1) return settle(count);
    }
}
