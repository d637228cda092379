// Option table, parser and request building for the command line.
//
// Text given as malformed UTF-8 becomes U+FFFD: no parser accepts that
// character, so such an argument is refused by the same check, with the
// same message and in the same order, as any other bad text.

#include "cli/command_line.h"

#include <algorithm>

#include "cli/signature_output.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"

namespace {

struct OptionSpec {
    const char* shortName;  // nullptr when the option has only the long form
    const char* longName;
    const char* valueName;  // nullptr for a flag
    const char* description;
    // Stores the value or sets the flag; an empty result means accepted.
    std::string (*apply)(CommandLine& commandLine, const std::string& value);
};

std::string ApplyAddress(CommandLine& commandLine, const std::string& value)
{
    commandLine.addressText = value;
    return {};
}

std::string ApplyMode(CommandLine& commandLine, const std::string& value)
{
    if (value != "x86" && value != "x64") {
        return "invalid mode '" + value + "' (choose x86 or x64)";
    }
    commandLine.x64 = value == "x64";
    commandLine.modeGiven = true;
    return {};
}

struct WildcardName {
    const char* name;
    ConvertOptions bits;
};

constexpr WildcardName kWildcardNames[] = {
    {"reloc", kReplaceRelocations}, {"struct", kReplaceStructOffsets},
    {"stack", kReplaceStackOffsets}, {"imm", kReplaceImmediates},
    {"jump", kReplaceJumpOffsets},  {"all", kAllReplacements},
    {"none", 0},
};

bool LookUpWildcard(const std::string& name, ConvertOptions& bits)
{
    for (const WildcardName& entry : kWildcardNames) {
        if (name == entry.name) {
            bits = entry.bits;
            return true;
        }
    }
    return false;
}

std::vector<std::string> SplitAtCommas(const std::string& value)
{
    std::vector<std::string> names;
    size_t start = 0;
    for (size_t comma = value.find(','); comma != std::string::npos; comma = value.find(',', start)) {
        names.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    names.push_back(value.substr(start));
    return names;
}

std::string ApplyWildcards(CommandLine& commandLine, const std::string& value)
{
    ConvertOptions wildcards = 0;
    for (const std::string& name : SplitAtCommas(value)) {
        ConvertOptions bits = 0;
        if (!LookUpWildcard(name, bits)) {
            return "invalid wildcard '" + name + "' (choose from reloc, struct, stack, imm, jump, all, none)";
        }
        wildcards |= bits;
    }
    commandLine.wildcards = wildcards;
    return {};
}

std::string ApplyModule(CommandLine& commandLine, const std::string& value)
{
    commandLine.modulePath = value;
    return {};
}

std::string ApplyModuleBase(CommandLine& commandLine, const std::string& value)
{
    commandLine.moduleBaseText = value;
    return {};
}

// Repeatable and comma-separated alike; a name given twice is printed once.
std::string ApplyFormats(CommandLine& commandLine, const std::string& value)
{
    std::vector<std::string>& formats = commandLine.formats;
    for (const std::string& name : SplitAtCommas(value)) {
        if (!IsSignatureFormatName(name)) {
            return "invalid format '" + name + "' (choose from ida, x64dbg, c, mask, yara)";
        }
        if (std::find(formats.begin(), formats.end(), name) == formats.end()) {
            formats.push_back(name);
        }
    }
    return {};
}

std::string ApplyRuleName(CommandLine& commandLine, const std::string& value)
{
    std::wstring name;
    if (!Utf8ToWide(value, name) || !IsValidYaraRuleName(name)) {
        return "invalid rule name '" + value +
               "' (a letter or _, then letters, digits and _, at most 128, not a keyword)";
    }
    commandLine.ruleName = value;
    return {};
}

std::string ApplyScan(CommandLine& commandLine, const std::string& value)
{
    commandLine.scanPath = value;
    return {};
}

std::string ApplyFind(CommandLine& commandLine, const std::string& value)
{
    commandLine.findPattern = value;
    return {};
}

std::string ApplyVerify(CommandLine& commandLine, const std::string& value)
{
    commandLine.verifyPath = value;
    return {};
}

std::string ApplySignatures(CommandLine& commandLine, const std::string& value)
{
    commandLine.signaturesPath = value;
    return {};
}

std::string ApplyUpdate(CommandLine& commandLine, const std::string&)
{
    commandLine.update = true;
    return {};
}

std::string ApplyJson(CommandLine& commandLine, const std::string&)
{
    commandLine.json = true;
    return {};
}

std::string ApplyAt(CommandLine& commandLine, const std::string& value)
{
    commandLine.atAddresses.push_back(value);
    return {};
}

std::string ApplyExports(CommandLine& commandLine, const std::string&)
{
    commandLine.exports = true;
    return {};
}

std::string ApplyAddresses(CommandLine& commandLine, const std::string& value)
{
    commandLine.addressesPath = value;
    return {};
}

// A signature is at least one byte; the bound only keeps the number sane.
std::string ApplyMaxLength(CommandLine& commandLine, const std::string& value)
{
    constexpr size_t kLargest = 1u << 20;
    size_t length = 0;
    for (char digit : value) {
        if (digit < '0' || digit > '9' || length > kLargest) {
            length = 0;
            break;
        }
        length = length * 10 + static_cast<size_t>(digit - '0');
    }
    if (length == 0 || length > kLargest) {
        return "invalid maximum length '" + value + "' (a number of bytes from 1 to " + std::to_string(kLargest) +
               ")";
    }
    commandLine.maxLength = length;
    return {};
}

std::string ApplyCrossFunctions(CommandLine& commandLine, const std::string&)
{
    commandLine.crossFunctions = true;
    return {};
}

std::string ApplyQuiet(CommandLine& commandLine, const std::string&)
{
    commandLine.quiet = true;
    return {};
}

std::string ApplyHelp(CommandLine& commandLine, const std::string&)
{
    commandLine.showHelp = true;
    return {};
}

std::string ApplyVersion(CommandLine& commandLine, const std::string&)
{
    commandLine.showVersion = true;
    return {};
}

const OptionSpec kOptions[] = {
    {"-a", "--address", "ADDR", "address of the first byte, hexadecimal, optional 0x (default 0)", ApplyAddress},
    {"-m", "--mode", "MODE", "decoding mode: x86 or x64 (default x86; with --module, the module's width)", ApplyMode},
    {"-w", "--wildcard", "LIST",
     "comma-separated: reloc, struct, stack, imm, jump, or all, none (default reloc,struct)", ApplyWildcards},
    {nullptr, "--module", "FILE",
     "precise mode: the PE file the code comes from (needs --module-base, except with --at, --exports, "
     "--addresses)",
     ApplyModule},
    {nullptr, "--module-base", "ADDR",
     "precise mode: the address the module is loaded at (with --at etc.: default the file's image base)",
     ApplyModuleBase},
    {nullptr, "--at", "ADDR",
     "make the shortest unique signature for ADDR in --module's code instead of converting; repeat for a batch",
     ApplyAt},
    {nullptr, "--exports", nullptr, "make signatures for every exported function of --module that lies in code",
     ApplyExports},
    {nullptr, "--addresses", "FILE",
     "make signatures for the lines 'ADDR [NAME]' of FILE (blank lines and # comments allowed)", ApplyAddresses},
    {nullptr, "--max-length", "N", "with --at etc.: the longest signature in bytes (default 256)", ApplyMaxLength},
    {nullptr, "--cross-functions", nullptr, "with --at etc.: let a signature run on into the next function",
     ApplyCrossFunctions},
    {nullptr, "--quiet", nullptr, "with --at etc.: no progress on standard error", ApplyQuiet},
    {"-f", "--format", "FMT",
     "also write the signature as ida, x64dbg, c, mask or yara; repeat or comma-separate; refused for an "
     "anchored signature, whose pattern alone matches several places", ApplyFormats},
    {nullptr, "--name", "NAME", "name of the yara rule (default signature_ADDRESS)", ApplyRuleName},
    {nullptr, "--scan", "FILE",
     "search FILE for the signature: a PE file's sections (hits as addresses), else the whole file",
     ApplyScan},
    {nullptr, "--find", "PATTERN", "search for PATTERN, in any format above, instead of converting; a ? may stand for one digit (8? ?C); "
     "or for one collection line, whose anchors must then hold at each match",
     ApplyFind},
    {nullptr, "--verify", "FILE",
     "check the collection of --signatures against FILE, another build of its module", ApplyVerify},
    {nullptr, "--signatures", "FILE", "a collection: the JSON lines of a batch", ApplySignatures},
    {nullptr, "--update", nullptr,
     "with --verify: place what is not unique or unsigned, using --module (the collection's build)", ApplyUpdate},
    {nullptr, "--json", nullptr, "print one JSON object instead of the listing", ApplyJson},
    {"-h", "--help", nullptr, "show this help and exit", ApplyHelp},
    {nullptr, "--version", nullptr, "show the version and exit", ApplyVersion},
};

const OptionSpec* FindOption(const std::string& name)
{
    for (const OptionSpec& option : kOptions) {
        if ((option.shortName != nullptr && name == option.shortName) || name == option.longName) {
            return &option;
        }
    }
    return nullptr;
}

// Handles one argument that starts with '-', taking its value from the next
// argument when needed; index is left on the last argument consumed.
std::string ParseOption(const std::vector<std::string>& arguments, size_t& index, CommandLine& commandLine)
{
    const std::string& argument = arguments[index];
    const size_t equals = argument.rfind("--", 0) == 0 ? argument.find('=') : std::string::npos;
    const std::string name = argument.substr(0, equals);
    const OptionSpec* option = FindOption(name);
    if (option == nullptr) {
        return "unknown option '" + name + "'";
    }
    if (option->valueName == nullptr) {
        if (equals != std::string::npos) {
            return "option '" + name + "' takes no value";
        }
        return option->apply(commandLine, {});
    }
    if (equals != std::string::npos) {
        return option->apply(commandLine, argument.substr(equals + 1));
    }
    if (index + 1 >= arguments.size()) {
        return "option '" + name + "' needs a value (" + option->valueName + ")";
    }
    return option->apply(commandLine, arguments[++index]);
}

std::wstring DecodeUtf8(const std::string& text)
{
    std::wstring wide;
    if (!Utf8ToWide(text, wide)) {
        return std::wstring(1, L'\xFFFD');
    }
    return wide;
}

// Options that mean nothing without another are refused rather than ignored.
std::string CheckSignatureOptions(const CommandLine& commandLine)
{
    if (commandLine.showHelp || commandLine.showVersion) {
        return {};
    }
    const bool yara = std::find(commandLine.formats.begin(), commandLine.formats.end(), "yara") !=
                      commandLine.formats.end();
    if (!commandLine.ruleName.empty() && !yara) {
        return "option '--name' needs '--format yara'";
    }
    if (commandLine.verifyPath.has_value() != commandLine.signaturesPath.has_value()) {
        return commandLine.verifyPath ? "option '--verify' needs '--signatures'"
                                      : "option '--signatures' needs '--verify'";
    }
    if (commandLine.verifyPath && (!commandLine.hexArguments.empty() || commandLine.findPattern)) {
        return "option '--verify' takes no HEX arguments and no '--find'";
    }
    if (commandLine.verifyPath && WantsSignatureMaker(commandLine)) {
        return "option '--verify' cannot be combined with '--at', '--exports' or '--addresses'";
    }
    if (commandLine.update && (!commandLine.verifyPath || commandLine.modulePath.empty())) {
        return "option '--update' needs '--verify' and '--module' (the build the collection was made on)";
    }
    if (commandLine.findPattern && !commandLine.hexArguments.empty()) {
        return "option '--find' takes no HEX arguments";
    }
    if (commandLine.findPattern && !commandLine.scanPath && commandLine.formats.empty()) {
        return "option '--find' needs '--scan' or '--format'";
    }
    return {};
}

// The maker's options belong together, and a batch has no place for the
// per-signature additions that -f and --scan print.
std::string CheckMakerOptions(const CommandLine& commandLine)
{
    const bool maker = WantsSignatureMaker(commandLine);
    // An update makes fresh signatures, so it takes the maker's limits.
    if (!maker && commandLine.update) {
        return commandLine.quiet ? "option '--quiet' needs '--at', '--exports' or '--addresses'" : "";
    }
    if (!maker) {
        if (commandLine.maxLength != 256) return "option '--max-length' needs '--at', '--exports' or '--addresses'";
        if (commandLine.crossFunctions) return "option '--cross-functions' needs '--at', '--exports' or '--addresses'";
        if (commandLine.quiet) return "option '--quiet' needs '--at', '--exports' or '--addresses'";
        return {};
    }
    if (commandLine.modulePath.empty()) return "options '--at', '--exports' and '--addresses' need '--module'";
    if (!commandLine.hexArguments.empty()) return "options '--at', '--exports' and '--addresses' take no HEX arguments";
    if (commandLine.findPattern) return "option '--find' cannot be combined with '--at', '--exports' or '--addresses'";
    const bool batch = commandLine.atAddresses.size() != 1 || commandLine.exports || commandLine.addressesPath;
    if (batch && (!commandLine.formats.empty() || commandLine.scanPath)) {
        return "options '--format' and '--scan' go with a single '--at' only";
    }
    return {};
}

}  // namespace

CommandLineParse ParseCommandLine(const std::vector<std::string>& arguments)
{
    CommandLineParse parse;
    bool optionsEnded = false;
    for (size_t index = 0; index < arguments.size(); ++index) {
        const std::string& argument = arguments[index];
        if (optionsEnded || argument.size() < 2 || argument[0] != '-') {
            parse.commandLine.hexArguments.push_back(argument);
        } else if (argument == "--") {
            optionsEnded = true;
        } else {
            parse.error = ParseOption(arguments, index, parse.commandLine);
            if (!parse.error.empty()) {
                return parse;
            }
        }
    }
    // The two belong together: a module without its base address, or the
    // reverse, is a mistake in the command, not in the input.
    const CommandLine& parsed = parse.commandLine;
    // The maker reads the module's own image base when no base is given; so
    // does --verify, whose module is the build the collection was made on.
    const bool baseOptional =
        (WantsSignatureMaker(parsed) || parsed.verifyPath.has_value()) && !parsed.modulePath.empty();
    if (!baseOptional && parsed.modulePath.empty() != parsed.moduleBaseText.empty()) {
        parse.error = parsed.modulePath.empty() ? "option '--module-base' needs '--module'"
                                                : "option '--module' needs '--module-base'";
        return parse;
    }
    parse.error = CheckSignatureOptions(parsed);
    if (parse.error.empty()) parse.error = CheckMakerOptions(parsed);
    parse.accepted = parse.error.empty();
    return parse;
}

bool WantsSignatureMaker(const CommandLine& commandLine)
{
    return !commandLine.atAddresses.empty() || commandLine.exports || commandLine.addressesPath.has_value();
}

std::string UsageText()
{
    std::string text =
        "Usage: korvane [OPTIONS] [HEX...]\n"
        "Disassembles x86/x64 machine code and prints its listing and a byte\n"
        "signature in which the bytes likely to change between builds are ??.\n"
        "The bytes are the HEX arguments joined by blanks, or standard input\n"
        "when there are none; blanks and line breaks may stand anywhere.\n"
        "\n"
        "Options:\n";
    for (const OptionSpec& option : kOptions) {
        std::string names = option.shortName != nullptr ? std::string(option.shortName) + ", " : "    ";
        names += option.longName;
        if (option.valueName != nullptr) {
            names += std::string(" ") + option.valueName;
        }
        const size_t descriptionColumn = 24;
        text += "  " + names + std::string(names.size() < descriptionColumn ? descriptionColumn - names.size() : 1, ' ') +
                option.description + "\n";
    }
    text +=
        "\n"
        "With --at, --exports or --addresses, Korvane reads the code from --module\n"
        "itself and makes, for each address, the shortest signature that matches\n"
        "there and nowhere else in the module (direct), else one at a later\n"
        "instruction of the same function (inner), else one around an instruction\n"
        "that refers to the address (reference). One --at prints that signature;\n"
        "a batch prints an aligned table, or with --json one object per line.\n"
        "\n"
        "Exit status: 0 on success, 1 when the input is refused (or the one --at\n"
        "gets no signature), 2 on a usage error, 3 when a batch printed every line\n"
        "but some addresses got no signature, or when --verify printed every line but\n"
        "some entries are neither unique nor placed by --update.\n";
    return text;
}

ConvertRequest BuildConvertRequest(const CommandLine& commandLine, const std::string& instructionText)
{
    ConvertRequest request;
    request.instructionText = DecodeUtf8(instructionText);
    request.options = commandLine.wildcards;
    request.precise = !commandLine.modulePath.empty();
    // Without --mode a module decodes in its own width: the engine clears the
    // x64 bit for a 32-bit module and keeps it for a 64-bit one.
    const bool x64 = commandLine.modeGiven ? commandLine.x64 : request.precise;
    if (x64) {
        request.options |= kX64Mode;
    }
    request.codeAddressText = DecodeUtf8(commandLine.addressText);
    if (request.precise) {
        request.moduleAddressText = DecodeUtf8(commandLine.moduleBaseText);
        request.targetFilePath = DecodeUtf8(commandLine.modulePath);
    }
    return request;
}
