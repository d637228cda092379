/*
 * Shows the About box as a dialog whose messages go through a static table to member handlers. On
 * init it centres on its parent and subclasses the home-page control as a hyperlink that only
 * reports clicks. A click hands the home-page address to the opener given to the constructor.
 * Close ends the dialog with 0, and OK and Cancel end it with their own command id.
 */
#include "app/about_dlg.h"

#include <commctrl.h>

#include <utility>

#include "app/resource.h"

namespace {

const wchar_t kHomePage[] = L"https://korvane.dev/";

}  // namespace

// OK and Cancel share one handler, so Enter and Escape both close the box.
const MessageMapEntry<CAboutDlg> CAboutDlg::kMessageMap[] = {
    MessageEntry<CAboutDlg>(WM_INITDIALOG, &CAboutDlg::OnInitDialog),
    MessageEntry<CAboutDlg>(WM_CLOSE, &CAboutDlg::OnClose),
    CommandEntry<CAboutDlg>(IDOK, &CAboutDlg::OnCloseCmd),
    CommandEntry<CAboutDlg>(IDCANCEL, &CAboutDlg::OnCloseCmd),
    NotifyEntry<CAboutDlg>(IDC_HOMEPAGE, NM_CLICK, &CAboutDlg::OnLinkClick),
};

CAboutDlg::CAboutDlg(WebAddressOpener openAddress)
    : CDialogBase(IDD_ABOUTBOX), m_openAddress(std::move(openAddress))
{
}

bool CAboutDlg::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    return DispatchMessageMap(*this, kMessageMap, message, wParam, lParam, result);
}

// The link only reports its click; the dialog opens the address.
LRESULT CAboutDlg::OnInitDialog(WPARAM, LPARAM)
{
    CenterWindow(GetParent(Handle()));
    m_link.SubclassWindow(GetDlgItem(IDC_HOMEPAGE));
    m_link.SetHyperLinkExtendedStyle(m_link.GetHyperLinkExtendedStyle() | kHyperLinkNotifyButton);
    m_link.SetHyperLink(kHomePage);
    return TRUE;
}

LRESULT CAboutDlg::OnClose(WPARAM, LPARAM)
{
    EndDialog(Handle(), 0);
    return 0;
}

LRESULT CAboutDlg::OnCloseCmd(WORD id)
{
    EndDialog(Handle(), id);
    return 0;
}

LRESULT CAboutDlg::OnLinkClick(NMHDR*)
{
    // The opener receives the dialog as owner together with the address.
    m_openAddress(Handle(), kHomePage);
    return 0;
}
