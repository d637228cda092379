#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "cli/text_output.h"

// The whole command line, `korvane [OPTIONS] [HEX...]`, behind the entry
// point of each system.

// Where the command line reads the instruction bytes when no HEX argument is
// given, and where it writes. Everything it prints goes through output and
// errors, never to the C streams directly.
struct StandardStreams {
    std::FILE* input;      // read as bytes; the caller sets binary mode where it matters
    TextOutput& output;
    TextOutput& errors;
};

// arguments are UTF-8 and exclude the program name. Returns the exit status:
// 0 on success, 1 when the input is refused, 2 on a usage error.
int RunCommandLine(const std::vector<std::string>& arguments, const StandardStreams& streams);
