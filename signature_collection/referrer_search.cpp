#include "signature_collection/referrer_search.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "engine/field_target.h"
#include "engine/position_flags.h"
#include "signature_model/anchor.h"

namespace {

// What the bytes at a field's place must hold, or give when added to the
// place: sorted, so that a value is found with a binary search.
class ValueTable {
public:
    void Add(uint64_t value, size_t wanted) { entries.emplace_back(value, wanted); }
    void Seal() { std::sort(entries.begin(), entries.end()); }

    template <typename Found>
    void Look(uint64_t value, Found found) const
    {
        auto at = std::lower_bound(entries.begin(), entries.end(), std::make_pair(value, size_t{0}));
        for (; at != entries.end() && at->first == value; ++at) found(at->second);
    }

private:
    std::vector<std::pair<uint64_t, size_t>> entries;  // value, index of the wanted referrer
};

// A flag, 1 or 0, for each value of the low 16 bits of the values wanted.
// Every byte of the build is a place to look up, and those flags follow
// from the place and the field's first two bytes alone, so one load turns
// nearly every place away before any value is read in full.
class LowBits {
public:
    void Add(uint64_t value)
    {
        flags[static_cast<uint16_t>(value)] = 1;
        empty = false;
    }
    bool Empty() const { return empty; }
    uint8_t Flag(uint16_t low) const { return flags[low]; }

private:
    std::vector<uint8_t> flags = std::vector<uint8_t>(0x10000);
    bool empty = true;
};

// Calls found with each offset in the block that may hold a wanted field: a
// rel32 one whose target's low bits, or an absolute one whose value's low
// bits, are wanted, gathered 64 places at a time (position_flags.h); a kind
// of field no one wants is not looked up at all.
template <bool kRelative, bool kAbsolute, typename Found>
void ForEachCandidateOf(const ByteBlock& block, const LowBits& relative, const LowBits& absolute, Found found)
{
    const size_t places = block.size < 4 ? 0 : block.size - 3;
    const auto base = static_cast<uint16_t>(block.address);
    for (size_t stretch = 0; stretch < places; stretch += 64) {
        const size_t count = std::min<size_t>(64, places - stretch);
        uint64_t candidates = GatherPositionFlags(count, [&](size_t k) {
            const size_t i = stretch + k;
            const uint16_t low = ReadLittleEndian16(block.data + i);
            uint8_t wanted = 0;
            if constexpr (kRelative) wanted |= relative.Flag(static_cast<uint16_t>(base + i + low));
            if constexpr (kAbsolute) wanted |= absolute.Flag(low);
            return wanted;
        });
        for (; candidates != 0; candidates &= candidates - 1) {
            found(stretch + static_cast<size_t>(__builtin_ctzll(candidates)));
        }
    }
}

template <typename Found>
void ForEachCandidate(const ByteBlock& block, const LowBits& relative, const LowBits& absolute, Found found)
{
    if (absolute.Empty()) {
        if (!relative.Empty()) ForEachCandidateOf<true, false>(block, relative, absolute, found);
    } else if (relative.Empty()) {
        ForEachCandidateOf<false, true>(block, relative, absolute, found);
    } else {
        ForEachCandidateOf<true, true>(block, relative, absolute, found);
    }
}

// Calls found with each place among the count bytes from data that holds byte.
template <typename Found>
void ForEachByteOf(uint8_t byte, const uint8_t* data, size_t count, Found found)
{
    const uint8_t* end = data + count;
    for (const uint8_t* at = data; at != end; ++at) {
        at = static_cast<const uint8_t*>(std::memchr(at, byte, static_cast<size_t>(end - at)));
        if (at == nullptr) return;
        found(at);
    }
}

// The matches kept for each owner: at most `most`, the owner marked
// overflowing at the next one.
class KeptMatches {
public:
    KeptMatches(size_t owners, size_t most)
        : found{std::vector<std::vector<uint64_t>>(owners), std::vector<bool>(owners)}, mostPerOwner(most)
    {
    }

    void Keep(size_t owner, uint64_t match)
    {
        if (found.overflowing[owner]) return;
        std::vector<uint64_t>& kept = found.matches[owner];
        if (kept.size() == mostPerOwner) {
            found.overflowing[owner] = true;
            return;
        }
        kept.push_back(match);
    }

    // Each owner's matches sorted, without repeats.
    ReferrerSearch Finish()
    {
        for (std::vector<uint64_t>& kept : found.matches) {
            std::sort(kept.begin(), kept.end());
            kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
        }
        return std::move(found);
    }

private:
    ReferrerSearch found;
    size_t mostPerOwner;
};

}  // namespace

ReferrerSearch FindReferrers(const std::vector<WantedReferrer>& wanted, size_t owners, const ModuleView& build,
                             const std::vector<ByteBlock>& blocks, size_t most)
{
    const bool x64 = build.Is64();
    const uint64_t width = AddressMask(x64);
    // rel32: target = (place + (end - field) + value) & width, so the table
    // holds target - (end - field); abs: the file holds the target moved
    // back from ModuleBase to ImageBase.
    ValueTable relative, absolute32, absolute64;
    LowBits relativeLow, absoluteLow;
    for (size_t w = 0; w < wanted.size(); ++w) {
        const ResolveRecord& field = wanted[w].field;
        const uint64_t stored = MovedAbsoluteTarget(wanted[w].target, build.ModuleBase(), build.ImageBase(), x64);
        if (field.type == ResolveType::Rel32) {
            const uint64_t value = (wanted[w].target - (uint64_t{field.end} - field.field)) & width;
            relative.Add(value, w);
            relativeLow.Add(value);
        } else if (field.type == ResolveType::Abs32 && stored <= 0xFFFFFFFFu) {
            absolute32.Add(stored, w);
            absoluteLow.Add(stored);
        } else if (field.type == ResolveType::Abs64) {
            absolute64.Add(stored, w);
            absoluteLow.Add(stored);
        }
    }
    relative.Seal();
    absolute32.Seal();
    absolute64.Seal();

    KeptMatches kept(owners, most);
    for (const ByteBlock& block : blocks) {
        ForEachCandidate(block, relativeLow, absoluteLow, [&](size_t i) {
            const uint8_t* bytes = block.data + i;
            const uint64_t place = block.address + i;
            auto keepHere = [&](size_t w) { kept.Keep(wanted[w].owner, place - wanted[w].field.field); };
            relative.Look(Rel32Target(place, bytes, x64), keepHere);
            absolute32.Look(ReadLittleEndian32(bytes), keepHere);
            if (i + 8 <= block.size) absolute64.Look(ReadLittleEndian64(bytes), keepHere);
        });
    }
    return kept.Finish();
}

ReferrerSearch FindJumpStubs(const std::vector<WantedReferrer>& wanted, size_t owners, const ModuleView& build,
                             size_t most)
{
    ValueTable targets;
    LowBits targetLow;
    for (size_t w = 0; w < wanted.size(); ++w) {
        targets.Add(wanted[w].target, w);
        targetLow.Add(wanted[w].target);
    }
    targets.Seal();
    KeptMatches kept(owners, most);
    for (const ModuleSection& section : build.Sections()) {
        if (!section.executable || section.size < kStubJumpField.end) continue;
        const uint8_t* data = build.DataOf(section);
        ForEachByteOf(kStubJumpOpcode, data, section.size - kStubJumpField.end + 1, [&](const uint8_t* at) {
            const uint64_t stub = section.address + static_cast<uint64_t>(at - data);
            const uint64_t target = Rel32Target(stub + kStubJumpField.end, at + kStubJumpField.field, build.Is64());
            if (targetLow.Flag(static_cast<uint16_t>(target)) == 0) return;
            // Checked once, however many want the target. The stub's bytes
            // are read from the section that holds its address first, as
            // the rule reads them.
            std::optional<bool> isStub;
            targets.Look(target, [&](size_t w) {
                if (!isStub) isStub = build.At(stub, kStubJumpField.end) == at && StubJumpTarget(stub, build) == target;
                if (*isStub) kept.Keep(wanted[w].owner, stub);
            });
        });
    }
    return kept.Finish();
}
