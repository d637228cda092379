#include "signature_maker/search_space.h"

#include <algorithm>

#include "engine/signature_scanner.h"
#include "pe/read_fault_guard.h"

namespace {

// IMAGE_SCN_CNT_CODE and IMAGE_SCN_MEM_EXECUTE: either marks code.
constexpr uint32_t kCodeCharacteristics = 0x00000020 | 0x20000000;

}  // namespace

bool SearchSpace::Load(const PeImage& image, uint64_t moduleBase) {
    bytes.clear();
    ranges.clear();
    const std::vector<SectionEntry>& sections = image.Sections();
    // The first entry stands for the headers, which --scan does not search.
    for (size_t i = 1; i < sections.size(); ++i) {
        const SectionEntry& section = sections[i];
        if (section.rawOffset >= image.FileSize()) continue;
        const size_t size = std::min<size_t>(section.rawSize, image.FileSize() - section.rawOffset);
        if (size == 0) continue;
        SearchRange range;
        range.address = (moduleBase != 0 ? moduleBase : section.imageBase) + section.virtualAddress;
        range.start = bytes.size();
        range.size = size;
        range.executable = (section.characteristics & kCodeCharacteristics) != 0;
        ReadFaultGuard guard(image.File());
        bytes.insert(bytes.end(), image.View() + section.rawOffset, image.View() + section.rawOffset + size);
        if (guard.Faulted()) return false;
        ranges.push_back(range);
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
