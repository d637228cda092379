/*
 * Maps a PE file from disk and makes it readable at loaded addresses. Open must succeed before any
 * other call: it records the module base, reads the searchable sections against that base, and
 * indexes named exports by RVA and imports by address-table slot. Every later read goes through
 * the section map to a file-view offset. Reads of the mapped view run under a read-fault guard, so
 * a fault gives false or an empty copy instead of a crash.
 */
#include "signature_collection/module_contents.h"

#include "pe/export_table.h"
#include "pe/module_check.h"
#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

std::string ModuleContents::Open(const std::wstring& path, uint64_t base)
{
    if (image.Open(path) == 0) return "cannot open the module";
    if (image.IsPe() == 0 || image.BuildSectionMap() == 0) return "the module is not a PE file";
    std::string unsearchable = WhyUnsearchable(image, base);
    if (!unsearchable.empty()) return unsearchable;
    moduleBase = base != 0 ? base : ImageBase();
    // Sections are read against moduleBase, so every address they hold, and every address the
    // readers take, is where the byte lies with the module at that base.
    sections = ReadModuleSections(image, moduleBase);
    std::vector<ExportedFunction> functions;
    ReadExportTable(image, functions);
    for (const ExportedFunction& function : functions) {
        // Exports without a name are skipped; keys are RVAs, so ExportNameAt subtracts moduleBase
        // before looking up.
        if (!function.name.empty()) exportNames.emplace(function.rva, function.name);
    }
    imports = ImportSlots(image, moduleBase);
    return {};
}

bool ModuleContents::Holds(uint64_t address, size_t count) const
{
    return ViewOffsetAt(sections, address, count).has_value();
}

bool ModuleContents::CopyAt(uint64_t address, size_t count, uint8_t* out) const
{
    const std::optional<uint64_t> offset = ViewOffsetAt(sections, address, count);
    if (!offset) return false;
    ReadFaultGuard guard(image.File());
    ViewReader(image.View(), image.FileSize()).ReadBytes(*offset, out, count);
    return !guard.Faulted();
}

const std::string* ModuleContents::ExportNameAt(uint64_t address) const
{
    // Only an address from the base up to 4 GiB above it can be an RVA: with base 0x180000000,
    // address 0x180001000 looks up RVA 0x1000.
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
    // One fault in any section discards every copy, so a caller never gets only some of the
    // sections.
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
