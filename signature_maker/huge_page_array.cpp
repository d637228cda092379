/*
 * Allocate tries huge pages first and falls back to nothrow new[]; a non-null mapping records
 * which path holds values, so Release unmaps or deletes to match.
 */
#include "signature_maker/huge_page_array.h"

#include <new>

#include "pe/huge_pages.h"

HugePageArray::~HugePageArray() { Release(); }

void HugePageArray::Release() {
    if (mapping != nullptr) {
        UnmapHugePages(mapping, mappingSize);
    } else {
        delete[] values;
    }
    values = nullptr;
    mapping = nullptr;
    mappingSize = 0;
}

bool HugePageArray::Allocate(size_t count) {
    Release();
    // A zero count still gets one element, so success always leaves Empty false.
    if (count == 0) count = 1;
    const size_t bytes = count * sizeof(uint32_t);
    if (void* mapped = MapOnHugePages(bytes)) {
        mapping = mapped;
        mappingSize = bytes;
        values = static_cast<uint32_t*>(mapped);
        return true;
    }
    values = new (std::nothrow) uint32_t[count];
    return values != nullptr;
}
