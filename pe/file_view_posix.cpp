// Files mapped with open, fstat and mmap. A read past the end of a file that
// was cut short while mapped raises SIGBUS; the handler here repairs the view
// when a ReadFaultGuard covers the address.

#include "pe/file_view.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>

#include "input/utf8_text.h"
#include "pe/read_fault_guard.h"

bool PathExists(const std::wstring& path) {
    struct stat status {};
    return stat(WideToUtf8(path).c_str(), &status) == 0;
}

FileView::~FileView() {
    Close();
}

// Only regular files have a size that a mapping can cover; sizes of 4 GiB or
// more do not fit the 32-bit offsets of the PE format.
static bool IsMappableFile(int descriptor, uint32_t& fileSize) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        return false;
    }
    if (status.st_size <= 0 || static_cast<uint64_t>(status.st_size) > UINT32_MAX) {
        return false;
    }
    fileSize = static_cast<uint32_t>(status.st_size);
    return true;
}

int FileView::Map(const std::wstring& path) {
    Close();
    // O_NONBLOCK keeps a FIFO at the path from stalling the open; it changes
    // nothing for a regular file.
    const int descriptor = open(WideToUtf8(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        return 0;
    }
    uint32_t fileSize = 0;
    void* mapped = MAP_FAILED;
    if (IsMappableFile(descriptor, fileSize)) {
        mapped = mmap(nullptr, fileSize, PROT_READ, MAP_SHARED, descriptor, 0);
    }
    // The mapping keeps the file's pages reachable; the descriptor is not needed.
    close(descriptor);
    if (mapped == MAP_FAILED) {
        return 0;
    }
    data = static_cast<const uint8_t*>(mapped);
    size = fileSize;
    readFault = 0;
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
        munmap(const_cast<uint8_t*>(data), size);
    }
    data = nullptr;
    size = 0;
    borrowed = false;
    readFault = 0;
}

bool FileView::ReplaceWithZeroPages() const {
    if (borrowed) {
        return false;
    }
    // MAP_FIXED swaps the pages in one step, so no other mapping can take the
    // address in between. mmap is a plain system call here, safe in a handler.
    void* replaced = mmap(const_cast<uint8_t*>(data), size, PROT_READ,
                          MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    if (replaced == MAP_FAILED) {
        return false;
    }
    readFault = 1;
    return true;
}

static struct sigaction previousBusAction;

// A fault that is not ours goes where it would have gone without us: to the
// handler installed before (a sanitizer's or a fuzzer's, for example), or to
// the default action, which ends the process.
static void PassOnBusError(int signalNumber, siginfo_t* info, void* context) {
    const bool hasSigInfo = (previousBusAction.sa_flags & SA_SIGINFO) != 0;
    if (hasSigInfo && previousBusAction.sa_sigaction != nullptr) {
        previousBusAction.sa_sigaction(signalNumber, info, context);
        return;
    }
    if (!hasSigInfo && previousBusAction.sa_handler != SIG_DFL && previousBusAction.sa_handler != SIG_IGN) {
        previousBusAction.sa_handler(signalNumber);
        return;
    }
    // The signal stays blocked until this handler returns, so the raised one
    // arrives right after, under the default action.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    sigaction(SIGBUS, &defaultAction, nullptr);
    raise(SIGBUS);
}

static void OnBusError(int signalNumber, siginfo_t* info, void* context) {
    const FileView* view = FindGuardedView(info->si_addr);
    if (view != nullptr && view->ReplaceWithZeroPages()) {
        return;  // the faulting load runs again and reads zero
    }
    PassOnBusError(signalNumber, info, context);
}

static bool InstallBusErrorHandler() {
    struct sigaction action {};
    action.sa_sigaction = OnBusError;
    action.sa_flags = SA_SIGINFO;
    sigemptyset(&action.sa_mask);
    return sigaction(SIGBUS, &action, &previousBusAction) == 0;
}

void InstallReadFaultHandler() {
    static const bool installed = InstallBusErrorHandler();
    (void)installed;
}
