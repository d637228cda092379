/*
 * Wraps list-view messages for a control handle that Attach must have set first: each method fills
 * an LVCOLUMNW or LVITEMW on the stack, sends it with SendMessageW and returns what the control
 * answers.
 */
#include "app/window/list_view_control.h"

#include <commctrl.h>

int CListViewControl::InsertColumn(int index, const wchar_t* title, int format, int width)
{
    LVCOLUMNW column{};
    column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
    column.fmt = format;
    column.cx = width;
    column.pszText = const_cast<wchar_t*>(title);
    // The control answers with the new column's index, or -1 when the insert fails.
    return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTCOLUMNW, static_cast<WPARAM>(index),
                                         reinterpret_cast<LPARAM>(&column)));
}

// A mask of 0 makes the control take the style word as it is.
void CListViewControl::SetExtendedListViewStyle(DWORD style)
{
    SendMessageW(m_hWnd, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(style));
}

void CListViewControl::DeleteAllItems()
{
    SendMessageW(m_hWnd, LVM_DELETEALLITEMS, 0, 0);
}

int CListViewControl::InsertItem(int index, const std::wstring& text)
{
    LVITEMW item{};
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    // An index past the last row makes the control add the row at the end.
    return static_cast<int>(SendMessageW(m_hWnd, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
}

bool CListViewControl::SetItemText(int index, int column, const std::wstring& text)
{
    // No mask is set because LVM_SETITEMTEXTW reads only iSubItem and pszText; the row comes from
    // wParam.
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    return SendMessageW(m_hWnd, LVM_SETITEMTEXTW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item)) != 0;
}
