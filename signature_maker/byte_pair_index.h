#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "signature_maker/huge_page_array.h"
#include "signature_maker/search_space.h"

// Every position of a search space, grouped by the two bytes that start
// there: one counting sort of the positions by (byte, next byte). The last
// byte of a range has no next byte in its range and is grouped under
// (byte, none), so that the groups of one first byte, which lie side by side,
// hold every position of that byte.
//
// Built in two passes over the bytes; holds four bytes per position. The
// second pass writes each position far from the last one: on huge pages
// those writes stay clear of a page walk each.

// A run of positions, in increasing order.
struct PositionSpan {
    const uint32_t* begin = nullptr;
    const uint32_t* end = nullptr;
    size_t Size() const { return static_cast<size_t>(end - begin); }
};

// The first position at or after from, in a sorted run that ends at end,
// that is not below value, found by doubling steps from from: cheap when the
// answer lies close, as it does when two runs are walked side by side.
inline const uint32_t* GallopTo(const uint32_t* from, const uint32_t* end, size_t value) {
    size_t step = 1;
    const uint32_t* low = from;
    while (low + step < end && low[step] < value) {
        low += step;
        step *= 2;
    }
    return std::lower_bound(low, std::min(low + step + 1, end), value,
                            [](uint32_t position, size_t wanted) { return position < wanted; });
}

class BytePairIndex {
public:
    // Returns false, building nothing, when the space holds 4 GiB or more.
    bool Build(const SearchSpace& space);
    bool Built() const { return !groupStarts.empty(); }

    // Positions p with bytes[p] == first and bytes[p + 1] == second in the same range.
    PositionSpan Pair(uint8_t first, uint8_t second) const;
    // Positions p with bytes[p] == first: in increasing order per second byte,
    // not as a whole.
    PositionSpan Byte(uint8_t first) const;

private:
    static constexpr size_t kGroupsPerByte = 257;  // 256 next bytes and "none"
    PositionSpan Groups(size_t first, size_t last) const;

    HugePageArray positions;
    std::vector<uint32_t> groupStarts;  // kGroupsPerByte * 256 + 1 entries
};
