/*
 * Implements the main-dialog fixture. The constructor registers a message loop with the
 * application module and has the catcher skip the dialog's own title. OpenDialog creates and shows
 * the dialog, and Pump drains the queue through the loop's filter as the program's loop would. The
 * destructor destroys the window, drains what that posted, unregisters the loop and deletes the
 * counter key.
 */
#include "tests/app/main_dialog_fixture.h"

#include <commctrl.h>
#include <shlwapi.h>

#include "app/window/app_module.h"

namespace {

const wchar_t kCounterKey[] = L"Software\\Korvane";

}  // namespace

void StoreRunCount(DWORD count)
{
    // Stores the count as a DWORD under the current user's key.
    SHSetValueW(HKEY_CURRENT_USER, kCounterKey, L"RuningTime", REG_DWORD, &count, sizeof count);
}

void ForgetRunCount()
{
    // Deletes the key with its values, so the next test finds no stored count.
    SHDeleteKeyW(HKEY_CURRENT_USER, kCounterKey);
}

MainDialogTest::MainDialogTest()
{
    AppModule().AddMessageLoop(&loop);
    catcher.IgnoreTitle(L"Korvane v1.7");
}

MainDialogTest::~MainDialogTest()
{
    if (IsWindow(window)) DestroyWindow(window);
    // Drains what the destruction posted while the loop is still registered.
    Pump();
    AppModule().RemoveMessageLoop();
    ForgetRunCount();
}

void MainDialogTest::OpenDialog()
{
    window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    Pump();
}

std::optional<int> MainDialogTest::Pump()
{
    std::optional<int> exitCode;
    MSG message{};
    // WM_QUIT is remembered and draining goes on, so one call empties the queue and still reports
    // the exit code.
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            exitCode = static_cast<int>(message.wParam);
            continue;
        }
        // Messages the dialog's filter handles, such as dialog keys, skip translation and
        // dispatch.
        if (loop.PreTranslateMessage(&message)) continue;
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return exitCode;
}

std::wstring MainDialogTest::Text(int id) const
{
    return WindowText(Item(id));
}

void MainDialogTest::SetText(int id, const std::wstring& text)
{
    SetDlgItemTextW(window, id, text.c_str());
}

void MainDialogTest::Click(int id)
{
    SendMessageW(Item(id), BM_CLICK, 0, 0);
}

bool MainDialogTest::IsChecked(int id) const
{
    return IsDlgButtonChecked(window, id) == BST_CHECKED;
}

bool MainDialogTest::IsEnabled(int id) const
{
    return IsWindowEnabled(Item(id)) != FALSE;
}

ListingCells MainDialogTest::Listing() const
{
    HWND listView = Item(IDC_LISTING);
    int count = static_cast<int>(SendMessageW(listView, LVM_GETITEMCOUNT, 0, 0));
    ListingCells cells(static_cast<size_t>(count));
    for (int row = 0; row < count; ++row) {
        for (int column = 0; column < 3; ++column) {
            wchar_t buffer[512] = {};
            LVITEMW item{};
            item.iSubItem = column;
            item.pszText = buffer;
            item.cchTextMax = 512;
            SendMessageW(listView, LVM_GETITEMTEXTW, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
            cells[static_cast<size_t>(row)][static_cast<size_t>(column)] = buffer;
        }
    }
    return cells;
}

void OpenedMainDialogTest::SetUp()
{
    StoreRunCount(100);
    OpenDialog();
    catcher.Clear();
}
