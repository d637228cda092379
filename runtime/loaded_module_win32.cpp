// A module loaded in the calling process, read in place as the loader
// mapped it.

#include <windows.h>
#include <psapi.h>

#include "runtime/c_boundary.h"

extern "C" KORVANE_API korvane_status korvane_resolve_module(const korvane_collection* collection, void* module,
                                                             korvane_resolution** resolution, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (resolution != nullptr) *resolution = nullptr;
        MODULEINFO information{};
        // The loader's own record of the module's extent, not the headers'
        // claim, bounds every read.
        if (module == nullptr ||
            !K32GetModuleInformation(GetCurrentProcess(), static_cast<HMODULE>(module), &information,
                                     sizeof information)) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "not a module loaded in this process");
        }
        return ResolveImage(collection, information.lpBaseOfDll, information.SizeOfImage, ImageLayout::Mapped,
                            reinterpret_cast<uintptr_t>(information.lpBaseOfDll), resolution, error);
    });
}
