#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/convert_command.h"

// The arguments of `korvane [OPTIONS] [HEX...]`, parsed. Every option is one
// row of the table in command_line.cpp; the usage text is made from the same
// table, so an option is added in one place.

struct CommandLine {
    std::vector<std::string> hexArguments;  // UTF-8, in the order given
    std::string addressText = "0";          // UTF-8, as given
    bool modeGiven = false;                 // --mode was given; otherwise a module's width decides
    bool x64 = false;
    ConvertOptions wildcards = kReplaceRelocations | kReplaceStructOffsets;
    std::string modulePath;                 // UTF-8; precise mode when given
    std::string moduleBaseText;             // UTF-8, as given
    std::vector<std::string> formats;       // --format names, each once, in the order given
    std::string ruleName;                   // UTF-8; empty: named after the address
    std::optional<std::string> scanPath;    // UTF-8; search this file for the signature
    std::optional<std::string> findPattern; // UTF-8; search for this instead of converting
    std::optional<std::string> verifyPath;      // UTF-8; check a collection against this build
    std::optional<std::string> signaturesPath;  // UTF-8; the collection to check
    bool update = false;                        // look for what --verify does not find, in --module
    bool json = false;
    // The signature maker: addresses in --module's code to make signatures for.
    std::vector<std::string> atAddresses;    // UTF-8, --at in the order given
    bool exports = false;                   // every exported function in a code section
    std::optional<std::string> addressesPath;  // UTF-8; a file of "ADDR [NAME]" lines
    size_t maxLength = 256;                 // longest signature in bytes
    bool crossFunctions = false;
    bool quiet = false;                     // no progress on standard error
    bool showHelp = false;
    bool showVersion = false;
};

struct CommandLineParse {
    bool accepted = false;
    CommandLine commandLine;
    std::string error;  // why the arguments were refused, when not accepted
};

// arguments excludes the program name. Options and HEX arguments may be
// interleaved; "--" ends the options.
CommandLineParse ParseCommandLine(const std::vector<std::string>& arguments);

// Whether the command asks the signature maker for addresses (--at,
// --exports or --addresses) instead of converting bytes.
bool WantsSignatureMaker(const CommandLine& commandLine);

// The full usage text printed by --help.
std::string UsageText();

// The conversion the command line asks for. instructionText is the UTF-8
// text of the bytes: the HEX arguments joined, or standard input.
ConvertRequest BuildConvertRequest(const CommandLine& commandLine, const std::string& instructionText);
