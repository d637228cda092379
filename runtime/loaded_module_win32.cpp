// A module loaded in the calling process, read in place as the loader
// mapped it.

#include <windows.h>
#include <psapi.h>

#include <string>

#include "input/utf8_text.h"
#include "runtime/c_boundary.h"
#include "runtime/loaded_module.h"

namespace {

constexpr DWORD kReadable = PAGE_READONLY | PAGE_READWRITE | PAGE_WRITECOPY | PAGE_EXECUTE_READ |
                            PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;

// Whether every page from start on, for size bytes, is committed and
// readable now. The read that follows installs no handler in the host, so a
// page made unreadable (a guard page, a section protected as no-access) is
// refused here rather than left to fault.
bool AllPagesReadable(const uint8_t* start, size_t size)
{
    const uint8_t* at = start;
    while (static_cast<size_t>(at - start) < size) {
        MEMORY_BASIC_INFORMATION region{};
        if (VirtualQuery(at, &region, sizeof region) == 0) return false;
        if (region.State != MEM_COMMIT || (region.Protect & PAGE_GUARD) != 0 || (region.Protect & kReadable) == 0) {
            return false;
        }
        at = static_cast<const uint8_t*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

}  // namespace

korvane_status FindLoadedModule(void* module, LoadedModule& found, korvane_error* error)
{
    MODULEINFO information{};
    // The loader's own record of the module's extent, not the headers'
    // claim, bounds every read.
    if (module == nullptr ||
        !K32GetModuleInformation(GetCurrentProcess(), static_cast<HMODULE>(module), &information,
                                 sizeof information)) {
        return Report(error, KORVANE_INVALID_ARGUMENT, "not a module loaded in this process");
    }
    const auto* base = static_cast<const uint8_t*>(information.lpBaseOfDll);
    if (!AllPagesReadable(base, information.SizeOfImage)) {
        return Report(error, KORVANE_BAD_IMAGE, "a page of the module's image cannot be read");
    }
    found.image = base;
    found.size = information.SizeOfImage;
    found.base = reinterpret_cast<uintptr_t>(base);
    return KORVANE_OK;
}

korvane_status FindLoadedModuleNamed(const char* name, void** module, korvane_error* error)
{
    std::wstring wideName;
    if (!Utf8ToWide(name, wideName)) return Report(error, KORVANE_INVALID_ARGUMENT, "the name is not UTF-8");
    HMODULE handle = GetModuleHandleW(wideName.c_str());
    if (handle == nullptr) {
        return Report(error, KORVANE_INVALID_ARGUMENT, std::string("no module named ") + name + " is loaded in this process");
    }
    *module = handle;
    return KORVANE_OK;
}
