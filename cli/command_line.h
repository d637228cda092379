#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/convert_options.h"

// The arguments of `korvane [OPTIONS] [HEX...]`, parsed. The command runs one
// job, chosen by the options that name it, and each job takes exactly its
// own options: any other is refused, never ignored. Every value is read once,
// into its type, when the command line is parsed.

enum class Job {
    Convert,   // the HEX arguments or standard input: listing and signature
    Find,      // --find: a pattern's formats and matches
    Make,      // --at, --exports, --addresses: signatures for code in --module
    Verify,    // --verify: a collection against another build, --update included
    Help,      // -h, --help, whatever else is given
    Version,   // --version
};

struct CommandLine {
    Job job = Job::Convert;
    std::vector<std::string> hexArguments;  // UTF-8, in the order given
    uint64_t address = 0;                   // -a
    std::optional<bool> x64;                // -m; otherwise a module's width decides
    ConvertOptions wildcards = kReplaceRelocations | kReplaceStructOffsets;
    std::string modulePath;                 // UTF-8; empty when not given
    std::optional<uint64_t> moduleBase;     // never 0
    std::vector<std::string> formats;       // --format names, each once, in the order given
    std::string ruleName;                   // UTF-8; empty: named after the address
    std::optional<std::string> scanPath;    // UTF-8; search this file for the signature
    std::string findPattern;                // UTF-8; the --find pattern
    std::string verifyPath;                 // UTF-8; the build to check the collection against
    std::string signaturesPath;             // UTF-8; the collection to check
    bool update = false;                    // place what --verify does not find once, with --module
    bool json = false;
    std::vector<uint64_t> atAddresses;      // --at, in the order given
    bool exports = false;                   // every exported function in a code section
    std::optional<std::string> addressesPath;  // UTF-8; a file of "ADDR [NAME]" lines
    size_t maxLength = 256;                 // longest signature in bytes
    bool crossFunctions = false;
    bool quiet = false;                     // no progress on standard error
};

struct CommandLineParse {
    bool accepted = false;
    CommandLine commandLine;
    std::string error;  // why the arguments were refused, when not accepted
};

// arguments excludes the program name. Options and HEX arguments may be
// interleaved; "--" ends the options.
CommandLineParse ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the maker job makes one signature (a single --at) rather than a batch.
bool IsSingleSignature(const CommandLine& commandLine);

// The full usage text printed by --help: the options grouped by job, at most
// 80 columns, then the exit statuses and examples.
std::string UsageText();
