// The command line's signature formats and signature search: --format,
// --name, --scan and --find, run through the built program.

#include <gtest/gtest.h>

#include "child_process.h"
#include "pe_fixture.h"
#include "tests/elf/elf_fixture.h"

namespace {

const std::string kSample =
    "FF156C13570083BB40CB010000742B83BB20CB01000A7522C783E4CA0100020000008B84246C010000";
const std::string kSampleIda =
    "FF 15 ? ? ? ? 83 BB ? ? ? ? 00 74 2B 83 BB ? ? ? ? 0A 75 22 C7 83 ? ? ? ? 02 00 00 00 8B 84 24 6C 01 00 00";
const std::string kSampleX64dbg =
    "FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? "
    "02 00 00 00 8B 84 24 6C 01 00 00";
const std::string kHint = "Try 'korvane --help' for more information.\n";

// Runs the built program with these arguments and empty standard input, giving back its exit
// status and both output streams for the checks.
ChildOutcome Korvane(const std::vector<std::string>& arguments)
{
    return RunChild(KORVANE_PROGRAM, arguments, "");
}

// Returns everything after the line that starts with "Signature: ", so checks skip the listing and
// the signature above it. With no such line it returns an empty string and the comparison fails.
// If the marker's line has no newline, find gives npos, npos + 1 wraps to 0, and the whole output
// is returned.
std::string AfterSignatureLine(const std::string& output)
{
    const size_t line = output.find("Signature: ");
    return line == std::string::npos ? "" : output.substr(output.find('\n', line) + 1);
}

TEST(SignatureCliTest, FormatsFollowTheSignatureInTheOrderGiven)
{
    // Three spellings are mixed here: a comma list, the long form with '=', and a repeat. The
    // expected output prints each format once, in first-given order (x64dbg, ida, yara), so the
    // second ida adds nothing.
    const ChildOutcome outcome = Korvane({"-a", "401000", "-f", "x64dbg,ida", "--format=yara", "-f", "ida", kSample});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    // The rule name comes from the -a address padded to eight hex digits, so 401000 becomes
    // signature_00401000. With no -m given here, the mode field reads x86. The rule body is the
    // two-mark spelling inside braces.
    EXPECT_EQ(AfterSignatureLine(outcome.standardOutput),
              "x64dbg: " + kSampleX64dbg + "\n"
              "ida: " + kSampleIda + "\n"
              "yara:\n"
              "rule signature_00401000\n"
              "{\n"
              "    meta:\n"
              "        address = \"0x00401000\"\n"
              "        mode = \"x86\"\n"
              "    strings:\n"
              "        $signature = { " + kSampleX64dbg + " }\n"
              "    condition:\n"
              "        $signature\n"
              "}\n");
}

TEST(SignatureCliTest, JsonGainsFormatsOnlyWhenAsked)
{
    // Without -f the JSON has no formats key, and without --scan it has no matches key.
    const ChildOutcome plain = Korvane({"--json", kSample});
    EXPECT_EQ(plain.standardOutput.find("\"formats\""), std::string::npos);
    EXPECT_EQ(plain.standardOutput.find("\"matches\""), std::string::npos);

    // --name replaces the signature_<address> rule name, and -m x64 sets the mode field. The four
    // bytes after 48 8B 05 come back as wildcards in every format below.
    const ChildOutcome outcome = Korvane({"--json", "-m", "x64", "-a", "140001000", "-f", "c,mask,yara",
                                          "--name", "load_rax", "48 8B 05 F9 0F 00 00"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    // Only the text from the formats key to the end is compared, which leaves the fields before it
    // free. If the key were absent, substr would get npos and throw std::out_of_range, and the
    // test would fail.
    const std::string tail = outcome.standardOutput.substr(outcome.standardOutput.find("\"formats\""));
    EXPECT_EQ(tail,
              "\"formats\": {\"c\": \"\\\"\\\\x48\\\\x8B\\\\x05\\\\x00\\\\x00\\\\x00\\\\x00\\\" \\\"xxx????\\\"\", "
              "\"mask\": \"0x48, 0x8B, 0x05, 0x00, 0x00, 0x00, 0x00 0b1110000\", "
              "\"yara\": \"rule load_rax\\n{\\n    meta:\\n        address = \\\"0x140001000\\\"\\n"
              "        mode = \\\"x64\\\"\\n    strings:\\n        $signature = { 48 8B 05 ?? ?? ?? ?? }\\n"
              "    condition:\\n        $signature\\n}\\n\"}}\n");
}

// A PE32 or PE32+ image whose sections hold the pattern AB ?? AB at the
// start of .text, overlapping itself, at the end of .text, in .data, and at
// the end of the section that ends the file. Across the boundary from .text
// to .data the file also holds it, but no loaded module does.
std::vector<uint8_t> ScanFixture(bool is64)
{
    // The expected addresses put the first section, .text, at RVA 0x1000 with 0x200 bytes.
    PeFixture fixture = PlainFixture(is64);
    std::vector<uint8_t>& text = fixture.sections[0].rawData;
    // Filling .text with 0x90 means no stray byte can complete the pattern anywhere but where it
    // is placed below.
    std::fill(text.begin(), text.end(), 0x90);
    // The AB bytes at 0x000, 0x002 and 0x004 give hits at 0 and 2, where the middle AB both ends
    // one hit and starts the next. The bytes at 0x1FD and 0x1FF give a hit at 0x1FD that uses the
    // last byte of .text.
    for (size_t at : {0x000, 0x002, 0x004, 0x1FD, 0x1FF}) text[at] = 0xAB;
    FixtureSection data;
    data.name = ".data";
    data.virtualAddress = 0x2000;
    data.virtualSize = data.rawSize = 0x200;
    data.rawOffset = 0x600;
    data.rawData.assign(0x200, 0x00);
    // Byte 0 of .data stays 00, so the last AB of .text, that 00 and data[1] form AB 00 AB in the
    // file only. data[1] and data[3] give the one .data hit, at RVA 0x2001.
    data.rawData[1] = data.rawData[3] = 0xAB;
    // .tail keeps .data's virtual size of 0x200 but holds only 0x100 raw bytes. Its AB bytes at
    // 0xFD and 0xFF give a hit whose last byte is the file's last byte (raw offset 0x800 + 0x100).
    FixtureSection tail = data;
    tail.name = ".tail";
    tail.virtualAddress = 0x3000;
    tail.rawOffset = 0x800;
    tail.rawSize = 0x100;  // the file ends with it
    tail.rawData.assign(0x100, 0x00);
    tail.rawData[0xFD] = tail.rawData[0xFF] = 0xAB;
    fixture.sections.insert(fixture.sections.end(), {data, tail});
    // 0x4000 covers .tail's 0x200 bytes in memory from RVA 0x3000.
    fixture.sizeOfImage = 0x4000;
    return BuildPeBytes(fixture);
}

TEST(SignatureCliTest, FindsEveryHitInEverySectionAsAnAddress)
{
    TempFile pe32(ScanFixture(false));
    // Five hits are expected. The file-only match across the .text/.data boundary is absent, and
    // each hit is shown as image base 0x400000 plus its RVA, followed by its section.
    const ChildOutcome outcome = Korvane({"--find", "AB ?? AB", "--scan", pe32.FsPath().string()});
    EXPECT_EQ(outcome.exitCode, 3) << outcome.standardError;  // not exactly one match
    EXPECT_EQ(outcome.standardOutput,
              "Pattern: AB ?? AB\n"
              "Matches: 5 (not unique)\n"
              "  00401000  .text\n"
              "  00401002  .text\n"
              "  004011FD  .text\n"
              "  00402001  .data\n"
              "  004030FD  .tail\n");
}

TEST(SignatureCliTest, HitAddressesFollowTheImageOrTheModuleBase)
{
    TempFile pe32(ScanFixture(false));
    TempFile pe64(ScanFixture(true));
    // The two bodies differ only in their middle byte, so both match only through the mask's
    // wildcard.
    const std::vector<ElfFunction> twice = {{"f", {0xAB, 0x00, 0xAB}}, {"g", {0xAB, 0x01, 0xAB}}};
    // The 64-bit module uses base 0 and the 32-bit one uses 0x8048000. The expected hits place g
    // 0x40 after f in .text.
    TempFile elf64(BuildElfFunctionModule(true, 0, twice).file);
    TempFile elf32(BuildElfFunctionModule(false, 0x8048000, twice).file);
    struct Case {
        std::vector<std::string> arguments;
        std::string matches;
    };
    // PE32+ hits use image base 0x140000000 plus the RVA, in twelve digits. --module-base replaces
    // the base: 0x10000000 + 0x1000 gives 10001000. 64-bit ELF hits at base 0 show 1000 and 1040,
    // and 7F0000000000 is added when given. 32-bit addresses have eight digits.
    const Case cases[] = {
        {{"--scan", pe64.FsPath().string()},
         "[{\"address\": \"000140001000\", \"section\": \".text\"}, "
         "{\"address\": \"000140001002\", \"section\": \".text\"}, "
         "{\"address\": \"0001400011FD\", \"section\": \".text\"}, "
         "{\"address\": \"000140002001\", \"section\": \".data\"}, "
         "{\"address\": \"0001400030FD\", \"section\": \".tail\"}]"},
        {{"--scan", pe32.FsPath().string(), "--module-base", "10000000"},
         "[{\"address\": \"10001000\", \"section\": \".text\"}, "
         "{\"address\": \"10001002\", \"section\": \".text\"}, "
         "{\"address\": \"100011FD\", \"section\": \".text\"}, "
         "{\"address\": \"10002001\", \"section\": \".data\"}, "
         "{\"address\": \"100030FD\", \"section\": \".tail\"}]"},
        {{"--scan", elf64.FsPath().string()},
         "[{\"address\": \"000000001000\", \"section\": \".text\"}, "
         "{\"address\": \"000000001040\", \"section\": \".text\"}]"},
        {{"--scan", elf64.FsPath().string(), "--module-base", "7F0000000000"},
         "[{\"address\": \"7F0000001000\", \"section\": \".text\"}, "
         "{\"address\": \"7F0000001040\", \"section\": \".text\"}]"},
        {{"--scan", elf32.FsPath().string()},
         "[{\"address\": \"08049000\", \"section\": \".text\"}, "
         "{\"address\": \"08049040\", \"section\": \".text\"}]"},
    };
    for (const Case& testCase : cases) {
        std::vector<std::string> arguments{"--json", "--find", "\"\\xAB\\x00\\xAB\" \"x?x\""};
        arguments.insert(arguments.end(), testCase.arguments.begin(), testCase.arguments.end());
        const ChildOutcome outcome = Korvane(arguments);
        EXPECT_EQ(outcome.exitCode, 3) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput,
                  "{\"pattern\": \"AB ?? AB\", \"matches\": " + testCase.matches + ", \"unique\": false}\n");
    }
}

// A section's name comes from the file: one that holds a terminal command
// is shown escaped.
TEST(SignatureCliTest, SectionNamesAreShownEscaped)
{
    PeFixture fixture = PlainFixture(false);
    // The name holds a terminal escape sequence and a newline. The expected line shows them as
    // \x1B and \n, so the table stays one line per hit.
    fixture.sections[0].name = "\x1B[2J\n";
    std::vector<uint8_t>& text = fixture.sections[0].rawData;
    std::fill(text.begin(), text.end(), 0x90);
    text[0] = 0xAB;
    TempFile pe(BuildPeBytes(fixture));
    const ChildOutcome outcome = Korvane({"--find", "AB 90", "--scan", pe.FsPath().string()});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "Pattern: AB 90\nMatches: 1 (unique)\n  00401000  \\x1B[2J\\n\n");
}

// Any file that is neither a PE nor an ELF module is searched whole, hits as
// file offsets.
TEST(SignatureCliTest, OtherFilesGiveFileOffsets)
{
    // The program reads these nine bytes as neither module kind, so the whole file is searched and
    // hits are given as offsets.
    TempFile raw(std::vector<uint8_t>{0x4D, 0x5A, 0x90, 0xE8, 0x01, 0x02, 0x03, 0x04, 0xC3});
    struct Case {
        std::string pattern;
        std::string output;
    };
    // The third pattern, starting at offset 1, needs ten bytes up to offset 10, but the file ends
    // at 9. The fifth matches at 3 because 0? fits 01, ?4 fits 04 and C? fits C3. The last fails
    // because 1? does not fit 01.
    const Case cases[] = {
        {"E8 ?? ?? ?? ?? C3", "Matches: 1 (unique)\n  offset 00000003\n"},
        {"4D 5A", "Matches: 1 (unique)\n  offset 00000000\n"},
        {"5A ?? ?? ?? ?? ?? ?? ?? C3 ??", "Matches: 0 (not found)\n"},  // longer than the rest of the file
        {"C3 ?? ?? ?? ?? ?? ?? ?? ?? ??", "Matches: 0 (not found)\n"},  // longer than the file
        {"E8 0? ?? ?? ?4 C?", "Matches: 1 (unique)\n  offset 00000003\n"},
        {"?D 5? 9? E?", "Matches: 1 (unique)\n  offset 00000000\n"},  // no whole byte given
        {"E8 1? ?? ?? ?4 C?", "Matches: 0 (not found)\n"},
    };
    for (const Case& testCase : cases) {
        const ChildOutcome outcome = Korvane({"--find", testCase.pattern, "--scan", raw.FsPath().string()});
        // A script tells a unique match by the status alone.
        const bool unique = testCase.output.rfind("Matches: 1 ", 0) == 0;
        // Unique cases expect exit status 0. Cases that find nothing or more than one hit expect
        // 3.
        EXPECT_EQ(outcome.exitCode, unique ? 0 : 3) << outcome.standardError;
        EXPECT_EQ(outcome.standardOutput, "Pattern: " + testCase.pattern + "\n" + testCase.output);
    }
}

TEST(SignatureCliTest, ConvertedSignatureIsSearchedAndFoundUnique)
{
    // Five leading zero bytes put the sample at offset 5, the offset the match must report.
    std::vector<uint8_t> bytes(5, 0x00);
    // The sample with other displacements: the signature's wildcards take them.
    const std::vector<uint8_t> sample{0xFF, 0x15, 0x11, 0x22, 0x33, 0x44, 0x83, 0xBB, 0x55, 0x66, 0x77, 0x00, 0x00,
                                      0x74, 0x2B, 0x83, 0xBB, 0x20, 0xCB, 0x01, 0x00, 0x0A, 0x75, 0x22, 0xC7, 0x83,
                                      0x99, 0x88, 0x77, 0x00, 0x02, 0x00, 0x00, 0x00, 0x8B, 0x84, 0x24, 0x6C, 0x01,
                                      0x00, 0x00};
    bytes.insert(bytes.end(), sample.begin(), sample.end());
    TempFile raw(bytes);
    // With no --find, the positional hex is made into a signature, and that signature is searched
    // for in the --scan file. The bytes that differ from kSample all fall on its wildcard
    // positions, so the search finds one match.
    const ChildOutcome outcome = Korvane({"-a", "401000", "--scan", raw.FsPath().string(), kSample});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    EXPECT_EQ(AfterSignatureLine(outcome.standardOutput), "Matches: 1 (unique)\n  offset 00000005\n");

    // Only the end is compared because the JSON starts with the conversion's own fields.
    const ChildOutcome json = Korvane({"--json", "--scan", raw.FsPath().string(), kSample});
    const std::string end = "\"matches\": [{\"offset\": \"00000005\"}], \"unique\": true}\n";
    // This assertion stops the test before substr could get an underflowed start position and
    // throw.
    ASSERT_GE(json.standardOutput.size(), end.size());
    EXPECT_EQ(json.standardOutput.substr(json.standardOutput.size() - end.size()), end);
}

// Holds each refusal's arguments, expected exit status and exact stderr. Standard output must be
// empty in every case.
struct RefusalCase {
    std::vector<std::string> arguments;
    int exitCode;
    std::string message;  // the whole of stderr
};

TEST(SignatureCliTest, RefusalsNameWhatIsWrongAndPrintNothing)
{
    TempFile raw(std::vector<uint8_t>(16, 0x90));
    const std::string file = raw.FsPath().string();
    const std::string missing = UniqueTempPath().string();
    TempFile damaged(DamagedSectionCount(true));
    const std::string damagedFile = damaged.FsPath().string();
    std::vector<uint8_t> cutElf = BuildElfFunctionModule(true, 0, {}).file;
    // Cutting the file to 0x30 bytes leaves it shorter than the 64-byte header of a 64-bit ELF
    // file, which gives the "cut short in its ELF header" message.
    cutElf.resize(0x30);
    TempFile cut(cutElf);
    const std::string cutFile = cut.FsPath().string();
    // The half-byte cases are refused even without --scan, because the requested format cannot
    // write them. The message names the first format that cannot (c in x64dbg,c) and the first
    // byte it cannot write (8? before ?C).
    const RefusalCase cases[] = {
        {{"--find", "FF 1G", "--scan", file}, 1,
         "korvane: invalid pattern: cannot read '1G' as a byte: expected two hex digits or a wildcard\n"},
        {{"--find", "?? ? ??", "--scan", file}, 1,
         "korvane: invalid pattern: the pattern is wildcards only and would match everywhere\n"},
        {{"--find", "\"\\xFF\\x15\" \"x\"", "--scan", file}, 1,
         "korvane: invalid pattern: the mask 'x' does not give one place to each of the 2 bytes\n"},
        {{"--find", "90", "--scan", missing}, 1, "korvane: cannot open '" + missing + "' to search it: no such file\n"},
        {{"--scan", missing, "90"}, 1, "korvane: cannot open '" + missing + "' to search it: no such file\n"},
        // Refused as the maker refuses it: what is missing could hold any match.
        {{"--find", "90", "--scan", damagedFile}, 1,
         "korvane: cannot search '" + damagedFile + "': the module file is cut short: 'AAAAAAAA' needs its bytes up to "
         "offset 0x82828282, the file ends at 0x600\n"},
        {{"--find", "90", "--scan", cutFile}, 1,
         "korvane: cannot search '" + cutFile + "': cannot read the module '" + cutFile +
             "': the file is cut short in its ELF header\n"},
        {{"--scan", UniqueTempPath().parent_path().string(), "90"}, 1,
         "korvane: cannot open '" + UniqueTempPath().parent_path().string() + "' to search it: it is a folder, not a file\n"},
        {{"--find", "48 8B ?C", "-f", "x64dbg,c"}, 1,
         "korvane: the c format cannot write the half-byte wildcard '?C': only x64dbg and yara can\n"},
        {{"--find", "48 8? ?C", "-f", "ida", "--scan", file}, 1,
         "korvane: the ida format cannot write the half-byte wildcard '8?': only x64dbg and yara can\n"},
    };
    for (const RefusalCase& testCase : cases) {
        const ChildOutcome outcome = Korvane(testCase.arguments);
        // Every case runs in one loop, so the printed argument list tells which case failed.
        const std::string label = testing::PrintToString(testCase.arguments);
        EXPECT_EQ(outcome.exitCode, testCase.exitCode) << label;
        EXPECT_EQ(outcome.standardOutput, "") << label;
        EXPECT_EQ(outcome.standardError, testCase.message) << label;
    }
}

TEST(SignatureCliTest, FindConvertsBetweenFormats)
{
    const ChildOutcome outcome = Korvane({"--find", "0x00, 0xE8, 0x00 0b010", "-f", "ida,c"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, "Pattern: ?? E8 ??\nida: ? E8 ?\nc: \"\\x00\\xE8\\x00\" \"?x?\"\n");

    // The brace form with lower-case hex comes back upper-cased, and the half-byte ?C survives
    // because x64dbg can write it. With no --scan, the JSON holds only the pattern and the
    // formats.
    const ChildOutcome nibbles = Korvane({"--find", "{ 48 8b ?c }", "-f", "x64dbg", "--json"});
    EXPECT_EQ(nibbles.exitCode, 0) << nibbles.standardError;
    EXPECT_EQ(nibbles.standardOutput, "{\"pattern\": \"48 8B ?C\", \"formats\": {\"x64dbg\": \"48 8B ?C\"}}\n");
}

}  // namespace
