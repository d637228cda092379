#pragma once

#include "pe/file_view.h"

// A scope inside which reading a FileView cannot end the process.
//
// A mapped file is read by plain memory loads. When the file is cut short
// while it is mapped (Linux delivers SIGBUS for a page past the new end) or its
// medium fails (Windows raises EXCEPTION_IN_PAGE_ERROR), such a load faults.
// While a guard is alive, the platform's fault handler checks whether the
// faulting address lies in a guarded view; if so it replaces the whole view
// with zero-filled memory at the same address and lets the load run again.
// The load then reads zero, nothing jumps out of the reading code (so no
// destructor is skipped and no state is left half-written), and the reader
// asks Faulted() to learn that the bytes it read after the fault are not the
// file's. Faults at any other address are left to the handler that was there
// before, so real faults still end the process as they would without us.
//
//     ReadFaultGuard guard(view);
//     ... read view.Data() ...
//     if (guard.Faulted()) { keep what was read before, stop }
//
// A guard over lent bytes (FileView::Borrow) guards nothing and installs no
// handler: a fault there is the lender's, as for any other read of its memory.
//
// Guards nest and are per thread. A view that has faulted stays zero-filled,
// so every later guard on it reports the fault at once.
class ReadFaultGuard {
public:
    explicit ReadFaultGuard(const FileView& guardedView);
    ~ReadFaultGuard();
    ReadFaultGuard(const ReadFaultGuard&) = delete;
    ReadFaultGuard& operator=(const ReadFaultGuard&) = delete;

    // True when a read of the guarded view has faulted. Every read made before
    // this call is finished by then, so a value read before a false answer is
    // the file's own.
    bool Faulted() const;

private:
    friend const FileView* FindGuardedView(const void* address);

    const FileView& view;
    const ReadFaultGuard* outer;
};

// For the platform fault handlers only: the view of a guard alive on this
// thread that contains address, or nullptr. Safe to call from a signal
// handler (it reads only this thread's chain of guards).
const FileView* FindGuardedView(const void* address);
