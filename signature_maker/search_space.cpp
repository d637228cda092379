#include "signature_maker/search_space.h"

#include <algorithm>

#include "engine/signature_scanner.h"
#include "pe/module_sections.h"
#include "pe/read_fault_guard.h"

bool SearchSpace::Load(const PeImage& image, uint64_t moduleBase) {
    bytes.clear();
    ranges.clear();
    for (const ModuleSection& section : ReadModuleSections(image, moduleBase)) {
        ranges.push_back({section.address, bytes.size(), section.size, section.executable});
        const uint8_t* first = image.View() + section.offset;
        ReadFaultGuard guard(image.File());
        bytes.insert(bytes.end(), first, first + section.size);
        if (guard.Faulted()) return false;
    }
    return true;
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
