// Modules loaded in the calling process: finding one by name and resolving
// against it. Resolves only, as korvane_api.cpp does.

#include "runtime/c_boundary.h"
#include "runtime/loaded_module.h"

extern "C" {

KORVANE_API korvane_status korvane_loaded_module(const char* name, void** module, korvane_error* error)
{
    return AtBoundary(error, [&] {
        // The handle is cleared before any check, so on every refusal the caller finds null rather
        // than whatever the pointer held before.
        if (module != nullptr) *module = nullptr;
        if (name == nullptr || module == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a name and a place for the handle are needed");
        }
        return FindLoadedModuleNamed(name, module, error);
    });
}

KORVANE_API korvane_status korvane_resolve_module(const korvane_collection* collection, void* module,
                                                  korvane_resolution** resolution, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (resolution != nullptr) *resolution = nullptr;
        LoadedModule found;
        // The handle is checked against the modules loaded in this process before any byte is
        // read. `found` owns the copied bytes where a copy was needed, so it must stay alive until
        // ResolveImage returns.
        const korvane_status status = FindLoadedModule(module, found, error);
        if (status != KORVANE_OK) return status;
        // The bytes are resolved as the loader mapped them, at the module's own base.
        return ResolveImage(collection, found.image, found.size, ImageLayout::Mapped, found.base, resolution, error);
    });
}

}  // extern "C"
