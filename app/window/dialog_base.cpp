/*
 * Creates dialogs from their templates and dispatches their messages to the object stored in
 * DWLP_USER. Create and DoModal pass the object's address as the creation parameter. DialogProc
 * stores it on WM_INITDIALOG, passes the saved init parameter onward in its place, and clears it
 * on WM_NCDESTROY. Results go back by the dialog manager's two conventions, and CenterWindow
 * places the dialog within a monitor's work area.
 */
#include "app/window/dialog_base.h"

#include <algorithm>

#include "app/window/app_module.h"

namespace {

// A few messages return their result from the dialog procedure itself; for
// all others it goes to DWLP_MSGRESULT.
INT_PTR DialogResult(HWND window, UINT message, LRESULT result)
{
    switch (message) {
    case WM_INITDIALOG:
    case WM_CHARTOITEM:
    case WM_COMPAREITEM:
    case WM_VKEYTOITEM:
    case WM_QUERYDRAGICON:
    case WM_CTLCOLORMSGBOX:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSCROLLBAR:
    case WM_CTLCOLORSTATIC:
        // These messages carry their result, such as a brush, in the return value itself.
        return static_cast<INT_PTR>(result);
    default:
        SetWindowLongPtrW(window, DWLP_MSGRESULT, result);
        return TRUE;
    }
}

LONG CentredStart(LONG centreLow, LONG centreHigh, LONG size, LONG areaLow, LONG areaHigh)
{
    // Centres size on the given span, then clamps it so the far edge stays inside the area. When
    // size exceeds the area, max wins and the near edge is kept. Example: centre 1800..1900, size
    // 400, area 0..1920 gives 1650, which is clamped to 1520.
    LONG start = centreLow + (centreHigh - centreLow - size) / 2;
    return std::max(areaLow, std::min(start, areaHigh - size));
}

}  // namespace

CDialogBase::~CDialogBase()
{
    // Messages that reach a window whose object is gone get default processing.
    if (m_hWnd) SetWindowLongPtrW(m_hWnd, DWLP_USER, 0);
}

HWND CDialogBase::Create(HWND parent, LPARAM initParam)
{
    m_initParam = initParam;
    return CreateDialogParamW(AppModule().GetModuleInstance(), MAKEINTRESOURCEW(m_templateId), parent,
                              DialogProc, reinterpret_cast<LPARAM>(this));
}

INT_PTR CDialogBase::DoModal(HWND owner, LPARAM initParam)
{
    m_initParam = initParam;
    return DialogBoxParamW(AppModule().GetModuleInstance(), MAKEINTRESOURCEW(m_templateId), owner,
                           DialogProc, reinterpret_cast<LPARAM>(this));
}

void CDialogBase::CenterWindow(HWND reference)
{
    // A hidden or minimised reference gives nothing useful to centre on, so the dialog's own
    // monitor is used instead.
    bool overReference = reference && IsWindowVisible(reference) && !IsIconic(reference);
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(overReference ? reference : m_hWnd, MONITOR_DEFAULTTONEAREST), &monitor);
    RECT area = monitor.rcWork;
    RECT centre = area;
    if (overReference) GetWindowRect(reference, &centre);
    RECT dialog{};
    GetWindowRect(m_hWnd, &dialog);
    LONG width = dialog.right - dialog.left;
    LONG height = dialog.bottom - dialog.top;
    LONG x = CentredStart(centre.left, centre.right, width, area.left, area.right);
    LONG y = CentredStart(centre.top, centre.bottom, height, area.top, area.bottom);
    SetWindowPos(m_hWnd, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The object's address arrives with WM_INITDIALOG, the first message a dialog
// procedure handles; messages before it get default processing.
INT_PTR CALLBACK CDialogBase::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* created = reinterpret_cast<CDialogBase*>(lParam);
        created->m_hWnd = window;
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        lParam = created->m_initParam;
    }
    auto* dialog = reinterpret_cast<CDialogBase*>(GetWindowLongPtrW(window, DWLP_USER));
    if (!dialog) return FALSE;
    LRESULT result = 0;
    bool handled = dialog->ProcessWindowMessage(message, wParam, lParam, result);
    // Cleared only after the handler ran, so the dialog still sees WM_NCDESTROY, and no later
    // message reaches the object.
    if (message == WM_NCDESTROY) {
        SetWindowLongPtrW(window, DWLP_USER, 0);
        dialog->m_hWnd = nullptr;
    }
    return handled ? DialogResult(window, message, result) : FALSE;
}
