#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "elf/elf_image.h"
#include "engine/signature_set_scanner.h"
#include "module_view/relocation_facts.h"
#include "pe/file_bytes.h"
#include "pe/import_table.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"

// One build of a module as every reader of it sees it: the maker, --scan,
// --verify and --update, and the run-time library. Whatever holds the bytes
// (a file named by path, bytes lent in file layout or in the layout the
// loader mapped, a module loaded in this process), the view gives the same
// facts: its width and bases, the searched sections (pe/module_sections.h)
// and bounded reads of them, its imports by address table slot and its
// exports by address.
//
// The facts themselves are format-neutral; a format reader gathers them
// (ModuleFacts): the PE reader for a PE module, the ELF reader for an ELF
// executable or shared object (elf_module_facts.h). The view also keeps the
// format's reader, for what only the maker asks of a module (its
// relocations, function bounds and exports as written: Relocations() and
// module_functions.h).
//
// A file is read into the view's own memory once (pe/file_bytes.h), so its
// bytes cannot change under a search and no read needs a fault guard. Lent
// bytes are read in place, never copied, never outside the size given. A
// view is opened once; several threads may read it.

enum class ImageLayout {
    File,    // a module file's bytes as stored: each section at its file offset
    Mapped,  // as the loader mapped it: each section at its address less the module base
};

// What a format reader knows of a module, in any format.
struct ModuleFacts {
    bool x64 = false;
    uint64_t imageBase = 0;   // the base the absolute addresses in the bytes are written for
    uint64_t moduleBase = 0;  // the base the module is taken to lie at; addresses are given for it
    std::vector<ModuleSection> sections;  // the searched ones, offsets into the view's bytes
    ImportSlots imports;
    std::unordered_map<uint64_t, std::string> exportNames;  // by address, exports with a name only
};

class ModuleView {
public:
    ModuleView() = default;
    ModuleView(const ModuleView&) = delete;
    ModuleView& operator=(const ModuleView&) = delete;

    // Reads the PE or ELF file at path once; moduleBase 0 takes its ImageBase
    // (an ELF module's link-time base). Returns an empty text on success,
    // else why the module cannot be used (UTF-8), naming the file.
    std::string OpenFile(const std::wstring& path, uint64_t moduleBase);
    // The same for a file already read whole, which the view keeps.
    std::string OpenFile(FileBytes file, uint64_t moduleBase);

    // Views bytes the caller lends and keeps alive and unchanged while the
    // view is used. moduleBase is where the module lies: for the File layout
    // the absolute addresses in the bytes are moved from the headers'
    // ImageBase to it; a Mapped image's are taken as already relocated to it,
    // as the loader does. 0 means the headers' ImageBase (an ELF module's
    // link-time base).
    std::string OpenBytes(const uint8_t* bytes, size_t size, ImageLayout layout, uint64_t moduleBase);

    // Views lent bytes whose facts a reader of another format gathered.
    void OpenFacts(const uint8_t* bytes, size_t size, ModuleFacts facts);

    bool Is64() const { return facts.x64; }
    uint64_t ImageBase() const { return facts.imageBase; }
    uint64_t ModuleBase() const { return facts.moduleBase; }

    const std::vector<ModuleSection>& Sections() const { return facts.sections; }
    // Each section's bytes, in section order, for the scanners.
    const std::vector<ByteBlock>& Blocks() const { return blocks; }
    // The section's first byte; the view holds section.size bytes from it.
    const uint8_t* DataOf(const ModuleSection& section) const { return bytes + section.offset; }

    // Whether count bytes at a loaded address all lie within the first
    // section that holds the address.
    bool Holds(uint64_t address, size_t count) const;
    // Those bytes in place; nullptr when Holds is false.
    const uint8_t* At(uint64_t address, size_t count) const;
    // Copies them to out; false, out left unspecified, when Holds is false.
    // Allocates nothing: anchors are checked at many matches.
    bool CopyAt(uint64_t address, size_t count, uint8_t* out) const;
    // The same bytes as a copy of their own; none when CopyAt fails.
    std::optional<std::vector<uint8_t>> ReadAt(uint64_t address, size_t count) const;

    // The import whose address table slot lies at a loaded address, as
    // "dll!name" or "dll!#N" in a PE module, "name@VERSION" or "name" for a
    // GOT slot of an ELF module or the PLT stub that jumps through it (a
    // call to the stub calls the import); none for any other address.
    const std::string* ImportAt(uint64_t slotAddress) const { return facts.imports.At(slotAddress); }
    // The addresses of the slots (and PLT stubs) of an import (as ImportAt
    // names it), in no particular order.
    std::vector<uint64_t> ImportSlotsOf(const std::string& key) const { return facts.imports.SlotsOf(key); }

    // The name the module exports address under, if it exports it by name.
    const std::string* ExportNameAt(uint64_t address) const;

    // Whether a PE reader with a section map is behind the view, also when
    // the module was refused.
    bool IsPe() const { return isPe; }
    // That PE reader, with its relocation set, which is read on the first
    // call (only the maker asks for it); nullptr for a module of another
    // format or none at all.
    const PeImage* Pe() const;
    // Whether an ELF reader with its headers is behind the view, also when
    // the module was refused.
    bool IsElf() const { return isElf; }
    // Whether a reader of either format is behind the view: the module is
    // searched by section, never as a plain file.
    bool IsModule() const { return isPe || isElf; }
    // That ELF reader; nullptr for a module of another format or none.
    const ElfImage* Elf() const { return isElf ? &elf : nullptr; }
    // The fields the loader patches, of either format, read on the first
    // call (only the maker asks); none for a view of neither format.
    const RelocationFacts& Relocations() const;

    // Every byte the view holds, in its layout: for a file that is neither a
    // PE nor an ELF module, the file as read.
    const uint8_t* Data() const { return bytes; }
    size_t Size() const { return size; }

private:
    std::string OpenPe(ImageLayout layout, uint64_t moduleBase);
    std::string OpenElf(ImageLayout layout, uint64_t moduleBase, const std::string& name, const std::string& holder);
    bool HasElfMagic() const;
    void TakeBytes(const uint8_t* data, size_t size);
    void TakeFacts(ModuleFacts moduleFacts);
    bool ProbePe();

    ByteBuffer owned;  // a file's bytes, when the view read them
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    mutable PeImage pe;  // its relocation set is read when first asked for
    mutable std::once_flag relocationsRead;
    bool isPe = false;  // pe holds PE headers and a section map
    ElfImage elf;
    bool isElf = false;  // elf holds an ELF module's headers
    mutable RelocationFacts relocationFacts;
    mutable std::once_flag relocationFactsRead;
    ModuleFacts facts;
    std::vector<ByteBlock> blocks;
};
