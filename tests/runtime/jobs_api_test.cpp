// Every job of the C interface against what the command line prints for the
// same module: collections, verify, formats, search and conversion, each a
// table of cases; then the refusals.

#include <gtest/gtest.h>

#include <korvane/korvane.h>

#include <algorithm>
#include <string>
#include <vector>

#include "child_process.h"
#include "pe_fixture.h"

namespace {

// Every test opens this one module path, and every command line it compares against is pointed at
// the same path, so the library and the program read the same bytes.
const std::string kModule = KORVANE_WINE_MODULE;

// Opens the module when constructed and frees it when destroyed. A failed open is recorded as a
// test failure with the library's message, but construction still completes.
struct Module {
    korvane_module* handle = nullptr;
    // With no arguments it opens kModule under the default rules. The second argument of the open
    // call is passed as 0.
    explicit Module(const std::string& path = kModule, uint32_t rules = KORVANE_RULES_DEFAULT)
    {
        korvane_error error{};
        // EXPECT rather than ASSERT, because a constructor cannot return early from the test.
        EXPECT_EQ(korvane_module_open_file(path.c_str(), 0, rules, &handle, &error), KORVANE_OK) << error.message;
    }
    ~Module() { korvane_module_free(handle); }
};

// Copies the text by its size rather than up to a terminator, so any embedded zero bytes survive.
// It then frees the text, so the caller must not touch it afterwards.
std::string TakeText(korvane_text* text)
{
    std::string taken(korvane_text_data(text), korvane_text_size(text));
    korvane_text_free(text);
    return taken;
}

// Runs the program with empty standard input and returns only its standard output. Exit code 3 is
// also accepted, because the verify and find runs return 3 when some entry is missing, as the
// runtime tests expect.
std::string Cli(const std::vector<std::string>& arguments)
{
    const ChildOutcome outcome = RunChild(KORVANE_PROGRAM, arguments, "");
    // A failing run still returns its output, so the caller's comparison also reports the
    // difference.
    EXPECT_TRUE(outcome.exitCode == 0 || outcome.exitCode == 3) << outcome.standardError;
    return outcome.standardOutput;
}

// An empty address list with exports set gives the collection of every export. The exports flag is
// passed to the library as 1 or 0, with no options.
std::string MakeCollection(korvane_module* module, const std::vector<korvane_named_address>& addresses, bool exports)
{
    korvane_text* text = nullptr;
    korvane_error error{};
    EXPECT_EQ(korvane_make_collection(module, addresses.data(), addresses.size(), exports ? 1 : 0, nullptr, &text,
                                      &error),
              KORVANE_OK)
        << error.message;
    return TakeText(text);
}

// The first exported functions' addresses, as the collection of every export lists them.
std::vector<uint64_t> FirstExports(korvane_module* module, size_t count)
{
    // Parsing the written collection back gives the addresses in the order the collection writes
    // them.
    const std::string lines = MakeCollection(module, {}, true);
    korvane_collection* collection = nullptr;
    EXPECT_EQ(korvane_collection_load_text(lines.data(), lines.size(), &collection, nullptr), KORVANE_OK);
    std::vector<uint64_t> addresses;
    // Stops at count or at the collection's size, whichever comes first, so fewer addresses can
    // come back. Callers that need exactly count assert the size.
    for (size_t i = 0; i < count && i < korvane_collection_size(collection); ++i) {
        korvane_collection_entry entry{};
        EXPECT_EQ(korvane_collection_entry_at(collection, i, &entry), KORVANE_OK);
        addresses.push_back(entry.address);
    }
    korvane_collection_free(collection);
    return addresses;
}

// Uppercase hex with no prefix and no padding, as the command line's address lists and --at take
// it. For example, 0x180001000 becomes "180001000". 24 characters hold any 64-bit value.
std::string Hex(uint64_t value)
{
    char text[24];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

TEST(JobsApiTest, CollectionsAreTheCommandLinesByteForByte)
{
    const Module module;
    const std::vector<uint64_t> exported = FirstExports(module.handle, 3);
    ASSERT_EQ(exported.size(), 3u);
    // The list file names the first export, leaves the third unnamed, and adds 0x10, an address
    // expected to lie outside the module.
    const std::string listed = Hex(exported[0]) + " first\n" + Hex(exported[2]) + "\n0x10 outside\n";
    const TempFile list(std::vector<uint8_t>(listed.begin(), listed.end()));
    // Mirrors the list file entry for entry, with a null name standing for the unnamed line.
    const std::vector<korvane_named_address> named = {{exported[0], "first"}, {exported[2], nullptr}, {0x10, "outside"}};
    struct Case {
        std::vector<std::string> arguments;
        std::vector<korvane_named_address> addresses;
        bool exports;
    };
    // Exports alone, listed addresses alone, and both, the last being the case where the two
    // outputs differ in order.
    const std::vector<Case> cases = {
        {{"--exports"}, {}, true},
        {{"--addresses", list.FsPath().string()}, named, false},
        {{"--exports", "--addresses", list.FsPath().string()}, named, true},
    };
    for (const Case& c : cases) {
        // JSON output, with --quiet so that nothing but the collection is compared.
        std::vector<std::string> arguments = {"--module", kModule, "--json", "--quiet"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        // The command line puts the exports before the listed addresses; the library after.
        std::string library = MakeCollection(module.handle, c.addresses, c.exports);
        // The listed lines made alone are taken to be byte-identical to the tail the combined call
        // wrote. Cutting that many bytes off the front leaves the export lines, and appending the
        // listed lines puts them in the command line's order.
        if (c.exports && !c.addresses.empty()) {
            const std::string listedLines = MakeCollection(module.handle, c.addresses, false);
            library = library.substr(listedLines.size()) + listedLines;
        }
        EXPECT_TRUE(library == Cli(arguments)) << c.arguments.front();
    }
}

TEST(JobsApiTest, ASignatureMadeAloneWritesItsCollectionLine)
{
    const Module module;
    // Up to sixteen exports, enough that some are expected to be long enough to carry a
    // fingerprint.
    const std::vector<uint64_t> exported = FirstExports(module.handle, 16);
    korvane_signatures* signatures = nullptr;
    // Null options and a null error; only the status is checked.
    ASSERT_EQ(korvane_make_signatures(module.handle, exported.data(), exported.size(), nullptr, &signatures, nullptr),
              KORVANE_OK);
    bool fingerprinted = false;
    for (size_t i = 0; i < exported.size(); ++i) {
        korvane_text* line = nullptr;
        // The line gets the name "f", the same name the one-entry collection below is given, so
        // the two lines can match byte for byte.
        EXPECT_EQ(korvane_signatures_line(signatures, i, "f", &line, nullptr), KORVANE_OK);
        const std::string alone = TakeText(line);
        EXPECT_EQ(alone, MakeCollection(module.handle, {{exported[i], "f"}}, false));
        // Records whether any line carries a fingerprint field, so the comparison is known to have
        // covered that field at least once.
        fingerprinted = fingerprinted || alone.find("\"fingerprint\"") != std::string::npos;
    }
    korvane_signatures_free(signatures);
    EXPECT_TRUE(fingerprinted) << "some of the functions are long enough to carry a fingerprint";
}

TEST(JobsApiTest, VerifyGivesTheCommandLinesLines)
{
    const Module module;
    // The collection of every export plus one hand-written line, "gone", which the verdict checks
    // below expect the module not to hold.
    const std::string lines = MakeCollection(module.handle, {}, true) +
                              "{\"name\": \"gone\", \"address\": \"000180001000\", \"mode\": \"x64\", "
                              "\"signature\": \"90 90 90 90 90 90 90 CC CC \", \"kind\": \"direct\", \"resolve\": {\"delta\": 0}}\n";
    // The same text as a file, for the command line's --signatures.
    const TempFile file(std::vector<uint8_t>(lines.begin(), lines.end()));
    korvane_collection* collection = nullptr;
    ASSERT_EQ(korvane_collection_load_text(lines.data(), lines.size(), &collection, nullptr), KORVANE_OK);
    // One run without an update module and one with the module itself as the update target. The
    // command line is given --update --module to match.
    for (const bool update : {false, true}) {
        korvane_verification* verification = nullptr;
        korvane_error error{};
        ASSERT_EQ(korvane_verify(collection, module.handle, update ? module.handle : nullptr, nullptr, &verification,
                                 &error),
                  KORVANE_OK)
            << error.message;
        std::vector<std::string> arguments = {"--verify", kModule, "--signatures", file.FsPath().string(), "--json"};
        if (update) arguments.insert(arguments.end(), {"--update", "--module", kModule, "--quiet"});
        // Hundreds of lines: a difference is shown by the first line that differs.
        const std::string library = korvane_verification_lines(verification);
        const std::string printed = Cli(arguments);
        // The first position where the two outputs differ. The failure message shows up to 200
        // characters of the library's text from there.
        const auto differ = std::mismatch(library.begin(), library.end(), printed.begin(), printed.end());
        EXPECT_TRUE(library == printed) << "update " << update << ": from "
                                        << std::string(differ.first, std::min(differ.first + 200, library.end()));
        // The verdicts follow the collection's order: the first export first and the hand-written
        // line last.
        std::vector<korvane_verdict> verdicts(korvane_verification_size(verification));
        ASSERT_EQ(korvane_verification_entries(verification, verdicts.data(), verdicts.size()), KORVANE_OK);
        // The first export is expected to be found exactly once, and the "gone" line not at all.
        EXPECT_EQ(verdicts.front().status, KORVANE_VERDICT_UNIQUE);
        EXPECT_EQ(verdicts.back().status, KORVANE_VERDICT_MISSING);
        korvane_verification_free(verification);
    }
    korvane_collection_free(collection);
}

TEST(JobsApiTest, FormatsAreTheCommandLines)
{
    const Module module;
    // The first exports: anchored ones, which no format carries, and a direct one.
    const std::vector<uint64_t> addresses = FirstExports(module.handle, 8);
    korvane_signatures* signatures = nullptr;
    ASSERT_EQ(korvane_make_signatures(module.handle, addresses.data(), addresses.size(), nullptr, &signatures, nullptr),
              KORVANE_OK);
    // Both indexes start at 0. If no signature of a kind is made, that index stays 0.
    size_t anchored = 0, direct = 0;
    korvane_signature made{};
    // Each index overwrites the variable of its own kind, so each ends as the last index of that
    // kind.
    for (size_t i = 0; i < addresses.size(); ++i) {
        ASSERT_EQ(korvane_signatures_get(signatures, i, &made), KORVANE_OK);
        (made.kind == KORVANE_KIND_ANCHORED ? anchored : direct) = i;
    }
    korvane_text* refused = nullptr;
    korvane_error error{};
    // Formatting an anchored signature is refused. The message left in error is reused below to
    // check the command line's wording.
    EXPECT_EQ(korvane_format_signature(signatures, anchored, KORVANE_FORMAT_IDA, nullptr, &refused, &error),
              KORVANE_INVALID_ARGUMENT);
    // RunChild rather than Cli, so the exit code goes unchecked and only the error text is
    // compared.
    const ChildOutcome cli = RunChild(KORVANE_PROGRAM, {"--module", kModule, "--at", Hex(addresses[anchored]), "-f", "ida"}, "");
    // The command line adds where to look instead.
    EXPECT_EQ(cli.standardError, "korvane: " + std::string(error.message) + "; use the listing or --json\n");
    // made still holds the last signature from the loop, so the direct one is fetched again before
    // its address and pattern are used.
    ASSERT_EQ(korvane_signatures_get(signatures, direct, &made), KORVANE_OK);
    ASSERT_EQ(made.kind, KORVANE_KIND_DIRECT);
    const uint64_t address = made.address;
    // Indexed by the format value, so the loop relies on KORVANE_FORMAT_IDA being 0 and the
    // formats running consecutively up to YARA in this order.
    const char* names[] = {"ida", "x64dbg", "c", "mask", "yara"};
    for (int format = KORVANE_FORMAT_IDA; format <= KORVANE_FORMAT_YARA; ++format) {
        korvane_text* text = nullptr;
        ASSERT_EQ(korvane_format_signature(signatures, direct, format, nullptr, &text, &error), KORVANE_OK)
            << error.message;
        // Each format's output is expected on the command line as the format name and ": "
        // followed by the text and a newline. Yara instead gets the name and ":\n", followed by
        // its text with no added newline.
        const std::string expected = std::string(names[format]) + (format == KORVANE_FORMAT_YARA ? ":\n" : ": ") +
                                     TakeText(text) + (format == KORVANE_FORMAT_YARA ? "" : "\n");
        const std::string printed = Cli({"--module", kModule, "--at", Hex(address), "--format", names[format]});
        // A find rather than equality, because the command line prints more than the formatted
        // signature.
        EXPECT_NE(printed.find(expected), std::string::npos) << expected << "\nnot in\n" << printed;
    }
    // The pattern the formats write reads back as the signature.
    std::vector<uint8_t> pattern(made.length * 4), mask(made.length * 4);
    // The buffers hold four bytes per signature byte, well beyond what the text can encode.
    size_t length = 0;
    // Only the bytes are compared with the signature's pattern; the parsed mask is not checked.
    ASSERT_EQ(korvane_parse_pattern(made.text, pattern.data(), mask.data(), pattern.size(), &length, nullptr), KORVANE_OK);
    EXPECT_EQ(std::vector<uint8_t>(pattern.begin(), pattern.begin() + length),
              std::vector<uint8_t>(made.pattern, made.pattern + made.length));
    korvane_signatures_free(signatures);
}

TEST(JobsApiTest, SearchFindsWhatFindScans)
{
    const Module module;
    // One pattern with a wildcard byte and two solid ones. Each is parsed, searched by the library
    // and found by the command line.
    for (const std::string& text : {std::string("48 89 5C 24 ?? 57"), std::string("C3 CC CC"), std::string("0F 0B 0F 0B 0F 0B")}) {
        // Sized by the text's length, which is never less than the byte count, since every byte
        // takes at least two characters.
        std::vector<uint8_t> pattern(text.size()), mask(text.size());
        size_t length = 0;
        ASSERT_EQ(korvane_parse_pattern(text.c_str(), pattern.data(), mask.data(), pattern.size(), &length, nullptr),
                  KORVANE_OK);
        korvane_addresses* matches = nullptr;
        ASSERT_EQ(korvane_module_search(module.handle, pattern.data(), mask.data(), length, &matches, nullptr), KORVANE_OK);
        const std::string printed = Cli({"--find", text, "--scan", kModule});
        std::string listed;
        for (size_t i = 0; i < korvane_addresses_size(matches); ++i) {
            char address[24];
            // Builds each address as the command line is expected to print it: two spaces, twelve
            // zero-padded uppercase hex digits, then two spaces, sixteen characters in all. For
            // example, 0x180001000 becomes "  000180001000  ".
            std::snprintf(address, sizeof address, "  %012llX  ",
                          static_cast<unsigned long long>(korvane_addresses_data(matches)[i]));
            listed += address;
        }
        std::string printedAddresses;
        // Takes the first sixteen characters of every printed line that starts with two spaces, so
        // any other indented line in the output would also be collected and break the comparison.
        for (size_t at = printed.find("\n  "); at != std::string::npos; at = printed.find("\n  ", at + 1)) {
            printedAddresses += printed.substr(at + 1, 16);
        }
        EXPECT_EQ(listed, printedAddresses) << text;
        // Also checks the printed count, which the address comparison alone would not catch if
        // both lists were empty.
        EXPECT_NE(printed.find("Matches: " + std::to_string(korvane_addresses_size(matches))), std::string::npos);
        korvane_addresses_free(matches);
    }
}

TEST(JobsApiTest, ConversionGivesTheCommandLinesRowsAndSignature)
{
    struct Case {
        std::vector<uint8_t> code;
        uint32_t rules;
        std::vector<std::string> arguments;
    };
    // Each case pairs raw code and rules with the command-line arguments asking for the same
    // thing. "-a 401000" matches the 0x401000 passed to the library, and "-m x64 -w imm" matches
    // KORVANE_RULE_X64 | KORVANE_RULE_IMMEDIATES.
    const std::vector<Case> cases = {
        {{0x55, 0x8B, 0x4E, 0x10, 0xE8, 0, 0, 0, 0}, KORVANE_RULES_DEFAULT, {"55 8B 4E 10 E8 00 00 00 00", "-a", "401000"}},
        {{0x48, 0x8B, 0x05, 1, 2, 3, 4, 0x6A, 7}, KORVANE_RULE_X64 | KORVANE_RULE_IMMEDIATES,
         {"48 8B 05 01 02 03 04 6A 07", "-a", "401000", "-m", "x64", "-w", "imm"}},
    };
    for (const Case& c : cases) {
        korvane_conversion* conversion = nullptr;
        korvane_error error{};
        ASSERT_EQ(korvane_convert(c.code.data(), c.code.size(), 0x401000, c.rules, nullptr, &conversion, &error),
                  KORVANE_OK)
            << error.message;
        const std::uint8_t* pattern = nullptr;
        const std::uint8_t* mask = nullptr;
        size_t length = 0;
        const char* text = nullptr;
        // The pattern, mask and text point into the conversion and are only read before
        // korvane_conversion_free.
        ASSERT_EQ(korvane_conversion_signature(conversion, &pattern, &mask, &length, &text), KORVANE_OK);
        // The signature spans every input byte: wildcards mask bytes but never drop them.
        EXPECT_EQ(length, c.code.size());
        std::vector<std::string> arguments = c.arguments;
        const std::string printed = Cli(arguments);
        // The signature text and each row's assembly need only appear somewhere in the printed
        // output, not in any order.
        EXPECT_NE(printed.find(text), std::string::npos) << text << "\nnot in\n" << printed;
        for (size_t i = 0; i < korvane_conversion_size(conversion); ++i) {
            korvane_row row{};
            ASSERT_EQ(korvane_conversion_row(conversion, i, &row), KORVANE_OK);
            EXPECT_NE(printed.find(row.assembly), std::string::npos) << row.assembly;
        }
        korvane_conversion_free(conversion);
    }
}

TEST(JobsApiTest, RefusalsSayWhy)
{
    // Sixty-four 'A' bytes: readable, but no executable image.
    const TempFile notPe(std::vector<uint8_t>(64, 'A'));
    korvane_module* module = nullptr;
    korvane_error error{};
    // A path that does not exist is CANNOT_READ, a readable non-image is BAD_IMAGE, and a rule
    // word of 0x2 alone is INVALID_ARGUMENT.
    EXPECT_EQ(korvane_module_open_file((kModule + ".absent").c_str(), 0, KORVANE_RULES_DEFAULT, &module, &error),
              KORVANE_CANNOT_READ);
    EXPECT_EQ(korvane_module_open_file(notPe.FsPath().string().c_str(), 0, KORVANE_RULES_DEFAULT, &module, &error),
              KORVANE_BAD_IMAGE);
    EXPECT_EQ(korvane_module_open_file(kModule.c_str(), 0, 0x2u, &module, &error), KORVANE_INVALID_ARGUMENT);
    // After all three refusals the out handle is still null.
    EXPECT_EQ(module, nullptr);

    // A module from bytes searches and makes signatures as one from its file.
    const std::vector<uint8_t> file = BuildWithFunctions({{"alpha", "55 89E5 B801000000 5D C3"}});
    // The fixture's bytes are opened in file layout, with no file on disk.
    ASSERT_EQ(korvane_module_open_image(file.data(), file.size(), KORVANE_LAYOUT_FILE, 0, KORVANE_RULES_DEFAULT,
                                        &module, &error),
              KORVANE_OK);
    // The fixture's first function, alpha, lies at 0x401000, as the runtime tests' expected
    // addresses also show.
    const uint64_t address = 0x401000;
    korvane_signatures* signatures = nullptr;
    ASSERT_EQ(korvane_make_signatures(module, &address, 1, nullptr, &signatures, &error), KORVANE_OK) << error.message;
    korvane_signature made;
    ASSERT_EQ(korvane_signatures_get(signatures, 0, &made), KORVANE_OK);
    // A null reason means the signature was made, and match shows it was found at the address it
    // was made for.
    EXPECT_EQ(made.reason, nullptr);
    EXPECT_EQ(made.match, address);
    korvane_signatures_free(signatures);
    // Masks with 0x00 everywhere leave nothing to match, and {0xFF, 0x80} gives only part of the
    // second byte. The library's search refuses both, and only the all-0xFF mask is searched.
    const uint8_t wildcards[] = {0, 0}, pattern[] = {0x55, 0x89}, solid[] = {0xFF, 0xFF}, odd[] = {0xFF, 0x80};
    korvane_addresses* matches = nullptr;
    EXPECT_EQ(korvane_module_search(module, pattern, wildcards, 2, &matches, &error), KORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(korvane_module_search(module, pattern, odd, 2, &matches, &error), KORVANE_INVALID_ARGUMENT);
    // The two solid bytes occur once, at the function itself.
    ASSERT_EQ(korvane_module_search(module, pattern, solid, 2, &matches, &error), KORVANE_OK);
    ASSERT_EQ(korvane_addresses_size(matches), 1u);
    EXPECT_EQ(korvane_addresses_data(matches)[0], 0x401000u);
    korvane_addresses_free(matches);
    korvane_module_free(module);

    // A half-given byte only the double-wildcard text and the rule can write.
    const uint8_t nibble[] = {0xF0, 0xFF};
    korvane_text* text = nullptr;
    EXPECT_EQ(korvane_format_pattern(pattern, nibble, 2, KORVANE_FORMAT_IDA, nullptr, 0, 0, 0, &text, &error),
              KORVANE_INVALID_ARGUMENT);
    // The message names the format, the half-byte text and the formats that can write it.
    EXPECT_STREQ(error.message, "the ida format cannot write the half-byte wildcard '5?': only x64dbg and yara can");
    ASSERT_EQ(korvane_format_pattern(pattern, nibble, 2, KORVANE_FORMAT_X64DBG, nullptr, 0, 0, 0, &text, &error),
              KORVANE_OK);
    EXPECT_EQ(TakeText(text), "5? 89");
    // Yara refuses a rule name containing spaces, even for an all-solid pattern.
    EXPECT_EQ(korvane_format_pattern(pattern, solid, 2, KORVANE_FORMAT_YARA, "not a name", 0, 0, 0, &text, &error),
              KORVANE_INVALID_ARGUMENT);
    size_t length = 0;
    uint8_t bytes[4], masks[4];
    // "GG" is not hex, so parsing is refused.
    EXPECT_EQ(korvane_parse_pattern("55 GG", bytes, masks, 4, &length, &error), KORVANE_INVALID_ARGUMENT);
    // Five bytes into a capacity of four is refused, yet length still reports 5, the size a retry
    // would need.
    EXPECT_EQ(korvane_parse_pattern("55 8B EC 90 90", bytes, masks, 4, &length, &error), KORVANE_INVALID_ARGUMENT);
    EXPECT_EQ(length, 5u);
    korvane_conversion* conversion = nullptr;
    const uint8_t notCode[] = {0xFF, 0xFF};
    // Two 0xFF bytes do not decode as an instruction, and the refusal says so.
    EXPECT_EQ(korvane_convert(notCode, 2, 0x401000, KORVANE_RULES_DEFAULT, nullptr, &conversion, &error),
              KORVANE_INVALID_ARGUMENT);
    EXPECT_STREQ(error.message, "no instruction decodes at the first byte");
    // The interface version packs the major number into the upper sixteen bits and the minor into
    // the lower ones. For example, 1.2 gives 0x00010002.
    EXPECT_EQ(korvane_interface_version(), (uint32_t{KORVANE_VERSION_MAJOR} << 16) | KORVANE_VERSION_MINOR);
}

}  // namespace
