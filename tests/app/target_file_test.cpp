// Choosing the target file by dropping it on the dialog or through the
// file-open dialog: the verdict moves the mode radio and writes the path, a
// refusal opens its box, and an ignored drop changes nothing.
#include <windows.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <cstring>

#include "app/resource.h"
#include "tests/app/main_dialog_fixture.h"
#include "tests/pe/pe_fixture.h"

namespace {

// This path is put into the target box before each test, so a refused or ignored choice can be
// seen to keep it.
const wchar_t kPreviousPath[] = L"C:\\previous.dll";

// A drop as the shell delivers it: a DROPFILES block followed by the wide
// paths, each ended by a null, and one more null after the last.
HDROP MakeDrop(const std::vector<std::wstring>& paths)
{
    std::wstring list;
    for (const std::wstring& path : paths) list += path + L'\0';
    list += L'\0';
    // The size is in bytes: the header plus every wide character, nulls included. For example, one
    // path of 10 characters gives sizeof(DROPFILES) + 12 × 2.
    size_t size = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
    // GHND zero-fills the block, so the header's point and fNC fields stay zero.
    HGLOBAL memory = GlobalAlloc(GHND, size);
    auto* header = static_cast<DROPFILES*>(GlobalLock(memory));
    // pFiles is the offset from the start of the header to the list of paths.
    header->pFiles = sizeof(DROPFILES);
    header->fWide = TRUE;
    std::memcpy(reinterpret_cast<char*>(header) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    return static_cast<HDROP>(memory);
}

RECT ScreenRect(HWND control)
{
    RECT bounds{};
    GetWindowRect(control, &bounds);
    return bounds;
}

POINT CentreOf(HWND control)
{
    RECT bounds = ScreenRect(control);
    // This is the integer midpoint of the control's screen rectangle.
    return POINT{(bounds.left + bounds.right) / 2, (bounds.top + bounds.bottom) / 2};
}

// Drives the file-open dialog once its file types are filled in, which
// happens after it is activated: records what it offers and picks a file or
// cancels.
struct FileDialogScript {
    std::wstring pick;  // empty: cancel
    HWND dialog = nullptr;
    HWND owner = nullptr;
    std::vector<std::wstring> fileTypes;
    int selectedType = -1;
};
// This points to the script of the Browse call in progress, because the timer callback takes no
// user data. It is null outside Browse.
FileDialogScript* activeScript = nullptr;

void CALLBACK RunFileDialogScript(HWND, UINT, UINT_PTR timer, DWORD)
{
    FileDialogScript& script = *activeScript;
    // The script reads the list of file types from this combo box, found by its control ID.
    HWND types = GetDlgItem(script.dialog, 0x470);
    int count = static_cast<int>(SendMessageW(types, CB_GETCOUNT, 0, 0));
    if (count == 0) return;  // not filled in yet; the timer comes again
    // The timer is killed only once the list is filled in, so the script acts once per opened
    // dialog.
    KillTimer(nullptr, timer);
    for (int index = 0; index < count; ++index) {
        wchar_t text[128] = {};
        SendMessageW(types, CB_GETLBTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
        script.fileTypes.push_back(text);
    }
    // This is the index of the type the dialog opened with; the test expects 0, the first type.
    script.selectedType = static_cast<int>(SendMessageW(types, CB_GETCURSEL, 0, 0));
    if (script.pick.empty()) {
        PostMessageW(script.dialog, WM_COMMAND, IDCANCEL, 0);
        return;
    }
    // The pick goes into the file name control, and IDOK is posted as pressing Open would do.
    SetDlgItemTextW(script.dialog, 0x47C, script.pick.c_str());
    PostMessageW(script.dialog, WM_COMMAND, IDOK, 0);
}

}  // namespace

class TargetFileTest : public OpenedMainDialogTest {
protected:
    void SetUp() override
    {
        OpenedMainDialogTest::SetUp();
        // This runs after the base setup has opened the dialog.
        SetText(IDC_TARGET_FILE, kPreviousPath);
    }

    void Drop(POINT cursor, const std::vector<std::wstring>& paths)
    {
        SetCursorPos(cursor.x, cursor.y);
        // MakeDrop leaves the block's point at zero, so in these tests only the cursor set above
        // changes where the drop lands. The message is sent, not posted, so the drop is handled
        // before Pump.
        SendMessageW(window, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(paths)), 0);
        Pump();
    }

    FileDialogScript Browse(const std::wstring& pick)
    {
        FileDialogScript script;
        script.pick = pick;
        activeScript = &script;
        catcher.SetHandler([&](HWND opened) {
            // The file-open dialog is told apart from message boxes by having control 0x47C. Any
            // other window is recorded as a box and dismissed.
            if (!GetDlgItem(opened, 0x47C)) {
                catcher.RecordAndDismiss(opened);
                return;
            }
            script.dialog = opened;
            script.owner = GetWindow(opened, GW_OWNER);
            // A timer drives the script because the file types are filled in only after the dialog
            // is activated.
            SetTimer(nullptr, 0, 50, RunFileDialogScript);
        });
        Click(IDC_BROWSE);
        Pump();
        // script is a local returned by copy, so the pointer is cleared before it can dangle.
        activeScript = nullptr;
        return script;
    }

    // Each test gets a 32-bit PE image, a 64-bit PE image and a 400-byte file of 'x' that is not a
    // PE file.
    TempFile pe32{BuildPeBytes(PlainFixture(false))};
    TempFile pe64{BuildPeBytes(PlainFixture(true))};
    TempFile notPe{std::vector<uint8_t>(400, 'x')};
};

TEST_F(TargetFileTest, DroppedPeFilesMoveTheModeRadioAndFillTheBoxWithoutConverting)
{
    // Precise mode is turned on, since drops count only in precise mode.
    Click(IDC_PRECISE);
    std::wstring signature = Text(IDC_SIGNATURE);
    // The instruction text is set so the test can show that a drop does not convert it.
    SetText(IDC_INSTR_TEXT, L"9090");

    Drop(CentreOf(Item(IDC_TARGET_FILE)), {pe64.Path()});
    EXPECT_EQ(Text(IDC_TARGET_FILE), pe64.Path());
    EXPECT_TRUE(IsChecked(IDC_MODE_X64));
    EXPECT_FALSE(IsChecked(IDC_MODE_X86));

    Drop(CentreOf(Item(IDC_TARGET_FILE)), {pe32.Path()});
    EXPECT_EQ(Text(IDC_TARGET_FILE), pe32.Path());
    EXPECT_TRUE(IsChecked(IDC_MODE_X86));
    EXPECT_FALSE(IsChecked(IDC_MODE_X64));

    EXPECT_EQ(Text(IDC_INSTR_TEXT), L"9090");
    EXPECT_EQ(Text(IDC_SIGNATURE), signature);
    EXPECT_TRUE(catcher.Boxes().empty());
}

TEST_F(TargetFileTest, RefusedDropsOpenTheirBoxAndKeepThePreviousPath)
{
    struct Refusal {
        std::wstring path;
        const wchar_t* message;
    };
    const Refusal refusals[] = {{notPe.Path(), L"这不是一个有效的PE文件"},
                                {notPe.Path() + L".missing", L"文件不存在或加载失败"}};
    Click(IDC_PRECISE);
    for (const Refusal& refusal : refusals) {
        catcher.Clear();
        Drop(CentreOf(Item(IDC_TARGET_FILE)), {refusal.path});
        ASSERT_EQ(catcher.Boxes().size(), 1u);
        EXPECT_EQ(catcher.Boxes()[0].text, refusal.message);
        EXPECT_EQ(catcher.Boxes()[0].caption, L"友情提示");
        EXPECT_EQ(catcher.Boxes()[0].icon, BoxIcon::None);
        EXPECT_EQ(Text(IDC_TARGET_FILE), kPreviousPath);
        // The radio stays at x86, the mode the dialog opened with.
        EXPECT_TRUE(IsChecked(IDC_MODE_X86));
    }
}

// Cut to the 259 characters the target box is read with, the dropped path
// would name another file, a PE image that exists.
TEST_F(TargetFileTest, ADroppedPathLongerThanTheBoxTakesIsRefusedNotCut)
{
    // The name's length is 259 minus the directory's length, so directory plus name is exactly 259
    // characters.
    std::wstring directory = pe64.FsPath().parent_path().wstring() + L"\\";
    std::wstring name(259 - directory.size(), L'k');
    TempFile cutPath{BuildPeBytes(PlainFixture(true))};
    // A 64-bit image is moved to the 259-character name, so a real PE file sits at the cut path.
    ASSERT_TRUE(MoveFileW(cutPath.Path().c_str(), (directory + name).c_str()));
    Click(IDC_PRECISE);
    Drop(CentreOf(Item(IDC_TARGET_FILE)), {directory + name + L"-longer.dll"});
    // The file is deleted before the asserts, so a failing ASSERT does not leave it behind.
    DeleteFileW((directory + name).c_str());
    ASSERT_EQ(catcher.Boxes().size(), 1u);
    EXPECT_EQ(catcher.Boxes()[0].text, L"文件不存在或加载失败");
    EXPECT_EQ(Text(IDC_TARGET_FILE), kPreviousPath);
    EXPECT_TRUE(IsChecked(IDC_MODE_X86));
}

// The target box's edges count as over it; one pixel beyond does not.
TEST_F(TargetFileTest, DropsCountOnlyInPreciseModeOverTheTargetBoxWithOneFile)
{
    RECT target = ScreenRect(Item(IDC_TARGET_FILE));
    struct DropCase {
        const char* name;
        bool precise;
        POINT cursor;
        int files;
        bool accepted;
    };
    const DropCase drops[] = {
        {"precise off", false, CentreOf(Item(IDC_TARGET_FILE)), 1, false},
        {"over the listing", true, CentreOf(Item(IDC_LISTING)), 1, false},
        {"beyond the right edge", true, POINT{target.right + 1, target.top}, 1, false},
        {"below the bottom edge", true, POINT{target.left, target.bottom + 1}, 1, false},
        {"two files", true, CentreOf(Item(IDC_TARGET_FILE)), 2, false},
        {"no file", true, CentreOf(Item(IDC_TARGET_FILE)), 0, false},
        {"on the bottom right corner", true, POINT{target.right, target.bottom}, 1, true},
        {"on the top left corner", true, POINT{target.left, target.top}, 1, true},
    };
    for (const DropCase& drop : drops) {
        // The cases share one dialog, so each first resets precise mode, the path and the radio to
        // x86.
        if (drop.precise != IsChecked(IDC_PRECISE)) Click(IDC_PRECISE);
        SetText(IDC_TARGET_FILE, kPreviousPath);
        CheckRadioButton(window, IDC_MODE_X86, IDC_MODE_X64, IDC_MODE_X86);
        // This makes drop.files copies of the same path. With 0 the list holds only its ending
        // null.
        std::vector<std::wstring> paths(static_cast<size_t>(drop.files), pe64.Path());
        Drop(drop.cursor, paths);
        EXPECT_EQ(Text(IDC_TARGET_FILE), drop.accepted ? pe64.Path() : kPreviousPath) << drop.name;
        // An accepted drop shows in both the path and the radio, because pe64 is 64-bit.
        EXPECT_EQ(IsChecked(IDC_MODE_X64), drop.accepted) << drop.name;
    }
    EXPECT_TRUE(catcher.Boxes().empty());
}

// A conversion reads the radio before the file check moves it: this one
// decodes in x86 mode (two instructions), the next in x64 mode (one).
TEST_F(TargetFileTest, ConversionWithA64BitTargetMovesTheRadioForTheNextOne)
{
    Click(IDC_PRECISE);
    SetText(IDC_INSTR_TEXT, L"488BC1");
    SetText(IDC_CODE_ADDR, L"140001000");
    SetText(IDC_MODULE_ADDR, L"140000000");
    SetText(IDC_TARGET_FILE, pe64.Path());
    Click(IDC_CONVERT);
    // Two rows: this conversion still decoded in x86 mode, even though the radio has now moved to
    // x64.
    EXPECT_EQ(Listing().size(), 2u);
    EXPECT_TRUE(IsChecked(IDC_MODE_X64));
    Click(IDC_CONVERT);
    EXPECT_EQ(Listing().size(), 1u);
    // Pump handles anything the conversions posted before the test checks that no box opened.
    Pump();
    EXPECT_TRUE(catcher.Boxes().empty());
}

TEST_F(TargetFileTest, BrowsingOffersTheFileTypesAndTakesAPeFile)
{
    Click(IDC_PRECISE);
    std::wstring signature = Text(IDC_SIGNATURE);
    FileDialogScript script = Browse(pe64.Path());
    EXPECT_EQ(script.owner, window);
    // The types are expected in this order, with the first one selected.
    const std::vector<std::wstring> types = {L"EXE文件(*.exe)", L"DLL文件(*.dll)", L"PE文件(*.*)"};
    EXPECT_EQ(script.fileTypes, types);
    EXPECT_EQ(script.selectedType, 0);
    EXPECT_EQ(Text(IDC_TARGET_FILE), pe64.Path());
    EXPECT_TRUE(IsChecked(IDC_MODE_X64));
    // Choosing a file does not convert, so the signature is unchanged.
    EXPECT_EQ(Text(IDC_SIGNATURE), signature);
    EXPECT_TRUE(catcher.Boxes().empty());
}

TEST_F(TargetFileTest, BrowsingToAFileThatIsNoPeOrCancellingKeepsThePreviousPath)
{
    Click(IDC_PRECISE);
    Browse(notPe.Path());
    ASSERT_EQ(catcher.Boxes().size(), 1u);
    EXPECT_EQ(catcher.Boxes()[0].text, L"这不是一个有效的PE文件");
    EXPECT_EQ(catcher.Boxes()[0].icon, BoxIcon::None);
    EXPECT_EQ(Text(IDC_TARGET_FILE), kPreviousPath);

    catcher.Clear();
    // An empty pick makes the script cancel the dialog.
    Browse(L"");
    EXPECT_TRUE(catcher.Boxes().empty());
    EXPECT_EQ(Text(IDC_TARGET_FILE), kPreviousPath);
    EXPECT_TRUE(IsChecked(IDC_MODE_X86));
}
