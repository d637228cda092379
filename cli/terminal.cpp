/*
 * Reports, per platform, whether a C stream is a terminal and which keys end typed input.
 */
#include "cli/terminal.h"

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

bool IsTerminal(std::FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

const char* EndOfInputKeys()
{
#ifdef _WIN32
    return "Ctrl+Z, then Enter";
#else
    return "Ctrl+D";
#endif
}
