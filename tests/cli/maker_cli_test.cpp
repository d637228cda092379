// The command line's signature maker: --at, --exports and --addresses on a
// small module, run through the built program.

#include <gtest/gtest.h>

#include <fstream>

#include "child_process.h"
#include "cli/text_table.h"
#include "maker_fixture.h"

namespace {

// "first" is unique at once, "twin" only returns, as its copy does, and
// nothing calls it, "called" is reached only through the call at 00401030.
MakerModule SampleModule() {
    // Offsets in the module, shown as 0x400000 plus the offset; Rel32(0x1035, 0x1100) is the
    // distance from the call's end to its target, 0x1100 - 0x1035 = 0xCB, the "E8 CB000000" of the
    // JSON below.
    MakerModule module;
    module.code = {{0x1000, {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3}},
                   {0x1010, {0xC3}},
                   {0x1020, {0xC3}},
                   {0x1030, Join({{0xE8}, Rel32(0x1035, 0x1100), {0xB9, 0x44, 0x33, 0x22, 0x11, 0xC3}})},
                   {0x1100, {0x31, 0xC0, 0xC3}}};
    // 0x1020 is left unexported, so only "twin" names a lone ret.
    module.exports = {{"first", 0x1000}, {"twin", 0x1010}, {"called", 0x1100}};
    return module;
}

// The closing brace is left off so a batch record can append its name before closing.
const std::string kFirstJson =
    "{\"mode\": \"x86\", \"rows\": [{\"address\": \"00401000\", \"bytes\": \"B8 78563412\", \"assembly\": "
    "\"mov eax, 12345678\"}], \"signature\": \"B8 78 56 34 12 \", \"address\": \"00401000\", \"match\": "
    "\"00401000\", \"kind\": \"direct\", \"resolve\": {\"delta\": 0}";
// The call's four bytes are wildcards; the target is read from the rel32 field at byte 1, counted
// from byte 5.
const std::string kCalledJson =
    "{\"mode\": \"x86\", \"rows\": [{\"address\": \"00401030\", \"bytes\": \"E8 CB000000\", \"assembly\": "
    "\"call 401100\"}, {\"address\": \"00401035\", \"bytes\": \"B9 44332211\", \"assembly\": "
    "\"mov ecx, 11223344\"}], \"signature\": \"E8 ?? ?? ?? ?? B9 44 33 22 11 \", \"address\": \"00401100\", "
    "\"match\": \"00401030\", \"kind\": \"reference\", \"resolve\": {\"type\": \"rel32\", \"field\": 1, "
    "\"end\": 5}";
// The lone C3 at 00401010 also stands at 00401005, 00401020, 0040103A and 00401102, hence 00401005
// and 3 other places.
const std::string kTwinError =
    "no signature leads to 00401010: up to the end of its function its code is the same as at 00401005 and 3 "
    "other places (--cross-functions lets a signature run on past its end)";

class MakerCli : public ::testing::Test {
protected:
    // Each test gets its own module file, written from SampleModule.
    TempFile module{BuildMakerModule(SampleModule())};

    // Every run gets the module first and empty standard input.
    ChildOutcome Korvane(std::vector<std::string> arguments) const {
        arguments.insert(arguments.begin(), {"--module", module.FsPath().string()});
        return RunChild(KORVANE_PROGRAM, arguments, "");
    }
};

TEST_F(MakerCli, OneAddressPrintsItsListingSignatureAndHowItLeadsThere) {
    const ChildOutcome direct = Korvane({"--at", "401000"});
    EXPECT_EQ(direct.exitCode, 0) << direct.standardError;
    EXPECT_EQ(direct.standardOutput,
              "00401000  B8 78563412  mov eax, 12345678\n"
              "Signature: B8 78 56 34 12 \n"
              "Direct signature: matches at 00401000, the address itself\n");

    // A 0x prefix is accepted; the ida form uses single question marks and drops the trailing
    // space. 0x401030 + 0x5 + 0xCB gives 0x401100.
    const ChildOutcome reference = Korvane({"--at", "0x401100", "-f", "ida"});
    EXPECT_EQ(reference.exitCode, 0) << reference.standardError;
    EXPECT_EQ(reference.standardOutput,
              "00401030  E8 CB000000  call 401100\n"
              "00401035  B9 44332211  mov ecx, 11223344\n"
              "Signature: E8 ?? ?? ?? ?? B9 44 33 22 11 \n"
              "Reference signature: matches at 00401030; 00401100 = match + 0x5 + the signed 32-bit value at "
              "match + 0x1\n"
              "ida: E8 ? ? ? ? B9 44 33 22 11\n");
}

TEST_F(MakerCli, OneAddressInJsonHasExactlyTheRecordsKeys) {
    const ChildOutcome direct = Korvane({"--at", "401000", "--json"});
    EXPECT_EQ(direct.exitCode, 0) << direct.standardError;
    EXPECT_EQ(direct.standardOutput, kFirstJson + "}\n");
    // Giving the module base explicitly yields the same record as leaving it out.
    const ChildOutcome reference = Korvane({"--json", "--module-base", "400000", "--at", "401100"});
    EXPECT_EQ(reference.standardOutput, kCalledJson + "}\n");
}

TEST_F(MakerCli, BatchKeepsInputOrderAndGoesOnPastAnAddressWithoutSignature) {
    // The --at address comes before the exports, which keep their table order; exit 3 marks a
    // batch where some address got no signature.
    const ChildOutcome batch = Korvane({"--json", "--at", "401010", "--exports"});
    EXPECT_EQ(batch.exitCode, 3);
    EXPECT_EQ(batch.standardError, "");  // no progress where standard error is no terminal
    EXPECT_EQ(batch.standardOutput,
              "{\"address\": \"00401010\", \"name\": null, \"error\": \"" + kTwinError + "\"}\n" +
              kFirstJson + ", \"name\": \"first\"}\n"
              "{\"address\": \"00401010\", \"name\": \"twin\", \"error\": \"" + kTwinError + "\"}\n" +
              kCalledJson + ", \"name\": \"called\"}\n");

    // The name column is as wide as its longest name; the last line counts each kind, including
    // none.
    const ChildOutcome table = Korvane({"--exports"});
    EXPECT_EQ(table.exitCode, 3);
    EXPECT_EQ(table.standardOutput,
              "name    address   kind       length  signature\n"
              "first   00401000  direct          5  B8 78 56 34 12\n"
              "twin    00401010  none            -  (" + kTwinError + ")\n"
              "called  00401100  reference      10  E8 ?? ?? ?? ?? B9 44 33 22 11\n"
              "direct 1, inner 0, reference 1, anchored 0, none 1\n");

    // With every address given a signature the batch exits 0.
    const ChildOutcome allMade = Korvane({"--at", "401000", "--at", "401100", "--quiet"});
    EXPECT_EQ(allMade.exitCode, 0);
}

TEST_F(MakerCli, AddressFileGivesNamesAndSkipsCommentsAndBlankLines) {
    TempFile list(std::vector<uint8_t>{});
    {
        std::ofstream file(list.FsPath(), std::ios::binary);
        // A comment line, a blank line, CRLF endings, leading spaces, a tab before a name whose
        // trailing spaces are dropped, and a 0x address with no name, which gives null.
        file << "# made by hand\r\n\r\n  401100\tthe callee  \r\n0x401000\n";
    }
    const ChildOutcome batch = Korvane({"--json", "--addresses", list.FsPath().string()});
    EXPECT_EQ(batch.exitCode, 0) << batch.standardError;
    EXPECT_EQ(batch.standardOutput, kCalledJson + ", \"name\": \"the callee\"}\n" + kFirstJson + ", \"name\": null}\n");

    {
        std::ofstream file(list.FsPath(), std::ios::binary);
        // A UTF-8 byte order mark before the first address is skipped.
        file << "\xEF\xBB\xBF" "401000 first\n";
    }
    const ChildOutcome marked = Korvane({"--json", "--addresses", list.FsPath().string()});
    EXPECT_EQ(marked.exitCode, 0) << marked.standardError;
    EXPECT_EQ(marked.standardOutput, kFirstJson + ", \"name\": \"first\"}\n");

    {
        std::ofstream file(list.FsPath(), std::ios::binary);
        file << "401000 first\n\nzz nothing\n";
    }
    // The invalid third line refuses the whole file before anything is printed; the blank second
    // line still counts toward the line number.
    const ChildOutcome bad = Korvane({"--addresses", list.FsPath().string()});
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.standardOutput, "");
    EXPECT_EQ(bad.standardError, "korvane: " + list.FsPath().string() + ":3: invalid address 'zz'\n");
}

TEST_F(MakerCli, RefusalsSayWhyAndPrintNothing) {
    struct Refusal {
        const char* name;
        std::vector<std::string> arguments;
        int exitCode;
        std::string message;
    };
    // 403000 lies past the sections, 401010 has only the twin ret, and 4 bytes are fewer than the
    // 5 the direct signature needs.
    const Refusal refusals[] = {
        {"outside the sections", {"--at", "403000"}, 1,
         "korvane: address 00403000 lies outside every section's raw data\n"},
        {"no signature", {"--at", "401010"}, 1, "korvane: " + kTwinError + "\n"},
        {"over the limit", {"--at", "401000", "--max-length", "4"}, 1,
         "korvane: no signature of at most 4 bytes leads to 00401000\n"},
    };
    for (const Refusal& refusal : refusals) {
        SCOPED_TRACE(refusal.name);
        const ChildOutcome outcome = Korvane(refusal.arguments);
        EXPECT_EQ(outcome.exitCode, refusal.exitCode);
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError, refusal.message);
    }
}

// A broken export table is refused with its reason; a module that names
// none makes an empty batch, as before.
TEST(ExportsCli, ABrokenExportTableIsRefusedApartFromNone) {
    MakerModule broken = SampleModule();
    // 0x100 lies in the headers and 0x9000 past the sections.
    broken.exports = {{"inTheHeaders", 0x100}, {"tooFar", 0x9000}};
    MakerModule none = SampleModule();
    none.exports = {};
    TempFile brokenFile{BuildMakerModule(broken)};
    TempFile noneFile{BuildMakerModule(none)};
    const ChildOutcome refused = RunChild(KORVANE_PROGRAM, {"--module", brokenFile.FsPath().string(), "--exports"}, "");
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(refused.standardError, "korvane: the module's export table is broken: every function it names lies in "
                                     "the headers or past the sections\n");
    // No exports at all is an empty batch, not a broken table: header, zero counts and exit 0.
    const ChildOutcome empty = RunChild(KORVANE_PROGRAM, {"--module", noneFile.FsPath().string(), "--exports"}, "");
    EXPECT_EQ(empty.exitCode, 0) << empty.standardError;
    EXPECT_EQ(empty.standardOutput,
              "name  address  kind  length  signature\ndirect 0, inner 0, reference 0, anchored 0, none 0\n");
}

// Names from an address file reach the table escaped, and a long one is cut
// there but kept whole in JSON.
TEST_F(MakerCli, BatchTableShowsNamesSafely) {
    const std::string longName(1 << 20, 'n');
    // The name holds an escape sequence and a U+2028, which the table must show escaped.
    const std::string listText = "401000 red\x1B[31m\xE2\x80\xA8x\n401100 " + longName + "\n";
    TempFile list(std::vector<uint8_t>(listText.begin(), listText.end()));
    const ChildOutcome table = Korvane({"--addresses", list.FsPath().string(), "--quiet"});
    EXPECT_EQ(table.exitCode, 0) << table.standardError;
    // The long name is cut to one character short of the limit, with an ellipsis taking the last
    // place.
    const std::string cut = std::string(kColumnWidthLimit - 1, 'n') + "\xE2\x80\xA6";
    EXPECT_EQ(table.standardOutput,
              "name" + std::string(kColumnWidthLimit - 4, ' ') + "  address   kind       length  signature\n" +
              "red\\x1B[31m\\u2028x" + std::string(kColumnWidthLimit - 18, ' ') +
              "  00401000  direct          5  B8 78 56 34 12\n" + cut +
              "  00401100  reference      10  E8 ?? ?? ?? ?? B9 44 33 22 11\n"
              "direct 1, inner 0, reference 1, anchored 0, none 0\n");
    const ChildOutcome json = Korvane({"--addresses", list.FsPath().string(), "--quiet", "--json"});
    // JSON carries the whole 1 MiB name.
    EXPECT_NE(json.standardOutput.find("\"name\": \"" + longName + "\""), std::string::npos);
}

}  // namespace

namespace {

// Two wrappers, push offset text; ret, alike but for their texts.
MakerModule WrapperModule() {
    MakerModule module;
    // push 0x402000; ret and push 0x402020; ret.
    module.code = {{0x1000, {0x68, 0x00, 0x20, 0x40, 0x00, 0xC3}}, {0x1010, {0x68, 0x20, 0x20, 0x40, 0x00, 0xC3}}};
    module.relocations = {0x1001, 0x1011};
    // The two strings the immediates lead to are what tell the wrappers apart.
    module.data = {{0x2000, Text("gifload")}, {0x2020, Text("pngload")}};
    return module;
}

}  // namespace

// Nothing presents an anchored signature's pattern as unique on its own.
TEST(AnchoredCli, EveryOutputSaysThePatternAloneIsNotUnique) {
    TempFile module{BuildMakerModule(WrapperModule())};
    const std::string path = module.FsPath().string();
    auto korvane = [&](std::vector<std::string> arguments) { return RunChild(KORVANE_PROGRAM, arguments, ""); };

    const ChildOutcome listing = korvane({"--module", path, "--at", "401000"});
    EXPECT_EQ(listing.exitCode, 0) << listing.standardError;
    EXPECT_EQ(listing.standardOutput,
              "00401000  68 00204000  push 402000\n"
              "00401005  C3           ret\n"
              "Signature: 68 ?? ?? ?? ?? C3 \n"
              "Anchored signature: the pattern alone matches 2 places; only at 00401000, the address itself, do its "
              "anchors hold:\n"
              "  the abs32 field at match + 0x1 leads to the string \"gifload\"\n");

    // Asking for an ida form of an anchored signature is refused: exit 1, nothing on standard
    // output.
    const ChildOutcome formats = korvane({"--module", path, "--at", "401000", "-f", "ida"});
    EXPECT_EQ(formats.exitCode, 1);
    EXPECT_EQ(formats.standardOutput, "");
    EXPECT_NE(formats.standardError.find("anchored: its pattern alone matches 2 places"), std::string::npos);

    // --scan of the made signature counts where its anchors hold, as --verify does.
    const ChildOutcome scanned = korvane({"--module", path, "--at", "401000", "--scan", path});
    EXPECT_EQ(scanned.exitCode, 0) << scanned.standardError;
    EXPECT_NE(scanned.standardOutput.find("Pattern alone matches: 2\nMatches: 1 (unique)\n  00401000  .text\n"),
              std::string::npos)
        << scanned.standardOutput;

    const ChildOutcome table = korvane({"--module", path, "--at", "401000", "--at", "401010", "--quiet"});
    EXPECT_NE(table.standardOutput.find("00401010  anchored       6  68 ?? ?? ?? ?? C3  (alone it matches 2 places; 1 anchor(s) keep one)"),
              std::string::npos)
        << table.standardOutput;

    const ChildOutcome json = korvane({"--module", path, "--at", "401010", "--at", "401000", "--json", "--quiet"});
    // The first record is for 401010, as the addresses keep their input order.
    const std::string line = json.standardOutput.substr(0, json.standardOutput.find('\n'));
    EXPECT_NE(line.find(", \"anchors\": [{\"type\": \"abs32\", \"field\": 1, \"string\": \"pngload\"}], \"patternMatches\": 2"),
              std::string::npos)
        << line;
    // The JSON record itself is handed to --find, and its anchor leaves only 00401010 of the
    // pattern's two matches.
    const ChildOutcome found = korvane({"--find", line, "--scan", path});
    EXPECT_EQ(found.exitCode, 0) << found.standardError;
    EXPECT_EQ(found.standardOutput,
              "Pattern: 68 ?? ?? ?? ?? C3\n"
              "Anchors: 1 (a match counts only where all hold)\n"
              "Pattern alone matches: 2\n"
              "Matches: 1 (unique)\n"
              "  00401010  .text\n");
    // With -f ida the anchored record is refused here too.
    const ChildOutcome refused = korvane({"--find", line, "-f", "ida"});
    EXPECT_EQ(refused.exitCode, 1);
}
