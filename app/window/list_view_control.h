// A thin wrapper over a report-view list-view control of a dialog.
#pragma once

#include <windows.h>

#include <string>

class CListViewControl {
public:
    void Attach(HWND listView) { m_hWnd = listView; }

    int InsertColumn(int index, const wchar_t* title, int format, int width);
    // Replaces the whole extended style word.
    void SetExtendedListViewStyle(DWORD style);
    void DeleteAllItems();
    // Inserts a row at index with text in column 0; returns its index or -1.
    int InsertItem(int index, const std::wstring& text);
    bool SetItemText(int index, int column, const std::wstring& text);

private:
    HWND m_hWnd = nullptr;
};
