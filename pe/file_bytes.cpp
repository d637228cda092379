#include "pe/file_bytes.h"

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "pe/huge_pages.h"
#include "pe/system_path.h"

void* AllocateBufferMemory(size_t bytes)
{
    if (MapsHugePages() && bytes >= kHugePageSize) {
        void* mapped = MapOnHugePages(bytes);
        if (mapped == nullptr) throw std::bad_alloc();
        return mapped;
    }
    return ::operator new(bytes);
}

void ReleaseBufferMemory(void* memory, size_t bytes)
{
    if (MapsHugePages() && bytes >= kHugePageSize) {
        UnmapHugePages(memory, bytes);
        return;
    }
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
