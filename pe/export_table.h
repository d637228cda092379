#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pe/pe_image.h"

// The functions a PE image exports, read from its export directory: where
// each one starts (an RVA) and the name it is exported under, if any.
//
// Forwarded exports (whose address points back into the export directory at
// a "DLL.Function" text) are not code of this image and are left out, as are
// the empty slots of the address table. Like the rest of the PE reader, every
// read is bounded by the file and by the section that holds it, and the walk
// runs inside a ReadFaultGuard.

struct ExportedFunction {
    uint32_t rva = 0;
    uint32_t ordinal = 0;  // the directory's Base plus the address-table index
    std::string name;      // empty for a function exported by ordinal only
};

// What keeps an export directory that the image names (a non-zero RVA and
// size in its data directory) from giving any function: a broken table, told
// apart from an image that exports nothing.
enum class ExportTableFault {
    None,                      // read, or no export directory is named
    NoSections,                // the image has no section to hold it
    DirectoryPastImage,        // its RVA lies at or past SizeOfImage
    DirectoryNotInFile,        // it lies in no section's file bytes, or is cut short there
    ZeroedDirectory,           // it names no function and no table: its fields are zero
    AddressTableNotInFile,     // its address table lies in no section's file bytes
    FunctionsOutsideSections,  // every function lies in the headers or past every section
};

// Appends the exported functions of an opened PE image with a section map,
// in address-table order (ascending ordinal). A function exported under
// several names gets the first of them in the name table. Returns 1 when the
// export directory was read, 0 when the image has none (or none that lies in
// the file) or is not an opened PE image. A malformed directory gives the
// functions that could be read; a read fault keeps those read before it.
// fault, when given, says why a named directory gave no usable function.
int ReadExportTable(const PeImage& image, std::vector<ExportedFunction>& functions,
                    ExportTableFault* fault = nullptr);

// "its directory lies past the end of the image": completes "the export
// table is broken: ". Empty for None.
const char* DescribeExportTableFault(ExportTableFault fault);
