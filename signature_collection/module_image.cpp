/*
 * Reads a PE module held in the caller's memory, in file or mapped layout, without copying it.
 * Open resets all state and then builds per-section blocks for the scanner that point straight
 * into the caller's bytes.
 */
#include "signature_collection/module_image.h"

#include <algorithm>

#include "pe/module_check.h"

std::string ModuleImage::Open(const uint8_t* bytes, size_t size, ImageLayout layout, uint64_t base)
{
    // Cleared first so that a failed reopen keeps no blocks or imports from an earlier image.
    blocks.clear();
    sections.clear();
    imports = ImportSlots();
    if (image.OpenBytes(bytes, size) == 0) {
        return size == 0 ? "the image is empty" : "the image is 4 GiB or larger";
    }
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the image is not a PE module";
    if (layout == ImageLayout::Mapped) image.TakeLoadedLayout();
    std::string unsearchable = WhyUnsearchable(image, base);
    if (!unsearchable.empty()) return unsearchable;
    moduleBase = base != 0 ? base : image.ImageBase();
    // For Mapped, ImageBase() and ModuleBase() both return moduleBase, so moving absolute values
    // from one to the other changes nothing.
    valuesBase = layout == ImageLayout::File ? image.ImageBase() : moduleBase;
    sections = ReadModuleSections(image, moduleBase);
    for (const ModuleSection& section : sections) blocks.push_back({section.address, bytes + section.offset, section.size});
    imports = ImportSlots(image, moduleBase);
    return {};
}

bool ModuleImage::Holds(uint64_t address, size_t count) const
{
    return ViewOffsetAt(sections, address, count).has_value();
}

bool ModuleImage::CopyAt(uint64_t address, size_t count, uint8_t* out) const
{
    // ViewOffsetAt has already checked that all count bytes lie within one section's data.
    const std::optional<uint64_t> offset = ViewOffsetAt(sections, address, count);
    if (!offset) return false;
    std::copy(image.View() + *offset, image.View() + *offset + count, out);
    return true;
}

const std::string* ModuleImage::ImportAt(uint64_t slotAddress) const
{
    return imports.At(slotAddress);
}
