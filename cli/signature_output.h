#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "engine/signature_pattern.h"
#include "signature_collection/json_line.h"
#include "signature_model/anchor.h"

// What the command line prints about a signature beyond the listing: the
// signature in the formats that --format asks for (names FindSignatureFormat
// knows), and where --scan finds it.

// The additions for one signature, or why they cannot be made.
struct SignatureOutput {
    std::string error;        // set: refuse with this reason and print nothing
    std::string text;         // lines for the plain output
    Json jsonMembers = Json::object();  // members for the JSON object
    std::optional<size_t> matchCount;   // set when --scan searched a file
    bool leadsNowhere = false;          // a collection line's one match leads outside the module
};

// Where the signature was made (which names the rule unless --name does) and
// where the module is loaded (which places --scan's hits; 0: the file's own
// image base).
struct SignaturePlace {
    uint64_t address = 0;
    uint64_t moduleBase = 0;
};

// For a signature made by a conversion or the maker. With anchors, --scan
// counts only the matches at which they all hold, and --format is refused.
SignatureOutput DescribeSignaturePattern(const CommandLine& commandLine, const SignaturePlace& place,
                                         const SignaturePattern& pattern, bool x64,
                                         const std::vector<Anchor>& anchors = {});

// Whether commandLine asks for anything DescribeSignaturePattern makes: formats or a scan.
bool WantsSignatureDescription(const CommandLine& commandLine);

// For --find: the pattern as read back (text "Pattern: ..." first, JSON member
// "pattern" first), then its formats and matches. A text that begins with a
// JSON object ('{' and a key in quotes) is one line of a collection: its pattern, and with --scan only the matches
// at which all its anchors hold ("patternMatches" counts those of the pattern
// alone), and a unique match that leads outside the module is missing
// ("missing" says why); an anchored line is refused with --format.
SignatureOutput DescribeFoundPattern(const CommandLine& commandLine);
