#pragma once

#include <cstdio>

// Whether a standard stream is a terminal (a console on Windows), where a
// person waits and watches, rather than a file or a pipe.
bool IsTerminal(std::FILE* stream);

// The keys that end input typed at a terminal.
const char* EndOfInputKeys();
