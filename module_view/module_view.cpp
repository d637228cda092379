/*
 * Opens a module from a file or from the caller's bytes and keeps the facts the rest of the
 * program queries: sections, import slots, export names, and the blocks built from the sections.
 * Every open first goes through TakeBytes, which clears the format flags, facts and blocks. PE is
 * then tried first and ELF by its magic, and only a successful OpenPe or OpenElf calls TakeFacts,
 * so a refused module keeps empty facts. Bytes read from a file are held in owned; bytes given to
 * OpenBytes or OpenFacts are only pointed at. Relocations are built lazily, once each.
 */
#include "module_view/module_view.h"

#include <algorithm>

#include "input/utf8_text.h"
#include "module_view/elf_module_facts.h"
#include "pe/export_table.h"
#include "pe/module_check.h"
#include "pe/open_problem.h"

std::string ModuleView::OpenFile(const std::wstring& path, uint64_t moduleBase)
{
    FileBytes file;
    switch (ReadFileBytes(path, file)) {
    case FileReadProblem::None: break;
    case FileReadProblem::CannotOpen:
        return "cannot open the module '" + WideToUtf8(path) + "': " + DescribeOpenProblem(path);
    case FileReadProblem::CutShort: return "the module file could not be read";
    }
    return OpenFile(std::move(file), moduleBase);
}

std::string ModuleView::OpenFile(FileBytes file, uint64_t moduleBase)
{
    // The bytes move into owned before their address is taken, so the view points at its own copy;
    // file.path is still intact afterwards, because only bytes moved.
    owned = std::move(file.bytes);
    TakeBytes(owned.data(), owned.size());
    if (pe.OpenBytes(bytes, size, file.path) == 0) return "cannot open the module '" + WideToUtf8(file.path) + "'";
    if (ProbePe()) return OpenPe(ImageLayout::File, moduleBase);
    if (HasElfMagic()) {
        return OpenElf(ImageLayout::File, moduleBase, "the module '" + WideToUtf8(file.path) + "'", "the module file");
    }
    return "the module file is not a PE file";
}

std::string ModuleView::OpenBytes(const uint8_t* data, size_t byteCount, ImageLayout layout, uint64_t moduleBase)
{
    owned.clear();
    TakeBytes(data, byteCount);
    if (pe.OpenBytes(data, byteCount) == 0) {
        return byteCount == 0 ? "the image is empty" : "the image is 4 GiB or larger";
    }
    if (ProbePe()) {
        // Only a PE image is told about the mapped layout here; an ELF image learns of it through
        // OpenElf's layout argument.
        if (layout == ImageLayout::Mapped) pe.TakeLoadedLayout();
        return OpenPe(layout, moduleBase);
    }
    if (HasElfMagic()) return OpenElf(layout, moduleBase, "the image", "the image");
    return "the image is not a PE module";
}

void ModuleView::OpenFacts(const uint8_t* data, size_t byteCount, ModuleFacts moduleFacts)
{
    owned.clear();
    TakeBytes(data, byteCount);
    // No probe runs here, so isPe and isElf stay false: Pe() gives null and Relocations gives
    // empty facts.
    TakeFacts(std::move(moduleFacts));
}

void ModuleView::TakeBytes(const uint8_t* data, size_t byteCount)
{
    isPe = false;
    isElf = false;
    bytes = data;
    size = byteCount;
    facts = {};
    // Cleared here because TakeFacts only appends blocks.
    blocks.clear();
}

bool ModuleView::ProbePe()
{
    // A PE file without a section map is not taken as PE and falls through to the ELF magic test.
    isPe = pe.IsPe() != 0 && pe.BuildSectionMap() != 0;
    return isPe;
}

void ModuleView::TakeFacts(ModuleFacts moduleFacts)
{
    facts = std::move(moduleFacts);
    // Each section becomes a block over the bytes DataOf gives for it, at its module address.
    for (const ModuleSection& section : facts.sections) blocks.push_back({section.address, DataOf(section), section.size});
}

// The facts of an opened PE image with a section map.
std::string ModuleView::OpenPe(ImageLayout layout, uint64_t moduleBase)
{
    // A refusal returns before any facts are built, leaving the empty facts set by TakeBytes.
    std::string unsearchable = WhyUnsearchable(pe, moduleBase);
    if (!unsearchable.empty()) return unsearchable;
    ModuleFacts found;
    found.x64 = pe.Is64() != 0;
    found.moduleBase = moduleBase != 0 ? moduleBase : pe.ImageBase();
    found.imageBase = layout == ImageLayout::File ? pe.ImageBase() : found.moduleBase;
    found.sections = ReadModuleSections(pe, found.moduleBase);
    found.imports = ImportSlots(pe, found.moduleBase);
    std::vector<ExportedFunction> exported;
    ReadExportTable(pe, exported);
    for (const ExportedFunction& function : exported) {
        // Exports with no name get no entry, and for two names at one address emplace keeps the
        // first.
        if (!function.name.empty()) found.exportNames.emplace(found.moduleBase + function.rva, function.name);
    }
    TakeFacts(std::move(found));
    return {};
}

bool ModuleView::HasElfMagic() const
{
    static const uint8_t magic[] = {0x7F, 'E', 'L', 'F'};
    // The size check comes first, so std::equal never reads past an image shorter than the magic.
    return size >= sizeof magic && std::equal(magic, magic + sizeof magic, bytes);
}

// The facts of an ELF module; a module the reader refuses is still an ELF
// module, never searched as a plain file. name and holder name the file or
// the image in a refusal.
std::string ModuleView::OpenElf(ImageLayout layout, uint64_t moduleBase, const std::string& name,
                                const std::string& holder)
{
    // Set before the reader runs, so even after a refusal Relocations consults the ELF reader.
    isElf = true;
    const ElfLayout elfLayout = layout == ImageLayout::File ? ElfLayout::File : ElfLayout::Loaded;
    const std::string problem = elf.OpenBytes(bytes, size, elfLayout, moduleBase);
    if (!problem.empty()) return "cannot read " + name + ": " + problem;
    ModuleFacts found;
    std::string refusal = ReadElfModuleFacts(elf, moduleBase, holder, found);
    if (!refusal.empty()) return refusal;
    TakeFacts(std::move(found));
    return {};
}

const PeImage* ModuleView::Pe() const
{
    if (!isPe) return nullptr;
    // The relocation set is built on the first call only, once even when several threads call at
    // the same time.
    std::call_once(relocationsRead, [this] { pe.BuildRelocationSet(); });
    return &pe;
}

const RelocationFacts& ModuleView::Relocations() const
{
    std::call_once(relocationFactsRead, [this] {
        // Calling Pe() here also builds the PE relocation set before the facts are taken from it.
        if (const PeImage* image = Pe()) relocationFacts = RelocationFacts::Of(*image);
        else if (isElf) relocationFacts = RelocationFacts::Of(elf);
    });
    return relocationFacts;
}

bool ModuleView::Holds(uint64_t address, size_t count) const
{
    // Holds, At, CopyAt and ReadAt all rest on the same ViewOffsetAt lookup over the sections, so
    // they agree on every address.
    return ViewOffsetAt(facts.sections, address, count).has_value();
}

const uint8_t* ModuleView::At(uint64_t address, size_t count) const
{
    const std::optional<uint64_t> offset = ViewOffsetAt(facts.sections, address, count);
    return offset ? bytes + *offset : nullptr;
}

bool ModuleView::CopyAt(uint64_t address, size_t count, uint8_t* out) const
{
    const uint8_t* first = At(address, count);
    if (first == nullptr) return false;
    // out must have room for count bytes; nothing is copied when the span is not in the view.
    std::copy(first, first + count, out);
    return true;
}

std::optional<std::vector<uint8_t>> ModuleView::ReadAt(uint64_t address, size_t count) const
{
    const uint8_t* first = At(address, count);
    if (first == nullptr) return std::nullopt;
    return std::vector<uint8_t>(first, first + count);
}

const std::string* ModuleView::ExportNameAt(uint64_t address) const
{
    const auto found = facts.exportNames.find(address);
    // The pointer points into facts, so the next open, which resets facts, invalidates it.
    return found == facts.exportNames.end() ? nullptr : &found->second;
}
