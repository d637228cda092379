// GOT slots from the dynamic relocations, PLT stubs from the code that jumps
// through them.

#include "elf/elf_imports.h"

#include <algorithm>
#include <unordered_set>

#include "elf/elf_format.h"
#include "elf/elf_relocations.h"
#include "elf/elf_sections.h"
#include "elf/elf_symbols.h"
#include "elf/elf_text.h"
#include "elf/plt_stubs.h"
#include "pe/read_fault_guard.h"

namespace {

// A defined symbol is named as its export is; an undefined one by the version
// the module requires of it.
ElfImportSlot SlotOf(uint64_t address, const ElfSymbol& symbol, bool jumpSlot) {
    // The slot starts with the bare name and no version; only the case below adds one, so a plain
    // export keeps the name under which it is exported.
    ElfImportSlot slot{address, symbol.name, {}, {}, jumpSlot};
    // An undefined symbol is bound by its required version; a defined one carries its version only
    // when it is hidden, that is, not the default version of that name.
    if (!symbol.Defined() || symbol.hiddenVersion) {
        slot.version = symbol.version;
        slot.versionFile = symbol.versionFile;
    }
    return slot;
}

// The code that may hold PLT stubs: the PLT sections, or without section
// headers every executable segment.
std::vector<ElfSearchedSection> StubRegions(const ElfImage& image) {
    std::vector<ElfSearchedSection> regions;
    for (const ElfSearchedSection& section : ReadElfSearchedSections(image)) {
        // These three names are the sections that linkers fill with PLT stubs; only they are
        // searched when section headers exist.
        const bool plt = section.name == ".plt" || section.name == ".plt.sec" || section.name == ".plt.got";
        if (image.SectionHeaders().empty() ? section.executable : plt) regions.push_back(section);
    }
    return regions;
}

std::vector<ElfPltEntry> FindPltEntries(const ElfImage& image, const std::vector<ElfImportSlot>& slots,
                                        std::string& problem) {
    // The stubs of interest are those whose slot is an import slot; a set makes that test one
    // lookup per stub.
    std::unordered_set<uint64_t> known;
    for (const ElfImportSlot& slot : slots) known.insert(slot.slot);
    std::vector<ElfPltEntry> entries;
    // With no import slots no stub can match, so the search, and the guarded walk over the view,
    // is skipped entirely.
    if (known.empty()) return entries;
    ReadFaultGuard guard(image.File());
    for (const ElfSearchedSection& region : StubRegions(image)) {
        // The view lies wholly within bounds (ElfSearchedSection promises it).
        const std::vector<PltStub> stubs = FindPltStubs(image.View() + region.offset, region.size, region.address,
                                                        image.Is64(), image.Dynamic(elf::kDynamicPltGot));
        for (const PltStub& stub : stubs) {
            // A stub that jumps through a slot with no JUMP_SLOT or GLOB_DAT import is dropped,
            // which keeps the header's promise that every entry's slot is one of the import slots.
            if (known.count(stub.slot) != 0) entries.push_back({stub.entry, stub.slot});
        }
    }
    // After a read fault the stubs found so far may be incomplete, so all of them are discarded
    // and only the fault is reported.
    if (guard.Faulted()) {
        entries.clear();
        problem = kReadFaultProblem;
    }
    // Regions come in section-table order, so the entries are sorted by stub address to give the
    // "by address" order that ElfImports promises.
    std::sort(entries.begin(), entries.end(),
              [](const ElfPltEntry& a, const ElfPltEntry& b) { return a.entry < b.entry; });
    return entries;
}

}  // namespace

std::string ElfImportSlot::Key() const {
    return version.empty() ? name : name + "@" + version;
}

ElfImports ReadElfImports(const ElfImage& image) {
    ElfImports imports;
    const ElfRelocations relocations = ReadElfRelocations(image);
    const ElfSymbolTable symbols = ReadElfDynamicSymbols(image);
    // Only one problem is kept. A relocation problem wins over a symbol-table problem, and a stub
    // problem is used only when neither table had one.
    imports.problem = !relocations.problem.empty() ? relocations.problem : symbols.problem;
    for (const ElfRelocation& relocation : relocations.entries) {
        const bool jumpSlot = relocation.type == elf::kRelocationJumpSlot;
        // Only JUMP_SLOT and GLOB_DAT relocations fill a GOT slot with a symbol's address; every
        // other type is ignored here.
        if (!jumpSlot && relocation.type != elf::kRelocationGlobalData) continue;
        // Symbol index 0 is the null symbol, which names nothing. An index past the table read,
        // whether the table is damaged or was cut, cannot be resolved and is skipped.
        if (relocation.symbol == 0 || relocation.symbol >= symbols.symbols.size()) continue;
        const ElfSymbol& symbol = symbols.symbols[relocation.symbol];
        // A slot needs a name to form a key, so a symbol with an empty name gives no import.
        if (symbol.name.empty()) continue;
        imports.slots.push_back(SlotOf(relocation.address, symbol, jumpSlot));
    }
    std::string stubProblem;
    imports.pltEntries = FindPltEntries(image, imports.slots, stubProblem);
    if (imports.problem.empty()) imports.problem = stubProblem;
    return imports;
}
