#pragma once

#include <csignal>
#include <cstdint>
#include <string>

// One read-only view of a whole file, mapped by the operating system. The only
// place that knows how files are opened and mapped on each platform; the PE
// reader above it reads the bytes in place and never copies the file.
//
// Reads of the view can fault when the file shrinks under the mapping or its
// medium fails; run them inside a ReadFaultGuard (read_fault_guard.h).

// Whether anything (a file or a directory) exists at the path.
bool PathExists(const std::wstring& path);

class FileView {
public:
    FileView() = default;
    ~FileView();
    FileView(const FileView&) = delete;
    FileView& operator=(const FileView&) = delete;

    // Maps the whole file at path for reading; other programs may still read
    // it meanwhile. Returns 1 once the view is in place, 0 when the path is
    // not a regular file that can be opened, is empty, or holds 4 GiB or more.
    // A view held before is released first.
    int Map(const std::wstring& path);

    // Views bytes the caller owns and keeps alive and unchanged, such as a
    // module image already in memory; nothing is mapped, and Close forgets
    // them without releasing anything. A view held before is released first.
    void Borrow(const uint8_t* bytes, uint32_t byteCount);

    // Releases the view and every operating-system object behind it.
    void Close();

    const uint8_t* Data() const { return data; }
    // Whether the bytes are lent by the caller (Borrow) rather than mapped here.
    bool Borrowed() const { return borrowed; }
    uint32_t Size() const { return size; }

    // True once a read of this view has faulted. From then on the view reads
    // as zeros: the file's bytes are no longer reachable.
    bool ReadFaulted() const { return readFault != 0; }

    // Whether address lies inside the mapped bytes.
    bool Contains(const void* address) const {
        const uintptr_t at = reinterpret_cast<uintptr_t>(address);
        const uintptr_t start = reinterpret_cast<uintptr_t>(data);
        return data != nullptr && at >= start && at - start < size;
    }

    // Called by the platform's fault handler only: puts zero-filled memory in
    // place of the view, at the same address, so that the faulting read can
    // run again and every later read finds zeros. Returns false when the
    // memory could not be replaced; the fault then takes its normal course.
    // Never for borrowed bytes: they are not ours to replace.
    bool ReplaceWithZeroPages() const;

private:
    const uint8_t* data = nullptr;
    uint32_t size = 0;
    bool borrowed = false;
    // Written by the fault handler, which may interrupt any read of the view.
    mutable volatile std::sig_atomic_t readFault = 0;
#ifdef _WIN32
    void* fileHandle = nullptr;
    void* mappingHandle = nullptr;
    // Set when the view was replaced by ordinary memory, which is released
    // differently from a mapped view.
    mutable volatile std::sig_atomic_t viewReplaced = 0;
#endif
};

// Installs, once per process, the handler that turns a read fault inside a
// guarded view into zero-filled memory (see read_fault_guard.h). Faults
// anywhere else are passed on to whatever handled them before.
void InstallReadFaultHandler();
