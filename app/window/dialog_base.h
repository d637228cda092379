// The base of every dialog: creates it from its template, modeless or modal,
// and routes the dialog manager's messages to the virtual
// ProcessWindowMessage, which a dialog implements with its message map.
// A dialog object must outlive its window.
#pragma once

#include <windows.h>

class CDialogBase {
public:
    explicit CDialogBase(UINT templateId) : m_templateId(templateId) {}
    virtual ~CDialogBase();
    CDialogBase(const CDialogBase&) = delete;
    CDialogBase& operator=(const CDialogBase&) = delete;

    // A modeless dialog; nullptr when it could not be created. It ends with
    // DestroyWindow.
    HWND Create(HWND parent, LPARAM initParam = 0);
    // Runs the dialog modally and returns the code given to EndDialog, or -1
    // when it could not be set up.
    INT_PTR DoModal(HWND owner, LPARAM initParam = 0);

    HWND Handle() const { return m_hWnd; }

protected:
    // True when the message was handled, with its result in result; false
    // leaves it to the dialog manager.
    virtual bool ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;

    HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
    // Centres over the reference window, or on the work area of the dialog's
    // monitor when there is none to centre on; keeps it inside that work area.
    void CenterWindow(HWND reference);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

    UINT m_templateId;
    HWND m_hWnd = nullptr;
    LPARAM m_initParam = 0;  // handed to WM_INITDIALOG in place of the object's address
};
