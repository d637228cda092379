/*
 * Turns an opened ELF image into the ModuleFacts of a module view, moved from link-time addresses
 * to moduleBase. ReadElfModuleFacts first settles the base and lets WhyNotAt refuse it. Only after
 * that does it clear facts and fill sections, import slots and export names. Each address is
 * shifted by adding moduleBase and subtracting LinkBase() in unsigned 64-bit arithmetic, so a base
 * below the link base wraps back to the right value.
 */
#include "module_view/elf_module_facts.h"

#include <algorithm>
#include <cstdio>
#include <unordered_map>
#include <utility>
#include <vector>

#include "elf/elf_exports.h"
#include "elf/elf_imports.h"
#include "elf/elf_sections.h"
#include "input/utf8_text.h"

namespace {

std::string Hex(uint64_t value)
{
    char text[24];
    // Twenty-four characters hold "0x", sixteen hex digits and the terminator.
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// Just past the highest byte any loadable segment takes in memory, as a
// link-time address; the headers' check guarantees no segment wraps.
uint64_t LinkEnd(const ElfImage& image)
{
    uint64_t end = image.LinkBase();
    for (const ElfSegment& segment : image.LoadSegments()) end = std::max(end, segment.address + segment.memorySize);
    return end;
}

std::string WhyNotAt(const ElfImage& image, uint64_t moduleBase, const std::string& holder)
{
    if (!image.IsShared() && moduleBase != image.LinkBase()) {
        return holder + " cannot lie at " + Hex(moduleBase) +
               ": it is an executable that is not position-independent, linked to lie at " + Hex(image.LinkBase());
    }
    const uint64_t extent = LinkEnd(image) - image.LinkBase();
    const uint64_t top = image.Is64() ? UINT64_MAX : UINT32_MAX;
    // The test compares extent - 1 with top - moduleBase, so moduleBase + extent is never computed
    // and cannot overflow. Example for 32 bits: base 0xFFFFF000 and extent 0x2000 give 0x1FFF >
    // 0xFFF, so the base is refused. An extent of 0 skips the test, because extent - 1 would wrap.
    if (moduleBase > top || (extent != 0 && extent - 1 > top - moduleBase)) {
        return holder + " cannot lie at " + Hex(moduleBase) + ": its segments would run past the top of the " +
               (image.Is64() ? "64" : "32") + "-bit address space";
    }
    return {};
}

std::vector<ModuleSection> SectionsAt(const ElfImage& image, uint64_t moduleBase)
{
    std::vector<ModuleSection> sections;
    for (const ElfSearchedSection& found : ReadElfSearchedSections(image)) {
        sections.push_back({Utf8ToWideOrReplacement(found.name), found.address - image.LinkBase() + moduleBase,
                            found.offset, static_cast<size_t>(found.size), found.executable});
    }
    return sections;
}

ImportSlots ImportsAt(const ElfImage& image, uint64_t moduleBase)
{
    const ElfImports imports = ReadElfImports(image);
    std::vector<std::pair<uint64_t, std::string>> slots;
    std::unordered_map<uint64_t, std::string> keyBySlot;
    for (const ElfImportSlot& slot : imports.slots) {
        slots.emplace_back(slot.slot - image.LinkBase() + moduleBase, slot.Key());
        // PLT entries name their slot by link-time address, so this map is keyed unshifted; for a
        // repeated slot, emplace keeps the first key.
        keyBySlot.emplace(slot.slot, slot.Key());
    }
    // A call to a PLT stub calls the import the stub jumps through.
    for (const ElfPltEntry& entry : imports.pltEntries) {
        const auto key = keyBySlot.find(entry.slot);
        // A PLT entry whose slot is not among the import slots is left out.
        if (key != keyBySlot.end()) slots.emplace_back(entry.entry - image.LinkBase() + moduleBase, key->second);
    }
    return ImportSlots(moduleBase, slots);
}

}  // namespace

std::string ReadElfModuleFacts(const ElfImage& image, uint64_t moduleBase, const std::string& holder,
                               ModuleFacts& facts)
{
    if (moduleBase == 0) moduleBase = image.LinkBase();
    std::string refusal = WhyNotAt(image, moduleBase, holder);
    if (!refusal.empty()) return refusal;
    // Facts are reset only after the refusal check, so a refused base leaves the caller's facts
    // untouched.
    facts = {};
    facts.x64 = image.Is64();
    facts.moduleBase = moduleBase;
    facts.imageBase = image.Layout() == ElfLayout::File ? image.LinkBase() : moduleBase;
    facts.sections = SectionsAt(image, moduleBase);
    facts.imports = ImportsAt(image, moduleBase);
    for (const ElfExportedFunction& function : ReadElfExports(image).functions) {
        // For two functions at one address, emplace keeps the first name.
        facts.exportNames.emplace(function.address - image.LinkBase() + moduleBase, function.name);
    }
    return {};
}
