#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "elf/elf_image.h"

// The functions an ELF module defines by name: the defined STT_FUNC and
// STT_GNU_IFUNC symbols of its dynamic symbol table, and of .symtab when the
// file still has one. One entry per address.
//
// Names are written as a user types them: the bare name for a symbol without
// a version and for the default version of a symbol ("memcpy", what dlsym and
// every new link bind to), "name@VERSION" for an older, hidden version
// ("memcpy@GLIBC_2.2.5"), which no new link binds to but old callers still do.
//
// Several names at one address (aliases, such as a weak name and its strong
// twin) make one entry: its name is the one a user most likely means (see
// elf_exports.cpp), the others are kept as aliases. A .symtab name that also
// names another address (two static functions of one name) is left out: no
// user could tell which one it names.

struct ElfExportedFunction {
    uint64_t address = 0;  // link-time address
    uint64_t size = 0;     // the symbol's size; 0 when unknown
    std::string name;
    std::vector<std::string> aliases;
    bool dynamic = false;   // exported through the dynamic symbol table
    bool resolver = false;  // STT_GNU_IFUNC: the address is the resolver that
                            // picks the implementation at load time
};

struct ElfExports {
    std::vector<ElfExportedFunction> functions;  // by address
    std::string problem;  // why a symbol table could not be read whole
};

ElfExports ReadElfExports(const ElfImage& image);
