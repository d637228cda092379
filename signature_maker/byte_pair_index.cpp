/*
 * Builds the index by a counting sort in two passes over the same key walk. The first pass counts
 * each (byte, next byte) key, and a prefix sum turns those counts into group starts. The second
 * pass drops each position into its group's next free slot. Pair and Byte then read the span
 * between two group starts.
 */
#include "signature_maker/byte_pair_index.h"

#include <limits>

namespace {

constexpr size_t kNoNextByte = 256;

}  // namespace

bool BytePairIndex::Build(const SearchSpace& space) {
    positions.Release();
    groupStarts.clear();
    // Positions are stored as uint32_t, so a larger space cannot be indexed; both containers were
    // already emptied, so Built then reports false.
    if (space.Size() >= std::numeric_limits<uint32_t>::max()) return false;
    const uint8_t* bytes = space.Bytes();
    // Each key's count is kept one slot later, so that after the prefix sum counts[k] is the
    // number of positions with a smaller key, which is group k's start; for example, counts 3 and
    // 2 for keys 0 and 1 become 0, 3, 5.
    std::vector<uint32_t> counts(kGroupsPerByte * 256 + 1, 0);
    auto forEachKey = [&](auto&& visit) {
        for (const SearchRange& range : space.Ranges()) {
            const size_t end = range.start + range.size;
            for (size_t p = range.start; p + 1 < end; ++p) {
                visit(p, bytes[p] * kGroupsPerByte + bytes[p + 1]);
            }
            visit(end - 1, bytes[end - 1] * kGroupsPerByte + kNoNextByte);
        }
    };
    forEachKey([&](size_t, size_t key) { ++counts[key + 1]; });
    for (size_t key = 1; key < counts.size(); ++key) counts[key] += counts[key - 1];
    if (!positions.Allocate(space.Positions())) return false;
    groupStarts = counts;
    // counts now holds each group's next free slot; positions arrive in
    // increasing order, so each group comes out sorted.
    forEachKey([&](size_t p, size_t key) { positions.Data()[counts[key]++] = static_cast<uint32_t>(p); });
    return true;
}

PositionSpan BytePairIndex::Groups(size_t first, size_t last) const {
    return {positions.Data() + groupStarts[first], positions.Data() + groupStarts[last]};
}

PositionSpan BytePairIndex::Pair(uint8_t first, uint8_t second) const {
    const size_t key = first * kGroupsPerByte + second;
    return Groups(key, key + 1);
}

PositionSpan BytePairIndex::Byte(uint8_t first) const {
    return Groups(first * kGroupsPerByte, (first + 1) * kGroupsPerByte);
}
