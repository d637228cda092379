#include "pe/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "pe/system_path.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

namespace {

#ifdef __linux__
constexpr size_t kHugePage = size_t{2} << 20;

// What a large buffer holds mapped: whole huge pages.
size_t MappedSize(size_t bytes) { return (bytes + kHugePage - 1) / kHugePage * kHugePage; }
#endif

}  // namespace

void* AllocateBufferMemory(size_t bytes)
{
#ifdef __linux__
    if (bytes >= kHugePage) {
        // From a huge page's boundary on, so that every page of it can be a
        // huge one: the slack mapped to find the boundary is given back at once.
        const size_t size = MappedSize(bytes);
        void* mapped = mmap(nullptr, size + kHugePage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (mapped == MAP_FAILED) throw std::bad_alloc();
        const uintptr_t first = reinterpret_cast<uintptr_t>(mapped);
        const uintptr_t aligned = (first + kHugePage - 1) / kHugePage * kHugePage;
        if (aligned != first) munmap(mapped, aligned - first);
        if (aligned + size != first + size + kHugePage) {
            munmap(reinterpret_cast<void*>(aligned + size), first + kHugePage - aligned);
        }
#ifdef MADV_HUGEPAGE
        madvise(reinterpret_cast<void*>(aligned), size, MADV_HUGEPAGE);  // advice only: without it, page by page
#endif
        return reinterpret_cast<void*>(aligned);
    }
#endif
    return ::operator new(bytes);
}

void ReleaseBufferMemory(void* memory, size_t bytes)
{
#ifdef __linux__
    if (bytes >= kHugePage) {
        munmap(memory, MappedSize(bytes));
        return;
    }
#endif
    ::operator delete(memory);
}

FileReadProblem ReadFileBytes(const std::wstring& path, FileBytes& file)
{
    file.path = path;
    file.bytes.clear();
    // A NUL inside the text would make the system open a shorter path than the one the user sees.
    if (path.empty() || path.find(L'\0') != std::wstring::npos) return FileReadProblem::CannotOpen;
    const std::filesystem::path name = SystemPath(path);
    std::error_code error;
    // Only a regular file has a size to read up to; opening a FIFO could wait forever.
    if (!std::filesystem::is_regular_file(name, error)) return FileReadProblem::CannotOpen;
    const std::uintmax_t size = std::filesystem::file_size(name, error);
    // 32-bit offsets are all a PE file has.
    if (error || size == 0 || size > UINT32_MAX) return FileReadProblem::CannotOpen;
    std::ifstream stream(name, std::ios::binary);
    if (!stream) return FileReadProblem::CannotOpen;
    file.bytes.resize(static_cast<size_t>(size));  // left unset: the read overwrites every byte or is refused
    stream.read(reinterpret_cast<char*>(file.bytes.data()), static_cast<std::streamsize>(size));
    if (static_cast<std::uintmax_t>(stream.gcount()) != size) {
        file.bytes.clear();
        return FileReadProblem::CutShort;
    }
    return FileReadProblem::None;
}
