#pragma once

#include <string>

#include "cli/command_line.h"

// What the command line prints about a signature beyond the listing: the
// signature in the formats that --format asks for, and where --scan finds it.

// Whether name is one of the --format names: ida, x64dbg, c, mask, yara.
bool IsSignatureFormatName(const std::string& name);

// The additions for one signature, or why they cannot be made.
struct SignatureOutput {
    std::string error;        // set: refuse with this reason and print nothing
    std::string text;         // lines for the plain output
    std::string jsonMembers;  // members for the JSON object, comma-separated, no outer braces
};

// For the signature a conversion built, in the engine's own text.
SignatureOutput DescribeSignature(const CommandLine& commandLine, const std::wstring& signatureText,
                                  bool x64);

// For --find: the pattern as read back (text "Pattern: ..." first, JSON member
// "pattern" first), then its formats and matches.
SignatureOutput DescribeFoundPattern(const CommandLine& commandLine);
