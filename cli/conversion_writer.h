#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cli/command_line.h"
#include "cli/listing_output.h"

// Runs the conversion that a command line asks for and writes its output as
// the rows are made, so that code of any size converts in time and memory in
// proportion to its output. Nothing is written unless the input is accepted:
// the JSON object goes out row by row once the first instruction has decoded,
// unless a --scan may still refuse it; the listing, whose columns need every
// row, once the last row is known.
//
// instructionText is the UTF-8 text of the bytes (the HEX arguments joined,
// or standard input); it is taken over so that it can be released early.
struct ConversionOutcome {
    std::string error;                 // why it was refused; empty: the whole output went to write
    std::optional<size_t> matchCount;  // how often --scan found the signature, when it searched
};
ConversionOutcome WriteConversion(const CommandLine& commandLine, std::string instructionText, const TextWriter& write);

// The conversion a command line asks for, on the UTF-8 text of the bytes.
ConvertInput BuildConvertInput(const CommandLine& commandLine, const std::string& instructionText);
