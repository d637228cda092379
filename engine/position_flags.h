#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/little_endian.h"

// The walks that look something up at every position of a build (the set
// scanner's key pairs, the referrer search's field values) visit only the
// positions whose look-up says yes, about one in ten or far fewer, at random:
// a branch per position would guess wrong often. So the answers of 64
// positions are gathered first as a word of bits, without a branch, and only
// its set bits are visited. Each answer is a flag byte, 1 or 0, looked up in
// a table of bytes: a flag a byte costs fewer operations per position than a
// bit picked out of a table of bits by a variable shift.

// Eight flags of 1 or 0, read little-endian, as eight bits, the first flag
// lowest: the multiplication moves each to its own bit of the top byte, and
// no two sums overlap, so nothing carries.
inline uint64_t FlagBits(uint64_t eightFlags)
{
    return (eightFlags * 0x0102040810204080u) >> 56;
}

// Bit k set when flagAt(k), 1 or 0, is 1, for k below count (at most 64).
template <typename FlagAt>
uint64_t GatherPositionFlags(size_t count, FlagAt flagAt)
{
    uint8_t flags[64] = {};
    for (size_t k = 0; k < count; ++k) flags[k] = flagAt(k);
    uint64_t bits = 0;
    for (size_t eight = 0; eight < 64; eight += 8) bits |= FlagBits(ReadLittleEndian64(flags + eight)) << eight;
    return bits;
}
