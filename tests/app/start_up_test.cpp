// The program's run from creation to the quit message: the dialog is shown
// with the start's show command only after the sample is converted, the tips
// open above it, and closing it ends the run with exit code 0.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "app/main.h"
#include "app/resource.h"
#include "app/window/app_module.h"
#include "tests/app/box_catcher.h"
#include "tests/app/main_dialog_fixture.h"

namespace {

const wchar_t kTitle[] = L"Korvane v1.7";

struct SeenWindow {
    bool visible = false;
    bool minimised = false;
    LRESULT rows = -1;
};

SeenWindow seenByTimer;

SeenWindow Look(HWND dialog)
{
    return SeenWindow{IsWindowVisible(dialog) != FALSE, IsIconic(dialog) != FALSE,
                      SendDlgItemMessageW(dialog, IDC_LISTING, LVM_GETITEMCOUNT, 0, 0)};
}

// Runs inside the program's loop once it is idle: looks at the window, then
// closes it as the caption's close button does.
void CALLBACK LookAndClose(HWND, UINT, UINT_PTR timer, DWORD)
{
    HWND dialog = FindWindowW(L"#32770", kTitle);
    if (!dialog) return;
    KillTimer(nullptr, timer);
    seenByTimer = Look(dialog);
    PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
}

}  // namespace

class StartUpTest : public testing::Test {
protected:
    StartUpTest()
    {
        seenByTimer = SeenWindow{};
        catcher.IgnoreTitle(kTitle);
    }
    ~StartUpTest() override { ForgetRunCount(); }

    int RunProgram(int showCommand)
    {
        SetTimer(nullptr, 0, 100, LookAndClose);
        return ::Run(nullptr, showCommand);
    }

    BoxCatcher catcher;
};

TEST_F(StartUpTest, ShowsTheConvertedSampleMinimisedWhenAskedAndEndsWithZero)
{
    StoreRunCount(3);
    EXPECT_EQ(RunProgram(SW_SHOWMINNOACTIVE), 0);
    EXPECT_TRUE(seenByTimer.visible);
    EXPECT_TRUE(seenByTimer.minimised);
    EXPECT_EQ(seenByTimer.rows, 7);
    EXPECT_TRUE(catcher.Boxes().empty());
    EXPECT_EQ(AppModule().GetMessageLoop(), nullptr);
}

TEST_F(StartUpTest, FirstStartOpensTheTipsAboveTheShownWindow)
{
    ForgetRunCount();
    SeenWindow underTips;
    catcher.SetHandler([&](HWND box) {
        underTips = Look(GetWindow(box, GW_OWNER));
        catcher.RecordAndDismiss(box);
    });
    EXPECT_EQ(RunProgram(SW_SHOWNORMAL), 0);
    ASSERT_EQ(catcher.Boxes().size(), 1u);
    EXPECT_EQ(catcher.Boxes()[0].caption, L"特征码提取技巧");
    EXPECT_TRUE(underTips.visible);
    EXPECT_EQ(underTips.rows, 7);
}
