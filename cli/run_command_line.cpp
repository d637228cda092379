// korvane: the command-line front end of the signature engine.
//
// The whole output is built in memory and written only once the conversion
// has succeeded, so a refused input never leaves partial output on stdout.
// The same on every system: each system's entry point only hands over the
// arguments as UTF-8, and all text goes out through StandardOutput() and
// StandardError().

#include "cli/run_command_line.h"

#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/json_output.h"
#include "cli/listing_output.h"
#include "cli/maker_command.h"
#include "cli/refusal_message.h"
#include "cli/signature_output.h"
#include "cli/text_output.h"
#include "cli/verify_command.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNotAllFound = 3;

bool ReadStandardInput(std::string& text)
{
    char chunk[65536];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, stdin)) > 0) {
        text.append(chunk, count);
    }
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

int Refuse(const char* message)
{
    StandardError().Write(std::string("korvane: ") + message + "\n");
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
    } else if (!ReadStandardInput(instructionText)) {
        return Refuse("cannot read standard input");
    }
    const ConvertResult result = RunConvert(BuildConvertRequest(commandLine, instructionText));
    if (const char* message = RefusalMessage(result)) {
        return Refuse(message);
    }
    const SignatureOutput extra = DescribeSignature(commandLine, *result.signature, result.decodedAsX64);
    if (!extra.error.empty()) {
        return Refuse(extra.error.c_str());
    }
    return Print(commandLine.json ? FormatJsonOutput(result, extra.jsonMembers)
                                  : FormatListingOutput(result) + extra.text);
}

// --find: no conversion, only the given pattern's formats and matches.
int Find(const CommandLine& commandLine)
{
    const SignatureOutput output = DescribeFoundPattern(commandLine);
    if (!output.error.empty()) {
        return Refuse(output.error.c_str());
    }
    return Print(commandLine.json ? "{" + output.jsonMembers + "}\n" : output.text);
}

int MakeSignatures(const CommandLine& commandLine)
{
    const MakerOutcome outcome = RunMakerCommand(commandLine);
    if (!outcome.error.empty()) {
        return Refuse(outcome.error.c_str());
    }
    const int printed = Print(outcome.output);
    return printed != kExitSuccess ? printed : outcome.exitCode;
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
    if (parse.commandLine.showHelp) {
        return Print(UsageText());
    }
    if (parse.commandLine.showVersion) {
        return Print("korvane " KORVANE_VERSION "\n");
    }
    if (parse.commandLine.verifyPath) {
        return Verify(parse.commandLine);
    }
    if (WantsSignatureMaker(parse.commandLine)) {
        return MakeSignatures(parse.commandLine);
    }
    return parse.commandLine.findPattern ? Find(parse.commandLine) : Convert(parse.commandLine);
}
