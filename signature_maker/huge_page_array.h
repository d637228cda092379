#pragma once

#include <cstddef>
#include <cstdint>

// A large array of 32-bit values that is written once and then read at
// random, placed where the system allows on huge pages: an index of every
// position of a module is tens of megabytes, and touching it page by page
// for the first time costs more than filling it. Elsewhere it is an ordinary
// allocation. The values start out unset.
class HugePageArray {
public:
    HugePageArray() = default;
    ~HugePageArray();
    HugePageArray(const HugePageArray&) = delete;
    HugePageArray& operator=(const HugePageArray&) = delete;

    // Drops what it held; false, holding nothing, when the memory cannot be had.
    bool Allocate(size_t count);
    void Release();

    uint32_t* Data() { return values; }
    const uint32_t* Data() const { return values; }
    bool Empty() const { return values == nullptr; }

private:
    uint32_t* values = nullptr;
    void* mapping = nullptr;  // when the array lies on huge pages
    size_t mappingSize = 0;   // the bytes asked of it
};
