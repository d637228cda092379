#pragma once

#include <string>

// Why a file could not be opened or mapped, in words for a message such as
// "cannot open the module 'x.dll': it is a folder". Looked up after the
// failure, so it names the likeliest cause rather than a system error code.
std::string DescribeOpenProblem(const std::wstring& path);
