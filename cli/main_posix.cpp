// korvane on POSIX systems: the arguments are already UTF-8 bytes.

#include "cli/run_command_line.h"

int main(int argc, char** argv)
{
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc));
}
