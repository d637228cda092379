// korvane.com on Windows. The arguments arrive as UTF-16 through wmain, so a
// path in any script reaches the command line whole; they are handed on as
// UTF-8, the command line's own text, and every path goes back to UTF-16 for
// the Win32 file functions.

#include <fcntl.h>
#include <io.h>

#include "cli/run_command_line.h"
#include "input/utf8_text.h"

int wmain(int argc, wchar_t** argv)
{
    // Text mode would end piped instruction bytes at the first Ctrl+Z byte.
    _setmode(_fileno(stdin), _O_BINARY);
    std::vector<std::string> arguments;
    for (int index = 1; index < argc; ++index) {
        arguments.push_back(WideToUtf8(argv[index]));
    }
    return RunCommandLine(arguments);
}
