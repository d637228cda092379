/*
 * Keeps the instance handle and a map from thread id to that thread's message loop, with every
 * lookup keyed by the calling thread.
 */
#include "app/window/app_module.h"

void CAppModule::Init(HINSTANCE instance)
{
    m_instance = instance;
}

void CAppModule::Term()
{
    m_loops.clear();
    m_instance = nullptr;
}

bool CAppModule::AddMessageLoop(CMessageLoop* loop)
{
    // emplace leaves an existing entry in place and reports false.
    return m_loops.emplace(GetCurrentThreadId(), loop).second;
}

bool CAppModule::RemoveMessageLoop()
{
    return m_loops.erase(GetCurrentThreadId()) == 1;
}

CMessageLoop* CAppModule::GetMessageLoop() const
{
    auto found = m_loops.find(GetCurrentThreadId());
    return found == m_loops.end() ? nullptr : found->second;
}

CAppModule& AppModule()
{
    static CAppModule module;
    return module;
}
