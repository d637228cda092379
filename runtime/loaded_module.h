#pragma once

#include <cstddef>
#include <cstdint>

#include "korvane/korvane.h"

// A module loaded in the calling process, as the loader mapped it: where it
// lies and how far, checked readable page by page. Outside Windows no module
// is a PE image, and every handle is refused.
korvane_status FindLoadedModule(void* module, const uint8_t** image, size_t* size, korvane_error* error);
