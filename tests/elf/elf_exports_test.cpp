// Exported functions: versions written as a user types them, aliases made one
// entry, and the dynamic symbol table's length found however the file says it.

#include <gtest/gtest.h>

#include <tuple>

#include "elf/elf_exports.h"
#include "elf/elf_format.h"
#include "tests/elf/elf_fixture.h"

namespace {

constexpr uint64_t kText = 0x1000;  // .text's address in every module here

// The three ways the reader must learn how many dynamic symbols there are: the section header's
// size, the hash table's chain count, or a walk to the end of the GNU hash chain.
enum class SymbolCount { SectionHeader, Hash, GnuHash };

struct Named {
    std::string name;
    // 0 here for the undefined import; 0x8000 marks the version hidden, which the exports write as
    // name@version, while a visible version leaves the name bare.
    uint16_t version;  // .gnu.version entry
    FixtureSymbol symbol;
};

// Version definitions: 1 is the file's own, 2 is V1, 3 is V2.
std::vector<uint8_t> VersionDefinitions(StringTable& strings) {
    // Each record is a 20-byte definition and its 8-byte auxiliary entry: the base flag only on
    // index 1, one auxiliary entry at offset 20, the next record 28 bytes on (0 ends the chain),
    // then the name offset and a 0 next.
    std::vector<uint8_t> bytes;
    const std::pair<uint16_t, const char*> versions[] = {{1, "libx.so.1"}, {2, "V1"}, {3, "V2"}};
    for (size_t i = 0; i < 3; ++i) {
        AppendU16(bytes, 1);
        AppendU16(bytes, versions[i].first == 1 ? 1 : 0);
        AppendU16(bytes, versions[i].first);
        AppendU16(bytes, 1);
        AppendU32(bytes, 0);
        AppendU32(bytes, 20);
        AppendU32(bytes, i + 1 < 3 ? 28 : 0);
        AppendU32(bytes, strings.Add(versions[i].second));
        AppendU32(bytes, 0);
    }
    return bytes;
}

// Each entry tests one rule: two memcpy versions, two pairs sharing an address that must fold into
// one entry each, an indirect-function resolver, and an object, a hidden-visibility function and
// an undefined import, none of which may be exported.
std::vector<Named> DynamicSymbols() {
    const auto function = [](uint64_t value, uint8_t binding = elf::kBindGlobal) {
        FixtureSymbol symbol;
        symbol.value = value;
        symbol.size = 8;
        symbol.binding = binding;
        return symbol;
    };
    FixtureSymbol resolver = function(kText + 0x50);
    resolver.type = elf::kSymbolIndirect;
    FixtureSymbol object = function(kText + 0x60);
    object.type = 1;
    FixtureSymbol hidden = function(kText + 0x70);
    hidden.visibility = 2;
    FixtureSymbol undefined = function(0);
    undefined.section = 0;
    return {{"memcpy", 3, function(kText + 0x10)},
            {"memcpy", 0x8002, function(kText + 0x20)},
            {"plain", 1, function(kText + 0x30)},
            {"__plain_impl", 1, function(kText + 0x30)},
            {"weak_name", 1, function(kText + 0x40, elf::kBindWeak)},
            {"strong_name", 1, function(kText + 0x40)},
            {"resolve", 1, resolver},
            {"data", 1, object},
            {"hidden_visibility", 1, hidden},
            {"imported", 0, undefined}};
}

// For DT_HASH: one bucket, a chain count equal to the symbol count, one bucket word and a zero
// chain word per symbol, so the second word carries the count.
std::vector<uint8_t> HashTable(SymbolCount kind, uint32_t symbolCount) {
    std::vector<uint8_t> bytes;
    if (kind == SymbolCount::Hash) {
        for (uint32_t word : {1u, symbolCount, 1u}) AppendU32(bytes, word);
        for (uint32_t i = 0; i < symbolCount; ++i) AppendU32(bytes, 0);
        return bytes;
    }
    // One bucket starting at symbol 1, one bloom word; the last chain entry ends it.
    for (uint32_t word : {1u, 1u, 1u, 0u}) AppendU32(bytes, word);
    // One 64-bit bloom word, left zero.
    bytes.resize(bytes.size() + 8, 0);
    AppendU32(bytes, 1);
    // Chain words for symbols 1 to symbolCount - 1, where only the last has its low bit set; with
    // symbolCount 11 there are ten words, the tenth being 1.
    for (uint32_t i = 1; i < symbolCount; ++i) AppendU32(bytes, i + 1 == symbolCount ? 1 : 0);
    return bytes;
}

std::vector<uint8_t> ExportModule(SymbolCount count, bool withSymtab = true) {
    ElfBuilder builder(true, 0);
    builder.Add(".text", std::vector<uint8_t>(0x800, 0xC3), 1, 6, 0x1000);
    StringTable strings;
    std::vector<FixtureSymbol> symbols;
    // Starts with the 2-byte entry for symbol 0, so the version array lines up with the symbol
    // table.
    std::vector<uint8_t> versions(2, 0);
    for (Named named : DynamicSymbols()) {
        named.symbol.name = strings.Add(named.name);
        symbols.push_back(named.symbol);
        AppendU16(versions, named.version);
    }
    const std::vector<uint8_t> definitions = VersionDefinitions(strings);
    // One more than the named symbols, for the entry at index 0.
    const uint32_t symbolCount = static_cast<uint32_t>(symbols.size() + 1);
    // The strings first, so that only the section header or a hash table can
    // tell where the symbols end.
    const uint64_t dynstr = builder.Add(".dynstr", strings.Bytes(), elf::kSectionStrings);
    const uint64_t dynsym = builder.Add(".dynsym", SymbolBytes(true, symbols), elf::kSectionDynamicSymbols);
    builder.AddDynamic(elf::kDynamicSymbols, dynsym);
    builder.AddDynamic(elf::kDynamicStrings, dynstr);
    builder.AddDynamic(elf::kDynamicStringsSize, strings.Bytes().size());
    builder.AddDynamic(elf::kDynamicVersionSymbols, builder.Add(".gnu.version", versions));
    builder.AddDynamic(elf::kDynamicVersionDefinitions, builder.Add(".gnu.version_d", definitions));
    builder.AddDynamic(elf::kDynamicVersionDefinitionCount, 3);
    if (count != SymbolCount::SectionHeader) {
        const int64_t tag = count == SymbolCount::Hash ? elf::kDynamicHash : elf::kDynamicGnuHash;
        // The hash table is an unnamed section, reached only through its dynamic tag.
        builder.AddDynamic(tag, builder.Add("", HashTable(count, symbolCount)));
    }
    if (withSymtab) {
        StringTable staticStrings;
        // Three locals (static_helper and two "dup" at different addresses) and a global "plain"
        // at the dynamic plain's address.
        std::vector<FixtureSymbol> local(4);
        const std::pair<const char*, uint64_t> names[] = {
            {"static_helper", kText + 0x80}, {"dup", kText + 0x90}, {"dup", kText + 0xA0}, {"plain", kText + 0x30}};
        for (size_t i = 0; i < 4; ++i) {
            local[i].name = staticStrings.Add(names[i].first);
            local[i].value = names[i].second;
            local[i].binding = i < 3 ? elf::kBindLocal : elf::kBindGlobal;
        }
        // The link of .symtab must name .strtab, the section added straight after it.
        const uint32_t stringsIndex = builder.NextSectionIndex() + 1;
        builder.AddUnloaded(".symtab", SymbolBytes(true, local), elf::kSectionSymbols, stringsIndex);
        builder.AddUnloaded(".strtab", staticStrings.Bytes(), elf::kSectionStrings);
    }
    // Passes true only in the SectionHeader case; the other cases must find the symbol count
    // through their hash table.
    return builder.Build(count == SymbolCount::SectionHeader);
}

using Export = std::tuple<uint64_t, std::string, std::vector<std::string>, bool, bool>;

// Flattens the functions into tuples so one EXPECT_EQ compares the whole list, order included;
// each read must report no problem.
std::vector<Export> Exports(const ElfImage& image) {
    const ElfExports exports = ReadElfExports(image);
    EXPECT_EQ(exports.problem, "");
    std::vector<Export> result;
    for (const ElfExportedFunction& f : exports.functions) {
        result.emplace_back(f.address, f.name, f.aliases, f.dynamic, f.resolver);
    }
    return result;
}

// In address order; data, hidden_visibility and imported are absent, and only resolve is marked as
// a resolver.
const std::vector<Export> kDynamicExports = {
    {kText + 0x10, "memcpy", {}, true, false},
    {kText + 0x20, "memcpy@V1", {}, true, false},
    {kText + 0x30, "plain", {"__plain_impl"}, true, false},
    {kText + 0x40, "strong_name", {"weak_name"}, true, false},
    {kText + 0x50, "resolve", {}, true, true},
};

}  // namespace

TEST(ElfExports, VersionsAliasesAndStaticSymbols) {
    const std::vector<uint8_t> file = ExportModule(SymbolCount::SectionHeader);
    ElfImage image;
    ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    std::vector<Export> expected = kDynamicExports;
    // .symtab adds its local function; "dup" names two and is left out; its
    // "plain" is the dynamic one's.
    expected.emplace_back(kText + 0x80, "static_helper", std::vector<std::string>{}, false, false);
    EXPECT_EQ(Exports(image), expected);
}

TEST(ElfExports, TheDynamicSymbolCountComesFromTheHashTablesWithoutSectionHeaders) {
    for (SymbolCount count : {SymbolCount::Hash, SymbolCount::GnuHash}) {
        SCOPED_TRACE(static_cast<int>(count));
        const std::vector<uint8_t> file = ExportModule(count);
        ElfImage image;
        ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
        EXPECT_EQ(Exports(image), kDynamicExports);
    }
}

// The dynamic linker rewrites the dynamic section's pointers to loaded
// addresses; a loaded image read from a process holds those.
TEST(ElfExports, ALoadedImageWithRewrittenDynamicPointersReadsTheSame) {
    // No .symtab, so only the dynamic exports are expected.
    const std::vector<uint8_t> file = ExportModule(SymbolCount::GnuHash, false);
    ElfImage fileImage;
    ASSERT_EQ(fileImage.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    std::vector<uint8_t> loaded = LoadedLayoutOf(file, fileImage);
    constexpr uint64_t kLoadBase = 0x7F0000000000;
    // Walks the 16-byte little-endian tag and value pairs of the dynamic section up to the zero
    // tag, adding the load base to each value that is an address; the string table size and
    // definition count are not addresses and stay.
    for (uint64_t at = *fileImage.DynamicAddress();; at += 16) {
        uint64_t tag = 0, value = 0;
        for (int i = 7; i >= 0; --i) tag = tag << 8 | loaded[at + i];
        if (tag == 0) break;
        for (int i = 7; i >= 0; --i) value = value << 8 | loaded[at + 8 + i];
        if (tag == elf::kDynamicStringsSize || tag == elf::kDynamicVersionDefinitionCount) continue;
        value += kLoadBase;
        for (int i = 0; i < 8; ++i) loaded[at + 8 + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    ElfImage image;
    // Opened as a loaded layout with that base, the image must list exactly the same exports.
    ASSERT_EQ(image.OpenBytes(loaded.data(), loaded.size(), ElfLayout::Loaded, kLoadBase), "");
    EXPECT_EQ(Exports(image), kDynamicExports);
}

TEST(ElfExports, ATableCutShortGivesWhatItHoldsAndSaysSo) {
    ElfBuilder builder(true, 0);
    StringTable strings;
    FixtureSymbol symbol;
    symbol.name = strings.Add("only");
    symbol.value = 0x300;
    std::vector<uint8_t> hash;
    // One bucket and a chain count of 1000, while only one symbol is written; the read must stop
    // where the data ends and report the shortfall.
    for (uint32_t word : {1u, 1000u, 1u}) AppendU32(hash, word);  // claims 1000 symbols
    builder.AddDynamic(elf::kDynamicStrings, builder.Add("", strings.Bytes()));
    builder.AddDynamic(elf::kDynamicHash, builder.Add("", hash));
    builder.AddDynamic(elf::kDynamicSymbols, builder.Add("", SymbolBytes(true, {symbol})));
    const std::vector<uint8_t> file = builder.Build(false);
    ElfImage image;
    ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    const ElfExports exports = ReadElfExports(image);
    EXPECT_EQ(exports.problem, "the dynamic symbol table is cut short");
    ASSERT_FALSE(exports.functions.empty());
    // The one real symbol is still listed.
    EXPECT_EQ(exports.functions[0].name, "only");
}
