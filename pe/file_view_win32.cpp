// Files mapped with CreateFileW, CreateFileMappingW and MapViewOfFile. A page
// of the view that cannot be read (a failing disk or network share) raises
// EXCEPTION_IN_PAGE_ERROR; the vectored handler here repairs the view when a
// ReadFaultGuard covers the address. Plain Win32, no compiler extensions.

#include "pe/file_view.h"

#include <windows.h>
#include <shlwapi.h>

#include "pe/read_fault_guard.h"

bool PathExists(const std::wstring& path) {
    return PathFileExistsW(path.c_str()) != FALSE;
}

FileView::~FileView() {
    Close();
}

// The size of the open file when it can be mapped whole: not empty, and below
// 4 GiB, which the 32-bit offsets of the PE format cannot reach past anyway.
static bool IsMappableFile(HANDLE file, uint32_t& fileSize) {
    DWORD sizeHigh = 0;
    // Cleared first: GetFileSize leaves the error code alone when it succeeds.
    SetLastError(NO_ERROR);
    const DWORD sizeLow = GetFileSize(file, &sizeHigh);
    // INVALID_FILE_SIZE is also a real low word; only the error code tells.
    if (sizeLow == INVALID_FILE_SIZE && GetLastError() != NO_ERROR) {
        return false;
    }
    if (sizeHigh != 0 || sizeLow == 0) {
        return false;
    }
    fileSize = sizeLow;
    return true;
}

int FileView::Map(const std::wstring& path) {
    Close();
    // Sharing only reading keeps other programs from writing or cutting the
    // file short while it is mapped.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return 0;
    }
    fileHandle = file;
    uint32_t fileSize = 0;
    if (!IsMappableFile(file, fileSize)) {
        Close();
        return 0;
    }
    mappingHandle = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mappingHandle == nullptr) {
        Close();
        return 0;
    }
    const void* mapped = MapViewOfFile(mappingHandle, FILE_MAP_READ, 0, 0, 0);
    if (mapped == nullptr) {
        Close();
        return 0;
    }
    data = static_cast<const uint8_t*>(mapped);
    size = fileSize;
    readFault = 0;
    viewReplaced = 0;
    return 1;
}

void FileView::Borrow(const uint8_t* bytes, uint32_t byteCount) {
    Close();
    data = bytes;
    size = byteCount;
    borrowed = true;
}

void FileView::Close() {
    if (data != nullptr && !borrowed) {
        if (viewReplaced != 0) {
            VirtualFree(const_cast<uint8_t*>(data), 0, MEM_RELEASE);
        } else {
            UnmapViewOfFile(data);
        }
    }
    if (mappingHandle != nullptr) {
        CloseHandle(mappingHandle);
    }
    if (fileHandle != nullptr) {
        CloseHandle(fileHandle);
    }
    data = nullptr;
    size = 0;
    borrowed = false;
    readFault = 0;
    viewReplaced = 0;
    mappingHandle = nullptr;
    fileHandle = nullptr;
}

bool FileView::ReplaceWithZeroPages() const {
    if (borrowed) {
        return false;
    }
    // Windows cannot lay memory over part of a view, so the view goes and
    // fresh zeroed memory takes its address; a view starts on an allocation
    // boundary, so the address can be reserved again. The program reads files
    // on one thread, so nothing claims the address in between.
    void* address = const_cast<uint8_t*>(data);
    if (UnmapViewOfFile(address) == FALSE) {
        return false;
    }
    viewReplaced = 1;
    if (VirtualAlloc(address, size, MEM_RESERVE | MEM_COMMIT, PAGE_READONLY) != address) {
        return false;
    }
    readFault = 1;
    return true;
}

static LONG WINAPI OnException(EXCEPTION_POINTERS* exception) {
    const EXCEPTION_RECORD* record = exception->ExceptionRecord;
    // For this code the second parameter is the address that could not be read.
    if (record->ExceptionCode != EXCEPTION_IN_PAGE_ERROR || record->NumberParameters < 2) {
        return EXCEPTION_CONTINUE_SEARCH;
    }
    const void* address = reinterpret_cast<const void*>(record->ExceptionInformation[1]);
    const FileView* view = FindGuardedView(address);
    if (view != nullptr && view->ReplaceWithZeroPages()) {
        return EXCEPTION_CONTINUE_EXECUTION;  // the faulting load runs again and reads zero
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

void InstallReadFaultHandler() {
    // First in line, so that the view is repaired before anyone else looks.
    static void* const handler = AddVectoredExceptionHandler(1, OnException);
    (void)handler;
}
