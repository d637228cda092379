#pragma once

#include <windows.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "app/main_dlg.h"
#include "app/window/message_loop.h"
#include "tests/app/box_catcher.h"

using ListingCells = std::vector<std::array<std::wstring, 3>>;

// The run counter's registry value, written and read directly.
void StoreRunCount(DWORD count);
void ForgetRunCount();

// A main dialog created from its template and shown, with a message loop
// registered for this thread, as the program runs it. Message boxes are caught
// by catcher. The run counter is reset afterwards.
class MainDialogTest : public testing::Test {
protected:
    MainDialogTest();
    ~MainDialogTest() override;

    // Creates and shows the dialog and lets it handle what it posted to itself.
    void OpenDialog();
    // Handles the queued messages as the program's loop would, the dialog's
    // filter included; returns the exit code if the quit message arrived.
    std::optional<int> Pump();

    HWND Item(int id) const { return GetDlgItem(window, id); }
    std::wstring Text(int id) const;
    void SetText(int id, const std::wstring& text);
    void Click(int id);
    bool IsChecked(int id) const;
    bool IsEnabled(int id) const;
    ListingCells Listing() const;

    CMessageLoop loop;
    BoxCatcher catcher;
    CMainDlg dialog;
    HWND window = nullptr;
};

// Starts with a count that shows no tips, so that no box opens unasked.
class OpenedMainDialogTest : public MainDialogTest {
protected:
    void SetUp() override;
};
