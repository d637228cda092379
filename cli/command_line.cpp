// The option table, the parser and the usage text of the command line.
//
// CLI11 splits the arguments (names, "=" values, "--", interleaved HEX);
// the table says what each option means, which jobs it applies to and how its
// value is read, and the usage text is made from the same table.
//
// Text given as malformed UTF-8 becomes U+FFFD: no parser accepts that
// character, so such an argument is refused by the same check, with the
// same message, as any other bad text.

#include "cli/command_line.h"

#include <CLI/CLI.hpp>

#include <algorithm>

#include "engine/signature_formats.h"
#include "input/address_text.h"
#include "input/utf8_text.h"

namespace {

// A value that is not of its option's kind. The message is the whole text
// the user sees after "korvane: ".
class BadValue : public CLI::ParseError {
public:
    // It carries CLI11's ValidationError exit code. Parse catches BadValue ahead of the general
    // ParseError handler and uses its message unchanged.
    explicit BadValue(const std::string& message) : ParseError("BadValue", message, CLI::ExitCodes::ValidationError) {}
};

// The jobs an option applies to. Update is --verify with --update: the
// options that make fresh signatures apply only there.
enum JobBits : unsigned {
    kConvertJob = 1,
    kFindJob = 2,
    kMakeJob = 4,
    kVerifyJob = 8,
    kUpdateJob = 16,
    // kEveryJob holds all five bits. JobBit also returns it for Help and Version, so no option
    // could be refused beside those.
    kEveryJob = kConvertJob | kFindJob | kMakeJob | kVerifyJob | kUpdateJob,
};

// Group is read only by the usage text: it picks the heading a row is listed under, in the order
// of kGroupTitles.
enum class Group { Convert, Output, Find, Make, Verify, General };

// Each row drives both its registration with CLI11 and its line in the usage text. Adding a row
// therefore makes an option parsed, checked against its jobs and listed in help.
struct OptionRow {
    const char* shortName;  // nullptr when the option has only the long form
    const char* longName;
    const char* valueName;  // nullptr for a flag
    Group group;
    unsigned jobs;
    bool repeatable;        // false: the last one given counts
    const char* description;
    // Reads the value into the command line, or throws BadValue; a flag gets
    // the empty text.
    void (*store)(CommandLine& commandLine, const std::string& value);
};

// The value CLI11 gives a flag used without "=".
constexpr char kFlagAlone[] = "true";

// The text is read as UTF-8, and malformed bytes become U+FFFD, which ParseAddressText refuses.
// optionName only goes into the message.
uint64_t ReadAddress(const std::string& value, const char* optionName)
{
    uint64_t address = 0;
    if (!ParseAddressText(Utf8ToWideOrReplacement(value), address)) {
        throw BadValue("invalid address '" + value + "' for '" + optionName +
                       "' (at most 16 hexadecimal digits, optionally prefixed by 0x)");
    }
    return address;
}

// Empty pieces are kept: 'a,,b' gives 'a', '', 'b', and '' gives one empty name. A stray comma
// therefore reaches the caller's name check instead of vanishing.
std::vector<std::string> SplitAtCommas(const std::string& value)
{
    std::vector<std::string> names;
    size_t start = 0;
    // Each comma closes the piece that began at start. The text after the last comma is pushed
    // after the loop, so there is always at least one piece.
    for (size_t comma = value.find(','); comma != std::string::npos; comma = value.find(',', start)) {
        names.push_back(value.substr(start, comma - start));
        start = comma + 1;
    }
    names.push_back(value.substr(start));
    return names;
}

void StoreAddress(CommandLine& commandLine, const std::string& value)
{
    commandLine.address = ReadAddress(value, "--address");
}

void StoreMode(CommandLine& commandLine, const std::string& value)
{
    // Only the exact lower-case words pass, and x64 is false for 'x86'.
    if (value != "x86" && value != "x64") throw BadValue("invalid mode '" + value + "' (choose x86 or x64)");
    commandLine.x64 = value == "x64";
}

struct WildcardName {
    const char* name;
    ConvertOptions bits;
};

// 'all' and 'none' go through the same OR as the other names. So 'none' alone gives 0, and
// 'none,reloc' still gives reloc.
constexpr WildcardName kWildcardNames[] = {
    {"reloc", kReplaceRelocations}, {"struct", kReplaceStructOffsets},
    {"stack", kReplaceStackOffsets}, {"imm", kReplaceImmediates},
    {"jump", kReplaceJumpOffsets},  {"all", kAllReplacements},
    {"none", 0},
};

void StoreWildcards(CommandLine& commandLine, const std::string& value)
{
    ConvertOptions wildcards = 0;
    for (const std::string& name : SplitAtCommas(value)) {
        const auto entry = std::find_if(std::begin(kWildcardNames), std::end(kWildcardNames),
                                        [&](const WildcardName& known) { return name == known.name; });
        if (entry == std::end(kWildcardNames)) {
            throw BadValue("invalid wildcard '" + name + "' (choose from reloc, struct, stack, imm, jump, all, none)");
        }
        wildcards |= entry->bits;
    }
    // The set is assigned, not OR-ed into what was there, so the value read last replaces any
    // earlier one.
    commandLine.wildcards = wildcards;
}

void StoreModule(CommandLine& commandLine, const std::string& value)
{
    commandLine.modulePath = value;
}

void StoreModuleBase(CommandLine& commandLine, const std::string& value)
{
    const uint64_t base = ReadAddress(value, "--module-base");
    if (base == 0) throw BadValue("invalid address '" + value + "' for '--module-base' (a module is never loaded at 0)");
    commandLine.moduleBase = base;
}

// Repeatable and comma-separated alike; a name given twice is printed once.
void StoreFormats(CommandLine& commandLine, const std::string& value)
{
    std::vector<std::string>& formats = commandLine.formats;
    for (const std::string& name : SplitAtCommas(value)) {
        if (!FindSignatureFormat(name)) {
            throw BadValue("invalid format '" + name + "' (choose from ida, x64dbg, c, mask, yara)");
        }
        // Duplicates are dropped and the first-given order is kept. Example: '-f ida -f ida,c'
        // stores ida, c.
        if (std::find(formats.begin(), formats.end(), name) == formats.end()) formats.push_back(name);
    }
}

void StoreRuleName(CommandLine& commandLine, const std::string& value)
{
    // As with addresses, malformed UTF-8 becomes U+FFFD and fails the name check, with the same
    // message as any other bad name.
    if (!IsValidYaraRuleName(Utf8ToWideOrReplacement(value))) {
        throw BadValue("invalid rule name '" + value +
                       "' (a letter or _, then letters, digits and _, at most 128, not a keyword)");
    }
    commandLine.ruleName = value;
}

void StoreScan(CommandLine& commandLine, const std::string& value)
{
    commandLine.scanPath = value;
}

void StoreFind(CommandLine& commandLine, const std::string& value)
{
    commandLine.findPattern = value;
}

void StoreVerify(CommandLine& commandLine, const std::string& value)
{
    commandLine.verifyPath = value;
}

void StoreSignatures(CommandLine& commandLine, const std::string& value)
{
    commandLine.signaturesPath = value;
}

void StoreUpdate(CommandLine& commandLine, const std::string&)
{
    commandLine.update = true;
}

void StoreJson(CommandLine& commandLine, const std::string&)
{
    commandLine.json = true;
}

void StoreAt(CommandLine& commandLine, const std::string& value)
{
    commandLine.atAddresses.push_back(ReadAddress(value, "--at"));
}

void StoreExports(CommandLine& commandLine, const std::string&)
{
    commandLine.exports = true;
}

void StoreAddresses(CommandLine& commandLine, const std::string& value)
{
    commandLine.addressesPath = value;
}

// A signature is at least one byte; the bound only keeps the number sane.
void StoreMaxLength(CommandLine& commandLine, const std::string& value)
{
    // Only decimal digits are taken: no sign, no blanks. A bad character or an empty value leaves
    // 0, which is refused below. The loop stops once length passes kLargest, before another
    // multiply by 10, so length never exceeds 10 * kLargest + 9. Example: '300' gives 300.
    // '2000000' reaches 2000000 and is refused by the range check. '20000000' breaks at its eighth
    // digit and is refused as 0.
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
        throw BadValue("invalid maximum length '" + value + "' (a number of bytes from 1 to " +
                       std::to_string(kLargest) + ")");
    }
    commandLine.maxLength = length;
}

void StoreCrossFunctions(CommandLine& commandLine, const std::string&)
{
    commandLine.crossFunctions = true;
}

void StoreQuiet(CommandLine& commandLine, const std::string&)
{
    commandLine.quiet = true;
}

void StoreHelp(CommandLine& commandLine, const std::string&)
{
    commandLine.job = Job::Help;
}

void StoreVersion(CommandLine& commandLine, const std::string&)
{
    // Help wins whichever of the two comes first: Version sets the job only while it is not Help,
    // and Help always overwrites it.
    if (commandLine.job != Job::Help) commandLine.job = Job::Version;
}

constexpr unsigned kSignatureJobs = kConvertJob | kFindJob | kMakeJob;
// These are the jobs that read code from a module: converting with --module, making, and updating.
constexpr unsigned kModuleJobs = kConvertJob | kMakeJob | kUpdateJob;

// Register adds rows in this order, the usage text lists each group's rows in this order, and
// CheckJobOptions reports the first offending option in this order.
const OptionRow kOptions[] = {
    {"-a", "--address", "ADDR", Group::Convert, kConvertJob | kFindJob, false,
     "address of the first byte, hexadecimal, optional 0x (default 0)", StoreAddress},
    {"-m", "--mode", "MODE", Group::Convert, kConvertJob | kFindJob, false,
     "decoding mode: x86 or x64 (default x86; with --module, the module's width)", StoreMode},
    {"-w", "--wildcard", "LIST", Group::Convert, kModuleJobs, false,
     "comma-separated: reloc, struct, stack, imm, jump, or all, none (default reloc,struct)", StoreWildcards},
    {nullptr, "--module", "FILE", Group::Convert, kModuleJobs, false,
     "precise mode: the PE or ELF file the code comes from (with --module-base)", StoreModule},
    {nullptr, "--module-base", "ADDR", Group::Convert, kModuleJobs | kFindJob, false,
     "where the module is loaded (with --at and --update: default its image base, an ELF module's link-time base; "
     "with --find: where --scan's hits lie)",
     StoreModuleBase},
    {"-f", "--format", "FMT", Group::Output, kSignatureJobs, true,
     "also write the signature as ida, x64dbg, c, mask or yara; repeat or comma-separate; refused for an "
     "anchored signature, whose pattern alone matches several places",
     StoreFormats},
    {nullptr, "--name", "NAME", Group::Output, kSignatureJobs, false,
     "with --format yara: the rule's name (default signature_ADDRESS)", StoreRuleName},
    {nullptr, "--scan", "FILE", Group::Output, kSignatureJobs, false,
     "search FILE for the signature: a PE or ELF module's sections (hits as addresses), else the whole file", StoreScan},
    {nullptr, "--json", nullptr, Group::Output, kEveryJob, false,
     "print JSON (one object, or one per line for a batch or --verify) instead of text", StoreJson},
    {nullptr, "--find", "PATTERN", Group::Find, kFindJob, false,
     "search for PATTERN, in any format above, instead of converting; a ? may stand for one digit (8? ?C); "
     "or for one collection line, whose anchors must then hold at each match; needs --scan or --format",
     StoreFind},
    {nullptr, "--at", "ADDR", Group::Make, kMakeJob, true,
     "make the shortest unique signature for ADDR in --module's code; repeat for a batch", StoreAt},
    {nullptr, "--exports", nullptr, Group::Make, kMakeJob, false,
     "make signatures for every exported function of --module that lies in code", StoreExports},
    {nullptr, "--addresses", "FILE", Group::Make, kMakeJob, false,
     "make signatures for the lines 'ADDR [NAME]' of FILE (blank lines and # comments allowed)", StoreAddresses},
    {nullptr, "--max-length", "N", Group::Make, kMakeJob | kUpdateJob, false,
     "the longest signature in bytes (default 256)", StoreMaxLength},
    {nullptr, "--cross-functions", nullptr, Group::Make, kMakeJob | kUpdateJob, false,
     "let a signature run on into the next function", StoreCrossFunctions},
    {nullptr, "--quiet", nullptr, Group::Make, kMakeJob | kUpdateJob, false,
     "no progress on standard error (shown only on a terminal)", StoreQuiet},
    {nullptr, "--verify", "FILE", Group::Verify, kVerifyJob | kUpdateJob, false,
     "check the collection of --signatures against FILE, another build of its module", StoreVerify},
    {nullptr, "--signatures", "FILE", Group::Verify, kVerifyJob | kUpdateJob, false,
     "the collection: the JSON lines of a batch", StoreSignatures},
    {nullptr, "--update", nullptr, Group::Verify, kUpdateJob, false,
     "place what is not unique, or unsigned, in the --verify build by the clues it and --module (the build the "
     "collection was made on) give, and sign it anew: status updated, or located when no signature tells its "
     "place apart (takes -w, --max-length, --cross-functions, --quiet)",
     StoreUpdate},
    {"-h", "--help", nullptr, Group::General, kEveryJob, false, "show this help and exit", StoreHelp},
    {nullptr, "--version", nullptr, Group::General, kEveryJob, false, "show the version and exit", StoreVersion},
};

struct GroupTitle {
    Group group;
    const char* title;
};

// Help prints the groups in this order.
const GroupTitle kGroupTitles[] = {
    {Group::Convert, "Converting bytes (the job when no other is named)"},
    {Group::Output, "The signature's output (converting, --find, a single --at)"},
    {Group::Find, "Searching for a pattern"},
    {Group::Make, "Making signatures from a module (--at, --exports, --addresses)"},
    {Group::Verify, "Checking a collection against another build"},
    {Group::General, "General"},
};

std::string QuotedName(const OptionRow& row)
{
    return std::string("'") + row.longName + "'";
}

// The result of the search is dereferenced, so the long name passed must be one in kOptions. The
// callers pass only literal names taken from the table.
const OptionRow& Row(const char* longName)
{
    return *std::find_if(std::begin(kOptions), std::end(kOptions),
                         [&](const OptionRow& row) { return std::string(row.longName) == longName; });
}

// CLI11 takes the argument after an option as its value whatever it is, so
// a value can be missing only from the option that ends the command line: a
// long name (perhaps with an empty "="), or the last letter of short ones.
std::string MissingValueMessage(const std::string& last)
{
    // A long name is cut at '=', so '--mode=' is read as '--mode'. A short argument is read by its
    // last letter, so '-wa' names '-a' and gives "option '--address' needs a value (ADDR)". A name
    // matching no row, or a flag, gets the message without a value name.
    const bool isLong = last.rfind("--", 0) == 0;
    std::string name = last.substr(0, last.find('='));
    if (!isLong && !last.empty()) name = std::string("-") + last.back();
    for (const OptionRow& row : kOptions) {
        const bool named = isLong ? name == row.longName : row.shortName != nullptr && name == row.shortName;
        if (named && row.valueName != nullptr) {
            return "option '" + std::string(row.longName) + "' needs a value (" + row.valueName + ")";
        }
    }
    return "option '" + name + "' needs a value";
}

class Parser {
public:
    Parser()
    {
        // The call with no arguments removes CLI11's own help flag, so -h and --help go through
        // the table's StoreHelp. allow_extras keeps unknown options in remaining() so that Parse
        // can word their error itself.
        app.set_help_flag();
        app.allow_extras();
        for (const OptionRow& row : kOptions) Register(row);
        // Every argument that no option takes goes to the HEX positional.
        app.add_option("HEX", commandLine.hexArguments);
    }

    CommandLineParse Parse(const std::vector<std::string>& arguments)
    {
        CommandLineParse parse;
        // CLI11 takes the arguments last first.
        std::vector<std::string> reversed(arguments.rbegin(), arguments.rend());
        try {
            // The option callbacks, and with them every Store function, run inside app.parse, so a
            // BadValue leaves from here. BadValue is a ParseError too and must be caught first to
            // keep its message.
            app.parse(reversed);
        } catch (const BadValue& error) {
            parse.error = error.what();
            return parse;
        } catch (const CLI::ArgumentMismatch&) {
            // CLI11 takes the next argument as the value whatever it is, so only the last argument
            // as typed can lack one.
            parse.error = MissingValueMessage(arguments.empty() ? std::string() : arguments.back());
            return parse;
        } catch (const CLI::ParseError& error) {
            parse.error = error.what();
            return parse;
        }
        // What CLI11 could not place: unknown options, and the "--" that ended them.
        for (const std::string& unknown : app.remaining()) {
            // The '--' that ends options is skipped. Any other leftover is an unknown option,
            // named without its '=value'.
            if (unknown == "--") continue;
            parse.error = "unknown option '" + unknown.substr(0, unknown.find('=')) + "'";
            return parse;
        }
        // Help and Version skip the job checks, so '--help --at 1' still prints help.
        if (commandLine.job != Job::Help && commandLine.job != Job::Version) {
            parse.error = ChooseJob();
            if (parse.error.empty()) parse.error = CheckJobOptions();
        }
        parse.accepted = parse.error.empty();
        // The command line is moved out, so each Parser serves one Parse. ParseCommandLine builds
        // a new Parser for every call.
        parse.commandLine = std::move(commandLine);
        return parse;
    }

private:
    void Register(const OptionRow& row)
    {
        // CLI11 reads "-a,--address" as one option with both names.
        const std::string names = row.shortName != nullptr ? std::string(row.shortName) + "," + row.longName
                                                           : std::string(row.longName);
        // Both lambdas capture this, and the flag lambda captures row by reference, which stays
        // valid because the rows are a static array. The Parser must stay where it was built;
        // ParseCommandLine uses it in place.
        auto store = row.store;
        CLI::Option* option = nullptr;
        if (row.valueName == nullptr) {
            // CLI11 hands on "--name=value" as the value, and "true" for the
            // flag alone; every use is checked, as "--name=true" reads as given.
            option = app.add_option(names, [this, &row](const CLI::results_t& values) {
                for (const std::string& value : values) {
                    if (value != kFlagAlone) throw BadValue(std::string("option '") + row.longName + "' takes no value");
                }
                // Each use of a flag stores the same way, so repeating a flag just sets its field
                // again.
                row.store(commandLine, {});
                return true;
            });
            option->expected(0);
        } else {
            option = app.add_option(names, [this, store](const CLI::results_t& values) {
                for (const std::string& value : values) store(commandLine, value);
                return true;
            });
            // Each use takes exactly one argument, whatever it looks like. That is why a value can
            // be missing only at the end.
            option->type_name(row.valueName)->type_size(1)->expected(1);
        }
        // Repeatable options and all flags receive every use. The others receive only the last, so
        // '-m x86 -m x64' stores x64 once. Flags take every use so that each one is checked for a
        // stray value.
        option->multi_option_policy(row.repeatable || row.valueName == nullptr ? CLI::MultiOptionPolicy::TakeAll
                                                                               : CLI::MultiOptionPolicy::TakeLast);
        // given keeps the rows in table order, which is the order CheckJobOptions reports in.
        given.push_back({&row, option});
    }

    bool Given(const char* longName) const
    {
        for (const GivenOption& entry : given) {
            // count() is the number of times the option was used, so any use makes it given.
            if (std::string(entry.row->longName) == longName) return entry.option->count() > 0;
        }
        return false;
    }

    // The first option given that names the job, or nullptr.
    const OptionRow* FirstGiven(std::initializer_list<const char*> longNames) const
    {
        for (const char* name : longNames) {
            // Names are tried in list order, so the row returned is the first in this list that
            // was given, not the first on the command line.
            if (Given(name)) return &Row(name);
        }
        return nullptr;
    }

    std::string ChooseJob()
    {
        const OptionRow* verify = FirstGiven({"--verify", "--signatures", "--update"});
        const OptionRow* make = FirstGiven({"--at", "--exports", "--addresses"});
        const OptionRow* find = FirstGiven({"--find"});
        // Options from two of the three jobs are a conflict, named in the order verify, make,
        // find. Example: '--at 1 --find X' gives "options '--at' and '--find' belong to different
        // jobs; give one of them".
        const OptionRow* named[] = {verify, make, find};
        const OptionRow* first = nullptr;
        for (const OptionRow* row : named) {
            if (row == nullptr) continue;
            if (first != nullptr) {
                return "options " + QuotedName(*first) + " and " + QuotedName(*row) +
                       " belong to different jobs; give one of them";
            }
            first = row;
        }
        // The job is set before its requirements are checked. When none of the three jobs is
        // named, the job keeps its initial value.
        if (verify != nullptr) {
            commandLine.job = Job::Verify;
            // --signatures or --update alone names the job but still needs --verify. Example:
            // '--update' alone gives "option '--update' needs '--verify'".
            if (!Given("--verify")) return "option " + QuotedName(*verify) + " needs '--verify'";
            if (!Given("--signatures")) return "option '--verify' needs '--signatures'";
            // The module is needed because --update uses it as the build the collection was made
            // on.
            if (commandLine.update && commandLine.modulePath.empty()) {
                return "option '--update' needs '--module' (the build the collection was made on)";
            }
        } else if (make != nullptr) {
            commandLine.job = Job::Make;
            if (commandLine.modulePath.empty()) return "options '--at', '--exports' and '--addresses' need '--module'";
        } else if (find != nullptr) {
            commandLine.job = Job::Find;
        }
        return {};
    }

    unsigned JobBit() const
    {
        switch (commandLine.job) {
        case Job::Convert: return kConvertJob;
        case Job::Find: return kFindJob;
        case Job::Make: return kMakeJob;
        // --update makes Verify a job of its own, so options marked only for kUpdateJob, such as
        // --max-length, are refused with plain --verify.
        case Job::Verify: return commandLine.update ? kUpdateJob : kVerifyJob;
        case Job::Help:
        case Job::Version: break;
        }
        // Help and Version are answered with every bit, so nothing would be refused beside them.
        // Parse does not call CheckJobOptions for these jobs anyway.
        return kEveryJob;
    }

    std::string JobName() const
    {
        switch (commandLine.job) {
        case Job::Convert: return "converting bytes";
        case Job::Find: return "'--find'";
        case Job::Make: return "'--at', '--exports' and '--addresses'";
        case Job::Verify: return commandLine.update ? "'--update'" : "'--verify'";
        case Job::Help:
        case Job::Version: break;
        }
        return {};
    }

    static std::string JobsOf(unsigned jobs)
    {
        const std::pair<unsigned, const char*> names[] = {
            {kConvertJob, "converting bytes"}, {kFindJob, "'--find'"}, {kMakeJob, "'--at'"},
            {kVerifyJob, "'--verify'"}, {kUpdateJob, "'--verify --update'"}};
        std::string text;
        for (const auto& [bit, name] : names) {
            // Update is left out when Verify is also in the set, since '--verify' already covers
            // it. Example: kVerifyJob|kUpdateJob gives "'--verify'", and kMakeJob|kUpdateJob gives
            // "'--at', '--verify --update'".
            if ((jobs & bit) == 0 || (bit == kUpdateJob && (jobs & kVerifyJob) != 0)) continue;
            text += (text.empty() ? "" : ", ") + std::string(name);
        }
        return text;
    }

    // Every option given applies to the job, and what the job needs is there.
    std::string CheckJobOptions() const
    {
        const unsigned job = JobBit();
        for (const GivenOption& entry : given) {
            // Only options that were used and whose job bits miss the job are refused. Example:
            // '--module a.dll --at 1 -m x64' gives "option '--mode' does not apply to '--at',
            // '--exports' and '--addresses' (it goes with converting bytes, '--find')".
            if (entry.option->count() == 0 || (entry.row->jobs & job) != 0) continue;
            return "option " + QuotedName(*entry.row) + " does not apply to " + JobName() + " (it goes with " +
                   JobsOf(entry.row->jobs) + ")";
        }
        // HEX arguments are the input only when converting bytes.
        if (!commandLine.hexArguments.empty() && commandLine.job != Job::Convert) {
            return "HEX arguments do not apply to " + JobName();
        }
        const bool yara = std::find(commandLine.formats.begin(), commandLine.formats.end(), "yara") !=
                          commandLine.formats.end();
        // Whatever the job, --name counts only for yara output.
        if (!commandLine.ruleName.empty() && !yara) return "option '--name' needs '--format yara'";
        switch (commandLine.job) {
        case Job::Convert:
            // Converting with a module needs both --module and --module-base, so the check is true
            // exactly when one is given without the other. The message names the one that is
            // missing.
            if (commandLine.modulePath.empty() != !commandLine.moduleBase) {
                return commandLine.modulePath.empty() ? "option '--module-base' needs '--module'"
                                                      : "option '--module' needs '--module-base'";
            }
            break;
        case Job::Find:
            // --find without --scan or --format would produce no output.
            if (!commandLine.scanPath && commandLine.formats.empty()) return "option '--find' needs '--scan' or '--format'";
            if (commandLine.moduleBase && !commandLine.scanPath) return "option '--module-base' with '--find' needs '--scan'";
            // With --find, --address and --mode count only for yara output.
            for (const char* name : {"--address", "--mode"}) {
                if (Given(name) && !yara) return std::string("option '") + name + "' with '--find' needs '--format yara'";
            }
            break;
        case Job::Make:
            // These output options need exactly one --at; a batch prints a table or JSON lines
            // instead.
            if (!IsSingleSignature(commandLine) && (Given("--format") || Given("--scan") || Given("--name"))) {
                return "options '--format', '--name' and '--scan' go with a single '--at' only";
            }
            break;
        case Job::Verify:
        case Job::Help:
        case Job::Version:
            break;
        }
        return {};
    }

    // Pairs a table row with the CLI11 option made from it; the option's count() tells whether it
    // was given.
    struct GivenOption {
        const OptionRow* row;
        const CLI::Option* option;
    };

    CLI::App app{"korvane"};
    CommandLine commandLine;
    std::vector<GivenOption> given;
};

// Words of text laid out from column indent to column 80.
std::string Wrapped(const std::string& text, size_t firstColumn, size_t indent)
{
    // Words are split at single spaces, and the first word on a line is written without a leading
    // space. A word that would pass column 80 starts a new line at indent; a word longer than the
    // line is still written whole. Example: at column 70 a 12-letter word needs 70 + 1 + 12 = 83,
    // so it moves to a new line at column 24.
    constexpr size_t kWidth = 80;
    std::string out;
    size_t column = firstColumn;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        const bool lineStart = column == indent || column == firstColumn;
        if (!lineStart && column + 1 + word.size() > kWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
        } else if (!lineStart) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        start = end + 1;
    }
    // The text always ends with a newline, so each option's line is complete.
    return out + "\n";
}

std::string OptionLine(const OptionRow& row)
{
    constexpr size_t kDescriptionColumn = 24;
    // A short name gives '  -a, '. A long-only row gets six spaces instead, so that all long names
    // start in column 6.
    std::string names = row.shortName != nullptr ? std::string("  ") + row.shortName + ", " : "      ";
    names += row.longName;
    if (row.valueName != nullptr) names += std::string(" ") + row.valueName;
    // A name too long for its column gets the description on the next line.
    if (names.size() + 2 > kDescriptionColumn) names += "\n" + std::string(kDescriptionColumn, ' ');
    else names.append(kDescriptionColumn - names.size(), ' ');
    // The names need at least two spaces before column 24. Example: '      --module-base ADDR' is
    // 24 characters, so its description starts on the next line. '  -a, --address ADDR' is 20
    // characters and is padded with 4 spaces.
    return names + Wrapped(row.description, kDescriptionColumn, kDescriptionColumn);
}

}  // namespace

CommandLineParse ParseCommandLine(const std::vector<std::string>& arguments)
{
    // A fresh Parser is built for each call, since Parse moves its command line out.
    return Parser().Parse(arguments);
}

bool IsSingleSignature(const CommandLine& commandLine)
{
    // Two --at, or one --at together with --exports or --addresses, count as a batch.
    return commandLine.atAddresses.size() == 1 && !commandLine.exports && !commandLine.addressesPath;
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
        "With --at, --exports or --addresses, Korvane reads the code from --module\n"
        "itself and makes, for each address, the shortest signature that matches\n"
        "there and nowhere else in the module (direct), else one at a later\n"
        "instruction of the same function (inner), else one around an instruction\n"
        "that refers to the address (reference), else a pattern that matches in\n"
        "several places with anchors (a string, an import, a function it refers\n"
        "to) that hold at only one (anchored). One --at prints that signature;\n"
        "a batch prints an aligned table, or with --json one object per line: a\n"
        "collection, which --verify checks against another build.\n"
        "\n"
        "Each job takes only its own options; any other is refused.\n";
    // Each group's title is followed by its rows in table order; a group with no rows would print
    // only its title.
    for (const GroupTitle& group : kGroupTitles) {
        text += std::string("\n") + group.title + ":\n";
        for (const OptionRow& row : kOptions) {
            if (row.group == group.group) text += OptionLine(row);
        }
    }
    // The exit statuses listed here are those of the caller that runs the chosen job.
    text +=
        "\n"
        "Exit status: 0 on success, 1 when the input is refused (or the one --at\n"
        "gets no signature), 2 on a usage error, 3 when the output is complete but\n"
        "not everything was found once: --scan or --find found the signature other\n"
        "than exactly once, a batch has addresses without a signature, or --verify\n"
        "has entries that are neither unique nor placed by --update.\n"
        "\n"
        "Examples:\n"
        "  korvane -a 401000 FF156C135700 83BB40CB010000\n"
        "      the listing and signature of two instructions\n"
        "  korvane --module v1.dll --at 10187AB8 -f ida,x64dbg\n"
        "      the shortest unique signature for a function, in two formats\n"
        "  korvane --module v1.dll --exports --json > v1.jsonl\n"
        "      a collection: a signature for every exported function\n"
        "  korvane --verify v2.dll --signatures v1.jsonl --update --module v1.dll\n"
        "      check the collection against a new build, and update what moved\n"
        "  korvane --find \"E8 ?? ?? ?? ?? 8B 4? 10\" --scan v2.dll\n"
        "      where a pattern matches in a file\n";
    return text;
}
