// Runs the built korvane binary and checks whole outputs, exit codes and
// that nothing reaches stdout when the input is refused.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>

#include "child_process.h"

namespace {

// kSample and the three constants after it are one worked case: the hex as typed with no spacing,
// then the normalised bytes, the signature and the listing korvane must print for it at 00401000.
const std::string kSample =
    "FF156C13570083BB40CB010000742B83BB20CB01000A7522C783E4CA0100020000008B84246C010000";
const std::string kSampleNormalized =
    "FF 15 6C 13 57 00 83 BB 40 CB 01 00 00 74 2B 83 BB 20 CB 01 00 0A 75 22 C7 83 E4 CA 01 00 "
    "02 00 00 00 8B 84 24 6C 01 00 00";
// Every byte, the last included, is followed by a space, so the expected Signature line has a
// space before its newline.
const std::string kSampleSignature =
    "FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? "
    "02 00 00 00 8B 84 24 6C 01 00 00 ";
// Each row is an eight-digit address, two spaces, the instruction's bytes padded to one column
// width, then the assembly; every row ends in a newline.
const std::string kSampleListing =
    "00401000  FF 15 6C135700           call dword ptr [57136C]\n"
    "00401006  83 BB 40CB0100 00        cmp dword ptr [ebx + 1CB40], 0\n"
    "0040100D  74 2B                    je 40103A\n"
    "0040100F  83 BB 20CB0100 0A        cmp dword ptr [ebx + 1CB20], A\n"
    "00401016  75 22                    jne 40103A\n"
    "00401018  C7 83 E4CA0100 02000000  mov dword ptr [ebx + 1CAE4], 2\n"
    "00401022  8B 8424 6C010000         mov eax, dword ptr [esp + 16C]\n";

// The second and last stderr line after every usage error.
const std::string kHint = "Try 'korvane --help' for more information.\n";

// KORVANE_PROGRAM is handed to RunChild as the path, which POSIX runs through execv without a PATH
// search, so it has to name the binary itself; stdin defaults to empty.
ChildOutcome Korvane(const std::vector<std::string>& arguments, const std::string& standardInput = "")
{
    return RunChild(KORVANE_PROGRAM, arguments, standardInput);
}

TEST(KorvaneTest, SampleListingAndSignature)
{
    // With HEX on the command line, stdout is exactly the listing plus the Signature line, and
    // stderr stays empty.
    const ChildOutcome outcome = Korvane({"--address", "00401000", kSample});
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_EQ(outcome.standardOutput, kSampleListing + "Signature: " + kSampleSignature + "\n");
    EXPECT_EQ(outcome.standardError, "");
}

// Lower case and line breaks on standard input: the normalised text shows
// what was decoded.
TEST(KorvaneTest, SampleAsJsonFromStandardInput)
{
    std::string input;
    for (char digit : kSample) input += static_cast<char>(std::tolower(digit));
    // Offset 12 is after six bytes' worth of digits, so the CR LF and two spaces fall between
    // bytes, and the normalised text must still match kSampleNormalized unchanged.
    input.insert(12, "\r\n  ");
    const ChildOutcome outcome = Korvane({"--json", "-a", "0x401000"}, input + "\n");
    EXPECT_EQ(outcome.exitCode, 0);
    // The JSON is one line with keys in a fixed order: mode, normalized, rows, signature; each row
    // holds address, bytes and assembly as strings.
    EXPECT_EQ(outcome.standardOutput,
              "{\"mode\": \"x86\", \"normalized\": \"" + kSampleNormalized + "\", \"rows\": ["
              "{\"address\": \"00401000\", \"bytes\": \"FF 15 6C135700\", \"assembly\": \"call dword ptr [57136C]\"}, "
              "{\"address\": \"00401006\", \"bytes\": \"83 BB 40CB0100 00\", \"assembly\": \"cmp dword ptr [ebx + 1CB40], 0\"}, "
              "{\"address\": \"0040100D\", \"bytes\": \"74 2B\", \"assembly\": \"je 40103A\"}, "
              "{\"address\": \"0040100F\", \"bytes\": \"83 BB 20CB0100 0A\", \"assembly\": \"cmp dword ptr [ebx + 1CB20], A\"}, "
              "{\"address\": \"00401016\", \"bytes\": \"75 22\", \"assembly\": \"jne 40103A\"}, "
              "{\"address\": \"00401018\", \"bytes\": \"C7 83 E4CA0100 02000000\", \"assembly\": \"mov dword ptr [ebx + 1CAE4], 2\"}, "
              "{\"address\": \"00401022\", \"bytes\": \"8B 8424 6C010000\", \"assembly\": \"mov eax, dword ptr [esp + 16C]\"}"
              "], \"signature\": \"" + kSampleSignature + "\"}\n");
    EXPECT_EQ(outcome.standardError, "");
}

// Bytes saved by a Windows editor and piped in start with a byte-order mark.
TEST(KorvaneTest, ByteOrderMarkOnStandardInputIsSkipped)
{
    // Output must be identical to the argument form, so both the mark and the trailing CR LF are
    // dropped.
    const ChildOutcome outcome = Korvane({"-a", "401000"}, "\xEF\xBB\xBF" + kSample + "\r\n");
    EXPECT_EQ(outcome.exitCode, 0) << outcome.standardError;
    EXPECT_EQ(outcome.standardOutput, kSampleListing + "Signature: " + kSampleSignature + "\n");
}

TEST(KorvaneTest, X64ModeAsJson)
{
    const ChildOutcome outcome = Korvane({"--json", "-m", "x64", "-a", "140001000", "48 8B 05 F9 0F 00 00"});
    EXPECT_EQ(outcome.exitCode, 0);
    // In x64 mode addresses print with twelve digits against eight in x86, as 000140001000 shows.
    EXPECT_EQ(outcome.standardOutput,
              "{\"mode\": \"x64\", \"normalized\": \"48 8B 05 F9 0F 00 00\", \"rows\": ["
              "{\"address\": \"000140001000\", \"bytes\": \"488B 05 F90F0000\", "
              "\"assembly\": \"mov rax, qword ptr [140002000]\"}], "
              "\"signature\": \"48 8B 05 ?? ?? ?? ?? \"}\n");
}

// The command line reads no box, so it has no 1535-character cut.
TEST(KorvaneTest, InputLongerThanTheDialogBoxIsDecodedWhole)
{
    std::string input;
    std::string signature;
    // A thousand '90' pairs give two thousand input characters; a row at 000003E7, which is 999,
    // matches one-byte rows counted from 0 when no -a is given, and the whole signature shows no
    // byte was dropped.
    for (int count = 0; count < 1000; ++count) {
        input += "90";
        signature += "90 ";
    }
    const ChildOutcome outcome = Korvane({"--json"}, input);
    EXPECT_EQ(outcome.exitCode, 0);
    EXPECT_NE(outcome.standardOutput.find("\"address\": \"000003E7\""), std::string::npos);
    EXPECT_NE(outcome.standardOutput.find("\"signature\": \"" + signature + "\"}"), std::string::npos);
}

struct SignatureCase {
    std::vector<std::string> arguments;
    std::string signatureLine;
};

// The cases show HEX may come before or between options and may be split over several arguments,
// which are joined ('66C745F8' and '0100'); 'struct,reloc' yields the same signature as no -w at
// all, and in 'jump,none' the none does not clear jump.
TEST(KorvaneTest, WildcardChoicesAndArgumentForms)
{
    const SignatureCase cases[] = {
        {{"-w", "none", kSample},
         "Signature: " + kSampleNormalized + " \n"},
        {{"--wildcard=all", kSample},
         "Signature: FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? ?? 74 ?? 83 BB ?? ?? ?? ?? ?? 75 ?? C7 83 ?? ?? "
         "?? ?? ?? ?? ?? ?? 8B 84 24 ?? ?? ?? ?? \n"},
        {{"-w", "struct,reloc", kSample}, "Signature: " + kSampleSignature + "\n"},
        {{"66 C7 45 F8 01 00", "-w", "stack"}, "Signature: 66 C7 45 ?? 01 00 \n"},
        {{"-w", "imm", "66C745F8", "0100"}, "Signature: 66 C7 45 F8 ?? ?? \n"},
        {{"-w", "jump,none", "--", "EB", "FE"}, "Signature: EB ?? \n"},
    };
    for (const SignatureCase& testCase : cases) {
        const ChildOutcome outcome = Korvane(testCase.arguments);
        EXPECT_EQ(outcome.exitCode, 0) << testing::PrintToString(testCase.arguments);
        // Only the text from the last 'Signature: ' on is compared, so listing rows above it do
        // not affect these cases.
        const size_t lastLine = outcome.standardOutput.rfind("Signature: ");
        ASSERT_NE(lastLine, std::string::npos) << outcome.standardOutput;
        EXPECT_EQ(outcome.standardOutput.substr(lastLine), testCase.signatureLine)
            << testing::PrintToString(testCase.arguments);
    }
}

struct RefusalCase {
    std::vector<std::string> arguments;
    std::string standardInput;
    std::string firstWords;  // the message starts with these
};

// Refused bytes exit with 1, print nothing on stdout and exactly one stderr line. No arguments
// with empty or whitespace-only stdin count as invalid bytes, while hex that parses but decodes no
// instruction at the first byte gets its own message.
TEST(KorvaneTest, RefusedInputNamesTheProblemAndPrintsNothing)
{
    const std::string badBytes = "korvane: invalid instruction bytes";
    const RefusalCase cases[] = {
        {{"FG"}, "", badBytes},
        {{"FF1"}, "", badBytes},
        {{"8B", "??"}, "", badBytes},
        {{}, "", badBytes},
        {{}, " \r\n", badBytes},
        {{}, "90 \xFF\xFE", badBytes},
        {{"FF"}, "", "korvane: no instruction decodes at the first byte"},
    };
    for (const RefusalCase& testCase : cases) {
        const ChildOutcome outcome = Korvane(testCase.arguments, testCase.standardInput);
        const std::string label = testing::PrintToString(testCase.arguments);
        EXPECT_EQ(outcome.exitCode, 1) << label;
        EXPECT_EQ(outcome.standardOutput, "") << label;
        // rfind from position 0 can only match at the start, so this checks a prefix.
        EXPECT_EQ(outcome.standardError.rfind(testCase.firstWords, 0), 0u) << label << outcome.standardError;
        // One newline means no hint follows, unlike usage errors, which exit with 2.
        EXPECT_EQ(std::count(outcome.standardError.begin(), outcome.standardError.end(), '\n'), 1) << label;
    }
}

struct UsageCase {
    std::vector<std::string> arguments;
    std::string message;
};

TEST(KorvaneTest, UsageErrorsExitWithTwoAndAHint)
{
    // The messages themselves are the parser's, tested in-process.
    const UsageCase cases[] = {
        {{"--bogus", "90"}, "unknown option '--bogus'"},
        {{"-a", "zz", "FG"}, "invalid address 'zz' for '--address' (at most 16 hexadecimal digits, optionally "
                             "prefixed by 0x)"},
        {{"--verify", "N", "--signatures", "C", "-w", "all"},
         "option '--wildcard' does not apply to '--verify' (it goes with converting bytes, '--at', '--verify --update')"},
    };
    for (const UsageCase& testCase : cases) {
        const ChildOutcome outcome = Korvane(testCase.arguments);
        const std::string label = testing::PrintToString(testCase.arguments);
        EXPECT_EQ(outcome.exitCode, 2) << label;
        EXPECT_EQ(outcome.standardOutput, "") << label;
        // The whole stderr is compared: the prefixed message, then kHint, and nothing else.
        EXPECT_EQ(outcome.standardError, "korvane: " + testCase.message + "\n" + kHint) << label;
    }
}

TEST(KorvaneTest, HelpAndVersion)
{
    const ChildOutcome help = Korvane({"-h"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.standardOutput.rfind("Usage: korvane [OPTIONS] [HEX...]\n", 0), 0u);
    for (const char* option : {"-a, --address ADDR", "-m, --mode MODE", "-w, --wildcard LIST", "--json",
                               "--version"}) {
        EXPECT_NE(help.standardOutput.find(option), std::string::npos) << option;
    }
    // Invalid HEX after --help is ignored: the output is identical to -h alone.
    EXPECT_EQ(Korvane({"--help", "FG"}).standardOutput, help.standardOutput);

    const ChildOutcome version = Korvane({"--version"});
    EXPECT_EQ(version.exitCode, 0);
    // Version output is one exact line on stdout, with nothing on stderr.
    EXPECT_EQ(version.standardOutput, "korvane 1.7\n");
    EXPECT_EQ(version.standardError, "");
}

}  // namespace
