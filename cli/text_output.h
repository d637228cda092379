#pragma once

#include <cstdio>
#include <string_view>

// Where the command line writes its text: standard output and standard error
// are each one TextOutput. Text is UTF-8 throughout the command line; how it
// reaches the system is the output's business, so that on Windows a console
// shows every character while a file or a pipe receives the same UTF-8 bytes
// as on Linux.

class TextOutput {
public:
    virtual ~TextOutput() = default;

    // Writes UTF-8 text. A call may end inside a character; the character is
    // completed by the next call. Returns false when the text could not be
    // written.
    virtual bool Write(std::string_view text) = 0;

    // Hands everything written so far to the system. Returns false when
    // something written earlier could not be delivered.
    virtual bool Flush() = 0;
};

// Writes the bytes unchanged to a C stream, which buffers them.
class FileTextOutput : public TextOutput {
public:
    explicit FileTextOutput(std::FILE* stream) : file(stream) {}

    bool Write(std::string_view text) override;
    bool Flush() override;

private:
    std::FILE* file;
};

// The process's standard output and standard error, made once. On Windows a
// stream that is a console gets wide text through the console API; anything
// else, there and elsewhere, gets UTF-8 bytes with '\n' line ends.
TextOutput& StandardOutput();
TextOutput& StandardError();
