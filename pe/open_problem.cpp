/*
 * Finds the likeliest reason a file could not be opened or mapped by checking its path again in a
 * fixed order, and falls back to mapping itself when every check passes.
 */
#include "pe/open_problem.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "pe/system_path.h"

std::string DescribeOpenProblem(const std::wstring& path)
{
    if (path.empty()) return "no file name was given";
    if (path.find(L'\0') != std::wstring::npos) return "the name holds a NUL character";
    std::error_code error;
    const std::filesystem::path systemPath = SystemPath(path);
    const std::filesystem::file_status status = std::filesystem::status(systemPath, error);
    // When status fails, the error_code form reports a status for which exists() is false, so a
    // lookup that fails reads as a missing file.
    if (!std::filesystem::exists(status)) return "no such file";
    if (std::filesystem::is_directory(status)) return "it is a folder, not a file";
    if (!std::filesystem::is_regular_file(status)) return "it is not a regular file";
    const std::uintmax_t size = std::filesystem::file_size(systemPath, error);
    if (error) return "its size cannot be read";
    if (size == 0) return "the file is empty";
    // A mapping of a 32-bit size is what every reader of the program uses.
    if (size > UINT32_MAX) return "the file is 4 GiB or larger";
    // A trial open; the stream is closed again at the end of this statement.
    if (!std::ifstream(systemPath, std::ios::binary)) return "it cannot be read (no permission, or in use)";
    return "it cannot be mapped into memory";
}
