/*
 * Passes bytes unchanged to a C stream, reporting short writes and the stream's error flag.
 */
#include "cli/text_output.h"

bool FileTextOutput::Write(std::string_view text)
{
    return std::fwrite(text.data(), 1, text.size(), file) == text.size();
}

bool FileTextOutput::Flush()
{
    return std::fflush(file) == 0 && std::ferror(file) == 0;
}
