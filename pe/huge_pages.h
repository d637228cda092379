#pragma once

#include <cstddef>

// Memory of many megabytes that is touched all over: on Linux a private
// mapping that starts on a huge page's boundary and is advised to lie on huge
// pages, so that touching it for the first time costs a page fault per 2 MiB
// rather than per 4 KiB. Elsewhere nothing is mapped and callers allocate
// as usual.

constexpr size_t kHugePageSize = size_t{2} << 20;

// Whether this system gives such mappings at all.
bool MapsHugePages();

// The memory for bytes bytes, unset; nullptr where the system gives none.
void* MapOnHugePages(size_t bytes);
// Gives back what MapOnHugePages gave for bytes.
void UnmapHugePages(void* memory, size_t bytes);
