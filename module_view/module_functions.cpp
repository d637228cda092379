/*
 * Gathers a module's function ranges and exports as 32-bit RVAs, choosing the PE or ELF reader by
 * which image the view holds. A PE module gives ranges only when it is 64-bit, and gives exports
 * in its export table's order, with a missing name for an ordinal-only export. An ELF module gives
 * its unwind ranges and named functions, each address measured from the link base, and drops any
 * address outside the RVA range. A broken table still yields what was read, with the reason in
 * exportProblem.
 */
#include "module_view/module_functions.h"

#include "elf/elf_exports.h"
#include "elf/elf_function_bounds.h"
#include "module_view/module_view.h"
#include "pe/export_table.h"

namespace {

ModuleFunctions PeFunctions(const PeImage& image) {
    ModuleFunctions functions;
    if (image.Is64()) ReadFunctionTable(image, functions.ranges);
    std::vector<ExportedFunction> exported;
    ExportTableFault fault = ExportTableFault::None;
    ReadExportTable(image, exported, &fault);
    if (fault != ExportTableFault::None) {
        functions.exportProblem =
            std::string("the module's export table is broken: ") + DescribeExportTableFault(fault);
    }
    for (const ExportedFunction& function : exported) {
        ModuleExport entry{function.rva, std::nullopt};
        if (!function.name.empty()) entry.name = function.name;
        functions.exports.push_back(std::move(entry));
    }
    return functions;
}

// Link-time addresses as RVAs; none past 4 GiB from the base, which no RVA reaches.
std::optional<uint32_t> ElfRva(const ElfImage& image, uint64_t address) {
    // Example: with link base 0x400000, address 0x3FF000 lies below the base and 0x400000 +
    // 0x100000000 lies too far above it, so both give none.
    if (address < image.LinkBase() || address - image.LinkBase() > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(address - image.LinkBase());
}

ModuleFunctions ElfFunctions(const ElfImage& image) {
    ModuleFunctions functions;
    for (const ElfFunctionRange& range : ReadElfFunctionBounds(image).ranges) {
        const std::optional<uint32_t> begin = ElfRva(image, range.begin);
        const std::optional<uint32_t> end = ElfRva(image, range.end);
        // A range is dropped whole when either of its ends cannot be an RVA.
        if (begin && end) functions.ranges.push_back({*begin, *end});
    }
    ElfExports exported = ReadElfExports(image);
    if (!exported.problem.empty()) functions.exportProblem = "the module's symbol table is broken: " + exported.problem;
    for (ElfExportedFunction& function : exported.functions) {
        if (const std::optional<uint32_t> rva = ElfRva(image, function.address)) {
            functions.exports.push_back({*rva, std::move(function.name)});
        }
    }
    return functions;
}

}  // namespace

ModuleFunctions ReadModuleFunctions(const ModuleView& view) {
    // Pe() is asked first, so a view holding a PE image never consults the ELF reader.
    if (const PeImage* pe = view.Pe()) return PeFunctions(*pe);
    if (const ElfImage* elf = view.Elf()) return ElfFunctions(*elf);
    return {};
}
