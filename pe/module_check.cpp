/*
 * Decides whether a PE image can be searched as a module lying at a given base, returning a
 * message that names the problem, or an empty string when there is none. It checks the section map
 * in two steps: first for an entry whose claimed bytes run past the end of the view, then for
 * sections whose furthest extent in memory would pass the top of the 32- or 64-bit address space.
 */
#include "pe/module_check.h"

#include <algorithm>
#include <cstdio>

#include "input/utf8_text.h"

namespace {

std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

std::string CutShort(const PeImage& image, const SectionEntry& entry, const std::string& holder)
{
    const std::string noun = image.Path().empty() ? "the image" : "the file";
    return holder + " is cut short: '" + WideToUtf8(entry.name) + "' needs its bytes up to offset " +
           Hex(uint64_t{entry.rawOffset} + image.ClaimedBytes(entry)) + ", " + noun + " ends at " +
           Hex(image.FileSize());
}

// One past the highest RVA any entry of the map takes in memory.
uint64_t ExtentInMemory(const PeImage& image)
{
    uint64_t end = 0;
    for (const SectionEntry& entry : image.Sections()) {
        // The largest of the three sizes counts, so a section whose raw data are longer than its
        // virtual size still reaches as far as those data do.
        const uint32_t size = std::max({entry.alignedVirtualSize, entry.virtualSize, entry.rawSize});
        end = std::max(end, uint64_t{entry.virtualAddress} + size);
    }
    return end;
}

}  // namespace

std::string WhyUnsearchable(const PeImage& image, uint64_t moduleBase)
{
    const std::string holder = image.Path().empty() ? "the image" : "the module file";
    if (const SectionEntry* cut = image.EntryCutShort()) return CutShort(image, *cut, holder);
    const uint64_t base = moduleBase != 0 ? moduleBase : image.ImageBase();
    // The highest address of the width; compared so that nothing can wrap.
    const uint64_t top = image.Is64() != 0 ? UINT64_MAX : 0xFFFFFFFFu;
    const uint64_t extent = ExtentInMemory(image);
    // Comparing extent - 1 with top - base means base + extent is never summed, so the sum cannot
    // wrap; for PE32 with base 0xFFFF0000 and extent 0x20000, 0x1FFFF > 0xFFFF refuses it. An
    // empty map, with extent 0, passes.
    if (base > top || (extent != 0 && extent - 1 > top - base)) {
        return holder + " cannot lie at " + Hex(base) + ": its sections would run past the top of the " +
               (image.Is64() != 0 ? "64" : "32") + "-bit address space";
    }
    return {};
}
