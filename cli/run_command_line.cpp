// korvane: the command-line front end of the signature engine.
//
// Output is written only once the input can no longer be refused, so a
// refused input never leaves partial output on stdout.
// The same on every system: each system's entry point only hands over the
// arguments as UTF-8, and all text goes out through StandardOutput() and
// StandardError().

#include "cli/run_command_line.h"

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/command_line.h"
#include "cli/control_characters.h"
#include "cli/conversion_writer.h"
#include "cli/maker_command.h"
#include "cli/refusal_message.h"
#include "cli/signature_output.h"
#include "cli/terminal.h"
#include "cli/text_output.h"
#include "cli/verify_command.h"
#include "input/utf8_text.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
// The output is complete, but not everything was found once.
constexpr int kExitNotAllFound = 3;

// A search for a signature tells a script by its status whether it found
// exactly one place.
int ScanStatus(const std::optional<size_t>& matchCount)
{
    return matchCount && *matchCount != 1 ? kExitNotAllFound : kExitSuccess;
}

// Someone who runs the program with no bytes at a terminal would otherwise
// face a silent wait.
void ExplainTerminalInput()
{
    if (!IsTerminal(stdin)) return;
    StandardError().Write(std::string("korvane: type or paste the code bytes in hexadecimal, then ") +
                          EndOfInputKeys() + " (see 'korvane --help')\n");
    StandardError().Flush();
}

// What is left of standard input when it is a file, else 0: reading
// megabytes into a text that doubles as it goes would copy them over and
// over.
size_t RemainingFileInput()
{
    const long position = std::ftell(stdin);
    if (position < 0 || std::fseek(stdin, 0, SEEK_END) != 0) return 0;
    const long end = std::ftell(stdin);
    if (std::fseek(stdin, position, SEEK_SET) != 0) return 0;
    return end > position ? static_cast<size_t>(end - position) : 0;
}

bool ReadStandardInput(std::string& text)
{
    text.reserve(RemainingFileInput());
    char chunk[65536];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        text.append(chunk, count);
    }
    // Bytes saved by a Windows editor may start with a byte-order mark.
    text.erase(0, text.size() - WithoutByteOrderMark(text).size());
    return std::ferror(stdin) == 0;
}

std::string JoinArguments(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (const std::string& argument : arguments) {
        joined += (joined.empty() ? "" : " ") + argument;
    }
    return joined;
}

bool WriteStandardOutput(std::string_view text)
{
    return StandardOutput().Write(text);
}

int Refuse(const char* message)
{
    // A refusal may quote a name or a line of a file: it stays one line.
    StandardError().Write("korvane: " + EscapeControlCharacters(message) + "\n");
    StandardError().Flush();
    return kExitRefused;
}

int Print(const std::string& output)
{
    const bool written = StandardOutput().Write(output);
    if (!written || !StandardOutput().Flush()) {
        return Refuse("cannot write the output");
    }
    return kExitSuccess;
}

int Convert(const CommandLine& commandLine)
{
    std::string instructionText;
    if (!commandLine.hexArguments.empty()) {
        instructionText = JoinArguments(commandLine.hexArguments);
    } else {
        ExplainTerminalInput();
        if (!ReadStandardInput(instructionText)) return Refuse("cannot read standard input");
    }
    const ConversionOutcome outcome = WriteConversion(commandLine, std::move(instructionText), WriteStandardOutput);
    if (!outcome.error.empty()) {
        return Refuse(outcome.error.c_str());
    }
    const int printed = Print({});  // flushes what the conversion wrote
    return printed != kExitSuccess ? printed : ScanStatus(outcome.matchCount);
}

// --find: no conversion, only the given pattern's formats and matches.
int Find(const CommandLine& commandLine)
{
    const SignatureOutput output = DescribeFoundPattern(commandLine);
    if (!output.error.empty()) {
        return Refuse(output.error.c_str());
    }
    const int printed = Print(commandLine.json ? FormatJsonLine(output.jsonMembers) : output.text);
    if (printed != kExitSuccess) return printed;
    return output.leadsNowhere ? kExitNotAllFound : ScanStatus(output.matchCount);
}

int MakeSignatures(const CommandLine& commandLine)
{
    const MakerOutcome outcome = RunMakerCommand(commandLine);
    if (!outcome.error.empty()) {
        return Refuse(outcome.error.c_str());
    }
    const int printed = Print(outcome.output);
    if (printed != kExitSuccess) return printed;
    return outcome.exitCode != kExitSuccess ? outcome.exitCode : ScanStatus(outcome.matchCount);
}

int Verify(const CommandLine& commandLine)
{
    const VerifyOutcome outcome = RunVerify(commandLine);
    if (!outcome.error.empty()) {
        return Refuse(outcome.error.c_str());
    }
    const int printed = Print(outcome.output);
    return printed == kExitSuccess && !outcome.allFound ? kExitNotAllFound : printed;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments)
{
    const CommandLineParse parse = ParseCommandLine(arguments);
    if (!parse.accepted) {
        StandardError().Write("korvane: " + parse.error + "\nTry 'korvane --help' for more information.\n");
        StandardError().Flush();
        return kExitUsage;
    }
    const CommandLine& commandLine = parse.commandLine;
    switch (commandLine.job) {
    case Job::Help: return Print(UsageText());
    case Job::Version: return Print("korvane " KORVANE_VERSION "\n");
    case Job::Verify: return Verify(commandLine);
    case Job::Make: return MakeSignatures(commandLine);
    case Job::Find: return Find(commandLine);
    case Job::Convert: break;
    }
    return Convert(commandLine);
}
