/*
 * Builds a filesystem path from a wide path: wide on Windows, UTF-8 elsewhere.
 */
#include "pe/system_path.h"

#include "input/utf8_text.h"

std::filesystem::path SystemPath(const std::wstring& path)
{
#ifdef _WIN32
    return std::filesystem::path(path);
#else
    return std::filesystem::u8path(WideToUtf8(path));
#endif
}
