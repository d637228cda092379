#include "signature_collection/module_contents.h"

#include "pe/export_table.h"
#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

std::string ModuleContents::Open(const std::wstring& path, uint64_t base)
{
    if (image.Open(path) == 0) return "cannot open the module";
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the module is not a PE file";
    moduleBase = base != 0 ? base : ImageBase();
    sections = ReadModuleSections(image, moduleBase);
    std::vector<ExportedFunction> functions;
    ReadExportTable(image, functions);
    for (const ExportedFunction& function : functions) {
        if (!function.name.empty()) exportNames.emplace(function.rva, function.name);
    }
    imports = ImportSlots(image, moduleBase);
    return {};
}

std::optional<std::vector<uint8_t>> ModuleContents::ReadAt(uint64_t address, size_t count) const
{
    const std::optional<uint64_t> offset = ViewOffsetAt(sections, address, count);
    if (!offset) return {};
    std::vector<uint8_t> bytes(count);
    ReadFaultGuard guard(image.File());
    ViewReader(image.View(), image.FileSize()).ReadBytes(*offset, bytes.data(), count);
    if (guard.Faulted()) return {};
    return bytes;
}

const std::string* ModuleContents::ExportNameAt(uint64_t address) const
{
    if (address < moduleBase || address - moduleBase > 0xFFFFFFFFu) return nullptr;
    const auto found = exportNames.find(static_cast<uint32_t>(address - moduleBase));
    return found == exportNames.end() ? nullptr : &found->second;
}

const std::string* ModuleContents::ImportAt(uint64_t slotAddress) const
{
    return imports.At(slotAddress);
}

std::vector<SectionBytes> ModuleContents::CopySections() const
{
    std::vector<SectionBytes> copies;
    ReadFaultGuard guard(image.File());
    for (const ModuleSection& section : sections) {
        const uint8_t* first = image.View() + section.offset;
        copies.push_back({section.address, section.executable, std::vector<uint8_t>(first, first + section.size)});
    }
    if (guard.Faulted()) return {};
    return copies;
}

std::vector<uint8_t> ModuleContents::CopyFile() const
{
    ReadFaultGuard guard(image.File());
    std::vector<uint8_t> copy(image.View(), image.View() + image.FileSize());
    if (guard.Faulted()) return {};
    return copy;
}
