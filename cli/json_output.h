#pragma once

#include <string>

#include "app/convert_command.h"

// The --json output of a successful conversion: one JSON object on one line,
// {"mode", "normalized", "rows": [{"address", "bytes", "assembly"}],
// "signature"}, UTF-8, followed by a line feed.
std::string FormatJsonOutput(const ConvertResult& result);
