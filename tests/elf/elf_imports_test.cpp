// GOT slots and PLT stubs named by their symbols, the fields the dynamic
// relocations patch, and the stub forms compilers and linkers emit.

#include <gtest/gtest.h>

#include <tuple>

#include "elf/elf_format.h"
#include "elf/elf_imports.h"
#include "elf/elf_relocations.h"
#include "elf/plt_stubs.h"
#include "tests/elf/elf_fixture.h"

namespace {

// Joins the byte pieces in order, so one stub's encoding can be written as opcode bytes followed
// by displacements computed from the layout.
std::vector<uint8_t> Concat(std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> bytes;
    for (const auto& part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
    return bytes;
}

// Keeps only the low 32 bits. A negative displacement such as plt - (pltEntry + 16) wraps in
// uint64_t, and its low 32 bits are exactly the two's-complement rel32 the jump needs.
std::vector<uint8_t> U32(uint64_t value) {
    std::vector<uint8_t> bytes;
    AppendU32(bytes, static_cast<uint32_t>(value));
    return bytes;
}

// One built module, with the addresses the tests expect the readers to report.
struct ImportModule {
    std::vector<uint8_t> file;
    // Addresses of the first byte of each of the three symbol stubs: the lazy .plt entry, the
    // .plt.sec entry and the .plt.got entry.
    uint64_t pltEntry = 0, pltSecEntry = 0, pltGotEntry = 0;
    uint64_t slots[4] = {};  // puts, free, own (.got.plt), gdata (.got)
    uint64_t data = 0;       // two relocated words, a 4-byte field and a copied object
};

// An x86-64 module that calls puts through the lazy .plt, free through
// .plt.sec (with IBT) and reads gdata through .plt.got; .rela.plt follows
// .rela.dyn and DT_RELASZ spans both, as some linkers write it.
ImportModule X8664ImportModule(bool withSectionHeaders) {
    ImportModule module;
    ElfBuilder builder(true, 0);
    const uint64_t plt = builder.Add(".plt", std::vector<uint8_t>(32, 0xCC), 1, 6);
    const uint64_t pltSec = builder.Add(".plt.sec", std::vector<uint8_t>(16, 0xCC), 1, 6);
    const uint64_t pltGot = builder.Add(".plt.got", std::vector<uint8_t>(8, 0xCC), 1, 6);
    // Six 8-byte words. The first three are reserved, and PLT0 reads +8 and +16. The slots of
    // puts, free and own are the words at +24, +32 and +40.
    const uint64_t gotPlt = builder.Add(".got.plt", std::vector<uint8_t>(6 * 8, 0), 1, 3);
    const uint64_t got = builder.Add(".got", std::vector<uint8_t>(8, 0), 1, 3);
    module.data = builder.Add(".data", std::vector<uint8_t>(32, 0), 1, 3);
    module.slots[0] = gotPlt + 24;
    module.slots[1] = gotPlt + 32;
    module.slots[2] = gotPlt + 40;
    module.slots[3] = got;
    // The first 16 bytes of .plt are PLT0, so the first symbol's entry starts at plt + 16.
    module.pltEntry = plt + 16;
    module.pltSecEntry = pltSec;
    module.pltGotEntry = pltGot;
    // PLT0 (push [got+8]; jmp [got+16]) reads no slot of a symbol.
    builder.Patch(plt, Concat({{0xFF, 0x35}, U32(gotPlt + 8 - (plt + 6)), {0xFF, 0x25}, U32(gotPlt + 16 - (plt + 12))}));
    // A 6-byte jump through puts' slot, a push of relocation index 0, then a rel32 jump back to
    // PLT0. Each displacement counts from the end of its own instruction: +6 for the first jump
    // and +16 for the last.
    builder.Patch(module.pltEntry, Concat({{0xFF, 0x25}, U32(module.slots[0] - (module.pltEntry + 6)),
                                           {0x68, 0, 0, 0, 0, 0xE9}, U32(plt - (module.pltEntry + 16))}));
    // The 11-byte endbr64 plus bnd jmp form, so the displacement to free's slot counts from pltSec
    // + 11.
    builder.Patch(pltSec, Concat({{0xF3, 0x0F, 0x1E, 0xFA, 0xF2, 0xFF, 0x25}, U32(module.slots[1] - (pltSec + 11))}));
    // Jumps through gdata's .got slot, and two more bytes fill the 8-byte section.
    builder.Patch(pltGot, Concat({{0xFF, 0x25}, U32(module.slots[3] - (pltGot + 6)), {0x66, 0x90}}));

    StringTable strings;
    std::vector<FixtureSymbol> symbols(4);
    const char* names[] = {"puts", "free", "own", "gdata"};
    // Only own is defined, at plt in section 1. The others are undefined, with section 0 and value
    // 0.
    for (int i = 0; i < 4; ++i) {
        symbols[i].name = strings.Add(names[i]);
        symbols[i].section = i == 2 ? 1 : 0;
        symbols[i].value = i == 2 ? plt : 0;
    }
    const std::vector<uint8_t> needs = VersionNeedBytes(strings);
    std::vector<uint8_t> versions;
    // One index per dynamic symbol, with 0 for the null symbol at index 0. Index 2 is the version
    // need (GLIBC_2.2.5 of libc.so.6) and 1 is unversioned, so puts and gdata carry a version
    // while free and own do not.
    for (uint16_t version : std::initializer_list<uint16_t>{0, 2, 1, 1, 2}) AppendU16(versions, version);
    // Symbol indexes count from 1 past the null symbol: 4 is gdata and 3 is own. Raw types 1 and 2
    // have the 8- and 4-byte widths the width table gives for x86-64.
    const std::vector<uint8_t> relaDyn = RelocationBytes(
        true, true,
        {{module.slots[3], elf::kRelocationGlobalData, 4}, {module.data, elf::kRelocationRelative, 0},
         {module.data + 8, 1, 3}, {module.data + 16, 2, 0}, {module.data + 24, elf::kRelocationCopy, 4}});
    // Jump-slot relocations for puts (1), free (2) and own (3), in slot order.
    const std::vector<uint8_t> relaPlt = RelocationBytes(
        true, true, {{module.slots[0], elf::kRelocationJumpSlot, 1}, {module.slots[1], elf::kRelocationJumpSlot, 2},
                     {module.slots[2], elf::kRelocationJumpSlot, 3}});
    const uint64_t rela = builder.Add(".rela.dyn", relaDyn, elf::kSectionRela, 2, 8);
    const uint64_t jmprel = builder.Add(".rela.plt", relaPlt, elf::kSectionRela, 2, 8);
    builder.AddDynamic(elf::kDynamicStrings, builder.Add(".dynstr", strings.Bytes(), elf::kSectionStrings));
    builder.AddDynamic(elf::kDynamicSymbols, builder.Add(".dynsym", SymbolBytes(true, symbols), 11));
    builder.AddDynamic(elf::kDynamicVersionSymbols, builder.Add(".gnu.version", versions));
    builder.AddDynamic(elf::kDynamicVersionNeeds, builder.Add(".gnu.version_r", needs));
    // The loader finds symbols through a hash table, which also tells a
    // stripped file's symbol count.
    std::vector<uint8_t> hash;
    // nbucket 1 and nchain 5, which is the null symbol plus the four named ones. The single bucket
    // and the five chain words are all zero.
    for (uint32_t word : {1u, 5u, 1u, 0u, 0u, 0u, 0u, 0u}) AppendU32(hash, word);
    builder.AddDynamic(elf::kDynamicHash, builder.Add(".hash", hash, 5, 2, 4));
    builder.AddDynamic(elf::kDynamicPltGot, gotPlt);
    builder.AddDynamic(elf::kDynamicRela, rela);
    builder.AddDynamic(elf::kDynamicRelaSize, relaDyn.size() + relaPlt.size());
    builder.AddDynamic(elf::kDynamicJmpRel, jmprel);
    builder.AddDynamic(elf::kDynamicPltRelSize, relaPlt.size());
    builder.AddDynamic(elf::kDynamicPltRel, elf::kDynamicRela);
    // Without section headers the readers must find every table through the dynamic entries added
    // above.
    module.file = builder.Build(withSectionHeaders);
    return module;
}

using Slot = std::tuple<uint64_t, std::string, std::string, bool>;
using Entry = std::pair<uint64_t, uint64_t>;
using Field = std::pair<uint64_t, unsigned>;

// Flattens the slots into comparable tuples of address, key, version file and jump-slot flag.
std::vector<Slot> SlotsOf(const ElfImports& imports) {
    std::vector<Slot> slots;
    for (const ElfImportSlot& s : imports.slots) slots.emplace_back(s.slot, s.Key(), s.versionFile, s.jumpSlot);
    return slots;
}

std::vector<Entry> EntriesOf(const ElfImports& imports) {
    std::vector<Entry> entries;
    for (const ElfPltEntry& e : imports.pltEntries) entries.emplace_back(e.entry, e.slot);
    return entries;
}

// Runs RelocatedFields over everything ReadElfRelocations read, keeping each field's address and
// width.
std::vector<Field> FieldsOf(const ElfImage& image) {
    std::vector<Field> fields;
    for (const ElfRelocatedField& f : RelocatedFields(image, ReadElfRelocations(image))) {
        fields.emplace_back(f.address, f.width);
    }
    return fields;
}

}  // namespace

TEST(ElfImports, GotSlotsAndPltStubsNameTheirSymbolWithItsVersion) {
    // Both builds must give the same imports, so nothing here may depend on section names.
    for (bool withSectionHeaders : {true, false}) {
        SCOPED_TRACE(withSectionHeaders);
        const ImportModule module = X8664ImportModule(withSectionHeaders);
        ElfImage image;
        ASSERT_EQ(image.OpenBytes(module.file.data(), module.file.size(), ElfLayout::File), "");
        const ElfImports imports = ReadElfImports(image);
        EXPECT_EQ(imports.problem, "");
        // The expected order is the order of the relocations, .rela.dyn before .rela.plt. Only
        // gdata's slot is filled by a non-jump-slot relocation.
        const std::vector<Slot> slots = {{module.slots[3], "gdata@GLIBC_2.2.5", "libc.so.6", false},
                                         {module.slots[0], "puts@GLIBC_2.2.5", "libc.so.6", true},
                                         {module.slots[1], "free", "", true},
                                         {module.slots[2], "own", "", true}};
        EXPECT_EQ(SlotsOf(imports), slots);
        // PLT0 is not listed. Each stub is paired with the slot it jumps through, and the .plt.got
        // stub is paired with gdata's .got slot.
        const std::vector<Entry> entries = {{module.pltEntry, module.slots[0]},
                                            {module.pltSecEntry, module.slots[1]},
                                            {module.pltGotEntry, module.slots[3]}};
        EXPECT_EQ(EntriesOf(imports), entries);
    }
}

TEST(ElfRelocations, EachPatchedFieldOnceWithItsWidth) {
    const ImportModule module = X8664ImportModule(true);
    ElfImage image;
    ASSERT_EQ(image.OpenBytes(module.file.data(), module.file.size(), ElfLayout::File), "");
    // .rela.plt inside DT_RELASZ is read once: 5 + 3 entries.
    EXPECT_EQ(ReadElfRelocations(image).entries.size(), 8u);
    // The copied object's bytes are the loader's copy, not patched in place.
    const std::vector<Field> fields = {{module.slots[0], 8}, {module.slots[1], 8}, {module.slots[2], 8},
                                       {module.slots[3], 8}, {module.data, 8},     {module.data + 8, 8},
                                       {module.data + 16, 4}};
    // The fields are compared in ascending address order. data + 24, the copy relocation, is
    // absent.
    std::vector<Field> sorted = fields;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FieldsOf(image), sorted);
}

// i386: REL tables with text relocations, and a packed RELR table.
TEST(ElfRelocations, RelTablesAndPackedRelativeRuns) {
    // A 32-bit image linked at 0x10000.
    ElfBuilder builder(false, 0x10000);
    const uint64_t text = builder.Add(".text", std::vector<uint8_t>(0x40, 0x90), 1, 6);
    const uint64_t data = builder.Add(".data", std::vector<uint8_t>(0x100, 0), 1, 3);
    // REL entries carry no addend. Types 1, 2 and 20 patch 4, 4 and 2 bytes by the i386 width
    // table.
    const std::vector<uint8_t> rel = RelocationBytes(false, false, {{text + 1, 1, 0}, {text + 6, 2, 0}, {text + 12, 20, 0}});
    // A run from data, then bitmaps: bits 1 and 3 of the first 31 words, bit 1 of the next 31.
    const std::vector<uint8_t> relr = WordBytes(false, {data, 0b1011, 0b11});
    builder.AddDynamic(elf::kDynamicRel, builder.Add(".rel.dyn", rel, elf::kSectionRel, 2, 4));
    builder.AddDynamic(elf::kDynamicRelSize, rel.size());
    builder.AddDynamic(elf::kDynamicRelr, builder.Add(".relr.dyn", relr, elf::kSectionRelr, 2, 4));
    builder.AddDynamic(elf::kDynamicRelrSize, relr.size());
    const std::vector<uint8_t> file = builder.Build();
    ElfImage image;
    ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    // Worked from the RELR words: data itself, then bitmap bits 1 and 3 give data + 4 and data +
    // 12 (4-byte words). The next bitmap starts 31 words later, so its bit 1 is data + 4 + 31 * 4.
    const std::vector<Field> expected = {{text + 1, 4},     {text + 6, 4},      {text + 12, 2},
                                         {data, 4},         {data + 4, 4},      {data + 12, 4},
                                         {data + 4 + 31 * 4, 4}};
    EXPECT_EQ(FieldsOf(image), expected);
}

TEST(ElfRelocations, FieldWidthsByMachineAndType) {
    // Width 0 means the type patches no field. The unlisted type 999 falls back to the machine's
    // word size: 8 on x86-64 and 4 on i386.
    const std::tuple<uint16_t, uint32_t, unsigned> cases[] = {
        {elf::kMachineX8664, 0, 0},  {elf::kMachineX8664, 5, 0},  {elf::kMachineX8664, 1, 8},
        {elf::kMachineX8664, 2, 4},  {elf::kMachineX8664, 10, 4}, {elf::kMachineX8664, 12, 2},
        {elf::kMachineX8664, 15, 1}, {elf::kMachineX8664, 36, 16}, {elf::kMachineX8664, 37, 8},
        {elf::kMachineX8664, 999, 8}, {elf::kMachine386, 5, 0},   {elf::kMachine386, 1, 4},
        {elf::kMachine386, 2, 4},    {elf::kMachine386, 20, 2},   {elf::kMachine386, 23, 1},
        {elf::kMachine386, 41, 8},   {elf::kMachine386, 999, 4},
    };
    for (const auto& [machine, type, width] : cases) {
        EXPECT_EQ(RelocatedFieldWidth(machine, type), width) << machine << " type " << type;
    }
}

TEST(PltStubs, EveryStubFormByItsBytes) {
    struct Case {
        const char* name;
        bool is64;
        std::vector<uint8_t> bytes;  // at 0x1000
        std::vector<Entry> stubs;
    };
    // Worked for the first case: the 6-byte jump ends at 0x1006, and 0x1006 + 0x0FFA = 0x2000. The
    // negative case ends at 0x1007, and 0x1007 - 7 = 0x1000. In 32-bit mode the endbr64 bytes are
    // not taken as part of the stub, so that stub starts at 0x1004.
    const Case cases[] = {
        {"x86-64 jmp [rip]", true, {0xFF, 0x25, 0xFA, 0x0F, 0, 0}, {{0x1000, 0x2000}}},
        {"x86-64 endbr bnd jmp", true, {0xF3, 0x0F, 0x1E, 0xFA, 0xF2, 0xFF, 0x25, 0xF5, 0x0F, 0, 0}, {{0x1000, 0x2000}}},
        {"x86-64 negative displacement", true, {0x90, 0xFF, 0x25, 0xF9, 0xFF, 0xFF, 0xFF}, {{0x1001, 0x1000}}},
        {"i386 jmp [ebx+x]", false, {0xFF, 0xA3, 0x0C, 0, 0, 0}, {{0x1000, 0x300C}}},
        {"i386 endbr32 jmp [abs]", false, {0xF3, 0x0F, 0x1E, 0xFB, 0xFF, 0x25, 0x10, 0x20, 0, 0}, {{0x1000, 0x2010}}},
        {"endbr64 is not i386's", false, {0xF3, 0x0F, 0x1E, 0xFA, 0xFF, 0x25, 0x10, 0x20, 0, 0}, {{0x1004, 0x2010}}},
        {"call [rip] is no stub", true, {0xFF, 0x15, 0xFA, 0x0F, 0, 0}, {}},
        {"cut jump", true, {0xFF, 0x25, 0xFA, 0x0F, 0}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Entry> found;
        // 0x1000 is the address of the first byte. 0x3000 is the base an ebx-relative jump adds
        // its displacement to, giving 0x300C.
        for (const PltStub& stub : FindPltStubs(c.bytes.data(), c.bytes.size(), 0x1000, c.is64, 0x3000)) {
            found.emplace_back(stub.entry, stub.slot);
        }
        EXPECT_EQ(found, c.stubs);
    }
}
