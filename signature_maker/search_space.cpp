#include "signature_maker/search_space.h"

#include <algorithm>

#include "engine/signature_scanner.h"

void SearchSpace::Load(const ModuleView& view) {
    bytes.clear();
    ranges.clear();
    for (const ModuleSection& section : view.Sections()) {
        ranges.push_back({section.address, bytes.size(), section.size, section.executable});
        bytes.insert(bytes.end(), view.DataOf(section), view.DataOf(section) + section.size);
    }
}

const SearchRange& SearchSpace::RangeOf(size_t position) const {
    auto after = std::upper_bound(ranges.begin(), ranges.end(), position,
                                  [](size_t value, const SearchRange& range) { return value < range.start; });
    return *(after - 1);
}

size_t SearchSpace::RangeEnd(size_t position) const {
    const SearchRange& range = RangeOf(position);
    return range.start + range.size;
}

std::optional<size_t> SearchSpace::PositionOf(uint64_t address) const {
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
    std::vector<size_t> positions;
    for (const SearchRange& range : ranges) {
        for (size_t offset : FindSignature(bytes.data() + range.start, range.size, pattern)) {
            positions.push_back(range.start + offset);
        }
    }
    return positions;
}
