/*
 * Runs a program on POSIX with its standard streams backed by anonymous temporary files. Input is
 * written and rewound before fork; the child duplicates the three files onto descriptors 0 to 2
 * and execs, and the parent reads output and error back only after waitpid returns, so no output
 * size can block either process.
 */
#include "child_process.h"

#include <cstdio>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string ReadAll(std::FILE* file)
{
    std::string text;
    // The child's writes moved the file offset this stream shares, so without a rewind the read
    // would start at the end and return nothing.
    std::rewind(file);
    char chunk[4096];
    size_t count = 0;
    while ((count = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        text.append(chunk, count);
    }
    return text;
}

[[noreturn]] void ExecChild(const std::string& program, const std::vector<std::string>& arguments,
                            std::FILE* input, std::FILE* output, std::FILE* error)
{
    dup2(fileno(input), STDIN_FILENO);
    dup2(fileno(output), STDOUT_FILENO);
    dup2(fileno(error), STDERR_FILENO);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    // Reached only when execv fails; 127 becomes the exit status the parent reports.
    _exit(127);
}

}  // namespace

ChildOutcome RunChild(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& standardInput)
{
    ChildOutcome outcome;
    std::FILE* input = std::tmpfile();
    std::FILE* output = std::tmpfile();
    std::FILE* error = std::tmpfile();
    if (input != nullptr && output != nullptr && error != nullptr) {
        std::fwrite(standardInput.data(), 1, standardInput.size(), input);
        std::fflush(input);
        std::rewind(input);
        const pid_t child = fork();
        if (child == 0) {
            ExecChild(program, arguments, input, output, error);
        }
        int status = 0;
        // A failed fork or a signalled child leaves exitCode at -1; the files are still read.
        if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
            outcome.exitCode = WEXITSTATUS(status);
        }
        outcome.standardOutput = ReadAll(output);
        outcome.standardError = ReadAll(error);
    }
    for (std::FILE* file : {input, output, error}) {
        if (file != nullptr) {
            std::fclose(file);
        }
    }
    return outcome;
}
