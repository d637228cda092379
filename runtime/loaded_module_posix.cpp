// No module of this process is a PE image outside Windows.

#include "runtime/c_boundary.h"
#include "runtime/loaded_module.h"

korvane_status FindLoadedModule(void*, const uint8_t**, size_t*, korvane_error* error)
{
    return Report(error, KORVANE_INVALID_ARGUMENT, "loaded modules are PE images only on Windows");
}

extern "C" KORVANE_API korvane_status korvane_resolve_module(const korvane_collection*, void* module,
                                                             korvane_resolution** resolution, korvane_error* error)
{
    if (resolution != nullptr) *resolution = nullptr;
    const uint8_t* image = nullptr;
    size_t size = 0;
    return FindLoadedModule(module, &image, &size, error);
}
