#pragma once

#include <filesystem>
#include <string>

// A path as the system is given it: wide on Windows, UTF-8 elsewhere, as the
// file view opens files.
std::filesystem::path SystemPath(const std::wstring& path);
