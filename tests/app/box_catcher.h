#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

// Catches the dialogs that open on this thread: message boxes, the About box,
// the file-open dialog. A thread-local CBT hook sees each one as it is
// activated, inside the modal loop that the code under test runs.

enum class BoxIcon { None, Error, Information, Other };

struct CaughtBox {
    HWND owner = nullptr;
    std::wstring caption;
    std::wstring text;
    BoxIcon icon = BoxIcon::None;
};

class BoxCatcher {
public:
    using Handler = std::function<void(HWND dialog)>;

    // Until a handler is set, every dialog is read as a message box, recorded
    // and dismissed with OK.
    BoxCatcher();
    ~BoxCatcher();
    BoxCatcher(const BoxCatcher&) = delete;
    BoxCatcher& operator=(const BoxCatcher&) = delete;

    // Windows with this title are not caught: the dialog under test, which
    // the dialog manager activates as it sets the first focus.
    void IgnoreTitle(const std::wstring& title) { m_ignoredTitle = title; }
    void SetHandler(Handler handler) { m_handler = std::move(handler); }

    const std::vector<CaughtBox>& Boxes() const { return m_boxes; }
    void Clear() { m_boxes.clear(); }

    static CaughtBox ReadMessageBox(HWND box);
    // Records the box and closes it with OK.
    void RecordAndDismiss(HWND box);

private:
    static LRESULT CALLBACK CbtProc(int code, WPARAM wParam, LPARAM lParam);

    HHOOK m_hook = nullptr;
    std::wstring m_ignoredTitle;
    Handler m_handler;
    std::vector<CaughtBox> m_boxes;
};

std::wstring WindowText(HWND window);
std::wstring ClassName(HWND window);
