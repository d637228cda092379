#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

// A file read whole into memory, once: a module searched from a path is read
// this way rather than mapped, so that its bytes cannot change or vanish under
// the searches that follow and no read of them needs a fault guard.

// Memory for a buffer of bytes bytes: a large one lies on huge pages where
// the system allows (touching a module of many megabytes page by page for the
// first time costs more than reading it). Released with the same size.
void* AllocateBufferMemory(size_t bytes);
void ReleaseBufferMemory(void* memory, size_t bytes);

// Allocates like std::allocator, but an element made without a value is left
// unset: a buffer that a read overwrites whole is not zero-filled first,
// which for a module of many megabytes costs as much again as the read.
template <typename T>
struct UnsetAllocator : std::allocator<T> {
    template <typename U>
    struct rebind {
        using other = UnsetAllocator<U>;
    };
    UnsetAllocator() = default;
    template <typename U>
    UnsetAllocator(const UnsetAllocator<U>&) noexcept {}

    T* allocate(size_t count) { return static_cast<T*>(AllocateBufferMemory(count * sizeof(T))); }
    void deallocate(T* memory, size_t count) noexcept { ReleaseBufferMemory(memory, count * sizeof(T)); }

    template <typename U>
    void construct(U* place) noexcept(std::is_nothrow_default_constructible_v<U>) {
        ::new (static_cast<void*>(place)) U;
    }
    template <typename U, typename... Arguments>
    void construct(U* place, Arguments&&... arguments) {
        ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
    }
};

// Bytes that are written before they are read.
using ByteBuffer = std::vector<uint8_t, UnsetAllocator<uint8_t>>;

struct FileBytes {
    std::wstring path;
    ByteBuffer bytes;
};

enum class FileReadProblem {
    None,
    CannotOpen,  // missing, not a regular file, empty, 4 GiB or larger, or not readable (open_problem.h says which)
    CutShort,    // opened, but it ended before its size (it shrank) or its medium failed
};

// Reads the regular file at path whole into file, which keeps the path.
FileReadProblem ReadFileBytes(const std::wstring& path, FileBytes& file);
