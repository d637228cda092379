// The hyperlink control on a plain static: what a click does in each style,
// a click cancelled by releasing elsewhere, and the mouse it takes over.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/window/hyperlink.h"
#include "tests/app/box_catcher.h"

namespace {

const wchar_t kAddress[] = L"https://korvane.dev/docs";
constexpr int kLinkId = 42;

// Kept at file level because the parent's window procedure is a plain function. The fixture clears
// it before each test.
std::vector<NMHDR> notifications;

LRESULT CALLBACK RecordingParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_NOTIFY) {
        // Copies the header, because lParam points to data valid only while the message is
        // handled.
        notifications.push_back(*reinterpret_cast<NMHDR*>(lParam));
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

const wchar_t* RecordingParentClass()
{
    static const wchar_t name[] = L"KorvaneLinkTestParent";
    // Registers the class once per process. A failed registration leaves the flag false, so the
    // next call tries again.
    static bool registered = false;
    if (!registered) {
        WNDCLASSW windowClass{};
        windowClass.lpfnWndProc = RecordingParentProc;
        windowClass.hInstance = GetModuleHandleW(nullptr);
        windowClass.lpszClassName = name;
        registered = RegisterClassW(&windowClass) != 0;
    }
    return name;
}

}  // namespace

class HyperLinkTest : public testing::Test {
protected:
    HyperLinkTest()
    {
        notifications.clear();
        parent = CreateWindowExW(0, RecordingParentClass(), L"parent", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 300,
                                 200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        // A plain static whose control id is kLinkId. The notify test expects this id back in the
        // NM_CLICK header.
        HWND label = CreateWindowExW(0, L"STATIC", L"the link", WS_CHILD | WS_VISIBLE | SS_LEFT, 10, 10, 120, 20,
                                     parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kLinkId)), nullptr, nullptr);
        // Subclassing comes first. After that, messages sent to link.Handle() reach the link's own
        // handling.
        link.SubclassWindow(label);
        link.SetHyperLink(kAddress);
    }
    ~HyperLinkTest() override { DestroyWindow(parent); }

    void Press(LPARAM at) { SendMessageW(link.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at); }
    void Release(LPARAM at) { SendMessageW(link.Handle(), WM_LBUTTONUP, 0, at); }

    HWND parent = nullptr;
    std::vector<std::wstring> opened;
    // Reads parent only when called, so it sees the window the constructor body created. Every
    // open request must name that parent as its owner.
    CHyperLink link{[this](HWND owner, const std::wstring& address) {
        EXPECT_EQ(owner, parent);
        opened.push_back(address);
    }};
};

TEST_F(HyperLinkTest, ClickOpensTheAddressUnlessTheNotifyStyleReportsItInstead)
{
    struct Style {
        DWORD bits;
        bool notifies;
    };
    // The plain and command-button styles both open the address. Only the notify style reports
    // NM_CLICK to the parent instead, with the link's id and handle.
    const Style styles[] = {{0, false}, {kHyperLinkCommandButton, false}, {kHyperLinkNotifyButton, true}};
    for (const Style& style : styles) {
        opened.clear();
        notifications.clear();
        // The same link is reused with a new style each pass, so both records are cleared first.
        link.SetHyperLinkExtendedStyle(style.bits);
        Press(MAKELPARAM(3, 3));
        Release(MAKELPARAM(3, 3));
        if (style.notifies) {
            EXPECT_TRUE(opened.empty()) << style.bits;
            ASSERT_EQ(notifications.size(), 1u) << style.bits;
            EXPECT_EQ(notifications[0].code, static_cast<UINT>(NM_CLICK));
            EXPECT_EQ(notifications[0].idFrom, static_cast<UINT_PTR>(kLinkId));
            EXPECT_EQ(notifications[0].hwndFrom, link.Handle());
        } else {
            EXPECT_EQ(opened, std::vector<std::wstring>{kAddress}) << style.bits;
            EXPECT_TRUE(notifications.empty()) << style.bits;
        }
    }
}

TEST_F(HyperLinkTest, ReleasingOutsideTheLinkOrWithoutAPressDoesNothing)
{
    Press(MAKELPARAM(3, 3));
    // (-5, -5) lies outside the link, so this release cancels the press. The release at (3, 3)
    // that follows then comes without a press, and neither may open anything.
    Release(MAKELPARAM(static_cast<WORD>(-5), static_cast<WORD>(-5)));
    Release(MAKELPARAM(3, 3));
    EXPECT_TRUE(opened.empty());
}

TEST_F(HyperLinkTest, TakesTheMouseFromTheStaticAndShowsAHandCursor)
{
    // A plain static answers the hit test transparently, which would pass clicks to the parent.
    // The link must answer HTCLIENT to receive them.
    EXPECT_EQ(SendMessageW(link.Handle(), WM_NCHITTEST, 0, 0), HTCLIENT);
    SendMessageW(link.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(link.Handle()), MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
}
