// Arming and disarming of read-fault guards; the platform handlers that act
// on a fault are in file_view_posix.cpp and file_view_win32.cpp.

#include "pe/read_fault_guard.h"

#include <atomic>

// The innermost guard alive on this thread. A fault is always delivered to the
// thread that made the read, so the handler needs only this thread's chain.
static thread_local const ReadFaultGuard* innermostGuard = nullptr;

ReadFaultGuard::ReadFaultGuard(const FileView& guardedView)
    : view(guardedView), outer(innermostGuard) {
    // Lent bytes are not ours to replace, so no handler could help a read of
    // them: the process that lends them keeps its handlers as they are.
    if (!view.Borrowed()) InstallReadFaultHandler();
    // The chain must be complete in memory before the first guarded read,
    // since the handler may look at it in the middle of any load.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    innermostGuard = this;
    std::atomic_signal_fence(std::memory_order_seq_cst);
}

ReadFaultGuard::~ReadFaultGuard() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    innermostGuard = outer;
}

bool ReadFaultGuard::Faulted() const {
    // Keeps the compiler from moving reads of the view past this check: a
    // value loaded after the check could be a zero from the replaced view.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    return view.ReadFaulted();
}

const FileView* FindGuardedView(const void* address) {
    for (const ReadFaultGuard* guard = innermostGuard; guard != nullptr; guard = guard->outer) {
        if (guard->view.Contains(address)) {
            return &guard->view;
        }
    }
    return nullptr;
}
