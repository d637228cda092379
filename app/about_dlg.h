// The About box: the program's description and a link to its home page. Run
// modally from the main dialog; it has no buttons and closes with Enter,
// Escape or the caption's close button.
#pragma once

#include <windows.h>

#include "app/window/dialog_base.h"
#include "app/window/hyperlink.h"
#include "app/window/message_map.h"
#include "app/window/web_address.h"

class CAboutDlg : public CDialogBase {
public:
    explicit CAboutDlg(WebAddressOpener openAddress = OpenWebAddress);

protected:
    bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    static const MessageMapEntry<CAboutDlg> kMessageMap[];

    LRESULT OnInitDialog(WPARAM wParam, LPARAM lParam);
    LRESULT OnClose(WPARAM wParam, LPARAM lParam);
    LRESULT OnCloseCmd(WORD id);
    LRESULT OnLinkClick(NMHDR* header);

    WebAddressOpener m_openAddress;
    CHyperLink m_link;
};
