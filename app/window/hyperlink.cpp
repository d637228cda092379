/*
 * Subclasses a static control through SetWindowSubclass, passing the CHyperLink object as
 * reference data so that SubclassProc can forward each message to it. SubclassWindow builds the
 * underlined font and a tooltip owned by the parent, and SetHyperLink keeps the tooltip text in
 * step with the address. A press sets m_pressed and captures the mouse, and a release inside the
 * client area counts as a click. Font and tooltip are freed by Release on WM_NCDESTROY and again
 * in the destructor; because the handles are cleared, the second call does nothing.
 */
#include "app/window/hyperlink.h"

#include <commctrl.h>

#include <utility>

namespace {

constexpr COLORREF kLinkColour = RGB(0, 0, 255);
constexpr COLORREF kVisitedColour = RGB(128, 0, 128);
constexpr UINT_PTR kSubclassId = 1;

// Client coordinates of a mouse message; signed, since a captured mouse may be
// left of or above the control.
POINT MousePoint(LPARAM lParam)
{
    return POINT{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
}

std::wstring WindowText(HWND window)
{
    // One extra slot for the terminator that GetWindowTextW writes; the string is then cut to the
    // count actually copied.
    std::wstring text(static_cast<size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
    text.resize(static_cast<size_t>(GetWindowTextW(window, &text[0], static_cast<int>(text.size()))));
    return text;
}

}  // namespace

CHyperLink::CHyperLink(WebAddressOpener openAddress) : m_openAddress(std::move(openAddress)) {}

CHyperLink::~CHyperLink()
{
    // m_hWnd is still set only when the control was not destroyed, so the subclass must come off
    // before the object goes.
    if (m_hWnd) RemoveWindowSubclass(m_hWnd, SubclassProc, kSubclassId);
    Release();
}

bool CHyperLink::SubclassWindow(HWND staticControl)
{
    if (!SetWindowSubclass(staticControl, SubclassProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this)))
        return false;
    m_hWnd = staticControl;
    CreateLinkFont();
    CreateToolTip();
    InvalidateRect(m_hWnd, nullptr, TRUE);
    return true;
}

void CHyperLink::SetHyperLink(const std::wstring& address)
{
    m_address = address;
    // Before SubclassWindow there is no tooltip yet; CreateToolTip picks up the stored address
    // later.
    if (!m_toolTip) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.hwnd = GetParent(m_hWnd);
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    tool.lpszText = const_cast<wchar_t*>(m_address.c_str());
    SendMessageW(m_toolTip, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
}

// The control's own font, underlined.
void CHyperLink::CreateLinkFont()
{
    auto font = reinterpret_cast<HGDIOBJ>(SendMessageW(m_hWnd, WM_GETFONT, 0, 0));
    LOGFONTW description{};
    // WM_GETFONT gives null when the control uses the system font, so the default GUI font is
    // described instead.
    GetObjectW(font ? font : GetStockObject(DEFAULT_GUI_FONT), sizeof description, &description);
    description.lfUnderline = TRUE;
    m_linkFont = CreateFontIndirectW(&description);
}

void CHyperLink::CreateToolTip()
{
    HWND parent = GetParent(m_hWnd);
    m_toolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, CW_USEDEFAULT,
                                CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, parent, nullptr, nullptr, nullptr);
    if (!m_toolTip) return;
    TOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // TTF_IDISHWND makes uId the control's handle, and TTF_SUBCLASS lets the tooltip watch the
    // control's mouse messages itself.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = parent;
    tool.uId = reinterpret_cast<UINT_PTR>(m_hWnd);
    tool.lpszText = const_cast<wchar_t*>(m_address.c_str());
    SendMessageW(m_toolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
}

LRESULT CALLBACK CHyperLink::SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                          DWORD_PTR self)
{
    auto* link = reinterpret_cast<CHyperLink*>(self);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, SubclassProc, kSubclassId);
        link->m_hWnd = nullptr;
        link->Release();
        return DefSubclassProc(window, message, wParam, lParam);
    }
    return link->ProcessMessage(message, wParam, lParam);
}

LRESULT CHyperLink::ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_PAINT:
        Paint();
        return 0;
    // A plain static is transparent to the mouse; the link takes its clicks.
    case WM_NCHITTEST:
        return HTCLIENT;
    case WM_SETCURSOR:
        SetCursor(LoadCursorW(nullptr, IDC_HAND));
        return TRUE;
    case WM_LBUTTONDOWN:
        m_pressed = true;
        SetCapture(m_hWnd);
        return 0;
    case WM_LBUTTONUP:
        OnButtonUp(lParam);
        return 0;
    case WM_CAPTURECHANGED:
        // Losing capture to another window drops the press, so a later release does not click.
        m_pressed = false;
        return 0;
    default:
        return DefSubclassProc(m_hWnd, message, wParam, lParam);
    }
}

// The background and the text colours come from the parent as for any static;
// only the text colour is the link's own.
void CHyperLink::Paint()
{
    PAINTSTRUCT paint{};
    HDC dc = BeginPaint(m_hWnd, &paint);
    RECT client{};
    GetClientRect(m_hWnd, &client);
    auto background = reinterpret_cast<HBRUSH>(
        SendMessageW(GetParent(m_hWnd), WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(m_hWnd)));
    // The parent's WM_CTLCOLORSTATIC answer also sets the DC's colours; a null brush falls back to
    // the button face.
    FillRect(dc, &client, background ? background : GetSysColorBrush(COLOR_BTNFACE));
    HGDIOBJ oldFont = SelectObject(dc, m_linkFont);
    SetTextColor(dc, m_visited ? kVisitedColour : kLinkColour);
    SetBkMode(dc, TRANSPARENT);
    std::wstring text = WindowText(m_hWnd);
    // DT_NOPREFIX draws an ampersand as itself instead of underlining the next letter.
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &client, DT_LEFT | DT_SINGLELINE | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    EndPaint(m_hWnd, &paint);
}

// A click is a press and a release over the link; releasing elsewhere cancels.
void CHyperLink::OnButtonUp(LPARAM point)
{
    if (!m_pressed) return;
    m_pressed = false;
    ReleaseCapture();
    RECT client{};
    GetClientRect(m_hWnd, &client);
    if (PtInRect(&client, MousePoint(point))) OnClick();
}

void CHyperLink::OnClick()
{
    m_visited = true;
    InvalidateRect(m_hWnd, nullptr, TRUE);
    HWND parent = GetParent(m_hWnd);
    // Both bits must be set: style 0x4 alone gives 0x4 & 0xC = 0x4, not 0xC, so the address is
    // opened.
    if ((m_extendedStyle & kHyperLinkNotifyButton) == kHyperLinkNotifyButton) {
        NMHDR header{};
        header.hwndFrom = m_hWnd;
        header.idFrom = static_cast<UINT_PTR>(GetDlgCtrlID(m_hWnd));
        header.code = NM_CLICK;
        SendMessageW(parent, WM_NOTIFY, header.idFrom, reinterpret_cast<LPARAM>(&header));
        return;
    }
    m_openAddress(parent, m_address);
}

void CHyperLink::Release()
{
    // The tooltip is owned by the parent and may already be destroyed with it, hence the IsWindow
    // check.
    if (m_toolTip && IsWindow(m_toolTip)) DestroyWindow(m_toolTip);
    m_toolTip = nullptr;
    if (m_linkFont) DeleteObject(m_linkFont);
    m_linkFont = nullptr;
}
