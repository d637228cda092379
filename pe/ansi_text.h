#pragma once

#include <cstddef>
#include <string>

// Widens 8-bit text stored in a file, such as a PE section name. On Windows
// the bytes are read in the thread's ANSI code page, as the system itself
// shows them; elsewhere each byte becomes the character of the same number
// (ISO 8859-1), which keeps ASCII names as they are and loses no byte.
std::wstring AnsiToWide(const char* bytes, size_t length);
