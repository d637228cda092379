// The main dialog driven as a user drives it: what it shows at start, what a
// conversion writes and reports, which clicks convert, the precise-mode
// fields, the dialog keys and closing.
#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include "app/convert_messages.h"
#include "app/resource.h"
#include "tests/app/main_dialog_fixture.h"
#include "tests/pe/pe_fixture.h"

namespace {

// The text the instruction box holds when the dialog opens. kSampleSignature is the signature
// shown beside it at the same time.
const wchar_t kSampleText[] =
    L"FF 15 6C 13 57 00 83 BB 40 CB 01 00 00 74 2B 83 BB 20 CB 01 00 0A 75 22 C7 83 E4 CA 01 00 02 00 00 00 "
    L"8B 84 24 6C 01 00 00";
const wchar_t kSampleSignature[] =
    L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 C7 83 ?? ?? ?? ?? 02 00 00 00 "
    L"8B 84 24 6C 01 00 00 ";
// What the convert command makes of the sample, which the dialog must show as it is.
ListingCells SampleListing()
{
    // Uses the settings the dialog opens with: relocations and struct offsets replaced, code at
    // 00401000. The dialog's listing is then compared with RunConvert's own rows rather than with
    // a hand-written table.
    ConvertRequest sample;
    sample.instructionText = kSampleText;
    sample.options = kReplaceRelocations | kReplaceStructOffsets;
    sample.codeAddressText = L"00401000";
    ConvertResult result = RunConvert(sample);
    ListingCells cells;
    for (const ListingRow& row : result.rows.value()) {
        cells.push_back({row.addressText, row.byteText, row.assemblyText});
    }
    return cells;
}

const int kOptionBoxes[] = {IDC_OPT_RELOC, IDC_OPT_STRUCT, IDC_OPT_STACK, IDC_OPT_IMM, IDC_OPT_JUMP};
const int kPreciseFields[] = {IDC_MODULE_ADDR, IDC_TARGET_FILE, IDC_BROWSE};

// Puts the focus where a user's click would and sends a key as the keyboard does.
void PressKey(HWND target, WPARAM key)
{
    // The key-up lParam has the previous-state and transition bits set, as a real release does.
    // Both messages are posted, so Pump delivers them through the dialog's filter.
    PostMessageW(target, WM_KEYDOWN, key, 1);
    PostMessageW(target, WM_KEYUP, key, static_cast<LPARAM>(0xC0000001u));
}

}  // namespace

TEST_F(OpenedMainDialogTest, OpensWithTheSampleConvertedAndTheDefaultSettings)
{
    EXPECT_TRUE(IsChecked(IDC_MODE_X86));
    EXPECT_FALSE(IsChecked(IDC_MODE_X64));
    EXPECT_TRUE(IsChecked(IDC_OPT_RELOC));
    EXPECT_TRUE(IsChecked(IDC_OPT_STRUCT));
    for (int id : {IDC_OPT_STACK, IDC_OPT_IMM, IDC_OPT_JUMP, IDC_PRECISE}) EXPECT_FALSE(IsChecked(id)) << id;
    for (int id : kPreciseFields) EXPECT_FALSE(IsEnabled(id)) << id;
    EXPECT_EQ(Text(IDC_MODULE_ADDR), L"0");
    EXPECT_EQ(Text(IDC_TARGET_FILE), L"");
    EXPECT_EQ(Text(IDC_CODE_ADDR), L"00401000");
    EXPECT_EQ(Text(IDC_INSTR_TEXT), kSampleText);
    EXPECT_EQ(Text(IDC_SIGNATURE), kSampleSignature);
    ListingCells listing = Listing();
    EXPECT_EQ(listing, SampleListing());
    // The sample gives seven rows: the first at the code address, the last the stack-relative mov.
    ASSERT_EQ(listing.size(), 7u);
    EXPECT_EQ(listing[0][0], L"00401000");
    EXPECT_EQ(listing[6][2], L"mov eax, dword ptr [esp + 16C]");
    // A run count of 100 must open no box at start.
    EXPECT_TRUE(catcher.Boxes().empty());
}

TEST_F(OpenedMainDialogTest, SetsUpTheListingColumnsAndTheWindowIcons)
{
    struct Column {
        const wchar_t* title;
        int width;
    };
    // Titles and pixel widths of the three listing columns; each must be left-aligned.
    const Column expected[] = {{L"地址", 100}, {L"指令", 150}, {L"汇编", 275}};
    HWND listView = Item(IDC_LISTING);
    for (int index = 0; index < 3; ++index) {
        wchar_t title[32] = {};
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_FMT | LVCF_WIDTH;
        column.pszText = title;
        column.cchTextMax = 32;
        ASSERT_TRUE(SendMessageW(listView, LVM_GETCOLUMNW, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&column)));
        EXPECT_STREQ(title, expected[index].title);
        EXPECT_EQ(column.cx, expected[index].width);
        EXPECT_EQ(column.fmt & LVCFMT_JUSTIFYMASK, LVCFMT_LEFT);
    }
    // Full-row selection must be the only extended list-view style.
    EXPECT_EQ(SendMessageW(listView, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0), LVS_EX_FULLROWSELECT);
    EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_BIG, 0), 0);
    EXPECT_NE(SendMessageW(window, WM_GETICON, ICON_SMALL, 0), 0);
}

// What one conversion writes and reports. The listing and the signature hold
// the sample beforehand; "unchanged" means they still do.
enum class Target { None, Missing, NotPe, Pe32 };

struct ConvertCase {
    const char* name;
    const wchar_t* instructions;
    const wchar_t* codeAddress;
    bool precise;
    const wchar_t* moduleAddress;
    Target target;
    const wchar_t* instructionsAfter;
    const wchar_t* message;  // nullptr: no box
    bool posted;             // the box opens only once the loop runs again
    const wchar_t* signatureAfter;  // nullptr: unchanged
};

// Invalid instruction text is reported even when the code address is also bad, and then the text
// is left as typed. In every other case "90c3" is rewritten as "90 C3" even when a later field
// fails. Field errors are posted and show the error icon; file errors open at once with no icon.
// With precise mode off, the module address and the target are never read.
const ConvertCase kConvertCases[] = {
    {"InstructionTextReportedFirst", L"12 3", L"zz", false, L"0", Target::None, L"12 3",
     L"代码指令数据输入有误！", true, nullptr},
    {"CodeAddressRefused", L"90c3", L"40100g", false, L"0", Target::None, L"90 C3", L"代码地址数据输入有误！",
     true, nullptr},
    {"ModuleAddressZero", L"90c3", L"00401000", true, L"0", Target::Missing, L"90 C3",
     L"模块内存地址输入有误！", true, nullptr},
    {"CodeAddressEqualToModule", L"90c3", L"00401000", true, L"401000", Target::Pe32, L"90 C3",
     L"代码地址不应小于或等于模块内存地址！", true, nullptr},
    {"TargetFileMissing", L"90c3", L"00401000", true, L"400000", Target::Missing, L"90 C3",
     L"文件不存在或加载失败", false, nullptr},
    {"TargetFileEmpty", L"90c3", L"00401000", true, L"400000", Target::None, L"90 C3", L"文件不存在或加载失败",
     false, nullptr},
    {"TargetFileNotPe", L"90c3", L"00401000", true, L"400000", Target::NotPe, L"90 C3",
     L"这不是一个有效的PE文件", false, nullptr},
    {"NothingDecodes", L"ff", L"00401000", false, L"0", Target::None, L"FF", nullptr, false, nullptr},
    {"Converted", L"90c3", L"0x401000", false, L"0", Target::None, L"90 C3", nullptr, false, L"90 C3 "},
    {"ConvertedInPreciseMode", L"90c3", L"00401000", true, L"400000", Target::Pe32, L"90 C3", nullptr, false,
     L"90 C3 "},
    {"PreciseFieldsUnreadWhenOff", L"90c3", L"0", false, L"zz", Target::Missing, L"90 C3", nullptr, false,
     L"90 C3 "},
};

// Lets gtest print a case by its name instead of its bytes.
void PrintTo(const ConvertCase& c, std::ostream* out)
{
    *out << c.name;
}

class ConvertOutcomeTest : public OpenedMainDialogTest, public testing::WithParamInterface<ConvertCase> {};

TEST_P(ConvertOutcomeTest, WritesAndReportsAsTheOutcomeRequires)
{
    const ConvertCase& c = GetParam();
    // Both files exist in every case, and the target only picks the path. Missing appends a suffix
    // to a real file's path, and None gives an empty path.
    TempFile pe32(BuildPeBytes(PlainFixture(false)));
    TempFile notPe(std::vector<uint8_t>(400, 'x'));
    std::wstring path = c.target == Target::Pe32    ? pe32.Path()
                        : c.target == Target::NotPe ? notPe.Path()
                        : c.target == Target::Missing ? pe32.Path() + L".missing"
                                                     : L"";
    // The precise box starts unchecked, so one click turns it on.
    if (c.precise) Click(IDC_PRECISE);
    SetText(IDC_INSTR_TEXT, c.instructions);
    SetText(IDC_CODE_ADDR, c.codeAddress);
    SetText(IDC_MODULE_ADDR, c.moduleAddress);
    SetText(IDC_TARGET_FILE, path);

    Click(IDC_CONVERT);
    // A box opened straight from the click is caught inside Click, while a posted one opens only
    // during Pump. This count tells the two apart.
    size_t shownAtOnce = catcher.Boxes().size();
    Pump();

    EXPECT_EQ(Text(IDC_INSTR_TEXT), c.instructionsAfter);
    if (c.signatureAfter) {
        EXPECT_EQ(Text(IDC_SIGNATURE), c.signatureAfter);
        // 90 C3 decodes to nop and ret, which gives two rows.
        EXPECT_EQ(Listing().size(), 2u);
    } else {
        EXPECT_EQ(Text(IDC_SIGNATURE), kSampleSignature);
        EXPECT_EQ(Listing(), SampleListing());
    }
    if (!c.message) {
        EXPECT_TRUE(catcher.Boxes().empty());
        return;
    }
    ASSERT_EQ(catcher.Boxes().size(), 1u);
    EXPECT_EQ(shownAtOnce, c.posted ? 0u : 1u);
    const CaughtBox& box = catcher.Boxes()[0];
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.caption, L"友情提示");
    EXPECT_EQ(box.owner, window);
    // Posted boxes carry the error icon; boxes opened at once carry none.
    EXPECT_EQ(box.icon, c.posted ? BoxIcon::Error : BoxIcon::None);
}

// Names each instantiation after its case.
INSTANTIATE_TEST_SUITE_P(Outcomes, ConvertOutcomeTest, testing::ValuesIn(kConvertCases),
                         [](const testing::TestParamInfo<ConvertCase>& testCase) { return testCase.param.name; });

TEST_F(OpenedMainDialogTest, CutsTheInstructionTextAtItsReadLimit)
{
    std::wstring text;
    for (int pair = 0; pair < 600; ++pair) text += L"90 ";
    SetText(IDC_INSTR_TEXT, text);  // 1800 characters; the first 1535 hold 512 pairs
    Click(IDC_CONVERT);
    Pump();
    std::wstring expected;
    // 512 pairs joined by single spaces with no trailing space. The pairs past the read limit are
    // dropped.
    for (int pair = 0; pair < 512; ++pair) expected += pair ? L" 90" : L"90";
    EXPECT_EQ(Text(IDC_INSTR_TEXT), expected);
    // Each 90 is one nop, so the listing has 512 rows.
    EXPECT_EQ(Listing().size(), 512u);
}

// Unnormalised text shows whether a click converted: a conversion rewrites it.
TEST_F(OpenedMainDialogTest, EveryOptionAndModeClickConvertsButThePreciseBoxDoesNot)
{
    struct Trigger {
        int id;
        bool converts;
    };
    // The option boxes toggle with each click and the radios switch mode. The precise box comes
    // once in the middle, and IDC_OPT_IMM again after it, to check that conversions still follow
    // the precise toggle.
    const Trigger triggers[] = {{IDC_OPT_RELOC, true}, {IDC_OPT_STRUCT, true}, {IDC_OPT_STACK, true},
                                {IDC_OPT_IMM, true},   {IDC_OPT_JUMP, true},   {IDC_MODE_X64, true},
                                {IDC_MODE_X86, true},  {IDC_PRECISE, false},   {IDC_OPT_IMM, true}};
    for (const Trigger& trigger : triggers) {
        // Reset before each click, so a rewrite to "90 90" can only come from that click.
        SetText(IDC_INSTR_TEXT, L"9090");
        Click(trigger.id);
        Pump();
        EXPECT_EQ(Text(IDC_INSTR_TEXT), trigger.converts ? L"90 90" : L"9090") << trigger.id;
    }
}

// One instruction per option, each replaced by that option alone, so a box
// wired to the wrong bit shows in the signature.
TEST_F(OpenedMainDialogTest, EachOptionBoxSetsItsOwnReplacement)
{
    struct Option {
        int id;
        const wchar_t* signature;
    };
    // The signature with no replacement at all. Each instruction below carries exactly one kind of
    // operand: an absolute address, a struct offset, a stack offset, an immediate and a short
    // jump.
    const wchar_t kPlain[] = L"FF 25 00 20 40 00 8B 41 10 8B 45 F8 68 00 10 40 00 EB FE ";
    const Option options[] = {
        {IDC_OPT_RELOC, L"FF 25 ?? ?? ?? ?? 8B 41 10 8B 45 F8 68 00 10 40 00 EB FE "},
        {IDC_OPT_STRUCT, L"FF 25 00 20 40 00 8B 41 ?? 8B 45 F8 68 00 10 40 00 EB FE "},
        {IDC_OPT_STACK, L"FF 25 00 20 40 00 8B 41 10 8B 45 ?? 68 00 10 40 00 EB FE "},
        {IDC_OPT_IMM, L"FF 25 00 20 40 00 8B 41 10 8B 45 F8 68 ?? ?? ?? ?? EB FE "},
        {IDC_OPT_JUMP, L"FF 25 00 20 40 00 8B 41 10 8B 45 F8 68 00 10 40 00 EB ?? "},
    };
    SetText(IDC_INSTR_TEXT, L"FF2500204000 8B4110 8B45F8 6800104000 EBFE");
    // Relocations and struct offsets start checked. Clearing both leaves the plain signature.
    Click(IDC_OPT_RELOC);
    Click(IDC_OPT_STRUCT);
    EXPECT_EQ(Text(IDC_SIGNATURE), kPlain);
    for (const Option& option : options) {
        // Each option is turned on and then off again, so exactly one replacement is active at the
        // first check and none at the second.
        Click(option.id);
        EXPECT_EQ(Text(IDC_SIGNATURE), option.signature) << option.id;
        Click(option.id);
        EXPECT_EQ(Text(IDC_SIGNATURE), kPlain) << option.id;
    }
    EXPECT_TRUE(catcher.Boxes().empty());
}

// 48 8B C1 is one instruction in x64 mode and two (dec eax; mov eax, ecx) in x86 mode.
TEST_F(OpenedMainDialogTest, ModeRadiosSwitchTheDecodingMode)
{
    SetText(IDC_INSTR_TEXT, L"488BC1");
    Click(IDC_MODE_X64);
    EXPECT_TRUE(IsChecked(IDC_MODE_X64));
    EXPECT_FALSE(IsChecked(IDC_MODE_X86));
    // Each radio click converts at once, so the listing follows the mode without a convert click.
    EXPECT_EQ(Listing().size(), 1u);
    Click(IDC_MODE_X86);
    EXPECT_TRUE(IsChecked(IDC_MODE_X86));
    EXPECT_FALSE(IsChecked(IDC_MODE_X64));
    EXPECT_EQ(Listing().size(), 2u);
}

TEST_F(OpenedMainDialogTest, PreciseBoxEnablesItsFieldsAndKeepsTheirTexts)
{
    // Turning precise mode on only enables the fields. It converts nothing, so the listing and
    // signature still hold the sample.
    Click(IDC_PRECISE);
    for (int id : kPreciseFields) EXPECT_TRUE(IsEnabled(id)) << id;
    EXPECT_EQ(Listing(), SampleListing());
    EXPECT_EQ(Text(IDC_SIGNATURE), kSampleSignature);

    SetText(IDC_MODULE_ADDR, L"400000");
    SetText(IDC_TARGET_FILE, L"C:\\some.dll");
    // Turning it off disables the three fields again but keeps their texts, and leaves every
    // option box enabled.
    Click(IDC_PRECISE);
    for (int id : kPreciseFields) EXPECT_FALSE(IsEnabled(id)) << id;
    EXPECT_EQ(Text(IDC_MODULE_ADDR), L"400000");
    EXPECT_EQ(Text(IDC_TARGET_FILE), L"C:\\some.dll");
    for (int id : kOptionBoxes) EXPECT_TRUE(IsEnabled(id)) << id;
}

// Typing or pasting cannot put more into the target box than a conversion
// reads from it, so the path used is always the path shown.
TEST_F(OpenedMainDialogTest, TargetBoxTakesNoMoreThanAConversionReads)
{
    EXPECT_EQ(SendMessageW(Item(IDC_TARGET_FILE), EM_GETLIMITTEXT, 0, 0), 259);
}

// The dialog sees its keys through the loop's message filter: Tab moves on
// (past the disabled module box), Enter and Escape close nothing.
TEST_F(OpenedMainDialogTest, DialogKeysWorkAndEnterOrEscapeLeaveItOpen)
{
    // PressKey only posts the keys, so the focus is set here first.
    SetFocus(Item(IDC_CODE_ADDR));
    // The disabled module address box lies between the code address and the instruction text in
    // tab order, so Tab must skip it.
    PressKey(Item(IDC_CODE_ADDR), VK_TAB);
    Pump();
    EXPECT_EQ(GetFocus(), Item(IDC_INSTR_TEXT));

    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        SetFocus(Item(IDC_CODE_ADDR));
        PressKey(Item(IDC_CODE_ADDR), key);
        // No quit may arrive, and the window must stay shown. In a dialog, Enter and Escape would
        // otherwise act as IDOK and IDCANCEL.
        EXPECT_FALSE(Pump().has_value()) << key;
        EXPECT_TRUE(IsWindow(window)) << key;
        EXPECT_TRUE(IsWindowVisible(window)) << key;
    }
    EXPECT_TRUE(catcher.Boxes().empty());
}

// The error message carries a text's address, and any program can post it:
// only the convert command's own texts may open a box.
TEST_F(OpenedMainDialogTest, ForeignShowErrorMessageOpensNoBox)
{
    static const wchar_t kForeignText[] = L"不是转换命令的文本";
    // A foreign text's address, 0 and 1: none is one of the convert command's texts, so none may
    // open a box.
    PostMessageW(window, WM_SHOWERROR, reinterpret_cast<WPARAM>(kForeignText), 0);
    PostMessageW(window, WM_SHOWERROR, 0, 0);
    PostMessageW(window, WM_SHOWERROR, 1, 0);
    Pump();
    EXPECT_TRUE(catcher.Boxes().empty());

    ConvertRequest refused;
    refused.instructionText = L"zz";
    // The pointer that ConvertErrorMessage returns for a refused conversion is accepted, and its
    // text is shown.
    PostMessageW(window, WM_SHOWERROR, reinterpret_cast<WPARAM>(ConvertErrorMessage(RunConvert(refused).error)), 0);
    Pump();
    ASSERT_EQ(catcher.Boxes().size(), 1u);
    EXPECT_EQ(catcher.Boxes()[0].text, L"代码指令数据输入有误！");
}

TEST_F(OpenedMainDialogTest, ClosingEndsTheLoopWithExitCodeZero)
{
    // SC_CLOSE must destroy the window and post a quit with code 0, which Pump reports.
    PostMessageW(window, WM_SYSCOMMAND, SC_CLOSE, 0);
    std::optional<int> exitCode = Pump();
    ASSERT_TRUE(exitCode.has_value());
    EXPECT_EQ(*exitCode, 0);
    EXPECT_FALSE(IsWindow(window));
}

TEST_F(OpenedMainDialogTest, AboutButtonRunsTheAboutBoxModallyOverTheDialog)
{
    int opened = 0;
    // Runs inside the About box's modal loop when the box is activated. It checks that the main
    // dialog owns the box and is disabled, then cancels.
    catcher.SetHandler([&](HWND about) {
        ++opened;
        EXPECT_EQ(WindowText(about), L"^_^^_^");
        EXPECT_EQ(GetWindow(about, GW_OWNER), window);
        EXPECT_FALSE(IsWindowEnabled(window));
        PostMessageW(about, WM_COMMAND, IDCANCEL, 0);
    });
    // Text that is not normalised shows whether opening About converted anything.
    SetText(IDC_INSTR_TEXT, L"9090");
    Click(IDC_ABOUT);
    // BM_CLICK is sent, so the whole modal run finishes inside Click, and the count is already 1
    // here.
    EXPECT_EQ(opened, 1);
    EXPECT_TRUE(IsWindowEnabled(window));
    EXPECT_EQ(Text(IDC_INSTR_TEXT), L"9090");
}
