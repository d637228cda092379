// A window that wants to see queued messages before they are dispatched, such
// as a modeless dialog that needs Tab, Enter and Escape handled for it.
#pragma once

#include <windows.h>

class CMessageFilter {
public:
    // True when the message was consumed and must not be dispatched.
    virtual BOOL PreTranslateMessage(MSG* message) = 0;

protected:
    ~CMessageFilter() = default;
};
