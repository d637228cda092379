// The process's application module: the instance handle that templates and
// icons are loaded from, and which message loop serves which thread, so that
// a window can find the loop it has to register with.
#pragma once

#include <windows.h>

#include <map>

class CMessageLoop;

class CAppModule {
public:
    void Init(HINSTANCE instance);
    void Term();

    HINSTANCE GetModuleInstance() const { return m_instance; }

    // Registers the loop as the one of the calling thread; false when that
    // thread already has one.
    bool AddMessageLoop(CMessageLoop* loop);
    bool RemoveMessageLoop();
    // The loop of the calling thread, or nullptr.
    CMessageLoop* GetMessageLoop() const;

private:
    HINSTANCE m_instance = nullptr;
    // Touched only by the UI thread, so no lock.
    std::map<DWORD, CMessageLoop*> m_loops;
};

// The one module of the process.
CAppModule& AppModule();
