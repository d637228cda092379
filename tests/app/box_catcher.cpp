/*
 * Implements BoxCatcher. The constructor installs a CBT hook on this thread and publishes the
 * instance through a file-level pointer, because the static hook procedure has no other way to
 * reach it. Each activation of a dialog-class window not titled with the ignored title is passed
 * to the handler if one is set. Otherwise it is read as a message box, recorded and closed with
 * OK.
 */
#include "tests/app/box_catcher.h"

namespace {

// The catcher the hook reports to. The constructor sets it and the destructor clears it.
BoxCatcher* activeCatcher = nullptr;

// The message box's icon is a static with SS_ICON; its id differs between
// systems, its style does not. A box without an icon hides it or has none.
BoxIcon IconOf(HWND box)
{
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        LONG style = GetWindowLongW(child, GWL_STYLE);
        if (ClassName(child) != L"Static" || (style & SS_TYPEMASK) != SS_ICON) continue;
        auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
        if (!icon || !(style & WS_VISIBLE)) return BoxIcon::None;
        if (icon == LoadIconW(nullptr, IDI_ERROR)) return BoxIcon::Error;
        if (icon == LoadIconW(nullptr, IDI_INFORMATION)) return BoxIcon::Information;
        return BoxIcon::Other;
    }
    return BoxIcon::None;
}

}  // namespace

std::wstring WindowText(HWND window)
{
    // The extra character leaves room for the terminator that GetWindowTextW writes. The string is
    // then cut to the count actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], static_cast<int>(text.size()))));
    return text;
}

std::wstring ClassName(HWND window)
{
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    return name;
}

BoxCatcher::BoxCatcher()
{
    activeCatcher = this;
    m_hook = SetWindowsHookExW(WH_CBT, CbtProc, nullptr, GetCurrentThreadId());
}

BoxCatcher::~BoxCatcher()
{
    UnhookWindowsHookEx(m_hook);
    activeCatcher = nullptr;
}

CaughtBox BoxCatcher::ReadMessageBox(HWND box)
{
    CaughtBox caught;
    caught.owner = GetWindow(box, GW_OWNER);
    caught.caption = WindowText(box);
    caught.text = WindowText(GetDlgItem(box, 0xFFFF));
    caught.icon = IconOf(box);
    return caught;
}

void BoxCatcher::RecordAndDismiss(HWND box)
{
    m_boxes.push_back(ReadMessageBox(box));
    // Posted, so the box closes from its own modal loop after the hook has returned.
    PostMessageW(box, WM_COMMAND, IDOK, 0);
}

LRESULT CALLBACK BoxCatcher::CbtProc(int code, WPARAM wParam, LPARAM lParam)
{
    BoxCatcher* catcher = activeCatcher;
    auto window = reinterpret_cast<HWND>(wParam);
    if (code == HCBT_ACTIVATE && catcher && ClassName(window) == L"#32770" &&
        WindowText(window) != catcher->m_ignoredTitle) {
        if (catcher->m_handler) {
            Handler handler = catcher->m_handler;  // it may replace itself
            handler(window);
        } else {
            catcher->RecordAndDismiss(window);
        }
    }
    return CallNextHookEx(nullptr, code, wParam, lParam);
}
