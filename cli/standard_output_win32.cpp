// Standard output and error on Windows: a console gets wide text (see
// console_text_output.h); a file or a pipe gets the UTF-8 bytes that the
// program writes on every system, with '\n' line ends, because the stream is
// switched to binary mode and the C run-time adds no '\r'. JSON and every
// other output are therefore UTF-8 wherever they are redirected.

#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include "cli/console_text_output.h"
#include "cli/text_output.h"

namespace {

TextOutput& OutputFor(DWORD standardHandle, std::FILE* file, ConsoleTextOutput& console, FileTextOutput& bytes)
{
    DWORD mode = 0;
    if (GetConsoleMode(GetStdHandle(standardHandle), &mode)) {
        return console;
    }
    _setmode(_fileno(file), _O_BINARY);
    return bytes;
}

}  // namespace

TextOutput& StandardOutput()
{
    static ConsoleTextOutput console(GetStdHandle(STD_OUTPUT_HANDLE));
    static FileTextOutput bytes(stdout);
    static TextOutput& output = OutputFor(STD_OUTPUT_HANDLE, stdout, console, bytes);
    return output;
}

TextOutput& StandardError()
{
    static ConsoleTextOutput console(GetStdHandle(STD_ERROR_HANDLE));
    static FileTextOutput bytes(stderr);
    static TextOutput& errors = OutputFor(STD_ERROR_HANDLE, stderr, console, bytes);
    return errors;
}
