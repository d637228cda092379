#include "signature_maker/near_match_search.h"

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

// The rarest byte pair of a run whose two bytes lie side by side, else its
// rarest single byte: the offset in the pattern and the positions that hold it.
struct RunAnchor {
    size_t offset = 0;
    PositionSpan positions;
};

RunAnchor RarestAnchor(const BytePairIndex& index, const SignaturePattern& pattern, const SolidRun& run) {
    RunAnchor best;
    bool found = false;
    bool paired = false;
    for (size_t k = 0; k < run.offsets.size(); ++k) {
        const size_t offset = run.offsets[k];
        const bool pair = k + 1 < run.offsets.size() && run.offsets[k + 1] == offset + 1;
        if (paired && !pair) continue;
        const PositionSpan positions = pair ? index.Pair(pattern.bytes[offset], pattern.bytes[offset + 1])
                                            : index.Byte(pattern.bytes[offset]);
        if (!found || (pair && !paired) || positions.Size() < best.positions.Size()) {
            best = {offset, positions};
            found = true;
            paired = paired || pair;
        }
    }
    return best;
}

}  // namespace

bool HasNearMatch(const SearchSpace& space, const BytePairIndex* index, const SignaturePattern& pattern,
                  size_t own, size_t maxMismatches) {
    size_t solidCount = 0;
    for (size_t i = 0; i < pattern.Size(); ++i) solidCount += pattern.IsSolid(i) ? 1 : 0;
    // Every place differs in at most that many bytes: no run is left to anchor on.
    if (solidCount <= maxMismatches) return HasNearMatchPlain(space, pattern, own, maxMismatches);
    for (const SolidRun& run : SplitSolidBytes(pattern, maxMismatches + 1)) {
        if (index != nullptr && index->Built()) {
            const RunAnchor anchor = RarestAnchor(*index, pattern, run);
            for (const uint32_t* p = anchor.positions.begin; p != anchor.positions.end; ++p) {
                if (*p < anchor.offset) continue;
                const SearchRange& range = space.RangeOf(*p);
                const size_t start = *p - anchor.offset;
                if (start < range.start) continue;
                if (IsNearAt(space, pattern, start, range.start + range.size, own, maxMismatches)) return true;
            }
            continue;
        }
        // No index: the run alone, every other byte a wildcard, scanned once.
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
            if (IsNearAt(space, pattern, start, range.start + range.size, own, maxMismatches)) return true;
        }
    }
    return false;
}

bool HasNearMatchPlain(const SearchSpace& space, const SignaturePattern& pattern, size_t own, size_t maxMismatches) {
    for (const SearchRange& range : space.Ranges()) {
        const size_t end = range.start + range.size;
        for (size_t start = range.start; start < end && end - start >= pattern.Size(); ++start) {
            if (IsNearAt(space, pattern, start, end, own, maxMismatches)) return true;
        }
    }
    return false;
}
