#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "signature_maker/search_space.h"

// Every position of a search space, grouped by the two bytes that start
// there: one counting sort of the positions by (byte, next byte). The last
// byte of a range has no next byte in its range and is grouped under
// (byte, none), so that the groups of one first byte, which lie side by side,
// hold every position of that byte.
//
// Built in two passes over the bytes; holds four bytes per position.

// A run of positions, in increasing order.
struct PositionSpan {
    const uint32_t* begin = nullptr;
    const uint32_t* end = nullptr;
    size_t Size() const { return static_cast<size_t>(end - begin); }
};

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

    // Left uninitialised until the sort fills it: zeroing four bytes per
    // position first would cost as much as a pass of the sort.
    std::unique_ptr<uint32_t[]> positions;
    std::vector<uint32_t> groupStarts;  // kGroupsPerByte * 256 + 1 entries
};
