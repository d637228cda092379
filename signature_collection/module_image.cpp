#include "signature_collection/module_image.h"

std::string ModuleImage::Open(const uint8_t* bytes, size_t size, ImageLayout layout, uint64_t base)
{
    blocks.clear();
    sections.clear();
    imports = ImportSlots();
    if (image.OpenBytes(bytes, size) == 0) {
        return size == 0 ? "the image is empty" : "the image is 4 GiB or larger";
    }
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the image is not a PE module";
    if (layout == ImageLayout::Mapped) image.TakeLoadedLayout();
    moduleBase = base != 0 ? base : image.ImageBase();
    valuesBase = layout == ImageLayout::File ? image.ImageBase() : moduleBase;
    sections = ReadModuleSections(image, moduleBase);
    for (const ModuleSection& section : sections) blocks.push_back({section.address, bytes + section.offset, section.size});
    imports = ImportSlots(image, moduleBase);
    return {};
}

std::optional<std::vector<uint8_t>> ModuleImage::ReadAt(uint64_t address, size_t count) const
{
    const std::optional<uint64_t> offset = ViewOffsetAt(sections, address, count);
    if (!offset) return std::nullopt;
    const uint8_t* first = image.View() + *offset;
    return std::vector<uint8_t>(first, first + count);
}

const std::string* ModuleImage::ImportAt(uint64_t slotAddress) const
{
    return imports.At(slotAddress);
}
