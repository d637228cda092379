#pragma once

#include <cstdint>
#include <vector>

#include "pe/pe_image.h"

// Where a PE32+ image's functions begin and end, read from its exception
// directory (the .pdata table of RUNTIME_FUNCTION entries). 32-bit images
// have no such table.

struct FunctionRange {
    uint32_t begin = 0;  // RVA of the first byte
    uint32_t end = 0;    // RVA just past the last byte
};

// Replaces functions with the table's entries that describe a non-empty
// range, sorted by begin. Returns 1 when the table was read, 0 when the image
// has none, is not a PE32+ image with a section map, or the table does not
// lie in the file. Every read is bounded by the file and guarded; a fault
// keeps the entries read before it.
int ReadFunctionTable(const PeImage& image, std::vector<FunctionRange>& functions);

// The entry whose range holds rva, or nullptr. functions must be sorted by
// begin, as ReadFunctionTable leaves them.
const FunctionRange* FindFunction(const std::vector<FunctionRange>& functions, uint32_t rva);
