#pragma once

#include <string>

#include "cli/text_output.h"

// Text for a Windows console. A console shows 8-bit text in its own code
// page, which cannot hold every character the output may carry (a Chinese
// path, a section name in another code page), so the UTF-8 is converted to
// UTF-16 and written with WriteConsoleW, which shows every character the
// console's font has.

class ConsoleTextOutput : public TextOutput {
public:
    // console: a console screen buffer handle (a HANDLE), e.g. standard
    // output when GetConsoleMode accepts it. The handle stays the caller's.
    explicit ConsoleTextOutput(void* handle) : console(handle) {}

    bool Write(std::string_view text) override;

    // Writes what is left of a character cut short as U+FFFD.
    bool Flush() override;

private:
    bool WriteWide(std::string_view text);

    void* console;
    std::string pending;  // the start of a character whose rest is still to come
};
