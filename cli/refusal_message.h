#pragma once

#include <string>

#include "convert/convert_command.h"

// The English one-line reason why a conversion produced no listing, or the
// empty text when it produced one. The dialog shows its own Chinese texts;
// the command line says in words which input was wrong. modulePath is the
// --module file as given (UTF-8), named when it cannot be used.
std::string RefusalMessage(const ConvertResult& result, const std::string& modulePath);
