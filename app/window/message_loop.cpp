/*
 * Drives the thread's message loop over two lists of raw pointers that it never deletes: Run sends
 * each queued message through PreTranslateMessage and calls OnIdle while the queue is empty.
 */
#include "app/window/message_loop.h"

#include <algorithm>

namespace {

template <typename T>
void Remove(std::vector<T*>& list, T* item)
{
    // Erases every copy, so one call removes a pointer that was added twice.
    list.erase(std::remove(list.begin(), list.end(), item), list.end());
}

template <typename T>
bool Contains(const std::vector<T*>& list, T* item)
{
    return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

void CMessageLoop::AddMessageFilter(CMessageFilter* filter)
{
    // Duplicates are not checked; a filter added twice is asked twice per message.
    m_filters.push_back(filter);
}

void CMessageLoop::RemoveMessageFilter(CMessageFilter* filter)
{
    Remove(m_filters, filter);
}

void CMessageLoop::AddIdleHandler(CIdleHandler* handler)
{
    m_idleHandlers.push_back(handler);
}

void CMessageLoop::RemoveIdleHandler(CIdleHandler* handler)
{
    Remove(m_idleHandlers, handler);
}

int CMessageLoop::Run()
{
    MSG message{};
    for (;;) {
        // PM_NOREMOVE leaves the message for GetMessageW; idle work stops as soon as a message
        // arrives or no handler asks for more.
        while (!PeekMessageW(&message, nullptr, 0, 0, PM_NOREMOVE) && OnIdle()) {
        }
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0) break;
        // -1 is GetMessageW's error result, skipped rather than dispatched.
        if (got == -1) continue;
        if (!PreTranslateMessage(&message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    // After WM_QUIT, wParam holds the code given to PostQuitMessage.
    return static_cast<int>(message.wParam);
}

// A filter may destroy its window and unregister while it runs, so the list
// is walked on a copy and a filter removed meanwhile is not called again.
BOOL CMessageLoop::PreTranslateMessage(MSG* message)
{
    // The copy is reversed so the most recently added filter is asked first.
    std::vector<CMessageFilter*> filters(m_filters.rbegin(), m_filters.rend());
    for (CMessageFilter* filter : filters) {
        if (Contains(m_filters, filter) && filter->PreTranslateMessage(message)) return TRUE;
    }
    return FALSE;
}

BOOL CMessageLoop::OnIdle()
{
    std::vector<CIdleHandler*> handlers(m_idleHandlers);
    BOOL wantsMore = FALSE;
    for (CIdleHandler* handler : handlers) {
        // Each handler still runs after an earlier one asked for more.
        if (Contains(m_idleHandlers, handler) && handler->OnIdle()) wantsMore = TRUE;
    }
    return wantsMore;
}
