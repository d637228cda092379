#include "signature_collection/module_image.h"

#include <algorithm>

#include "pe/import_table.h"

namespace {

// Where a section's bytes lie in the given bytes (at its RVA in a mapped
// image, see TakeLoadedLayout) and how many of them to
// search: the file's raw data, cut at the end of the bytes; in a mapped
// image also at the section's end in memory, past which the loader put
// nothing of the section.
std::optional<std::pair<uint64_t, uint64_t>> SectionSpan(const SectionEntry& section, ImageLayout layout,
                                                         uint64_t size)
{
    const uint64_t start = section.rawOffset;
    if (start >= size) return std::nullopt;
    uint64_t length = std::min<uint64_t>(section.rawSize, size - start);
    if (layout == ImageLayout::Mapped && section.virtualSize != 0) {
        length = std::min<uint64_t>(length, section.alignedVirtualSize);
    }
    if (length == 0) return std::nullopt;
    return std::make_pair(start, length);
}

}  // namespace

std::string ModuleImage::Open(const uint8_t* bytes, size_t size, ImageLayout layout, uint64_t base)
{
    blocks.clear();
    imports.clear();
    if (image.OpenBytes(bytes, size) == 0) {
        return size == 0 ? "the image is empty" : "the image is 4 GiB or larger";
    }
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the image is not a PE module";
    if (layout == ImageLayout::Mapped) image.TakeLoadedLayout();
    const uint64_t headersBase = Is64() ? image.ImageBase64() : image.ImageBase32();
    moduleBase = base != 0 ? base : headersBase;
    valuesBase = layout == ImageLayout::File ? headersBase : moduleBase;
    const std::vector<SectionEntry>& sections = image.Sections();
    // The first entry stands for the headers, which no signature search covers.
    for (size_t i = 1; i < sections.size(); ++i) {
        const auto span = SectionSpan(sections[i], layout, size);
        if (!span) continue;
        blocks.push_back({moduleBase + sections[i].virtualAddress, bytes + span->first,
                          static_cast<size_t>(span->second)});
    }
    std::vector<ImportedFunction> imported;
    ReadImportTable(image, imported);
    for (const ImportedFunction& function : imported) imports.emplace(function.slotRva, function.Key());
    return {};
}

std::optional<std::vector<uint8_t>> ModuleImage::ReadAt(uint64_t address, size_t count) const
{
    for (const ByteBlock& block : blocks) {
        if (address < block.address || address - block.address >= block.size) continue;
        const size_t offset = static_cast<size_t>(address - block.address);
        if (count > block.size - offset) return std::nullopt;
        return std::vector<uint8_t>(block.data + offset, block.data + offset + count);
    }
    return std::nullopt;
}

const std::string* ModuleImage::ImportAt(uint64_t slotAddress) const
{
    if (slotAddress < moduleBase || slotAddress - moduleBase > 0xFFFFFFFFu) return nullptr;
    const auto found = imports.find(static_cast<uint32_t>(slotAddress - moduleBase));
    return found == imports.end() ? nullptr : &found->second;
}
