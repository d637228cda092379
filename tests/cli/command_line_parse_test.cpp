// The command line parsed in-process: which job each argument list runs,
// what its values are read as, and the one message for each refusal.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/command_line.h"

namespace {

// One argument list the parser must accept, and the job it must select.
struct AcceptedCase {
    std::vector<std::string> arguments;
    Job job;
};

// The cases fix precedence as well as acceptance: an empty list is still Convert, and --help wins
// over --version in either order and over anything after it, even the non-hex FG or an --at
// without --module.
TEST(CommandLineParse, EachJobIsChosenByItsOptions)
{
    const AcceptedCase cases[] = {
        {{}, Job::Convert},
        {{"-a", "401000", "-m", "x64", "-w", "all", "-f", "ida", "--scan", "f", "--json", "90"}, Job::Convert},
        {{"--module", "m", "--module-base", "400000", "-a", "401000", "90"}, Job::Convert},
        {{"--help", "FG", "--at", "1"}, Job::Help},
        {{"--version", "-h"}, Job::Help},
        {{"--version"}, Job::Version},
        {{"--find", "90", "--scan", "f", "--module-base", "400000", "--json"}, Job::Find},
        {{"--find", "90", "-f", "yara", "--name", "r", "-a", "401000", "-m", "x64"}, Job::Find},
        {{"--at", "1000", "--module", "m", "-f", "ida", "--scan", "f", "-w", "all", "--max-length", "12"}, Job::Make},
        {{"--exports", "--module", "m", "--module-base", "400000", "--json", "--quiet", "--cross-functions"},
         Job::Make},
        {{"--addresses", "a.txt", "--at", "1", "--module", "m", "--max-length", "256"}, Job::Make},
        {{"--verify", "n", "--signatures", "c", "--json"}, Job::Verify},
        {{"--verify", "n", "--signatures", "c", "--update", "--module", "m", "--module-base", "400000", "-w", "all",
          "--max-length", "255", "--quiet", "--cross-functions"},
         Job::Verify},
    };
    for (const AcceptedCase& testCase : cases) {
        const CommandLineParse parse = ParseCommandLine(testCase.arguments);
        const std::string label = testing::PrintToString(testCase.arguments);
        // Streaming parse.error makes a wrongly refused case show the parser's own reason, and the
        // label from PrintToString names which list failed.
        EXPECT_TRUE(parse.accepted) << label << ": " << parse.error;
        EXPECT_EQ(parse.commandLine.job, testCase.job) << label;
    }
}

TEST(CommandLineParse, ValuesAreReadIntoTheirTypes)
{
    // --at appears twice, in the '=' form and the separate form, and both values are kept in
    // order; '1000' is read as hex 0x1000, and '0X' is accepted like '0x'.
    const CommandLineParse parse = ParseCommandLine(
        {"--at=0x10187AB8", "--module", "m", "--at", "1000", "--module-base", "0X10000000", "-w", "stack",
         "--max-length", "64"});
    ASSERT_TRUE(parse.accepted) << parse.error;
    EXPECT_EQ(parse.commandLine.atAddresses, (std::vector<uint64_t>{0x10187AB8, 0x1000}));
    EXPECT_EQ(parse.commandLine.moduleBase, 0x10000000u);
    // wildcards must equal the one stack flag exactly, so -w stack adds no other wildcard kinds.
    EXPECT_EQ(parse.commandLine.wildcards, kReplaceStackOffsets);
    // Unlike addresses, --max-length is decimal: '64' gives 64.
    EXPECT_EQ(parse.commandLine.maxLength, 64u);

    // The last of a single-valued option counts; formats gather, each once.
    const CommandLineParse repeated =
        ParseCommandLine({"-a", "1", "-a", "401000", "-f", "c,ida", "-f", "ida", "-m", "x64", "--", "-a", "EB"});
    ASSERT_TRUE(repeated.accepted) << repeated.error;
    // The second -a replaces 1, and '401000' is hex, giving 0x401000.
    EXPECT_EQ(repeated.commandLine.address, 0x401000u);
    // '-f c,ida -f ida' gathers c and ida once each, in the order first given.
    EXPECT_EQ(repeated.commandLine.formats, (std::vector<std::string>{"c", "ida"}));
    EXPECT_EQ(repeated.commandLine.x64, true);
    // Everything after '--' is HEX text kept verbatim, even '-a', while options before it still
    // apply.
    EXPECT_EQ(repeated.commandLine.hexArguments, (std::vector<std::string>{"-a", "EB"}));
}

// Errors are compared in full, so changing any message's wording means changing the matching
// strings here and in command_line_test.cpp.
struct RefusedCase {
    std::vector<std::string> arguments;
    std::string error;
};

// An option outside the chosen job is reported by its long name even when typed short, so -f shows
// as '--format', followed by the jobs it does go with; with --update present the job is named
// '--update'. Options from two jobs, and HEX arguments given to a job that does not convert bytes,
// get their own messages.
TEST(CommandLineParse, OptionsOutsideTheirJobAreRefusedByName)
{
    // The '256' and '255' cases both fail, so an explicit --max-length is refused for converting
    // bytes whatever its value. Conflicting jobs are named in a fixed order rather than the order
    // typed: '--find P --at 1000' reports '--at' and '--find'.
    const RefusedCase cases[] = {
        {{"--verify", "NEW", "--signatures", "C", "--scan", "Z", "-f", "ida"},
         "option '--format' does not apply to '--verify' (it goes with converting bytes, '--find', '--at')"},
        {{"--verify", "N", "--signatures", "C", "-a", "5"},
         "option '--address' does not apply to '--verify' (it goes with converting bytes, '--find')"},
        {{"--verify", "N", "--signatures", "C", "-m", "x64"},
         "option '--mode' does not apply to '--verify' (it goes with converting bytes, '--find')"},
        {{"--verify", "N", "--signatures", "C", "-w", "all"},
         "option '--wildcard' does not apply to '--verify' (it goes with converting bytes, '--at', '--verify --update')"},
        {{"--verify", "N", "--signatures", "C", "--quiet"},
         "option '--quiet' does not apply to '--verify' (it goes with '--at', '--verify --update')"},
        {{"--verify", "N", "--signatures", "C", "--update", "--module", "M", "-f", "ida"},
         "option '--format' does not apply to '--update' (it goes with converting bytes, '--find', '--at')"},
        {{"--find", "P", "--scan", "Z", "-w", "all"},
         "option '--wildcard' does not apply to '--find' (it goes with converting bytes, '--at', '--verify --update')"},
        {{"--find", "P", "--scan", "Z", "--module", "M"},
         "option '--module' does not apply to '--find' (it goes with converting bytes, '--at', '--verify --update')"},
        {{"--at", "1", "--module", "M", "-a", "1"},
         "option '--address' does not apply to '--at', '--exports' and '--addresses' (it goes with converting bytes, "
         "'--find')"},
        // 256, the default, used to pass as "not given".
        {{"--max-length", "256", "90"},
         "option '--max-length' does not apply to converting bytes (it goes with '--at', '--verify --update')"},
        {{"--max-length", "255", "90"},
         "option '--max-length' does not apply to converting bytes (it goes with '--at', '--verify --update')"},
        {{"--find", "P", "--at", "1000"}, "options '--at' and '--find' belong to different jobs; give one of them"},
        {{"--verify", "N", "--signatures", "C", "--exports"},
         "options '--verify' and '--exports' belong to different jobs; give one of them"},
        {{"--find", "90", "--scan", "f", "90"}, "HEX arguments do not apply to '--find'"},
        {{"--verify", "N", "--signatures", "C", "90"}, "HEX arguments do not apply to '--verify'"},
        {{"90", "--at", "1", "--module", "m"}, "HEX arguments do not apply to '--at', '--exports' and '--addresses'"},
    };
    // EXPECT rather than ASSERT, so one failing list does not stop the remaining cases from being
    // checked.
    for (const RefusedCase& testCase : cases) {
        const CommandLineParse parse = ParseCommandLine(testCase.arguments);
        const std::string label = testing::PrintToString(testCase.arguments);
        EXPECT_FALSE(parse.accepted) << label;
        EXPECT_EQ(parse.error, testCase.error) << label;
    }
}

// A job whose companion option is missing is refused with the name of what it needs. The cases
// also pin which check runs first: --update without --verify asks for --verify before --module,
// and with --verify and --signatures present it asks for --module. --exports counts like several
// --at, so it too refuses --format, --name and --scan.
TEST(CommandLineParse, EachJobSaysWhatItStillNeeds)
{
    // '--find 90' alone asks for either --scan or --format; once -f is given, --module-base still
    // needs --scan and -m still needs yara as the format. --name needs yara even when converting
    // bytes.
    const RefusedCase cases[] = {
        {{"--update", "--module", "X"}, "option '--update' needs '--verify'"},
        {{"--signatures", "C"}, "option '--signatures' needs '--verify'"},
        {{"--verify", "N"}, "option '--verify' needs '--signatures'"},
        {{"--verify", "N", "--signatures", "C", "--update"},
         "option '--update' needs '--module' (the build the collection was made on)"},
        {{"--at", "1"}, "options '--at', '--exports' and '--addresses' need '--module'"},
        {{"--at", "1", "--at", "2", "--module", "m", "-f", "ida"},
         "options '--format', '--name' and '--scan' go with a single '--at' only"},
        {{"--exports", "--module", "m", "--scan", "f"},
         "options '--format', '--name' and '--scan' go with a single '--at' only"},
        {{"--module", "m", "90"}, "option '--module' needs '--module-base'"},
        {{"--module-base", "400000", "90"}, "option '--module-base' needs '--module'"},
        {{"--find", "90"}, "option '--find' needs '--scan' or '--format'"},
        {{"--find", "90", "-f", "ida", "--module-base", "400000"}, "option '--module-base' with '--find' needs '--scan'"},
        {{"--find", "90", "-f", "ida", "-m", "x64"}, "option '--mode' with '--find' needs '--format yara'"},
        {{"--name", "sig", "-f", "ida", "90"}, "option '--name' needs '--format yara'"},
    };
    for (const RefusedCase& testCase : cases) {
        const CommandLineParse parse = ParseCommandLine(testCase.arguments);
        const std::string label = testing::PrintToString(testCase.arguments);
        EXPECT_FALSE(parse.accepted) << label;
        EXPECT_EQ(parse.error, testCase.error) << label;
    }
}

// Each kind of unreadable value has a single message that quotes the value byte for byte as typed,
// even when it is empty or malformed UTF-8, and names the option by its long form.
TEST(CommandLineParse, EachKindOfBadValueHasOneMessage)
{
    // Shared because four different jobs must word an unreadable --module-base identically.
    const std::string badBase =
        "invalid address 'zz' for '--module-base' (at most 16 hexadecimal digits, optionally prefixed by 0x)";
    // The limits these cases pin: seventeen digits fail even when the first is 0, so the digit
    // count matters and not the value; '0x' alone, an inner space and a full-width digit are
    // refused; modes are case-sensitive; an empty item in a -w list is reported as ''; any '=' on
    // --json is a value, even an empty one; '--address=' counts as no value; and in '-ha' the -h
    // does not win, since -a ends the cluster with no value and is reported.
    const RefusedCase cases[] = {
        // The same message in every job that takes a module base.
        {{"--module-base", "zz", "--module", "m", "90"}, badBase},
        {{"--module-base", "zz", "--at", "1", "--module", "m"}, badBase},
        {{"--module-base", "zz", "--verify", "n", "--signatures", "c", "--update", "--module", "m"}, badBase},
        {{"--module-base", "zz", "--find", "90", "--scan", "f"}, badBase},
        {{"--module-base", "0", "--module", "m", "90"},
         "invalid address '0' for '--module-base' (a module is never loaded at 0)"},
        {{"-a", "zz", "FG"}, "invalid address 'zz' for '--address' (at most 16 hexadecimal digits, optionally prefixed by 0x)"},
        {{"-a", "0x 401000", "90"},
         "invalid address '0x 401000' for '--address' (at most 16 hexadecimal digits, optionally prefixed by 0x)"},
        {{"-a", "00000000000000001", "90"},
         "invalid address '00000000000000001' for '--address' (at most 16 hexadecimal digits, optionally prefixed by "
         "0x)"},
        {{"-a", "\xEF\xBC\x91", "90"},  // full-width digit one
         "invalid address '\xEF\xBC\x91' for '--address' (at most 16 hexadecimal digits, optionally prefixed by 0x)"},
        {{"-a", "", "90"}, "invalid address '' for '--address' (at most 16 hexadecimal digits, optionally prefixed by 0x)"},
        {{"--at", "4010\xC0", "--module", "m"},  // malformed UTF-8
         "invalid address '4010\xC0' for '--at' (at most 16 hexadecimal digits, optionally prefixed by 0x)"},
        {{"--max-length", "0", "--at", "1", "--module", "m"},
         "invalid maximum length '0' (a number of bytes from 1 to 1048576)"},
        {{"--max-length", "12x", "--at", "1", "--module", "m"},
         "invalid maximum length '12x' (a number of bytes from 1 to 1048576)"},
        {{"-m", "x32", "90"}, "invalid mode 'x32' (choose x86 or x64)"},
        {{"--mode=X64", "90"}, "invalid mode 'X64' (choose x86 or x64)"},
        {{"-w", "reloc,,struct", "90"}, "invalid wildcard '' (choose from reloc, struct, stack, imm, jump, all, none)"},
        {{"-w", "heap", "90"}, "invalid wildcard 'heap' (choose from reloc, struct, stack, imm, jump, all, none)"},
        {{"-f", "ida,pe", "90"}, "invalid format 'pe' (choose from ida, x64dbg, c, mask, yara)"},
        {{"-f", "yara", "--name", "2nd", "90"},
         "invalid rule name '2nd' (a letter or _, then letters, digits and _, at most 128, not a keyword)"},
        {{"--bogus", "90"}, "unknown option '--bogus'"},
        {{"--bogus=1", "90"}, "unknown option '--bogus'"},
        {{"90", "-x"}, "unknown option '-x'"},
        {{"90", "-a"}, "option '--address' needs a value (ADDR)"},
        {{"90", "--wildcard"}, "option '--wildcard' needs a value (LIST)"},
        {{"--json=yes", "90"}, "option '--json' takes no value"},
        {{"--json", "--json=", "--json=0", "90"}, "option '--json' takes no value"},
        {{"90", "--address="}, "option '--address' needs a value (ADDR)"},
        {{"90", "-ha"}, "option '--address' needs a value (ADDR)"},
        {{"--at", "0x", "--module", "m"},
         "invalid address '0x' for '--at' (at most 16 hexadecimal digits, optionally prefixed by 0x)"},
    };
    for (const RefusedCase& testCase : cases) {
        const CommandLineParse parse = ParseCommandLine(testCase.arguments);
        const std::string label = testing::PrintToString(testCase.arguments);
        EXPECT_FALSE(parse.accepted) << label;
        EXPECT_EQ(parse.error, testCase.error) << label;
    }
}

// --help is read by people and by the manual page's maker.
TEST(CommandLineParse, UsageFitsEightyColumnsAndEndsWithExamples)
{
    // Lines are measured in bytes between newlines, so a non-ASCII character would count more than
    // once toward the 80.
    const std::string usage = UsageText();
    size_t lineStart = 0;
    while (lineStart < usage.size()) {
        const size_t lineEnd = usage.find('\n', lineStart);
        EXPECT_LE(lineEnd - lineStart, 80u) << usage.substr(lineStart, lineEnd - lineStart);
        lineStart = lineEnd + 1;
    }
    // The leading newline in each heading makes it match only at the start of a line.
    for (const char* group : {"\nConverting bytes", "\nMaking signatures", "\nChecking a collection",
                              "\nSearching for a pattern", "\nExit status: ", "\nExamples:\n"}) {
        EXPECT_NE(usage.find(group), std::string::npos) << group;
    }
    // Only the order of these two headings is checked: Exit status before Examples.
    EXPECT_LT(usage.find("\nExit status: "), usage.find("\nExamples:\n"));
}

}  // namespace
