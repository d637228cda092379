#pragma once

#include <string>

// A text file that the user names (a collection, an address file), read
// whole. The path is UTF-8; on Windows the file is opened by its wide name,
// so that any path works there too. A UTF-8 byte-order mark at its start is
// dropped, since editors on Windows like to write one.

enum class TextFileError {
    None,
    CannotOpen,  // missing, or not readable
    NotAFile,    // a folder or a device: reading one would give nothing, or never end
    CannotRead,  // opened, but reading failed before the end
};

struct TextFile {
    TextFileError error = TextFileError::None;
    std::string text;  // empty unless error is None
};

TextFile ReadTextFile(const std::string& path);

// What went wrong, to follow the file's name: "cannot be opened", ...
const char* DescribeTextFileError(TextFileError error);
