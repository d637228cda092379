#pragma once

#include <string>

#include "app/convert_command.h"

// The plain-text output of a successful conversion (UTF-8): one line per
// instruction with the address, grouped bytes and assembly text in aligned
// columns, then the signature exactly as built, trailing blank included.
std::string FormatListingOutput(const ConvertResult& result);
