// The UI thread's message loop. Registered message filters see each queued
// message first, the most recently registered first; registered idle handlers
// run whenever the queue is empty.
#pragma once

#include <windows.h>

#include <vector>

#include "app/window/idle_handler.h"
#include "app/window/message_filter.h"

class CMessageLoop {
public:
    void AddMessageFilter(CMessageFilter* filter);
    void RemoveMessageFilter(CMessageFilter* filter);
    void AddIdleHandler(CIdleHandler* handler);
    void RemoveIdleHandler(CIdleHandler* handler);

    // Runs until WM_QUIT arrives and returns its exit code.
    int Run();

    // True when a registered filter consumed the message.
    BOOL PreTranslateMessage(MSG* message);
    // True when an idle handler wants to be called again.
    BOOL OnIdle();

private:
    std::vector<CMessageFilter*> m_filters;
    std::vector<CIdleHandler*> m_idleHandlers;
};
