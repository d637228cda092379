#pragma once

#include "app/convert_command.h"

// The English one-line reason why a conversion produced no listing, or
// nullptr when it produced one. The dialog shows its own Chinese texts; the
// command line says in words which input was wrong.
const char* RefusalMessage(const ConvertResult& result);
