#include "signature_collection/referrer_search.h"

#include <algorithm>
#include <utility>

#include "engine/field_target.h"

namespace {

// What the bytes at a field's place must hold, or give when added to the
// place: sorted, so that a place is checked with a range test and, only in
// range, a binary search.
class ValueTable {
public:
    void Add(uint64_t value, size_t wanted) { entries.emplace_back(value, wanted); }
    void Seal() { std::sort(entries.begin(), entries.end()); }
    bool Empty() const { return entries.empty(); }

    template <typename Found>
    void Look(uint64_t value, Found found) const {
        if (entries.empty() || value < entries.front().first || value > entries.back().first) return;
        auto at = std::lower_bound(entries.begin(), entries.end(), std::make_pair(value, size_t{0}));
        for (; at != entries.end() && at->first == value; ++at) found(at->second);
    }

private:
    std::vector<std::pair<uint64_t, size_t>> entries;  // value, index of the wanted referrer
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
    for (size_t w = 0; w < wanted.size(); ++w) {
        const ResolveRecord& field = wanted[w].field;
        const uint64_t stored = MovedAbsoluteTarget(wanted[w].target, build.ModuleBase(), build.ImageBase(), x64);
        if (field.type == ResolveType::Rel32) {
            relative.Add((wanted[w].target - (uint64_t{field.end} - field.field)) & width, w);
        } else if (field.type == ResolveType::Abs32 && stored <= 0xFFFFFFFFu) {
            absolute32.Add(stored, w);
        } else if (field.type == ResolveType::Abs64) {
            absolute64.Add(stored, w);
        }
    }
    relative.Seal();
    absolute32.Seal();
    absolute64.Seal();

    ReferrerSearch found{std::vector<std::vector<uint64_t>>(owners), std::vector<bool>(owners)};
    auto keep = [&](size_t w, uint64_t place) {
        const size_t owner = wanted[w].owner;
        if (found.overflowing[owner]) return;
        std::vector<uint64_t>& kept = found.matches[owner];
        if (kept.size() == most) {
            found.overflowing[owner] = true;
            return;
        }
        kept.push_back(place - wanted[w].field.field);
    };
    for (const ByteBlock& block : blocks) {
        for (size_t i = 0; i + 4 <= block.size; ++i) {
            const uint8_t* bytes = block.data + i;
            const uint64_t place = block.address + i;
            relative.Look(Rel32Target(place, bytes, x64), [&](size_t w) { keep(w, place); });
            absolute32.Look(ReadLittleEndian32(bytes), [&](size_t w) { keep(w, place); });
            if (i + 8 <= block.size) absolute64.Look(ReadLittleEndian(bytes, 8), [&](size_t w) { keep(w, place); });
        }
    }
    for (std::vector<uint64_t>& kept : found.matches) {
        std::sort(kept.begin(), kept.end());
        kept.erase(std::unique(kept.begin(), kept.end()), kept.end());
    }
    return found;
}
