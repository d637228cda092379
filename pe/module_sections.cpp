/*
 * Turns a PE image's section map into the sections a search reads, giving each its loaded address,
 * its offset in the view and how many bytes the view holds of it. ReadModuleSections builds that
 * list once; SectionHolding and ViewOffsetAt then look up loaded addresses in it, and the first
 * section that holds an address wins.
 */
#include "pe/module_sections.h"

#include <algorithm>

namespace {

constexpr uint32_t kHoldsCode = 0x00000020;  // IMAGE_SCN_CNT_CODE
constexpr uint32_t kExecutes = 0x20000000;   // IMAGE_SCN_MEM_EXECUTE

// How many of the entry's bytes the view holds from its first byte on.
uint64_t BytesInView(const PeImage& image, const SectionEntry& entry) {
    // An entry starting at or past the end of the view holds nothing; returning here also keeps
    // the subtraction below from wrapping.
    if (entry.rawOffset >= image.FileSize()) return 0;
    // File size 0x1000, rawOffset 0xE00, 0x400 claimed bytes: min(0x400, 0x200) gives 0x200.
    return std::min<uint64_t>(image.ClaimedBytes(entry), image.FileSize() - entry.rawOffset);
}

}  // namespace

std::vector<ModuleSection> ReadModuleSections(const PeImage& image, uint64_t moduleBase) {
    std::vector<ModuleSection> found;
    const std::vector<SectionEntry>& entries = image.Sections();
    // The first entry stands for the headers.
    for (size_t i = 1; i < entries.size(); ++i) {
        const SectionEntry& entry = entries[i];
        const uint64_t size = BytesInView(image, entry);
        if (size == 0) continue;
        ModuleSection section;
        section.name = entry.name;
        // A base of 0 takes the ImageBase that BuildSectionMap stored in the entry.
        section.address = (moduleBase != 0 ? moduleBase : entry.imageBase) + entry.virtualAddress;
        section.offset = entry.rawOffset;
        section.size = static_cast<size_t>(size);
        section.executable = (entry.characteristics & (kHoldsCode | kExecutes)) != 0;
        found.push_back(std::move(section));
    }
    return found;
}

const ModuleSection* SectionHolding(const std::vector<ModuleSection>& sections, uint64_t address) {
    for (const ModuleSection& section : sections) {
        // Subtracting instead of testing address < section.address + size avoids a sum that could
        // wrap near the top of the address space.
        if (address >= section.address && address - section.address < section.size) return &section;
    }
    return nullptr;
}

std::optional<uint64_t> ViewOffsetAt(const std::vector<ModuleSection>& sections, uint64_t address, size_t count) {
    const ModuleSection* section = SectionHolding(sections, address);
    if (section == nullptr) return std::nullopt;
    const uint64_t distance = address - section->address;
    // SectionHolding guarantees distance < size, so this cannot wrap: with size 0x100 and distance
    // 0xF0, a count of at most 0x10 fits.
    if (count > section->size - distance) return std::nullopt;
    return section->offset + distance;
}
