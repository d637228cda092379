// A dialog's message map: a table of entries tried in order, the first match
// handling the message. Three kinds of entry: a window message, a WM_COMMAND
// from a control id (whatever the notification code), and a WM_NOTIFY with a
// given control id and code.
#pragma once

#include <windows.h>

#include <cstddef>

template <typename T>
struct MessageMapEntry {
    using MessageHandler = LRESULT (T::*)(WPARAM wParam, LPARAM lParam);
    using CommandHandler = LRESULT (T::*)(WORD id);
    using NotifyHandler = LRESULT (T::*)(NMHDR* header);

    enum class Kind { Message, Command, Notify };

    Kind kind;
    UINT key;  // the message, or the control id of a command or notification
    UINT notifyCode;
    MessageHandler onMessage;
    CommandHandler onCommand;
    NotifyHandler onNotify;
};

template <typename T>
constexpr MessageMapEntry<T> MessageEntry(UINT message, typename MessageMapEntry<T>::MessageHandler handler)
{
    return {MessageMapEntry<T>::Kind::Message, message, 0, handler, nullptr, nullptr};
}

template <typename T>
constexpr MessageMapEntry<T> CommandEntry(WORD id, typename MessageMapEntry<T>::CommandHandler handler)
{
    return {MessageMapEntry<T>::Kind::Command, id, 0, nullptr, handler, nullptr};
}

template <typename T>
constexpr MessageMapEntry<T> NotifyEntry(WORD id, UINT code, typename MessageMapEntry<T>::NotifyHandler handler)
{
    return {MessageMapEntry<T>::Kind::Notify, id, code, nullptr, nullptr, handler};
}

// Offers the message to the entries in order; false when none matches, so the
// dialog manager's default processing applies.
template <typename T, size_t N>
bool DispatchMessageMap(T& window, const MessageMapEntry<T> (&map)[N], UINT message, WPARAM wParam,
                        LPARAM lParam, LRESULT& result)
{
    using Kind = typename MessageMapEntry<T>::Kind;
    for (const MessageMapEntry<T>& entry : map) {
        if (entry.kind == Kind::Message && message == entry.key) {
            result = (window.*entry.onMessage)(wParam, lParam);
            return true;
        }
        if (entry.kind == Kind::Command && message == WM_COMMAND && LOWORD(wParam) == entry.key) {
            result = (window.*entry.onCommand)(LOWORD(wParam));
            return true;
        }
        if (entry.kind == Kind::Notify && message == WM_NOTIFY) {
            NMHDR* header = reinterpret_cast<NMHDR*>(lParam);
            if (header->idFrom == entry.key && header->code == entry.notifyCode) {
                result = (window.*entry.onNotify)(header);
                return true;
            }
        }
    }
    return false;
}
