#pragma once

#include <string>

#include "app/convert_command.h"

// The --json output of a successful conversion: one JSON object on one line,
// {"mode", "normalized", "rows": [{"address", "bytes", "assembly"}],
// "signature"}, UTF-8, followed by a line feed. extraMembers, when given, are
// further members ("name": value, comma-separated) placed after "signature".
std::string FormatJsonOutput(const ConvertResult& result, const std::string& extraMembers = {});

// text as a JSON string, quotes included: UTF-8, with quotes, backslashes and
// control characters escaped.
std::string JsonString(const std::wstring& text);
