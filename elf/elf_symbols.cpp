// Symbol tables, their string tables and the symbol-version tables.

#include "elf/elf_symbols.h"

#include <algorithm>
#include <unordered_map>

#include "elf/elf_format.h"
#include "elf/elf_text.h"
#include "pe/read_fault_guard.h"

// Longer names come only from damaged tables (the longest C++ names of real
// libraries run to a few thousand bytes).
static constexpr size_t kMaxSymbolNameLength = 16384;
static constexpr uint32_t kVersionBase = 1;  // VER_NDX_GLOBAL: no version
// Each version record is at least this long, so no walk of a damaged table
// visits more records than its bytes could hold.
static constexpr uint64_t kVersionRecordSize = 16;

namespace {

// What a version index resolves to. A definition gives only the name; a need adds the file that
// must supply it.
struct Version {
    std::string name;
    std::string file;  // for a needed version
};

// Elf64_Sym is 24 bytes and Elf32_Sym 16; the order of the fields also differs, as the two
// branches below read.
uint32_t SymbolEntrySize(const ElfImage& image) { return image.Is64() ? 24 : 16; }

ElfSymbol ReadSymbol(const ElfImage& image, const ViewReader& reader, uint64_t at, const ElfSpan& strings) {
    ElfSymbol symbol;
    uint32_t nameOffset = 0;
    uint8_t info = 0, other = 0;
    // The return values of the field reads are not checked; a field that cannot be read stays 0.
    reader.ReadU32(at, nameOffset);
    if (image.Is64()) {
        reader.ReadBytes(at + 4, &info, 1);
        reader.ReadBytes(at + 5, &other, 1);
        reader.ReadU16(at + 6, symbol.sectionIndex);
        reader.ReadU64(at + 8, symbol.value);
        reader.ReadU64(at + 16, symbol.size);
    } else {
        uint32_t value = 0, size = 0;
        reader.ReadU32(at + 4, value);
        reader.ReadU32(at + 8, size);
        reader.ReadBytes(at + 12, &info, 1);
        reader.ReadBytes(at + 13, &other, 1);
        reader.ReadU16(at + 14, symbol.sectionIndex);
        symbol.value = value;
        symbol.size = size;
    }
    // st_info packs the type into its low 4 bits and the binding into the high 4; the low 2 bits
    // of st_other are the visibility.
    symbol.type = info & 0xF;
    symbol.binding = info >> 4;
    symbol.visibility = other & 3;
    // The name is read within the string table's span and capped at kMaxSymbolNameLength, so a
    // damaged offset yields at most a bounded text.
    symbol.name = ReadText(reader, strings, nameOffset, kMaxSymbolNameLength);
    return symbol;
}

// How many symbols DT_GNU_HASH says the table holds: past the highest bucket
// its chain runs to the entry that ends it.
uint64_t CountFromGnuHash(const ElfImage& image, uint64_t address) {
    const ElfSpan span = image.SpanAt(address);
    const ViewReader reader = image.Reader();
    uint32_t bucketCount = 0, firstHashed = 0, bloomWords = 0;
    // The GNU hash header is four 32-bit words: bucket count, first hashed symbol index, bloom
    // word count and bloom shift, which is why at least 16 bytes are required.
    if (!reader.ReadU32(span.offset, bucketCount) || !reader.ReadU32(span.offset + 4, firstHashed) ||
        !reader.ReadU32(span.offset + 8, bloomWords) || span.size < 16) {
        return 0;
    }
    // The bloom filter uses words of the module's word size, and the buckets follow it; the chain
    // array follows the buckets, 4 bytes each.
    const uint64_t buckets = 16 + uint64_t{bloomWords} * image.WordSize();
    const uint64_t chains = buckets + 4 * uint64_t{bucketCount};
    if (chains > span.size) return 0;
    uint32_t highest = 0;
    for (uint32_t i = 0; i < bucketCount; ++i) {
        uint32_t bucket = 0;
        reader.ReadU32(span.offset + buckets + 4 * uint64_t{i}, bucket);
        highest = std::max(highest, bucket);
    }
    // The highest bucket value is the highest symbol index that starts a chain. When it is below
    // the first hashed index, no bucket starts a chain, and the table holds exactly firstHashed
    // symbols.
    if (highest < firstHashed) return firstHashed;
    // Chain slot k belongs to symbol firstHashed + k, and bit 0 marks a chain's last symbol. With
    // firstHashed 5 and highest bucket 9 the walk starts at slot 4; if symbol 11's slot ends the
    // chain, the count is 12. Running off the span returns 0, which ends the walk.
    for (uint64_t index = highest;; ++index) {
        const uint64_t at = chains + 4 * (index - firstHashed);
        uint32_t hash = 0;
        if (at + 4 > span.size || !reader.ReadU32(span.offset + at, hash)) return 0;
        if ((hash & 1) != 0) return index + 1;
    }
}

// How many entries the dynamic symbol table has: the dynamic section does not
// say, so the section header, the hash tables or the string table that
// linkers put right after it tell.
uint64_t CountDynamicSymbols(const ElfImage& image, uint64_t tableAddress) {
    // The sources are tried from most to least exact; 0 means none of them gave a count.
    const uint32_t entrySize = SymbolEntrySize(image);
    for (const ElfSectionHeader& header : image.SectionHeaders()) {
        if (header.type == elf::kSectionDynamicSymbols && header.address == tableAddress) {
            return header.size / entrySize;
        }
    }
    if (const auto hash = image.Dynamic(elf::kDynamicHash)) {
        uint32_t chainCount = 0;
        const ElfSpan span = image.SpanAt(*hash);
        // In DT_HASH the second word, nchain, equals the number of symbols.
        if (span.size >= 8 && image.Reader().ReadU32(span.offset + 4, chainCount)) return chainCount;
    }
    if (const auto gnuHash = image.Dynamic(elf::kDynamicGnuHash)) {
        if (const uint64_t count = CountFromGnuHash(image, *gnuHash)) return count;
    }
    const auto strings = image.Dynamic(elf::kDynamicStrings);
    // This works only when the string table follows the symbol table. The distance divided by the
    // entry size counts the entries, and any padding between the two is counted too.
    if (strings && *strings > tableAddress) return (*strings - tableAddress) / entrySize;
    return 0;
}

ElfSpan DynamicStrings(const ElfImage& image) {
    const auto address = image.Dynamic(elf::kDynamicStrings);
    if (!address) return {};
    ElfSpan span = image.SpanAt(*address);
    // DT_STRSZ can only shorten the span, never extend it past what SpanAt found in the view.
    if (const auto size = image.Dynamic(elf::kDynamicStringsSize)) span.size = std::min(span.size, *size);
    return span;
}

// Version definitions (DT_VERDEF) and needs (DT_VERNEED) by version index.
// Each walk follows the records' next links forward only, as many records as
// the tables' bytes could hold at most.
void ReadVersionDefinitions(const ElfImage& image, const ElfSpan& strings,
                            std::unordered_map<uint16_t, Version>& versions) {
    const auto address = image.Dynamic(elf::kDynamicVersionDefinitions);
    if (!address) return;
    const ViewReader reader = image.Reader();
    const ElfSpan span = image.SpanAt(*address);
    uint64_t at = 0;
    // The +1 lets a table shorter than one record size still have its first record checked; the
    // bound then ends the walk even when the next links loop.
    for (uint64_t visited = 0; visited < span.size / kVersionRecordSize + 1; ++visited) {
        uint16_t index = 0;
        uint32_t auxiliary = 0, next = 0, nameOffset = 0;
        // An Elf_Verdef record is 20 bytes: vd_ndx at 4, vd_aux at 12 and vd_next at 16, all
        // relative to the record.
        if (at + 20 > span.size) return;
        reader.ReadU16(span.offset + at + 4, index);
        reader.ReadU32(span.offset + at + 12, auxiliary);
        reader.ReadU32(span.offset + at + 16, next);
        // The first auxiliary entry of a definition names the version itself; its vda_name is the
        // first word of that entry.
        if (at + auxiliary + 4 <= span.size && reader.ReadU32(span.offset + at + auxiliary, nameOffset)) {
            // Bit 15 of an index is the hidden flag, so it is masked off to give the key that the
            // version-symbol entries use.
            versions[index & 0x7FFF].name = ReadText(reader, strings, nameOffset, kMaxSymbolNameLength);
        }
        if (next == 0) return;
        at += next;
    }
}

void ReadVersionNeeds(const ElfImage& image, const ElfSpan& strings,
                      std::unordered_map<uint16_t, Version>& versions) {
    const auto address = image.Dynamic(elf::kDynamicVersionNeeds);
    if (!address) return;
    const ViewReader reader = image.Reader();
    const ElfSpan span = image.SpanAt(*address);
    const uint64_t maxRecords = span.size / kVersionRecordSize + 1;
    uint64_t at = 0;
    for (uint64_t visited = 0; visited < maxRecords; ++visited) {
        uint32_t fileOffset = 0, auxiliary = 0, next = 0;
        // An Elf_Verneed record is 16 bytes: vn_file at 4, vn_aux at 8 and vn_next at 12. Each of
        // its 16-byte Elf_Vernaux entries holds its index at 6, its name at 8 and its next link at
        // 12.
        if (at + 16 > span.size) return;
        reader.ReadU32(span.offset + at + 4, fileOffset);
        reader.ReadU32(span.offset + at + 8, auxiliary);
        reader.ReadU32(span.offset + at + 12, next);
        const std::string file = ReadText(reader, strings, fileOffset, kMaxSymbolNameLength);
        uint64_t entry = at + auxiliary;
        // The inner walk has the same bound as the outer one, so a looping chain of auxiliary
        // entries also ends.
        for (uint64_t count = 0; count < maxRecords && entry + 16 <= span.size; ++count) {
            uint16_t index = 0;
            uint32_t nameOffset = 0, entryNext = 0;
            reader.ReadU16(span.offset + entry + 6, index);
            reader.ReadU32(span.offset + entry + 8, nameOffset);
            reader.ReadU32(span.offset + entry + 12, entryNext);
            // Needs are read after definitions and replace the whole entry, so a need and a
            // definition sharing an index leave the need's name and file.
            versions[index & 0x7FFF] = {ReadText(reader, strings, nameOffset, kMaxSymbolNameLength), file};
            if (entryNext == 0) break;
            entry += entryNext;
        }
        if (next == 0) return;
        at += next;
    }
}

void ApplyVersions(const ElfImage& image, const ElfSpan& strings, std::vector<ElfSymbol>& symbols) {
    // Without DT_VERSYM no symbol can be matched to a version, so the definition and need tables
    // are not even read.
    const auto address = image.Dynamic(elf::kDynamicVersionSymbols);
    if (!address) return;
    std::unordered_map<uint16_t, Version> versions;
    ReadVersionDefinitions(image, strings, versions);
    ReadVersionNeeds(image, strings, versions);
    const ViewReader reader = image.Reader();
    const ElfSpan span = image.SpanAt(*address);
    // The version-symbol table holds one 16-bit entry per dynamic symbol, in the same order;
    // symbols past the table's bytes keep no version.
    for (uint64_t i = 0; i < symbols.size() && 2 * i + 2 <= span.size; ++i) {
        uint16_t entry = 0;
        reader.ReadU16(span.offset + 2 * i, entry);
        const uint16_t index = entry & 0x7FFF;
        // Indexes 0 (local) and 1 (global, unversioned) name no version.
        if (index <= kVersionBase) continue;
        const auto found = versions.find(index);
        if (found == versions.end()) continue;
        symbols[i].version = found->second.name;
        symbols[i].versionFile = found->second.file;
        // The hidden bit is recorded only for defined symbols; SlotOf then uses it to decide
        // whether a defined import is named with its version.
        symbols[i].hiddenVersion = symbols[i].Defined() && (entry & elf::kVersionHidden) != 0;
    }
}

std::vector<ElfSymbol> ReadSymbols(const ElfImage& image, const ElfSpan& table, uint64_t count,
                                   const ElfSpan& strings) {
    const uint32_t entrySize = SymbolEntrySize(image);
    // A count larger than the table's bytes can hold is cut to whole entries in the span.
    count = std::min(count, table.size / entrySize);
    std::vector<ElfSymbol> symbols;
    symbols.reserve(count);
    const ViewReader reader = image.Reader();
    for (uint64_t i = 0; i < count; ++i) {
        symbols.push_back(ReadSymbol(image, reader, table.offset + i * entrySize, strings));
    }
    return symbols;
}

}  // namespace

ElfSymbolTable ReadElfDynamicSymbols(const ElfImage& image) {
    ElfSymbolTable table;
    const auto address = image.Dynamic(elf::kDynamicSymbols);
    if (!address) return table;
    ReadFaultGuard guard(image.File());
    const ElfSpan span = image.SpanAt(*address);
    const ElfSpan strings = DynamicStrings(image);
    // The count is computed even when one of the spans is empty; it is used only in the branch
    // that reads the symbols.
    const uint64_t count = CountDynamicSymbols(image, *address);
    if (span.size == 0) {
        table.problem = "the dynamic symbol table lies outside the file's loadable bytes";
    } else if (strings.size == 0) {
        table.problem = "the dynamic string table lies outside the file's loadable bytes";
    } else {
        // The symbols that fit in the span are still read; the problem records that the count
        // called for more.
        if (count > span.size / SymbolEntrySize(image)) {
            table.problem = "the dynamic symbol table is cut short";
        }
        table.symbols = ReadSymbols(image, span, count, strings);
        // Versions are applied after all symbols are read because the version-symbol table is
        // indexed by symbol position.
        ApplyVersions(image, strings, table.symbols);
    }
    if (guard.Faulted()) {
        table.symbols.clear();
        table.problem = kReadFaultProblem;
    }
    return table;
}

ElfSymbolTable ReadElfStaticSymbols(const ElfImage& image) {
    ElfSymbolTable table;
    const std::vector<ElfSectionHeader>& headers = image.SectionHeaders();
    // Only the first SHT_SYMTAB section is read.
    const auto symtab = std::find_if(headers.begin(), headers.end(), [](const ElfSectionHeader& header) {
        return header.type == elf::kSectionSymbols;
    });
    if (symtab == headers.end()) return table;
    // sh_link must name a string table; without one, the names could not be read, so no symbol is
    // returned.
    if (symtab->link >= headers.size() || headers[symtab->link].type != elf::kSectionStrings) {
        table.problem = "the symbol table names no string table";
        return table;
    }
    ReadFaultGuard guard(image.File());
    const ElfSpan span = image.SpanOf(*symtab);
    const ElfSpan strings = image.SpanOf(headers[symtab->link]);
    // The count comes from the section's declared size; ReadSymbols cuts it to the bytes that
    // SpanOf found in the view.
    const uint64_t count = symtab->size / SymbolEntrySize(image);
    if (span.size < symtab->size) table.problem = "the symbol table is cut short";
    table.symbols = ReadSymbols(image, span, count, strings);
    if (guard.Faulted()) {
        table.symbols.clear();
        table.problem = kReadFaultProblem;
    }
    return table;
}
