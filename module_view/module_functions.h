#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/function_table.h"

class ModuleView;

// What the signature maker reads of a module's functions, in either format,
// as RVAs (distances from the module's base; an ELF module's link-time base):
//
//   ranges   where functions begin and end: an x64 PE module's .pdata, an
//            ELF module's unwind table (elf_function_bounds.h)
//   exports  the exported functions in the module's own order: a PE module's
//            export table, an ELF module's named functions by address
//            (elf_exports.h), each with its name as a user types it

struct ModuleExport {
    uint32_t rva = 0;
    std::optional<std::string> name;  // none for a PE function exported by ordinal only
};

struct ModuleFunctions {
    std::vector<FunctionRange> ranges;  // non-empty, sorted by begin
    std::vector<ModuleExport> exports;
    std::string exportProblem;  // why the export or symbol table could not be read whole; empty if it could
};

// The view's module's functions; none for a view of neither format.
ModuleFunctions ReadModuleFunctions(const ModuleView& view);
