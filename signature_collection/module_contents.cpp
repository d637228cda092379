#include "signature_collection/module_contents.h"

#include <cstring>

#include "pe/export_table.h"
#include "pe/import_table.h"
#include "pe/read_fault_guard.h"

namespace {

constexpr uint32_t kSectionExecutes = 0x20000000;  // IMAGE_SCN_MEM_EXECUTE
constexpr uint32_t kSectionHoldsCode = 0x00000020;  // IMAGE_SCN_CNT_CODE

}  // namespace

std::string ModuleContents::Open(const std::wstring& path, uint64_t base)
{
    if (image.Open(path) == 0) return "cannot open the module";
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the module is not a PE file";
    moduleBase = base != 0 ? base : ImageBase();
    std::vector<ExportedFunction> functions;
    ReadExportTable(image, functions);
    for (const ExportedFunction& function : functions) {
        if (!function.name.empty()) exportNames.emplace(function.rva, function.name);
    }
    std::vector<ImportedFunction> imported;
    ReadImportTable(image, imported);
    for (const ImportedFunction& function : imported) imports.emplace(function.slotRva, function.Key());
    return {};
}

uint64_t ModuleContents::ImageBase() const
{
    return image.Is64() != 0 ? image.ImageBase64() : image.ImageBase32();
}

std::optional<std::vector<uint8_t>> ModuleContents::ReadAt(uint64_t address, size_t count) const
{
    const std::vector<SectionEntry>& sections = image.Sections();
    // The first entry stands for the headers, which no signature search covers.
    for (size_t i = 1; i < sections.size(); ++i) {
        const SectionEntry& section = sections[i];
        const uint64_t start = moduleBase + section.virtualAddress;
        if (address < start || address - start >= section.rawSize) continue;
        const uint64_t offset = section.rawOffset + (address - start);
        const uint64_t available = section.rawSize - (address - start);
        if (count > available || offset > image.FileSize() || count > image.FileSize() - offset) return {};
        std::vector<uint8_t> bytes(count);
        ReadFaultGuard guard(image.File());
        std::memcpy(bytes.data(), image.View() + offset, count);
        if (guard.Faulted()) return {};
        return bytes;
    }
    return {};
}

const std::string* ModuleContents::ExportNameAt(uint64_t address) const
{
    if (address < moduleBase || address - moduleBase > 0xFFFFFFFFu) return nullptr;
    const auto found = exportNames.find(static_cast<uint32_t>(address - moduleBase));
    return found == exportNames.end() ? nullptr : &found->second;
}

const std::string* ModuleContents::ImportAt(uint64_t slotAddress) const
{
    if (slotAddress < moduleBase || slotAddress - moduleBase > 0xFFFFFFFFu) return nullptr;
    const auto found = imports.find(static_cast<uint32_t>(slotAddress - moduleBase));
    return found == imports.end() ? nullptr : &found->second;
}

std::vector<SectionBytes> ModuleContents::CopySections() const
{
    std::vector<SectionBytes> copies;
    const std::vector<SectionEntry>& sections = image.Sections();
    ReadFaultGuard guard(image.File());
    for (size_t i = 1; i < sections.size(); ++i) {
        const SectionEntry& section = sections[i];
        if (section.rawOffset >= image.FileSize()) continue;
        const uint64_t size = std::min<uint64_t>(section.rawSize, image.FileSize() - section.rawOffset);
        SectionBytes copy;
        copy.address = moduleBase + section.virtualAddress;
        copy.code = (section.characteristics & (kSectionExecutes | kSectionHoldsCode)) != 0;
        copy.bytes.assign(image.View() + section.rawOffset, image.View() + section.rawOffset + size);
        copies.push_back(std::move(copy));
    }
    if (guard.Faulted()) return {};
    return copies;
}
