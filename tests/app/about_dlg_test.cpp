// The About box run modally over an owner: its content, the three ways to
// close it, and the link, whose click opens the address and keeps it open.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/about_dlg.h"
#include "app/resource.h"
#include "tests/app/box_catcher.h"

namespace {

const wchar_t kHomePage[] = L"https://korvane.dev/";

struct OpenedAddress {
    HWND owner;
    std::wstring address;
};

struct ToolTipSearch {
    HWND tool;
    std::wstring text;
};

// EnumThreadWindows callback. It skips every window whose class is not the tooltip class. For a
// tooltip, it walks the tools by index until it finds one whose uId equals the searched window's
// handle. It then copies that tool's text into the search and returns FALSE to stop the
// enumeration. TRUE keeps the enumeration going.
BOOL CALLBACK FindToolTipText(HWND window, LPARAM context)
{
    auto* search = reinterpret_cast<ToolTipSearch*>(context);
    if (ClassName(window) != TOOLTIPS_CLASSW) return TRUE;
    wchar_t text[128] = {};
    TOOLINFOW info{};
    info.cbSize = sizeof info;
    info.lpszText = text;
    // TTM_ENUMTOOLSW returns zero once the index passes the last tool, and that ends the walk of
    // this tooltip.
    for (WPARAM index = 0; SendMessageW(window, TTM_ENUMTOOLSW, index, reinterpret_cast<LPARAM>(&info)); ++index) {
        if (info.uId == reinterpret_cast<UINT_PTR>(search->tool)) {
            search->text = text;
            return FALSE;
        }
    }
    return TRUE;
}

// The tooltip of this thread that has a tool for the given window.
std::wstring ToolTipTextFor(HWND tool)
{
    // The text stays empty when no tooltip on this thread has a tool for the window.
    ToolTipSearch search{tool, L""};
    EnumThreadWindows(GetCurrentThreadId(), FindToolTipText, reinterpret_cast<LPARAM>(&search));
    return search.text;
}

// Press and release are sent, not posted. The control therefore handles the whole click before
// ClickAt returns. The point is in the control's client coordinates.
void ClickAt(HWND control, LPARAM point)
{
    SendMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, point);
    SendMessageW(control, WM_LBUTTONUP, 0, point);
}

}  // namespace

class AboutDlgTest : public testing::Test {
protected:
    AboutDlgTest()
    {
        // A visible top-level owner at a fixed place. It gives DoModal a window to disable, and it
        // gives the centring check a known rectangle.
        owner = CreateWindowExW(0, L"STATIC", L"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 120, 90, 640, 480, nullptr,
                                nullptr, nullptr, nullptr);
    }
    ~AboutDlgTest() override { DestroyWindow(owner); }

    // Runs the box; onOpen acts on it while its modal loop runs.
    INT_PTR RunAbout(const std::function<void(HWND)>& onOpen)
    {
        // The handler clears itself before calling onOpen, so only the first dialog activated
        // reaches onOpen. Any later one falls back to the catcher's record-and-dismiss path.
        catcher.SetHandler([&](HWND about) {
            catcher.SetHandler(nullptr);
            onOpen(about);
        });
        // Each request to open an address is recorded with the window that made it, so tests can
        // check both without anything being launched.
        CAboutDlg about([this](HWND window, const std::wstring& address) { opened.push_back({window, address}); });
        // DoModal runs its own loop and returns only when the box ends. onOpen must therefore post
        // a closing message, or the test never returns.
        return about.DoModal(owner);
    }

    HWND owner = nullptr;
    BoxCatcher catcher;
    std::vector<OpenedAddress> opened;
};

TEST_F(AboutDlgTest, ShowsTheDescriptionIconAndLinkCentredOverItsOwner)
{
    INT_PTR result = RunAbout([&](HWND about) {
        EXPECT_EQ(WindowText(about), L"^_^^_^");
        std::wstring description;
        HWND icon = nullptr;
        // Classifies children by static type: the SS_ICON static is the icon and the SS_CENTER
        // static is the description. No child may be a tab stop.
        for (HWND child = GetWindow(about, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_ICON) icon = child;
            if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) == SS_CENTER) description = WindowText(child);
            EXPECT_FALSE(GetWindowLongW(child, GWL_STYLE) & WS_TABSTOP) << GetDlgCtrlID(child);
        }
        // rfind from position 0 checks only that the description begins with this text.
        EXPECT_EQ(description.rfind(L"学习特征码生成的小工具", 0), 0u);
        ASSERT_NE(icon, nullptr);
        EXPECT_NE(SendMessageW(icon, STM_GETICON, 0, 0), 0);

        HWND link = GetDlgItem(about, IDC_HOMEPAGE);
        EXPECT_EQ(WindowText(link), L"korvane.dev");
        EXPECT_EQ(ToolTipTextFor(link), kHomePage);
        // Simulates the mouse resting on the link. The link must answer by setting the hand
        // cursor.
        SendMessageW(link, WM_SETCURSOR, reinterpret_cast<WPARAM>(link), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
        EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));

        RECT box{}, under{};
        GetWindowRect(about, &box);
        GetWindowRect(owner, &under);
        // Compares doubled centres, so a difference of 2 allows one pixel of rounding. Example:
        // owner 120..760 gives 880, and box 279..601 gives 880, a difference of 0.
        EXPECT_LE(std::abs((box.left + box.right) - (under.left + under.right)), 2);
        EXPECT_LE(std::abs((box.top + box.bottom) - (under.top + under.bottom)), 2);
        // DoModal disables the owner while the box runs. Once the box ends, the owner must be
        // enabled again.
        EXPECT_FALSE(IsWindowEnabled(owner));
        PostMessageW(about, WM_COMMAND, IDCANCEL, 0);
    });
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(IsWindowEnabled(owner));
}

// Enter and Escape reach the box as keys through its dialog manager; the
// caption's close button as the system command.
TEST_F(AboutDlgTest, ClosesWithEnterEscapeOrTheCaptionButton)
{
    struct Way {
        const char* name;
        UINT message;
        WPARAM wParam;
        INT_PTR result;
    };
    // Enter ends the box with IDOK (1), Escape with IDCANCEL (2), and the system close command
    // with 0.
    const Way ways[] = {{"Enter", WM_KEYDOWN, VK_RETURN, 1},
                        {"Escape", WM_KEYDOWN, VK_ESCAPE, 2},
                        {"close button", WM_SYSCOMMAND, SC_CLOSE, 0}};
    for (const Way& way : ways) {
        INT_PTR result = RunAbout([&](HWND about) {
            HWND focus = GetFocus();
            // Keys go to the focused control when there is one, as a keyboard delivers them, so
            // the dialog manager must turn them into commands. Otherwise, and for the system
            // command, the message goes to the box itself.
            PostMessageW(way.message == WM_KEYDOWN && focus ? focus : about, way.message, way.wParam, 1);
        });
        EXPECT_EQ(result, way.result) << way.name;
    }
    EXPECT_TRUE(opened.empty());
}

// Had the click ended the box, it would not end with the OK that follows.
TEST_F(AboutDlgTest, LinkClickOpensTheAddressAndKeepsTheBoxOpen)
{
    HWND shown = nullptr;
    INT_PTR result = RunAbout([&](HWND about) {
        shown = about;
        // (2, 2) lies inside the link in its client coordinates.
        ClickAt(GetDlgItem(about, IDC_HOMEPAGE), MAKELPARAM(2, 2));
        PostMessageW(about, WM_COMMAND, IDOK, 0);
    });
    EXPECT_EQ(result, IDOK);
    ASSERT_EQ(opened.size(), 1u);
    // The open request must name the About box, not its owner, as its window.
    EXPECT_EQ(opened[0].owner, shown);
    EXPECT_EQ(opened[0].address, kHomePage);
}
