#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A file read whole into memory, once: a module searched from a path is read
// this way rather than mapped, so that its bytes cannot change or vanish under
// the searches that follow and no read of them needs a fault guard.

struct FileBytes {
    std::wstring path;
    std::vector<uint8_t> bytes;
};

enum class FileReadProblem {
    None,
    CannotOpen,  // missing, not a regular file, empty, 4 GiB or larger, or not readable (open_problem.h says which)
    CutShort,    // opened, but it ended before its size (it shrank) or its medium failed
};

// Reads the regular file at path whole into file, which keeps the path.
FileReadProblem ReadFileBytes(const std::wstring& path, FileBytes& file);
