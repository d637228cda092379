// Standard output and error on POSIX systems: the terminal takes UTF-8 as it
// is, so both are plain byte streams.

#include "cli/text_output.h"

TextOutput& StandardOutput()
{
    static FileTextOutput output(stdout);
    return output;
}

TextOutput& StandardError()
{
    static FileTextOutput errors(stderr);
    return errors;
}
