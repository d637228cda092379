#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/command_line.h"

// The command line's signature maker: --at, --exports and --addresses on
// --module. Reads the module, makes the signatures and formats them; main
// prints the outcome.

// A batch that printed every line while some addresses got no signature.
constexpr int kExitSomeWithoutSignature = 3;

struct MakerOutcome {
    std::string error;   // set: refuse with this reason, print nothing
    std::string output;  // what to print on standard output
    int exitCode = 0;    // when not refused
    std::optional<size_t> matchCount;  // a single --at with --scan: how often the file holds it
};

MakerOutcome RunMakerCommand(const CommandLine& commandLine);
