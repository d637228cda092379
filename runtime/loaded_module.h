#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "korvane/korvane.h"

// A module loaded in the calling process, as the loader mapped it: every
// byte at its address less base, for size bytes.
struct LoadedModule {
    const uint8_t* image = nullptr;
    size_t size = 0;
    uint64_t base = 0;  // where the module lies in this process
    // Where the image could not be read in place (a shared object's pages
    // between its segments are mapped without access), the readable bytes
    // copied out, with zeros between them; image then points here.
    std::vector<uint8_t> copy;
};

// The module behind a handle (an HMODULE on Windows; a handle dlopen
// returned elsewhere), checked to be loaded and readable; an unknown handle
// is refused, never followed.
korvane_status FindLoadedModule(void* module, LoadedModule& found, korvane_error* error);

// The handle of a loaded module by its file name or path (UTF-8), without
// taking a reference to it.
korvane_status FindLoadedModuleNamed(const char* name, void** module, korvane_error* error);
