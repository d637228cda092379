#include "signature_maker/huge_page_array.h"

#include <new>

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
constexpr size_t kHugePage = size_t{2} << 20;
#endif

}  // namespace

HugePageArray::~HugePageArray() { Release(); }

void HugePageArray::Release() {
#ifdef __linux__
    if (mapping != nullptr) munmap(mapping, mappingSize);
#endif
    if (mapping == nullptr) delete[] values;
    values = nullptr;
    mapping = nullptr;
    mappingSize = 0;
}

bool HugePageArray::Allocate(size_t count) {
    Release();
    if (count == 0) count = 1;
#ifdef __linux__
    // One huge page of slack, so that the array can start on a boundary and
    // every page of it can be a huge one.
    const size_t bytes = count * sizeof(uint32_t);
    const size_t size = (bytes + kHugePage - 1) / kHugePage * kHugePage + kHugePage;
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped != MAP_FAILED) {
        const uintptr_t aligned = (reinterpret_cast<uintptr_t>(mapped) + kHugePage - 1) / kHugePage * kHugePage;
#ifdef MADV_HUGEPAGE
        // Advice only: without huge pages the mapping still works, page by page.
        madvise(reinterpret_cast<void*>(aligned), size - (aligned - reinterpret_cast<uintptr_t>(mapped)),
                MADV_HUGEPAGE);
#endif
        mapping = mapped;
        mappingSize = size;
        values = reinterpret_cast<uint32_t*>(aligned);
        return true;
    }
#endif
    values = new (std::nothrow) uint32_t[count];
    return values != nullptr;
}
