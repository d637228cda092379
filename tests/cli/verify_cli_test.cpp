// --verify through the built program: the JSON lines and the table for every
// status, the exit status, and the refusals of a damaged collection or an
// incomplete command.

#include <gtest/gtest.h>

#include <filesystem>
#include <utility>

#include "child_process.h"
#include "pe_fixture.h"

namespace {

// Runs the built program with empty standard input.
ChildOutcome Korvane(const std::vector<std::string>& arguments)
{
    return RunChild(KORVANE_PROGRAM, arguments, "");
}

std::vector<uint8_t> TextBytes(const std::string& text)
{
    return std::vector<uint8_t>(text.begin(), text.end());
}

// first at 00401000; second at 00401040 calls first.
const std::vector<FixtureFunction> kBuild = {
    {"first", "55 89E5 83EC18 8B4508 C9 C3"},
    {"second", "E8BBFFFFFF C3"},
};

// One line per status: a direct signature that moved, a reference through
// the call, one found twice, one found nowhere, and an address that had none.
const std::string kCollection =
    "{\"mode\": \"x86\", \"signature\": \"55 89 E5 83 EC 18 \", \"address\": \"00402000\", "
    "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}, \"name\": \"first\"}\n"
    "{\"mode\": \"x86\", \"signature\": \"E8 ?? ?? ?? ?? C3 \", \"address\": \"00402000\", \"kind\": \"reference\", "
    "\"resolve\": {\"type\": \"rel32\", \"field\": 1, \"end\": 5}, \"name\": null}\n"
    "{\"mode\": \"x86\", \"signature\": \"C3 CC \", \"address\": \"00402100\", "
    "\"kind\": \"direct\", \"resolve\": {\"delta\": -1}, \"name\": \"twice\"}\n"
    "{\"mode\": \"x86\", \"signature\": \"90 90 90 \", \"address\": \"00402200\", "
    "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}, \"name\": \"nowhere\"}\n"
    "{\"name\": \"gone\", \"address\": \"00402300\", \"error\": \"no signature\"}\n";

TEST(VerifyCliTest, PrintsOneLineOrRowPerEntry)
{
    TempFile build(BuildWithFunctions(kBuild));
    TempFile collection(TextBytes(kCollection));
    const std::string buildPath = build.FsPath().string();
    const std::string collectionPath = collection.FsPath().string();

    // The exit status is 3 because not every entry is unique. The reference entry matches E8 BB FF
    // FF FF at 00401040. Its rel32 at field 1 is -0x45, so 0x401040 + 5 - 0x45 gives the resolved
    // 00401000. "twice" matches the C3 CC at 0040100A and at 00401045, so its delta of -1 resolves
    // nothing.
    const ChildOutcome json = Korvane({"--verify", buildPath, "--signatures", collectionPath, "--json"});
    EXPECT_EQ(json.exitCode, 3) << json.standardError;
    EXPECT_EQ(json.standardOutput,
              "{\"name\": \"first\", \"address\": \"00402000\", \"status\": \"unique\", \"matchCount\": 1, "
              "\"matches\": [\"00401000\"], \"resolved\": \"00401000\", \"export\": \"first\"}\n"
              "{\"name\": null, \"address\": \"00402000\", \"status\": \"unique\", \"matchCount\": 1, "
              "\"matches\": [\"00401040\"], \"resolved\": \"00401000\", \"export\": \"first\"}\n"
              "{\"name\": \"twice\", \"address\": \"00402100\", \"status\": \"ambiguous\", \"matchCount\": 2, "
              "\"matches\": [\"0040100A\", \"00401045\"], \"resolved\": null, \"export\": null}\n"
              "{\"name\": \"nowhere\", \"address\": \"00402200\", \"status\": \"missing\", \"matchCount\": 0, "
              "\"matches\": [], \"resolved\": null, \"export\": null}\n"
              "{\"name\": \"gone\", \"address\": \"00402300\", \"status\": \"unsigned\", \"matchCount\": 0, "
              "\"matches\": [], \"resolved\": null, \"export\": null}\n");

    // The table shows "-" for a null name or an empty result and leaves the signature column
    // blank. Its last line counts the entries of each status.
    const ChildOutcome table = Korvane({"--verify", buildPath, "--signatures", collectionPath});
    EXPECT_EQ(table.exitCode, 3) << table.standardError;
    EXPECT_EQ(table.standardOutput,
              "name     address   status     matches  resolved  export  signature\n"
              "first    00402000  unique           1  00401000  first\n"
              "-        00402000  unique           1  00401000  first\n"
              "twice    00402100  ambiguous        2  -         -\n"
              "nowhere  00402200  missing          0  -         -\n"
              "gone     00402300  unsigned         0  -         -\n"
              "unique 2, ambiguous 1, missing 1, unsigned 1, updated 0, located 0\n");

    // The cut keeps the first line through its newline, and 17 is the length of that closing
    // marker. A collection whose only entry is unique gives exit status 0.
    TempFile found(TextBytes(kCollection.substr(0, kCollection.find("\"name\": \"first\"}\n") + 17)));
    EXPECT_EQ(Korvane({"--verify", buildPath, "--signatures", found.FsPath().string()}).exitCode, 0);
}

TEST(VerifyCliTest, UpdateWritesPlacedEntriesAsCollectionLines)
{
    // The getter has no signature of its own, and data after it (FF FF):
    // its neighbours place it.
    const FixtureFunction alpha{"alpha", "55 89E5 83EC18 8B4508 8B550C 01D0 C1E003 C9 C3"};
    const FixtureFunction getter{"get", "8B4108 C3 FFFF"};
    const FixtureFunction beta{"beta", "55 89E5 53 83EC24 8B5D08 8B4310 0FAFC3 5B 5D C3"};
    TempFile oldBuild(BuildWithFunctions({alpha, getter, beta}));
    // Putting "other" first shifts each old function by 0x40, which moves get from 00401040 to
    // 00401080.
    TempFile newBuild(BuildWithFunctions({{"other", "8B410C C3"}, alpha, getter, beta}));
    TempFile collection(TextBytes(
        "{\"mode\": \"x86\", \"signature\": \"55 89 E5 83 EC 18 \", \"address\": \"00401000\", "
        "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}, \"name\": \"alpha\"}\n"
        "{\"name\": \"get\", \"address\": \"00401040\", \"error\": \"no signature\"}\n"
        "{\"mode\": \"x86\", \"signature\": \"55 89 E5 53 83 EC 24 \", \"address\": \"00401080\", "
        "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}, \"name\": \"beta\"}\n"));
    const std::string newPath = newBuild.FsPath().string();

    // --update compares against the old build given by --module. This run's exit status is 0.
    const ChildOutcome updated = Korvane({"--verify", newPath, "--signatures", collection.FsPath().string(),
                                          "--update", "--module", oldBuild.FsPath().string(), "--json"});
    EXPECT_EQ(updated.exitCode, 0) << updated.standardError;
    // The prefix stops at the error key, so that key's value is not pinned.
    const std::string located =
        "{\"name\": \"get\", \"address\": \"00401040\", \"status\": \"located\", \"matchCount\": 0, "
        "\"matches\": [], \"resolved\": \"00401080\", \"export\": \"get\", "
        "\"clues\": \"the previous placed function, the next placed function\", \"error\": ";
    // Searching with a leading newline finds the located entry only at the start of a line, and
    // start + 1 skips that newline.
    const size_t start = updated.standardOutput.find("\n" + located);
    ASSERT_NE(start, std::string::npos) << updated.standardOutput;

    // Read back as a collection, the located line is an entry of the new
    // build without a signature.
    TempFile again(TextBytes(updated.standardOutput.substr(start + 1, updated.standardOutput.find('\n', start + 1) - start)));
    const ChildOutcome verified = Korvane({"--verify", newPath, "--signatures", again.FsPath().string()});
    EXPECT_EQ(verified.exitCode, 3) << verified.standardError;
    // Without a signature, the re-read entry is unsigned and the exit status is 3. "get" is padded
    // to the four-column name header plus two spaces.
    EXPECT_NE(verified.standardOutput.find("\nget   00401080  unsigned"), std::string::npos) << verified.standardOutput;
}

// A name from an export table or an address file may be any bytes: made into
// a collection, saved by an editor that adds a byte-order mark, and verified,
// it comes back whole, as does the new build's export name.
TEST(VerifyCliTest, NamesThatAreNotUtf8SurviveTheCollection)
{
    TempFile build(BuildWithFunctions({{"ab\xFF" "cd", "55 89E5 83EC18 8B4508 C9 C3"}}));
    const std::string buildPath = build.FsPath().string();
    // The export name holds the byte 0xFF, which is not valid UTF-8. The JSON carries it as the
    // escaped text \xFF, with its backslash doubled.
    const ChildOutcome made = Korvane({"--module", buildPath, "--exports", "--json", "--quiet"});
    ASSERT_EQ(made.exitCode, 0) << made.standardError;
    EXPECT_NE(made.standardOutput.find("\"name\": \"ab\\\\xFFcd\"}\n"), std::string::npos) << made.standardOutput;

    // EF BB BF is the UTF-8 byte-order mark. The expected output shows that it neither breaks the
    // first entry nor changes the name read back.
    TempFile collection(TextBytes("\xEF\xBB\xBF" + made.standardOutput));
    const ChildOutcome verified = Korvane({"--verify", buildPath, "--signatures", collection.FsPath().string(), "--json"});
    EXPECT_EQ(verified.exitCode, 0) << verified.standardError;
    EXPECT_EQ(verified.standardOutput,
              "{\"name\": \"ab\\\\xFFcd\", \"address\": \"00401000\", \"status\": \"unique\", \"matchCount\": 1, "
              "\"matches\": [\"00401000\"], \"resolved\": \"00401000\", \"export\": \"ab\\\\xFFcd\"}\n");
}

// A collection that holds nothing to check must not pass as all found.
TEST(VerifyCliTest, RefusesACollectionWithNoEntries)
{
    TempFile build(BuildWithFunctions(kBuild));
    TempFile empty(TextBytes(""));
    // A byte-order mark, a CRLF line end and a line of spaces still count as no entries.
    TempFile blank(TextBytes("\xEF\xBB\xBF\r\n  \n"));
    const std::string folder = std::filesystem::temp_directory_path().string();
    // All three paths are refused with exit status 1 and nothing on standard output.
    const std::pair<std::string, std::string> cases[] = {
        {empty.FsPath().string(), "holds no entries (it is empty or only blank lines)"},
        {blank.FsPath().string(), "holds no entries (it is empty or only blank lines)"},
        {folder, "is not a file (a folder or a device)"},
    };
    for (const auto& [path, reason] : cases) {
        const ChildOutcome outcome = Korvane({"--verify", build.FsPath().string(), "--signatures", path});
        EXPECT_EQ(outcome.exitCode, 1) << path;
        EXPECT_EQ(outcome.standardOutput, "");
        EXPECT_EQ(outcome.standardError, "korvane: the collection '" + path + "' " + reason + "\n");
    }
}

TEST(VerifyCliTest, RefusesDamagedInputAndIncompleteCommands)
{
    TempFile build(BuildWithFunctions(kBuild));
    TempFile damaged(TextBytes(kCollection.substr(0, kCollection.find('\n') + 1) + "{\"mode\": \"x86\"}\n"));
    const std::string buildPath = build.FsPath().string();
    const std::string damagedPath = damaged.FsPath().string();

    const ChildOutcome refused = Korvane({"--verify", buildPath, "--signatures", damagedPath});
    EXPECT_EQ(refused.exitCode, 1);
    EXPECT_EQ(refused.standardOutput, "");
    EXPECT_EQ(refused.standardError,
              "korvane: the collection '" + damagedPath + "', line 2: \"address\" must be a hexadecimal address in quotes\n");

    const std::string nowhere = UniqueTempPath().string();
    EXPECT_EQ(Korvane({"--verify", buildPath, "--signatures", nowhere}).standardError,
              "korvane: the collection '" + nowhere + "' cannot be opened (missing or not readable)\n");
    TempFile good(TextBytes(kCollection));
    // Only the prefix of the message is checked for a missing build.
    const ChildOutcome noBuild = Korvane({"--verify", nowhere, "--signatures", good.FsPath().string()});
    EXPECT_EQ(noBuild.exitCode, 1);
    EXPECT_EQ(noBuild.standardError.rfind("korvane: the new build: ", 0), 0u) << noBuild.standardError;
}

}  // namespace
