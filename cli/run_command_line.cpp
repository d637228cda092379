// The command-line front end of the signature engine, the same on every
// system; the entry point of each system only hands it the arguments as UTF-8
// and its standard streams.
//
// The whole output is built in memory and written only once the conversion
// has succeeded, so a refused input never leaves partial output on stdout.

#include "cli/run_command_line.h"

#include "cli/command_line.h"
#include "cli/json_output.h"
#include "cli/listing_output.h"
#include "cli/refusal_message.h"
#include "cli/signature_output.h"

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitRefused = 1;
constexpr int kExitUsage = 2;

bool ReadStandardInput(std::FILE* input, std::string& text)
{
    char chunk[65536];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, input)) > 0) {
        text.append(chunk, count);
    }
    return std::ferror(input) == 0;
}

std::string JoinArguments(const std::vector<std::string>& arguments)
{
    std::string joined;
    for (const std::string& argument : arguments) {
        joined += (joined.empty() ? "" : " ") + argument;
    }
    return joined;
}

int Refuse(const StandardStreams& streams, const std::string& message)
{
    streams.errors.Write("korvane: " + message + "\n");
    streams.errors.Flush();
    return kExitRefused;
}

int Print(const StandardStreams& streams, const std::string& output)
{
    if (!streams.output.Write(output) || !streams.output.Flush()) {
        return Refuse(streams, "cannot write the output");
    }
    return kExitSuccess;
}

int Convert(const CommandLine& commandLine, const StandardStreams& streams)
{
    std::string instructionText;
    if (!commandLine.hexArguments.empty()) {
        instructionText = JoinArguments(commandLine.hexArguments);
    } else if (!ReadStandardInput(streams.input, instructionText)) {
        return Refuse(streams, "cannot read standard input");
    }
    const ConvertResult result = RunConvert(BuildConvertRequest(commandLine, instructionText));
    if (const char* message = RefusalMessage(result)) {
        return Refuse(streams, message);
    }
    const SignatureOutput extra = DescribeSignature(commandLine, *result.signature, result.decodedAsX64);
    if (!extra.error.empty()) {
        return Refuse(streams, extra.error);
    }
    return Print(streams, commandLine.json ? FormatJsonOutput(result, extra.jsonMembers)
                                           : FormatListingOutput(result) + extra.text);
}

// --find: no conversion, only the given pattern's formats and matches.
int Find(const CommandLine& commandLine, const StandardStreams& streams)
{
    const SignatureOutput output = DescribeFoundPattern(commandLine);
    if (!output.error.empty()) {
        return Refuse(streams, output.error);
    }
    return Print(streams, commandLine.json ? "{" + output.jsonMembers + "}\n" : output.text);
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, const StandardStreams& streams)
{
    const CommandLineParse parse = ParseCommandLine(arguments);
    if (!parse.accepted) {
        streams.errors.Write("korvane: " + parse.error + "\nTry 'korvane --help' for more information.\n");
        streams.errors.Flush();
        return kExitUsage;
    }
    if (parse.commandLine.showHelp) {
        return Print(streams, UsageText());
    }
    if (parse.commandLine.showVersion) {
        return Print(streams, "korvane " KORVANE_VERSION "\n");
    }
    return parse.commandLine.findPattern ? Find(parse.commandLine, streams) : Convert(parse.commandLine, streams);
}
