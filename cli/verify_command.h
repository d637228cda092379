#pragma once

#include <string>

#include "cli/command_line.h"

// --verify NEWFILE --signatures COLLECTION [--update --module OLDFILE]: reads
// the collection, checks it against the new build and formats the verdicts.

struct VerifyOutcome {
    std::string error;   // set: refuse with this reason, print nothing
    std::string output;  // the JSON lines or the table
    bool allFound = false;  // every entry is unique, updated or located
};

VerifyOutcome RunVerify(const CommandLine& commandLine);
