#pragma once

#include <string>
#include <vector>

// Runs a program as a child process with the given standard input and
// collects what it writes and how it ends. Files stand between the two
// processes instead of pipes, so no amount of output can deadlock a test.

struct ChildOutcome {
    std::string standardOutput;
    std::string standardError;
    int exitCode = -1;  // -1 when the child did not exit normally
};

ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& standardInput);
