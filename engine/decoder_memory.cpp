#include "engine/decoder_memory.h"

#include <cstdio>
#include <cstdlib>

#include <capstone/capstone.h>

void InstallDecoderMemoryFunctions() {
    // A function-local static is initialised exactly once, even when threads race to it.
    static const bool installed = [] {
        cs_opt_mem memory{};
        memory.malloc = std::malloc;
        memory.calloc = std::calloc;
        memory.realloc = std::realloc;
        memory.free = std::free;
        memory.vsnprintf = std::vsnprintf;
        return cs_option(0, CS_OPT_MEM, reinterpret_cast<size_t>(&memory)) == CS_ERR_OK;
    }();
    static_cast<void>(installed);
}
