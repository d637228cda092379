#pragma once

#include <string>
#include <vector>

// The whole command line, `korvane [OPTIONS] [HEX...]`, behind the entry
// point of each system. It reads instruction bytes from stdin when no HEX
// argument is given (the entry point sets binary mode where that matters)
// and writes only through StandardOutput() and StandardError()
// (text_output.h).

// arguments are UTF-8 and exclude the program name. Returns the exit status:
// 0 on success, 1 when the input is refused, 2 on a usage error.
int RunCommandLine(const std::vector<std::string>& arguments);
