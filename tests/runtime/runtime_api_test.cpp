// The run-time library through its C interface: a small module in both
// layouts and at other bases, every entry status, the refusals, threads.

#include <gtest/gtest.h>

#include <korvane/korvane.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "pe/pe_image.h"
#include "maker_fixture.h"
#include "pe_fixture.h"
#include "tests/elf/elf_fixture.h"

#ifndef _WIN32
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace {

// alpha and beta differ in one immediate; gamma pushes alpha's address (a
// value the loader relocates); delta calls alpha; the twins are identical.
const std::vector<FixtureFunction> kFunctions = {
    {"alpha", "55 89E5 B801000000 5D C3"},
    {"beta", "55 89E5 B802000000 5D C3"},
    {"gamma", "68 00104000 C3"},
    {"delta", "E8 3BFFFFFF C3"},
    {"twin", "31C0 40 C3"},
    {"twin", "31C0 40 C3"},
};
// The functions lie 0x40 apart from file offset 0x400 (beta sits at alpha + 0x40). Gamma, the
// third, starts at 0x400 + 0x80 = 0x480, and its pushed value lies one byte further, at 0x481.
constexpr uint32_t kPushedValueOffset = 0x400 + 2 * 0x40 + 1;  // in the file: gamma's operand

// Seven entries; the blank line is not counted. Beta's signature starts 3 bytes into beta, so its
// delta of -3 leads back to 0x401040. The call entry reads delta's rel32: the field holds
// 0xFFFFFF3B, or -0xC5, and the instruction ends at 0x4010C0 + 5, so 0x4010C5 - 0xC5 = 0x401000.
// The twin line matches twice, "gone" matches nowhere, and the last line has no signature, only an
// error.
const char kCollection[] =
    "{\"name\": \"alpha\", \"address\": \"00401000\", \"mode\": \"x86\", \"signature\": \"55 89 E5 B8 01 \", "
    "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}}\n"
    "{\"name\": \"beta\", \"address\": \"00401040\", \"mode\": \"x86\", \"signature\": \"B8 02 00 00 00 \", "
    "\"kind\": \"inner\", \"resolve\": {\"delta\": -3}}\n"
    "\n"
    "{\"name\": \"alpha by value\", \"address\": \"00401000\", \"mode\": \"x86\", \"signature\": \"68 ?? ?? ?? ?? C3 \", "
    "\"kind\": \"reference\", \"resolve\": {\"type\": \"abs32\", \"field\": 1}}\n"
    "{\"name\": \"alpha by call\", \"address\": \"00401000\", \"mode\": \"x86\", \"signature\": \"E8 ?? ?? ?? ?? C3 \", "
    "\"kind\": \"reference\", \"resolve\": {\"type\": \"rel32\", \"field\": 1, \"end\": 5}}\n"
    "{\"name\": \"twin\", \"address\": \"00401100\", \"mode\": \"x86\", \"signature\": \"31 C0 40 C3 \", "
    "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}}\n"
    "{\"name\": \"gone\", \"address\": \"00401000\", \"mode\": \"x86\", \"signature\": \"90 90 90 C3 \", "
    "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}}\n"
    "{\"name\": null, \"address\": \"00401180\", \"error\": \"no signature of at most 256 bytes leads to 00401180\"}\n";

// The parts of an entry these tests compare: names and source addresses are checked separately.
struct Outcome {
    korvane_entry_status status;
    uint64_t address;
    size_t matchCount;
};

struct Collection {
    korvane_collection* handle = nullptr;
    // The length comes from strlen, so the text's terminator is not part of the collection.
    Collection() { EXPECT_EQ(korvane_collection_load_text(kCollection, std::strlen(kCollection), &handle, nullptr), KORVANE_OK); }
    ~Collection() { korvane_collection_free(handle); }
};

// One Outcome per entry, in the resolution's order.
std::vector<Outcome> Outcomes(const korvane_resolution* resolution)
{
    std::vector<Outcome> outcomes;
    for (size_t i = 0; i < korvane_resolution_size(resolution); ++i) {
        korvane_entry entry{};
        EXPECT_EQ(korvane_resolution_entry(resolution, i, &entry), KORVANE_OK);
        outcomes.push_back({entry.status, entry.address, entry.match_count});
    }
    return outcomes;
}

// The resolution is freed before returning, which works because Outcome copies only values and
// holds no pointer into it.
std::vector<Outcome> Resolve(const korvane_collection* collection, const std::vector<uint8_t>& image,
                             korvane_layout layout, uint64_t base)
{
    korvane_resolution* resolution = nullptr;
    korvane_error error{};
    EXPECT_EQ(korvane_resolve(collection, image.data(), image.size(), layout, base, &resolution, &error), KORVANE_OK)
        << error.message;
    std::vector<Outcome> outcomes = Outcomes(resolution);
    korvane_resolution_free(resolution);
    return outcomes;
}

// Each section of the file at its RVA, as the loader lays them out.
std::vector<uint8_t> SectionsAtTheirRvas(const std::vector<uint8_t>& file)
{
    PeImage image;
    // This image reader signals success with 1.
    EXPECT_EQ(image.OpenBytes(file.data(), file.size()), 1);
    EXPECT_EQ(image.BuildSectionMap(), 1);
    // A zero-filled buffer of the image's full size, so the gaps between sections and past their
    // raw data stay zero.
    std::vector<uint8_t> mapped(image.SizeOfImage());
    for (const SectionEntry& section : image.Sections()) {
        // Copies no more than the section's raw size, and no more than the file holds past its raw
        // offset.
        const size_t size = std::min<size_t>(section.rawSize, file.size() - section.rawOffset);
        std::memcpy(mapped.data() + section.virtualAddress, file.data() + section.rawOffset, size);
    }
    return mapped;
}

// The file laid out as the loader maps it, its absolute addresses relocated
// to base (the fixture has no relocation table, so the one known value is
// patched by hand).
std::vector<uint8_t> MapLikeTheLoader(const std::vector<uint8_t>& file, uint32_t base)
{
    std::vector<uint8_t> mapped = SectionsAtTheirRvas(file);
    // File offset 0x481 maps to 0x481 - 0x400 + 0x1000 = 0x1081. The value written there is 0x1000
    // + base, which is alpha's address at that base. For a base of 0x10000000 that is 0x10001000.
    PutU32(mapped, kPushedValueOffset - 0x400 + 0x1000, 0x1000 + base);
    return mapped;
}

// The same functions in a 32-bit shared object linked at the same base, so
// that .text lies where the PE build's does.
std::vector<uint8_t> ElfWithFunctions()
{
    std::vector<ElfFunction> functions;
    // The same names and code as the PE fixture, so one collection serves both formats.
    for (const FixtureFunction& function : kFunctions) functions.push_back({function.name, HexBytes(function.code)});
    return BuildElfFunctionModule(false, 0x400000, functions).file;
}

// The shared object as the loader maps it at base, the pushed value
// relocated there by hand.
std::vector<uint8_t> LoadElfLikeTheLoader(const std::vector<uint8_t>& file, uint32_t base)
{
    ElfImage image;
    // This reader reports success with an empty message.
    EXPECT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
    std::vector<uint8_t> loaded = LoadedLayoutOf(file, image);
    // Gamma's operand is one byte past its start. Taking away the base 0x400000 gives its offset
    // in the loaded layout, and alpha's address at the new base is written there.
    PutU32(loaded, FixtureFunctionAddress(2) + 1 - 0x400000, 0x1000 + base);
    return loaded;
}

// Lets EXPECT_EQ compare vectors of outcomes.
bool operator==(const Outcome& a, const Outcome& b)
{
    return a.status == b.status && a.address == b.address && a.matchCount == b.matchCount;
}

// Makes failure messages readable, for example the status name followed by "401000 x1".
void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << korvane_entry_status_name(outcome.status) << " " << std::hex << outcome.address << " x"
         << outcome.matchCount;
}

// In the collection's order, with only alpha's address changing with the base. Beta is 0x40 beyond
// alpha, the twins give no address but two matches, and the last two entries give neither an
// address nor a match.
std::vector<Outcome> Expected(uint64_t alpha)
{
    return {
        {KORVANE_ENTRY_UNIQUE, alpha, 1},
        {KORVANE_ENTRY_UNIQUE, alpha + 0x40, 1},
        {KORVANE_ENTRY_UNIQUE, alpha, 1},
        {KORVANE_ENTRY_UNIQUE, alpha, 1},
        {KORVANE_ENTRY_AMBIGUOUS, 0, 2},
        {KORVANE_ENTRY_MISSING, 0, 0},
        {KORVANE_ENTRY_NO_SIGNATURE, 0, 0},
    };
}

TEST(RuntimeApiTest, ResolvesEveryEntryInBothLayoutsAtAnyBase)
{
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    const std::vector<uint8_t> elf = ElfWithFunctions();
    const Collection collection;
    // Seven, because the blank line between the second and third entries is skipped.
    ASSERT_EQ(korvane_collection_size(collection.handle), 7u);
    struct Case {
        const char* what;
        std::vector<uint8_t> image;
        korvane_layout layout;
        uint64_t base;
        uint64_t alpha;
    };
    // A base of 0 means the image's own base. In the file-layout cases at another base, the pushed
    // value in the bytes is still 0x401000, yet alpha by value is expected at 0x10001000. The
    // mapped and loaded cases carry the value already relocated by hand.
    const Case cases[] = {
        {"file at its image base", file, KORVANE_LAYOUT_FILE, 0, 0x401000},
        {"file taken at another base", file, KORVANE_LAYOUT_FILE, 0x10000000, 0x10001000},
        {"mapped at its image base", MapLikeTheLoader(file, 0x400000), KORVANE_LAYOUT_MAPPED, 0, 0x401000},
        {"mapped and relocated", MapLikeTheLoader(file, 0x10000000), KORVANE_LAYOUT_MAPPED, 0x10000000, 0x10001000},
        {"ELF file at its link-time base", elf, KORVANE_LAYOUT_FILE, 0, 0x401000},
        {"ELF file taken at another base", elf, KORVANE_LAYOUT_FILE, 0x10000000, 0x10001000},
        {"ELF module loaded at another base", LoadElfLikeTheLoader(elf, 0x10000000), KORVANE_LAYOUT_MAPPED,
         0x10000000, 0x10001000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Resolve(collection.handle, c.image, c.layout, c.base), Expected(c.alpha)) << c.what;
    }
}

// Two wrappers alike but for the string each pushes, and two thunks alike
// but for the import slot each jumps through: each pattern matches twice,
// and the anchors keep one place, or none for a string the module lacks. In
// the mapped image the address table holds what the loader wrote there, so
// the import names come from the lookup tables.
TEST(RuntimeApiTest, AnAnchoredEntryIsUniqueWhereItsAnchorsKeepOnePlace)
{
    // Two wrappers at RVAs 0x1000 and 0x1010 push the addresses of the strings at 0x2000 and
    // 0x2020. The module imports two kernel32.dll functions.
    MakerModule module{false,
                       {{0x1000, Join({{0x68}, Abs32(0x2000), {0xC3}})},
                        {0x1010, Join({{0x68}, Abs32(0x2020), {0xC3}})}},
                       {}, {}, {},
                       {{0x2000, Text("jpegload_source")}, {0x2020, Text("pngload_source")}},
                       {{"kernel32.dll", {"GetProcAddress", "LoadLibraryW"}}}};
    // Two thunks at 0x1020 and 0x1030, which differ only in the import slot each jumps through,
    // slot 0 and slot 1.
    module.code.push_back({0x1020, Join({{0xFF, 0x25}, Abs32(ImportSlotRva(module, 0))})});
    module.code.push_back({0x1030, Join({{0xFF, 0x25}, Abs32(ImportSlotRva(module, 1))})});
    const std::vector<uint8_t> file = BuildMakerModule(module);
    // The mapped copy differs from the file only in its import slots, which get distinct values
    // written as a loader would.
    std::vector<uint8_t> loaded = SectionsAtTheirRvas(file);
    for (size_t slot = 0; slot < 2; ++slot) {
        PutU32(loaded, ImportSlotRva(module, slot), static_cast<uint32_t>(0x7C801D7Bu + slot * 0x40));
    }

    // All three patterns match twice. png's anchor string exists, so png resolves to the wrapper
    // at 0x401010. gif's string is absent, so gif is missing. The LoadLibraryW import anchor picks
    // the thunk at 0x401030 out of the two that "FF 25" matches.
    const std::string lines =
        "{\"name\": \"png\", \"address\": \"00401010\", \"mode\": \"x86\", \"signature\": \"68 ?? ?? ?? ?? C3\", "
        "\"kind\": \"anchored\", \"resolve\": {\"delta\": 0}, "
        "\"anchors\": [{\"type\": \"abs32\", \"field\": 1, \"string\": \"pngload_source\"}]}\n"
        "{\"name\": \"gif\", \"address\": \"00401010\", \"mode\": \"x86\", \"signature\": \"68 ?? ?? ?? ?? C3\", "
        "\"kind\": \"anchored\", \"resolve\": {\"delta\": 0}, "
        "\"anchors\": [{\"type\": \"abs32\", \"field\": 1, \"string\": \"gifload_source\"}]}\n"
        "{\"name\": \"LoadLibraryW\", \"address\": \"00401030\", \"mode\": \"x86\", \"signature\": \"FF 25\", "
        "\"kind\": \"anchored\", \"resolve\": {\"delta\": 0}, "
        "\"anchors\": [{\"type\": \"abs32\", \"field\": 2, \"import\": \"kernel32.dll!LoadLibraryW\"}]}\n";
    korvane_collection* collection = nullptr;
    korvane_error error{};
    ASSERT_EQ(korvane_collection_load_text(lines.data(), lines.size(), &collection, &error), KORVANE_OK)
        << error.message;
    const std::vector<Outcome> expected = {
        {KORVANE_ENTRY_UNIQUE, 0x401010, 1},
        {KORVANE_ENTRY_MISSING, 0, 0},
        {KORVANE_ENTRY_UNIQUE, 0x401030, 1},
    };
    // The same expectations hold for the file and for the mapped image.
    EXPECT_EQ(Resolve(collection, file, KORVANE_LAYOUT_FILE, 0), expected) << "file";
    EXPECT_EQ(Resolve(collection, loaded, KORVANE_LAYOUT_MAPPED, 0), expected) << "mapped";
    korvane_collection_free(collection);
}

// A match whose record leads outside the module finds nothing there: the
// library, --verify and --find all call the entry missing, the command line
// with the reason.
TEST(RuntimeApiTest, AMatchThatLeadsOutsideTheModuleIsMissingEverywhere)
{
    // The module on disk, for the command-line runs.
    const TempFile module(BuildWithFunctions(kFunctions));
    const std::string modulePath = module.FsPath().string();
    struct Case {
        std::string signature;  // matches once, at alpha or at delta's call
        std::string resolve;
        std::string reason;
    };
    // From alpha at 0x401000: +0x100000 gives 0x501000, and -0x1000 gives 0x400000. From delta at
    // 0x4010C0 with displacement -0xC5: ending at +0x10000000 gives 0x10400FFB, the raw abs32
    // value gives FFFFFF3B, and a field 1000000 (0xF4240) bytes in lies at 0x4F5300.
    const Case cases[] = {
        {"55 89 E5 B8 01", "{\"delta\": 1048576}", "it leads to 00501000, outside the module's sections"},
        {"55 89 E5 B8 01", "{\"delta\": -4096}", "it leads to 00400000, outside the module's sections"},
        {"E8 ?? ?? ?? ?? C3", "{\"type\": \"rel32\", \"field\": 1, \"end\": 268435456}",
         "it leads to 10400FFB, outside the module's sections"},
        {"E8 ?? ?? ?? ?? C3", "{\"type\": \"abs32\", \"field\": 1}",
         "it leads to FFFFFF3B, outside the module's sections"},
        {"E8 ?? ?? ?? ?? C3", "{\"type\": \"rel32\", \"field\": 1000000, \"end\": 5}",
         "its rel32 field at 004F5300 lies outside the module's sections"},
    };
    for (const Case& c : cases) {
        const std::string line = "{\"name\": \"out\", \"address\": \"00401000\", \"mode\": \"x86\", \"signature\": \"" +
                                 c.signature + "\", \"kind\": \"reference\", \"resolve\": " + c.resolve + "}\n";
        korvane_collection* collection = nullptr;
        ASSERT_EQ(korvane_collection_load_text(line.data(), line.size(), &collection, nullptr), KORVANE_OK) << line;
        const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
        // The pattern matched once, but the entry has no address: missing with a match count of 1.
        const std::vector<Outcome> expected = {{KORVANE_ENTRY_MISSING, 0, 1}};
        EXPECT_EQ(Resolve(collection, file, KORVANE_LAYOUT_FILE, 0), expected) << c.reason;
        korvane_collection_free(collection);

        const TempFile lines(std::vector<uint8_t>(line.begin(), line.end()));
        const ChildOutcome verified =
            RunChild(KORVANE_PROGRAM, {"--verify", modulePath, "--signatures", lines.FsPath().string(), "--json"}, "");
        // The command line reports the missing entry with exit code 3.
        EXPECT_EQ(verified.exitCode, 3) << verified.standardError;
        EXPECT_NE(verified.standardOutput.find("\"status\": \"missing\", \"matchCount\": 1"), std::string::npos)
            << verified.standardOutput;
        // In the JSON output, the resolved address is null and the note carries the same reason.
        EXPECT_NE(verified.standardOutput.find("\"resolved\": null"), std::string::npos) << verified.standardOutput;
        EXPECT_NE(verified.standardOutput.find("\"note\": \"" + c.reason + "\""), std::string::npos)
            << verified.standardOutput;

        // --find is given the whole collection line as its text.
        const ChildOutcome found = RunChild(KORVANE_PROGRAM, {"--find", line, "--scan", modulePath}, "");
        EXPECT_EQ(found.exitCode, 3) << found.standardError;
        EXPECT_NE(found.standardOutput.find("Matches: 1 (missing: " + c.reason + ")\n"), std::string::npos)
            << found.standardOutput;
    }
}

// An untrusted collection cannot make a resolve search without bound: ten
// thousand anchored lines of one solid byte are resolved from their anchors'
// targets when these are rare, and refused with the first line neither side
// can bound when they are not, or once the lines together would cost more
// than a few passes over the module.
TEST(RuntimeApiTest, AHostileCollectionIsResolvedOrRefusedFromItsRarerSide)
{
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);  // gaps of CC between the functions
    // Ten thousand identical lines, direct when no anchor is given and anchored with that anchor
    // otherwise.
    auto lines = [](const std::string& signature, const std::string& anchor) {
        std::string text;
        for (int i = 0; i < 10000; ++i) {
            text += "{\"name\": null, \"address\": \"00401000\", \"mode\": \"x86\", \"signature\": \"" + signature +
                    "\", \"resolve\": {\"delta\": 0}, " +
                    (anchor.empty() ? "\"kind\": \"direct\"}\n" : "\"kind\": \"anchored\", \"anchors\": [" + anchor + "]}\n");
        }
        return text;
    };
    // An anchor whose target is found by alpha's opening bytes, through a rel32 field at offset 1
    // of a 5-byte instruction.
    const std::string callsAlpha = "{\"type\": \"rel32\", \"field\": 1, \"end\": 5, \"signature\": \"55 89 E5 B8 01\"}";
    struct Case {
        std::string signature;
        std::string anchor;
        korvane_status status;
        std::string message;  // a part of it
    };
    const Case cases[] = {
        // No such import: no place can hold the anchor, so no line matches.
        {"CC", "{\"type\": \"rel32\", \"field\": 1, \"end\": 5, \"import\": \"kernel32.dll!Sleep\"}", KORVANE_OK, ""},
        // alpha's code: found once, and no field leads to it but delta's call.
        {"CC", callsAlpha, KORVANE_OK, ""},
        // A callee of one byte is as common as the pattern.
        {"CC", "{\"type\": \"rel32\", \"field\": 1, \"end\": 5, \"signature\": \"CC\"}", KORVANE_BAD_COLLECTION,
         "line 1: the anchored signature is too weak to search: its pattern and its anchors' targets each take more "
         "than 256 places"},
        // Each pattern costs the search hundreds of tries: the lines together may cost only a few passes.
        {"CC CC", callsAlpha, KORVANE_BAD_COLLECTION,
         ": the anchored signature is too weak to search: with the lines before it, the collection's signatures "
         "would cost more than 4 passes over the module to search"},
        // Plain lines too: each one-byte pattern would cost a pass of its own.
        {"CC", "", KORVANE_BAD_COLLECTION,
         ": the signature is too weak to search: with the lines before it, the collection's signatures would cost "
         "more than 4 passes over the module to search"},
    };
    for (const Case& c : cases) {
        const std::string text = lines(c.signature, c.anchor);
        korvane_collection* collection = nullptr;
        ASSERT_EQ(korvane_collection_load_text(text.data(), text.size(), &collection, nullptr), KORVANE_OK);
        korvane_resolution* resolution = nullptr;
        korvane_error error{};
        EXPECT_EQ(korvane_resolve(collection, file.data(), file.size(), KORVANE_LAYOUT_FILE, 0, &resolution, &error),
                  c.status)
            << c.anchor;
        // find of an empty string returns 0, so the successful cases do not check the message.
        EXPECT_NE(std::string(error.message).find(c.message), std::string::npos) << error.message;
        for (size_t i = 0; i < korvane_resolution_size(resolution); ++i) {
            korvane_entry entry{};
            korvane_resolution_entry(resolution, i, &entry);
            // In the successful cases, every line comes out missing with no matches.
            ASSERT_EQ(entry.status, KORVANE_ENTRY_MISSING) << c.anchor;
            ASSERT_EQ(entry.match_count, 0u) << c.anchor;
        }
        korvane_resolution_free(resolution);
        korvane_collection_free(collection);
    }
}

// Names keep every character the collection gives them, as UTF-8 a C string holds whole.
TEST(RuntimeApiTest, NamesComeOutAsWholeUtf8)
{
    // Three names. The first holds a NUL code point. The second holds backslash-x escapes, a lone
    // 0xFF and an unfinished two-byte sequence. The third holds a raw three-byte character
    // followed by a doubled backslash.
    const std::string lines =
        "{\"name\": \"a\\u0000b\", \"address\": \"00401000\", \"error\": \"none\"}\n"
        "{\"name\": \"x\\\\xFFy\\\\xE4\\\\xB8z\", \"address\": \"00401000\", \"error\": \"none\"}\n"
        "{\"name\": \"\xE4\xB8\xAD\\\\\\\\\", \"address\": \"00401000\", \"error\": \"none\"}\n";
    const Collection source;
    korvane_collection* collection = nullptr;
    korvane_error error{};
    ASSERT_EQ(korvane_collection_load_text(lines.data(), lines.size(), &collection, &error), KORVANE_OK) << error.message;
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    korvane_resolution* resolution = nullptr;
    ASSERT_EQ(korvane_resolve(collection, file.data(), file.size(), KORVANE_LAYOUT_FILE, 0, &resolution, nullptr),
              KORVANE_OK);
    // The NUL and each invalid byte become U+FFFD (EF BF BD), one per byte, so the unfinished pair
    // gives two. The doubled backslash comes out as one backslash.
    const char* expected[] = {"a\xEF\xBF\xBD" "b", "x\xEF\xBF\xBDy\xEF\xBF\xBD\xEF\xBF\xBDz", "\xE4\xB8\xAD\\"};
    for (size_t i = 0; i < 3; ++i) {
        korvane_entry entry{};
        ASSERT_EQ(korvane_resolution_entry(resolution, i, &entry), KORVANE_OK);
        EXPECT_STREQ(entry.name, expected[i]) << i;
    }
    korvane_resolution_free(resolution);
    korvane_collection_free(collection);
}

TEST(RuntimeApiTest, EntriesKeepTheirNamesAndSourceAddressesAfterTheCollectionIsFreed)
{
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    korvane_resolution* resolution = nullptr;
    {
        // The collection is freed when this block ends, before any entry is read.
        const Collection collection;
        ASSERT_EQ(korvane_resolve(collection.handle, file.data(), file.size(), KORVANE_LAYOUT_FILE, 0, &resolution,
                                  nullptr),
                  KORVANE_OK);
    }
    korvane_entry entry{};
    // Entry 5 is the "gone" line and entry 6 the line with no signature, whose null name and
    // source address 0x401180 survive the freeing.
    ASSERT_EQ(korvane_resolution_entry(resolution, 5, &entry), KORVANE_OK);
    EXPECT_STREQ(entry.name, "gone");
    ASSERT_EQ(korvane_resolution_entry(resolution, 6, &entry), KORVANE_OK);
    EXPECT_EQ(entry.name, nullptr);
    EXPECT_EQ(entry.source_address, 0x401180u);
    EXPECT_STREQ(korvane_entry_status_name(entry.status), "no signature");
    // Seven entries, so index 7 is past the end and refused.
    EXPECT_EQ(korvane_resolution_entry(resolution, 7, &entry), KORVANE_INVALID_ARGUMENT);
    korvane_resolution_free(resolution);
}

// Gathers one refusal's parts so that ExpectRefused checks them alike.
struct Refusal {
    const char* what;
    korvane_status status;
    korvane_status expected;
    std::string message;
    std::string messageStart;
    // Whether the call left its out pointer null.
    bool outputCleared;
};

void ExpectRefused(const Refusal& refusal)
{
    EXPECT_EQ(refusal.status, refusal.expected) << refusal.what << ": " << refusal.message;
    // rfind at position 0 tests for a prefix, so an empty messageStart always passes.
    EXPECT_EQ(refusal.message.rfind(refusal.messageStart, 0), 0u) << refusal.what << ": " << refusal.message;
    EXPECT_TRUE(refusal.outputCleared) << refusal.what;
}

TEST(RuntimeApiTest, RefusesACollectionWithAStatusAndAMessage)
{
    const TempFile someFile(std::vector<uint8_t>{'\n'});
    const std::string damaged = std::string(kCollection).substr(0, 300) + "\n{\"address\": 12}\n";
    auto load = [](const char* what, korvane_status expected, const char* messageStart, auto call) {
        // The out pointer starts by pointing at itself, a non-null value, so the check proves a
        // refusal writes nullptr.
        korvane_collection* collection = reinterpret_cast<korvane_collection*>(&collection);
        korvane_error error{};
        const korvane_status status = call(&collection, &error);
        ExpectRefused({what, status, expected, error.message, messageStart, collection == nullptr});
        // The error's status must match the returned one.
        EXPECT_EQ(error.status, expected) << what;
    };
    load("a damaged line", KORVANE_BAD_COLLECTION, "line 4: ", [&](korvane_collection** c, korvane_error* e) {
        return korvane_collection_load_text(damaged.data(), damaged.size(), c, e);
    });
    load("no entries", KORVANE_BAD_COLLECTION, "the collection holds no entries", [](korvane_collection** c, korvane_error* e) {
        // Only empty and whitespace lines, so the collection holds no entries.
        return korvane_collection_load_text("\n \r\n", 4, c, e);
    });
    load("no such file", KORVANE_CANNOT_READ, "the collection '", [](korvane_collection** c, korvane_error* e) {
        // A fresh temporary path that nothing has created.
        return korvane_collection_load_file(UniqueTempPath().string().c_str(), c, e);
    });
    load("a folder", KORVANE_CANNOT_READ, "the collection '", [&](korvane_collection** c, korvane_error* e) {
        // The folder holding a real file: it exists, but it cannot be read as a collection.
        return korvane_collection_load_file(someFile.FsPath().parent_path().string().c_str(), c, e);
    });
    load("no text", KORVANE_INVALID_ARGUMENT, "", [](korvane_collection** c, korvane_error* e) {
        return korvane_collection_load_text(nullptr, 5, c, e);
    });
}

TEST(RuntimeApiTest, RefusesAnImageWithAStatusAndAMessage)
{
    const Collection collection;
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    const std::vector<uint8_t> notPe(0x1000, 0x90);
    auto resolve = [](const char* what, korvane_status expected, const char* messageStart, auto call) {
        // Starts non-null for the same reason as the collection loader above.
        korvane_resolution* resolution = reinterpret_cast<korvane_resolution*>(&resolution);
        korvane_error error{};
        const korvane_status status = call(&resolution, &error);
        ExpectRefused({what, status, expected, error.message, messageStart, resolution == nullptr});
    };
    resolve("not a PE image", KORVANE_BAD_IMAGE, "the image is not a PE module", [&](korvane_resolution** r, korvane_error* e) {
        return korvane_resolve(collection.handle, notPe.data(), notPe.size(), KORVANE_LAYOUT_FILE, 0, r, e);
    });
    resolve("an empty image", KORVANE_BAD_IMAGE, "the image is empty", [&](korvane_resolution** r, korvane_error* e) {
        return korvane_resolve(collection.handle, file.data(), 0, KORVANE_LAYOUT_FILE, 0, r, e);
    });
    const std::vector<uint8_t> damaged = DamagedSectionCount(true);
    resolve("a damaged section count", KORVANE_BAD_IMAGE,
            "the image is cut short: 'AAAAAAAA' needs its bytes up to offset 0x82828282, the image ends at 0x600",
            [&](korvane_resolution** r, korvane_error* e) {
                return korvane_resolve(collection.handle, damaged.data(), damaged.size(), KORVANE_LAYOUT_FILE, 0, r, e);
            });
    // A base near the top of the address space, where the module's sections would not fit below
    // it.
    resolve("a base that wraps", KORVANE_BAD_IMAGE,
            "the image cannot lie at 0xFFFFFFFFFFFFF000: its sections would run past the top of the 32-bit address space",
            [&](korvane_resolution** r, korvane_error* e) {
                return korvane_resolve(collection.handle, file.data(), file.size(), KORVANE_LAYOUT_FILE,
                                       0xFFFFFFFFFFFFF000, r, e);
            });
    // Layout values outside the two known ones: just past them, negative, and the largest int.
    for (int layout : {2, -1, 0x7FFFFFFF}) {
        resolve("an unknown layout", KORVANE_INVALID_ARGUMENT, "unknown image layout", [&](korvane_resolution** r, korvane_error* e) {
            return korvane_resolve(collection.handle, file.data(), file.size(), layout, 0, r, e);
        });
    }
    resolve("no collection", KORVANE_INVALID_ARGUMENT, "", [&](korvane_resolution** r, korvane_error* e) {
        return korvane_resolve(nullptr, file.data(), file.size(), KORVANE_LAYOUT_FILE, 0, r, e);
    });
    // A null module handle is refused with the same message as a handle of no loaded module.
    resolve("no module handle", KORVANE_INVALID_ARGUMENT, "not a module loaded", [&](korvane_resolution** r, korvane_error* e) {
        return korvane_resolve_module(collection.handle, nullptr, r, e);
    });
}

// Several threads resolve one collection at once, half of them against the
// file, half against the mapped image; each gets what a lone call gets.
TEST(RuntimeApiTest, OneCollectionResolvesFromManyThreadsAtOnce)
{
    // One collection shared by all eight threads.
    const Collection collection;
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    const std::vector<uint8_t> mapped = MapLikeTheLoader(file, 0x10000000);
    std::vector<std::vector<Outcome>> results(8);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t) {
        // t is captured by value, and each thread writes only its own slot of results, so no two
        // threads write the same element.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // Twenty rounds per thread, keeping the last result. Even threads resolve the file
                // at its own base, and odd threads the mapped image at 0x10000000.
                results[t] = t % 2 == 0 ? Resolve(collection.handle, file, KORVANE_LAYOUT_FILE, 0)
                                        : Resolve(collection.handle, mapped, KORVANE_LAYOUT_MAPPED, 0x10000000);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (size_t t = 0; t < results.size(); ++t) {
        EXPECT_EQ(results[t], Expected(t % 2 == 0 ? 0x401000 : 0x10001000)) << "thread " << t;
    }
}

#ifndef _WIN32
// No read of lent bytes can be guarded, so the library installs no handler
// for them: the host's SIGBUS action is the one it had.
TEST(RuntimeApiTest, LeavesTheHostsSignalHandlersAlone)
{
    struct sigaction before {};
    // The SIGBUS action before any collection is loaded or resolved.
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &before), 0);
    const Collection collection;
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    EXPECT_EQ(Resolve(collection.handle, file, KORVANE_LAYOUT_FILE, 0), Expected(0x401000));
    struct sigaction after {};
    ASSERT_EQ(sigaction(SIGBUS, nullptr, &after), 0);
    // The handler and flags must be unchanged after a full resolve.
    EXPECT_EQ(after.sa_handler, before.sa_handler);
    EXPECT_EQ(after.sa_flags, before.sa_flags);
}

// Every prefix of the module, placed so that its last byte is followed by an
// unreadable page: headers and sections that claim more than there is must
// not lead a read past the end. Each cut resolves or is refused as a bad
// image.
TEST(RuntimeApiTest, ReadsNothingBeyondACutImage)
{
    const Collection collection;
    const std::vector<uint8_t> file = BuildWithFunctions(kFunctions);
    const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    // The file size rounded up to whole pages. For example, a 1536-byte file with 4096-byte pages
    // gives a span of 4096.
    const size_t span = (file.size() + page - 1) / page * page;
    void* memory = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(memory, MAP_FAILED);
    uint8_t* guardPage = static_cast<uint8_t*>(memory) + span;
    // The page after the span is made inaccessible, so reading even one byte past a copied prefix
    // faults.
    ASSERT_EQ(mprotect(guardPage, page, PROT_NONE), 0);
    for (korvane_layout layout : {KORVANE_LAYOUT_FILE, KORVANE_LAYOUT_MAPPED}) {
        // Prefixes of 1, 12, 23 and so on bytes, each copied to end just before the inaccessible
        // page, in both layouts.
        for (size_t size = 1; size <= file.size(); size += 11) {
            uint8_t* image = guardPage - size;
            std::memcpy(image, file.data(), size);
            korvane_resolution* resolution = nullptr;
            const korvane_status status =
                korvane_resolve(collection.handle, image, size, layout, 0, &resolution, nullptr);
            // Either result is accepted. What matters is that no read crosses into the
            // inaccessible page.
            EXPECT_TRUE(status == KORVANE_OK || status == KORVANE_BAD_IMAGE) << size;
            korvane_resolution_free(resolution);
        }
    }
    munmap(memory, span + page);
}
#endif

}  // namespace
