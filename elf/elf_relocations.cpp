// Dynamic relocation tables: RELA, REL and the packed RELR form.

#include "elf/elf_relocations.h"

#include <algorithm>

#include "elf/elf_format.h"
#include "elf/elf_text.h"
#include "pe/read_fault_guard.h"

namespace {

// The three layouts of a dynamic relocation table. Rela entries carry an addend, Rel entries do
// not, and Relr packs relative relocations into words.
enum class TableKind { Rela, Rel, Relr };

struct RelocationTable {
    TableKind kind;
    uint64_t address = 0;
    uint64_t size = 0;
};

uint64_t EntrySize(const ElfImage& image, TableKind kind) {
    const uint64_t word = image.WordSize();
    // Rela is offset, info and addend (24 bytes in ELF64, 12 in ELF32); Rel is offset and info (16
    // or 8 bytes); Relr is one word per entry.
    return kind == TableKind::Rela ? 3 * word : kind == TableKind::Rel ? 2 * word : word;
}

void AddDynamicTable(const ElfImage& image, TableKind kind, int64_t addressTag, int64_t sizeTag,
                     std::vector<RelocationTable>& tables) {
    const auto address = image.Dynamic(addressTag);
    const auto size = image.Dynamic(sizeTag);
    // A table counts only when both its address and its size tags are present; a size of 0 adds
    // nothing to read.
    if (address && size && *size != 0) tables.push_back({kind, *address, *size});
}

// The tables, each once: a table inside another of its kind (DT_JMPREL
// within DT_RELA's range, as some linkers lay them out; a section the
// dynamic section names too) is read as part of the larger one.
std::vector<RelocationTable> FindTables(const ElfImage& image) {
    std::vector<RelocationTable> tables;
    AddDynamicTable(image, TableKind::Rela, elf::kDynamicRela, elf::kDynamicRelaSize, tables);
    AddDynamicTable(image, TableKind::Rel, elf::kDynamicRel, elf::kDynamicRelSize, tables);
    AddDynamicTable(image, TableKind::Relr, elf::kDynamicRelr, elf::kDynamicRelrSize, tables);
    // DT_PLTREL holds the tag of the table kind the PLT relocations use. Only an exact DT_REL
    // makes them Rel; any other value, or no entry at all, reads them as Rela.
    const auto pltKind = image.Dynamic(elf::kDynamicPltRel);
    AddDynamicTable(image, pltKind == uint64_t{elf::kDynamicRel} ? TableKind::Rel : TableKind::Rela,
                    elf::kDynamicJmpRel, elf::kDynamicPltRelSize, tables);
    // Section tables often repeat a table that the dynamic section already names; the pass below
    // keeps such a repeat only once.
    for (const ElfSectionHeader& header : image.SectionHeaders()) {
        if ((header.flags & elf::kSectionAlloc) == 0 || header.size == 0) continue;
        if (header.type == elf::kSectionRela) tables.push_back({TableKind::Rela, header.address, header.size});
        if (header.type == elf::kSectionRel) tables.push_back({TableKind::Rel, header.address, header.size});
        if (header.type == elf::kSectionRelr) tables.push_back({TableKind::Relr, header.address, header.size});
    }
    std::vector<RelocationTable> distinct;
    for (size_t i = 0; i < tables.size(); ++i) {
        const RelocationTable& table = tables[i];
        // Containment is tested without adding address and size, so a forged size near UINT64_MAX
        // cannot wrap around. For example, outer {0x1000, 0x300} holds {0x1200, 0x100}, since
        // 0x200 <= 0x300 and 0x100 <= 0x300 - 0x200.
        const auto holds = [&](const RelocationTable& outer) {
            return outer.kind == table.kind && table.address >= outer.address &&
                   table.address - outer.address <= outer.size &&
                   table.size <= outer.size - (table.address - outer.address);
        };
        // Of two equal tables the first is kept.
        const bool inside = std::any_of(tables.begin(), tables.end(), [&](const RelocationTable& outer) {
            // When the sizes are equal, containment forces the same address, so the tables are
            // identical; comparing their places in the vector drops every copy but the first.
            return &outer != &table && holds(outer) &&
                   (outer.size != table.size || &outer < &table);
        });
        if (!inside) distinct.push_back(table);
    }
    return distinct;
}

void ReadEntries(const ElfImage& image, const RelocationTable& table, const ElfSpan& span,
                 std::vector<ElfRelocation>& entries) {
    const uint64_t entrySize = EntrySize(image, table.kind);
    // The count is bounded both by the declared size and by the bytes the view holds; a trailing
    // partial entry is not read.
    const uint64_t count = std::min(table.size, span.size) / entrySize;
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t address = 0, info = 0;
        // Only the offset and info words are read; the addend of a Rela entry is not needed to
        // know which field is patched.
        image.ReadWord(span.offset + i * entrySize, address);
        image.ReadWord(span.offset + i * entrySize + image.WordSize(), info);
        if (image.Is64()) {
            // In ELF64 the info word holds the type in its low 32 bits and the symbol in its high
            // 32; in ELF32 the type is the low 8 bits and the symbol the high 24.
            entries.push_back({address, static_cast<uint32_t>(info), static_cast<uint32_t>(info >> 32)});
        } else {
            entries.push_back({address, static_cast<uint32_t>(info & 0xFF), static_cast<uint32_t>(info >> 8)});
        }
    }
}

// RELR: an even word is the address of a relocated word and starts a run; an
// odd word is a bitmap of the next 31 or 63 words after the run so far. A
// module cannot hold more relocated words than its view holds words, which
// bounds what a forged table of bitmaps can make us keep. Returns false when
// the table names more.
bool ReadPackedEntries(const ElfImage& image, const RelocationTable& table, const ElfSpan& span,
                       std::vector<ElfRelocation>& entries) {
    const uint64_t word = image.WordSize();
    const uint64_t bitsPerWord = 8 * word;
    // The mask makes addresses wrap at 32 bits in ELF32, the way the module's own arithmetic
    // would.
    const uint64_t addressMask = image.Is64() ? UINT64_MAX : UINT32_MAX;
    const uint64_t count = std::min(table.size, span.size) / word;
    // The limit is relative to the entries already gathered from earlier tables, so each packed
    // table is bounded on its own.
    const uint64_t limit = entries.size() + image.ViewSize() / word;
    uint64_t next = 0;
    // The loop stops as soon as the limit is passed, so a run of forged bitmaps cannot grow the
    // vector far beyond the view's word count.
    for (uint64_t i = 0; i < count && entries.size() <= limit; ++i) {
        uint64_t entry = 0;
        image.ReadWord(span.offset + i * word, entry);
        if ((entry & 1) == 0) {
            entries.push_back({entry, elf::kRelocationRelative, 0});
            // An address entry relocates its own word, so the bitmap that follows starts one word
            // later.
            next = (entry + word) & addressMask;
            continue;
        }
        // Bit 0 only marks the word as a bitmap; bit n covers next + (n - 1) words. In ELF64,
        // entry 0x1000 followed by bitmap 0x5 relocates 0x1000 and 0x1010 (bit 2: 0x1008 + 8).
        for (uint64_t bit = 1; bit < bitsPerWord; ++bit) {
            if ((entry >> bit) & 1) {
                entries.push_back({(next + (bit - 1) * word) & addressMask, elf::kRelocationRelative, 0});
            }
        }
        // A bitmap always advances over the 63 (or 31) words it could cover, whether or not their
        // bits are set; after the example above, next becomes 0x1008 + 63 * 8 = 0x1200.
        next = (next + (bitsPerWord - 1) * word) & addressMask;
    }
    // Entries past the limit are cut off, leaving exactly the bound, and the false return tells
    // the caller that the table names more.
    if (entries.size() <= limit) return true;
    entries.resize(limit);
    return false;
}

}  // namespace

ElfRelocations ReadElfRelocations(const ElfImage& image) {
    ElfRelocations relocations;
    ReadFaultGuard guard(image.File());
    for (const RelocationTable& table : FindTables(image)) {
        const ElfSpan span = image.SpanAt(table.address);
        // A table cut at the view's end is still read as far as the view holds it, and the
        // shortfall is reported. The first such report is kept.
        if (span.size < table.size && relocations.problem.empty()) {
            relocations.problem = "a relocation table runs past the file's loadable bytes";
        }
        if (table.kind == TableKind::Relr) {
            if (!ReadPackedEntries(image, table, span, relocations.entries)) {
                relocations.problem = "a packed relocation table names more fields than the module holds";
            }
        } else {
            ReadEntries(image, table, span, relocations.entries);
        }
    }
    // A read fault can leave entries partly read, so every table's entries are dropped together
    // and only the fault is reported.
    if (guard.Faulted()) {
        relocations.entries.clear();
        relocations.problem = kReadFaultProblem;
    }
    return relocations;
}

unsigned RelocatedFieldWidth(uint16_t machine, uint32_t type) {
    // NONE and COPY patch no field of this module; a width of 0 keeps them out of RelocatedFields.
    if (type == elf::kRelocationNone || type == elf::kRelocationCopy) return 0;
    if (machine == elf::kMachineX8664) {
        switch (type) {
            case 12: case 13: return 2;  // R_X86_64_16, PC16
            case 14: case 15: return 1;  // R_X86_64_8, PC8
            case 2: case 3: case 4: case 9: case 10: case 11:  // PC32, GOT32, PLT32, GOTPCREL, 32, 32S
            case 19: case 20: case 21: case 22: case 23:       // TLSGD, TLSLD, DTPOFF32, GOTTPOFF, TPOFF32
            case 26: case 32:                                  // GOTPC32, SIZE32
                return 4;
            case 36: return 16;  // R_X86_64_TLSDESC: two words
            default: return 8;
        }
    }
    // Every machine other than x86-64 takes the R_386 numbering, so its default is the 4-byte
    // word.
    switch (type) {
        case 20: case 21: return 2;  // R_386_16, PC16
        case 22: case 23: return 1;  // R_386_8, PC8
        case 41: return 8;           // R_386_TLS_DESC: two words
        default: return 4;
    }
}

std::vector<ElfRelocatedField> RelocatedFields(const ElfImage& image, const ElfRelocations& relocations) {
    std::vector<ElfRelocatedField> fields;
    fields.reserve(relocations.entries.size());
    for (const ElfRelocation& relocation : relocations.entries) {
        const unsigned width = RelocatedFieldWidth(image.Machine(), relocation.type);
        if (width != 0) fields.push_back({relocation.address, width});
    }
    // Ties on an address are ordered widest first, so the unique pass that follows keeps the
    // widest field. For 0x2000 with widths 4 and 8, width 8 stays.
    std::sort(fields.begin(), fields.end(), [](const ElfRelocatedField& a, const ElfRelocatedField& b) {
        return a.address != b.address ? a.address < b.address : a.width > b.width;
    });
    // Only fields at the same address are merged; overlapping fields that start at different
    // addresses are both kept.
    fields.erase(std::unique(fields.begin(), fields.end(),
                             [](const ElfRelocatedField& a, const ElfRelocatedField& b) {
                                 return a.address == b.address;
                             }),
                 fields.end());
    return fields;
}
