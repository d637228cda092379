/*
 * Lays a module's sections out as one byte space and maps between positions, ranges and loaded
 * addresses. Load reads the view's bytes in place when the sections lie in order and apart, else
 * copies them end to end; either way it fills ranges in increasing position order, which the
 * binary search in RangeHolding relies on. Find and Matches bound each comparison by one range, so
 * no match crosses a section boundary.
 */
#include "signature_maker/search_space.h"

#include <algorithm>

#include "engine/signature_scanner.h"

namespace {

// Whether each section starts in the view at or after the end of the one before.
bool InOrderAndApart(const std::vector<ModuleSection>& sections) {
    for (size_t i = 1; i < sections.size(); ++i) {
        // Example: a section at offset 0x400 of size 0x200 followed by one at 0x500 overlaps it,
        // so the sections are copied.
        if (sections[i].offset < sections[i - 1].offset + sections[i - 1].size) return false;
    }
    return true;
}

}  // namespace

void SearchSpace::Load(const ModuleView& view) {
    // Every call starts from empty, so a space can be loaded again.
    copy.clear();
    ranges.clear();
    positions = 0;
    const std::vector<ModuleSection>& sections = view.Sections();
    if (InOrderAndApart(sections)) {
        bytes = view.Data();
        size = view.Size();
        for (const ModuleSection& section : sections) {
            ranges.push_back({section.address, static_cast<size_t>(section.offset), section.size, section.executable});
            positions += section.size;
        }
        return;
    }
    for (const ModuleSection& section : sections) {
        // Each section starts where the copy so far ends, so ranges leave no gaps.
        ranges.push_back({section.address, copy.size(), section.size, section.executable});
        copy.insert(copy.end(), view.DataOf(section), view.DataOf(section) + section.size);
    }
    bytes = copy.data();
    // In the copy every byte belongs to a range, so Size and Positions agree.
    size = positions = copy.size();
}

const SearchRange* SearchSpace::RangeHolding(size_t position) const {
    // The first range starting above position; only the range before it can hold position.
    auto after = std::upper_bound(ranges.begin(), ranges.end(), position,
                                  [](size_t value, const SearchRange& range) { return value < range.start; });
    if (after == ranges.begin()) return nullptr;
    const SearchRange& range = *(after - 1);
    // Example: ranges at 0x400 (size 0x200) and 0x800, position 0x650: the candidate is 0x400,
    // 0x250 is not below 0x200, so none.
    return position - range.start < range.size ? &range : nullptr;
}

size_t SearchSpace::RangeEnd(size_t position) const {
    const SearchRange& range = RangeOf(position);
    return range.start + range.size;
}

size_t SearchSpace::RoomAt(size_t position) const {
    const SearchRange* range = RangeHolding(position);
    return range != nullptr ? range->start + range->size - position : 0;
}

std::optional<size_t> SearchSpace::PositionOf(uint64_t address) const {
    // Linear scan in section order: where sections share addresses, the earlier one wins.
    for (const SearchRange& range : ranges) {
        if (address >= range.address && address - range.address < range.size) {
            return range.start + static_cast<size_t>(address - range.address);
        }
    }
    return std::nullopt;
}

uint64_t SearchSpace::AddressOf(size_t position) const {
    const SearchRange& range = RangeOf(position);
    return range.address + (position - range.start);
}

std::vector<size_t> SearchSpace::Find(const SignaturePattern& pattern) const {
    std::vector<size_t> found;
    for (const SearchRange& range : ranges) {
        // Hits are offsets within the range, shifted back into positions.
        for (size_t offset : FindSignature(bytes + range.start, range.size, pattern)) {
            found.push_back(range.start + offset);
        }
    }
    return found;
}
