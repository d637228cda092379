#include "pe/huge_pages.h"

#include <cstdint>

#ifdef __linux__
#include <sys/mman.h>
#endif

#ifdef __linux__

namespace {

// What a mapping holds: whole huge pages.
size_t MappedSize(size_t bytes) { return (bytes + kHugePageSize - 1) / kHugePageSize * kHugePageSize; }

}  // namespace

bool MapsHugePages() { return true; }

void* MapOnHugePages(size_t bytes)
{
    // One huge page of slack finds the boundary; the slack is given back at once.
    const size_t size = MappedSize(bytes);
    void* mapped = mmap(nullptr, size + kHugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) return nullptr;
    const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
    const uintptr_t aligned = (first + kHugePageSize - 1) / kHugePageSize * kHugePageSize;
    if (aligned != first) munmap(mapped, aligned - first);
    if (aligned + size != first + size + kHugePageSize) {
        munmap(reinterpret_cast<void*>(aligned + size), first + kHugePageSize - aligned);
    }
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // advice only: without it, page by page
#endif
    return reinterpret_cast<void*>(aligned);
}

void UnmapHugePages(void* memory, size_t bytes) { munmap(memory, MappedSize(bytes)); }

#else

bool MapsHugePages() { return false; }

void* MapOnHugePages(size_t) { return nullptr; }

void UnmapHugePages(void*, size_t) {}

#endif
