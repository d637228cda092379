// A static control turned into a web link: link and visited colours with an
// underline, a hand cursor and a tooltip showing the address. A click either
// opens the address or, with the notify-button style, is reported to the
// parent as WM_NOTIFY with NM_CLICK and opens nothing.
#pragma once

#include <windows.h>

#include <string>

#include "app/window/web_address.h"

// Extended style bits. The notify-button style includes the command-button bit.
constexpr DWORD kHyperLinkCommandButton = 0x4;
constexpr DWORD kHyperLinkNotifyButton = kHyperLinkCommandButton | 0x8;

class CHyperLink {
public:
    explicit CHyperLink(WebAddressOpener openAddress = OpenWebAddress);
    ~CHyperLink();
    CHyperLink(const CHyperLink&) = delete;
    CHyperLink& operator=(const CHyperLink&) = delete;

    // Takes over the static control until it is destroyed.
    bool SubclassWindow(HWND staticControl);
    HWND Handle() const { return m_hWnd; }

    DWORD GetHyperLinkExtendedStyle() const { return m_extendedStyle; }
    void SetHyperLinkExtendedStyle(DWORD style) { m_extendedStyle = style; }
    // The address opened on a click and shown as the tooltip.
    void SetHyperLink(const std::wstring& address);

private:
    static LRESULT CALLBACK SubclassProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                         UINT_PTR id, DWORD_PTR self);
    LRESULT ProcessMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void CreateLinkFont();
    void CreateToolTip();
    void Paint();
    void OnButtonUp(LPARAM point);
    void OnClick();
    void Release();

    WebAddressOpener m_openAddress;
    HWND m_hWnd = nullptr;
    HWND m_toolTip = nullptr;
    HFONT m_linkFont = nullptr;
    std::wstring m_address;
    DWORD m_extendedStyle = 0;
    bool m_visited = false;
    bool m_pressed = false;
};
