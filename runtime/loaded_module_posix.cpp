// No module of this process is a PE image outside Windows.

#include "runtime/c_boundary.h"

extern "C" KORVANE_API korvane_status korvane_resolve_module(const korvane_collection*, void*,
                                                             korvane_resolution** resolution, korvane_error* error)
{
    if (resolution != nullptr) *resolution = nullptr;
    return Report(error, KORVANE_INVALID_ARGUMENT, "loaded modules are PE images only on Windows");
}
