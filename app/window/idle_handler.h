// Work done whenever the thread's message queue runs empty.
#pragma once

#include <windows.h>

class CIdleHandler {
public:
    // True when more idle work is wanted before the loop waits again.
    virtual BOOL OnIdle() = 0;

protected:
    ~CIdleHandler() = default;
};
