// The uniqueness line after a precise conversion and the button that makes
// the signature for the code address, on small modules written for each case.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cwchar>
#include <memory>
#include <string>

#include "app/resource.h"
#include "maker_fixture.h"
#include "tests/app/main_dialog_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

const Bytes kUniqueMov = {0xB9, 0x44, 0x33, 0x22, 0x11};  // mov ecx, 11223344
const Bytes kXorRet = {0x31, 0xC0, 0xC3};

const wchar_t kInvitation[] = L"勾选“精准解析重定位”并选择目标文件后，可检查特征码是否唯一";
const wchar_t kNoTargetFile[] =
    L"生成特征码需要目标文件：请先勾选“精准解析重定位”，选择代码所在的目标文件，并填写模块内存地址。";

// A module of the given pieces whose code the dialog reads in precise mode,
// loaded at its own ImageBase 0x400000.
class SignatureToolsTest : public OpenedMainDialogTest {
protected:
    void UseModule(const MakerModule& module)
    {
        // Each call replaces the previous module file. The unique_ptr keeps the file alive for the
        // rest of the test, so the dialog can keep reading it.
        file = std::make_unique<TempFile>(BuildMakerModule(module));
        // Clicking toggles precise mode, so UseModule expects it to be off when called, as it is
        // when the dialog has just opened.
        Click(IDC_PRECISE);
        SetText(IDC_TARGET_FILE, file->Path());
        // The module address equals the ImageBase, so code address 401000 maps to RVA 0x1000.
        SetText(IDC_MODULE_ADDR, L"400000");
    }

    void Convert(const std::wstring& codeAddress, const std::wstring& bytes)
    {
        SetText(IDC_CODE_ADDR, codeAddress);
        SetText(IDC_INSTR_TEXT, bytes);
        Click(IDC_CONVERT);
        // Pump handles whatever the conversion posted before the test reads the controls.
        Pump();
    }

    // Clicks the button and handles messages until the worker's answer has
    // been shown, which re-enables the button.
    void MakeSignature(const std::wstring& codeAddress)
    {
        SetText(IDC_CODE_ADDR, codeAddress);
        Click(IDC_MAKE_SIGNATURE);
        // The 20-second deadline keeps a stuck worker from hanging the test. With no handles,
        // MsgWaitForMultipleObjects only sleeps up to 10 ms or until a message arrives.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            Pump();
            // The helper returns at the first check that finds the button enabled. A refusal that
            // never disables the button returns after a single Pump.
            if (IsEnabled(IDC_MAKE_SIGNATURE)) return;
            MsgWaitForMultipleObjects(0, nullptr, FALSE, 10, QS_ALLINPUT);
        } while (std::chrono::steady_clock::now() < deadline);
        // FAIL only leaves this helper, so the calling test runs on and its own expectations
        // report the mismatch too.
        FAIL() << "the signature was never shown";
    }

    std::vector<std::wstring> BoxTexts() const
    {
        std::vector<std::wstring> texts;
        for (const CaughtBox& box : catcher.Boxes()) {
            // Every box caught in these tests is expected to carry this caption.
            EXPECT_EQ(box.caption, L"友情提示");
            texts.push_back(box.text);
        }
        return texts;
    }

    std::unique_ptr<TempFile> file;
};

struct UniquenessCase {
    const char* name;
    std::vector<uint32_t> copies;  // where "mov ecx, 11223344; ret" lies
    const wchar_t* line;
};

}  // namespace

TEST_F(SignatureToolsTest, OutsidePreciseModeTheLineInvitesToChooseATargetFile)
{
    EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), kInvitation);
    // RVA 0x1000 in a module based at 0x400000 puts the code at 00401000.
    UseModule({false, {{0x1000, Join({kUniqueMov, {0xC3}})}}});
    Convert(L"401000", L"B9 44 33 22 11");
    // With precise mode on, the conversion reports where the bytes match. Turning precise mode off
    // again brings the invitation back.
    EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), L"特征码唯一：匹配于 00401000");
    Click(IDC_PRECISE);
    EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), kInvitation);
}

TEST_F(SignatureToolsTest, PreciseConversionSaysWhereTheSignatureMatches)
{
    const UniquenessCase cases[] = {
        {"unique", {0x1000}, L"特征码唯一：匹配于 00401000"},
        {"three matches, all listed", {0x1000, 0x1010, 0x1020}, L"特征码不唯一：共 3 处匹配，00401000、00401010、00401020"},
        {"more matches than listed", {0x1000, 0x1010, 0x1020, 0x1030},
         L"特征码不唯一：共 4 处匹配，00401000、00401010、00401020 等"},
        {"no match", {}, L"目标文件中没有匹配：特征码找不到这段代码"},
    };
    for (const UniquenessCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each module starts with filler code at 0x1100, so the "no match" case, which has no
        // copies, still has code.
        MakerModule module{false, {{0x1100, kXorRet}}};
        // The copies lie 16 bytes apart: 00401000, 00401010 and so on. Each one is 6 bytes long.
        for (uint32_t rva : c.copies) module.code.push_back({rva, Join({kUniqueMov, {0xC3}})});
        TempFile target(BuildMakerModule(module));
        // All cases share one dialog, so precise mode is turned on only when it is still off.
        if (!IsChecked(IDC_PRECISE)) Click(IDC_PRECISE);
        SetText(IDC_TARGET_FILE, target.Path());
        SetText(IDC_MODULE_ADDR, L"400000");
        Convert(L"401000", L"B9 44 33 22 11 C3");
        // The signature box puts a space after every byte, including the last.
        EXPECT_EQ(Text(IDC_SIGNATURE), L"B9 44 33 22 11 C3 ");
        // The line lists at most three matches. With four matches, the first three are listed and
        // the line ends with 等.
        EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), c.line);
    }
    EXPECT_TRUE(catcher.Boxes().empty());
}

// The module may be loaded elsewhere than its ImageBase: the matches are
// where the code is in memory, and 64-bit modules list 64-bit addresses.
TEST_F(SignatureToolsTest, MatchesAreAddressesAtTheModuleAddress)
{
    // true as the first field makes a 64-bit module.
    TempFile target(BuildMakerModule({true, {{0x1000, Join({kUniqueMov, {0xC3}})}}}));
    Click(IDC_PRECISE);
    SetText(IDC_TARGET_FILE, target.Path());
    // The module address differs from the ImageBase, so the match is reported at 7FF600000000 +
    // 0x1000.
    SetText(IDC_MODULE_ADDR, L"7FF600000000");
    Convert(L"7FF600001000", L"B9 44 33 22 11 C3");
    EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), L"特征码唯一：匹配于 7FF600001000");
}

TEST_F(SignatureToolsTest, AFailedPreciseConversionLeavesTheLineEmpty)
{
    UseModule({false, {{0x1000, kXorRet}}});
    // "B9 4" is not a complete instruction, so the conversion fails. The line ends up empty, not
    // showing the invitation.
    Convert(L"401000", L"B9 4");
    EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), L"");
}

struct MakeCase {
    const char* name;
    MakerModule module;
    const wchar_t* address;
    // Each expected row holds the address, the hex bytes and the instruction text.
    ListingCells listing;
    const wchar_t* signature;
    const wchar_t* bytes;
    const wchar_t* line;
};

TEST_F(SignatureToolsTest, MakesEachKindOfSignatureForTheCodeAddress)
{
    // Fifty-two "mov eax, 0" match one instruction further on too: no direct
    // signature fits the 256 bytes, the mov after them stands alone. An inner
    // signature starts at most 64 bytes into its function: at the thirteenth
    // mov (0x3C), the last start within that reach.
    Bytes movs;
    // 52 movs of 5 bytes take 260 bytes, from 00401000 up to 00401103. The unique mov follows at
    // 00401104.
    for (int count = 0; count < 52; ++count) movs.insert(movs.end(), {0xB8, 0, 0, 0, 0});
    ListingCells innerRows;
    std::wstring innerSignature;
    // The rows start at the thirteenth mov (index 12, 0x401000 + 5 × 12 = 0x40103C) and cover 40
    // movs and then the unique mov.
    for (int count = 12; count < 52; ++count) {
        wchar_t address[16];
        std::swprintf(address, 16, L"%08X", 0x401000 + 5 * count);
        innerRows.push_back({address, L"B8 00000000", L"mov eax, 0"});
        innerSignature += L"B8 00 00 00 00 ";
    }
    innerRows.push_back({L"00401104", L"B9 44332211", L"mov ecx, 11223344"});
    innerSignature += L"B9 44 33 22 11 ";
    // The instruction box holds the signature without its trailing space.
    const std::wstring innerBytes = innerSignature.substr(0, innerSignature.size() - 1);
    // In the reference case, the call at 00401000 has offset FB000000: 00401005 + 0xFB = 00401100,
    // the address asked for. Its offset bytes are wildcards in the signature, which runs on to the
    // unique mov after the call.
    const MakeCase cases[] = {
        {"direct", {false, {{0x1000, {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3}}}}, L"401000",
         {{L"00401000", L"B8 78563412", L"mov eax, 12345678"}}, L"B8 78 56 34 12 ", L"B8 78 56 34 12",
         L"直接特征码：匹配处即目标地址（匹配于 00401000）"},
        {"inner", {false, {{0x1000, Join({movs, kUniqueMov, {0xC3}})}}}, L"401000", innerRows,
         innerSignature.c_str(), innerBytes.c_str(), L"内部特征码：匹配处 - 0x3C 为目标地址（匹配于 0040103C）"},
        {"reference",
         {false, {{0x1000, Join({{0xE8}, Rel32(0x1005, 0x1100), kUniqueMov, {0xC3}})},
                  {0x1020, Join({{0xE8}, Rel32(0x1025, 0x1110), {0xC3}})}, {0x1100, kXorRet}, {0x1110, kXorRet}}},
         L"401100",
         {{L"00401000", L"E8 FB000000", L"call 401100"}, {L"00401005", L"B9 44332211", L"mov ecx, 11223344"}},
         L"E8 ?? ?? ?? ?? B9 44 33 22 11 ", L"E8 FB 00 00 00 B9 44 33 22 11",
         L"引用特征码：匹配处 + 0x5 加上匹配处 + 0x1 的32位相对偏移为目标地址（匹配于 00401000）"},
    };
    for (const MakeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TempFile target(BuildMakerModule(c.module));
        if (!IsChecked(IDC_PRECISE)) Click(IDC_PRECISE);
        SetText(IDC_TARGET_FILE, target.Path());
        SetText(IDC_MODULE_ADDR, L"400000");
        MakeSignature(c.address);
        EXPECT_EQ(Listing(), c.listing);
        EXPECT_EQ(Text(IDC_SIGNATURE), c.signature);
        // Making a signature also fills the instruction box and the listing with the signature's
        // code.
        EXPECT_EQ(Text(IDC_INSTR_TEXT), c.bytes);
        EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), c.line);
        // The code address stays the one asked for.
        EXPECT_EQ(Text(IDC_CODE_ADDR), c.address);
    }
    EXPECT_TRUE(catcher.Boxes().empty());
}

TEST_F(SignatureToolsTest, NothingConvertsWhileTheSignatureIsMade)
{
    UseModule({false, {{0x1000, {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3}}}});
    SetText(IDC_CODE_ADDR, L"401000");
    Click(IDC_MAKE_SIGNATURE);
    // The status is set as soon as the button is clicked, before any Pump, while the worker runs.
    EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), L"正在生成特征码（首次需读取并索引目标文件），请稍候……");
    for (int id : {IDC_CONVERT, IDC_MAKE_SIGNATURE, IDC_OPT_RELOC, IDC_MODE_X64, IDC_PRECISE}) {
        EXPECT_FALSE(IsEnabled(id)) << id;
    }
    EXPECT_TRUE(IsEnabled(IDC_CODE_ADDR));
    MakeSignature(L"401000");
    // The button itself is not listed, because MakeSignature returned only once it was enabled
    // again.
    for (int id : {IDC_CONVERT, IDC_OPT_RELOC, IDC_MODE_X64, IDC_PRECISE}) EXPECT_TRUE(IsEnabled(id)) << id;
    EXPECT_EQ(Text(IDC_SIGNATURE), L"B8 78 56 34 12 ");
}

// The module stays open for the next address, which keeps others from
// writing it; leaving precise mode lets a new build be written over it.
TEST_F(SignatureToolsTest, LeavingPreciseModeReleasesTheTargetFile)
{
    UseModule({false, {{0x1000, {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3}}}});
    MakeSignature(L"401000");
    EXPECT_EQ(Text(IDC_SIGNATURE), L"B8 78 56 34 12 ");
    Click(IDC_PRECISE);
    Bytes rewritten = BuildMakerModule({false, {{0x1000, Join({kUniqueMov, {0xC3}})}}});
    // CREATE_ALWAYS with share mode 0 truncates the file. The ASSERT stops the test if the dialog
    // still holds the file.
    HANDLE handle = CreateFileW(file->Path().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    WriteFile(handle, rewritten.data(), static_cast<DWORD>(rewritten.size()), &written, nullptr);
    CloseHandle(handle);
    Click(IDC_PRECISE);
    MakeSignature(L"401000");
    // B9 shows that the rewritten build was read, not what was read from the earlier build.
    EXPECT_EQ(Text(IDC_SIGNATURE), L"B9 44 33 22 11 ");
}

struct RefusalCase {
    const char* name;
    bool precise;
    const wchar_t* targetFile;  // nullptr: the module
    const wchar_t* address;
    const wchar_t* box;
};

TEST_F(SignatureToolsTest, RefusalsSayWhatToDoAndChangeNothing)
{
    // Data (FF FF) follows the code at 00401000, so no signature runs on past its end.
    TempFile module(BuildMakerModule(
        {false, {{0x1000, Join({kXorRet, {0xFF, 0xFF}})}, {0x1010, kXorRet}, {0x1020, {0xFF, 0xFF, 0xC3}}}}));
    // Every case sets precise mode, the target file and the module address itself, because the
    // cases run one after another on one dialog.
    const RefusalCase cases[] = {
        {"precise mode off", false, nullptr, L"401000", kNoTargetFile},
        {"no target file", true, L"", L"401000", kNoTargetFile},
        {"address outside the module", true, nullptr, L"403000",
         L"代码地址不在目标文件的模块中：请填写模块内的代码地址，并确认模块内存地址是模块的加载地址。"},
        {"the same code elsewhere", true, nullptr, L"401000",
         L"地址 00401000 的代码直到函数结尾都与 00401010 处相同，也没有能区分它的引用：可用命令行的 --cross-functions "
         L"让特征码越过函数结尾。"},
        {"no instruction starts there", true, nullptr, L"401020",
         L"地址 00401020 处没有指令开始（它可能落在一条指令的中间）：请填写一条指令的起始地址。"},
        {"data nothing refers to", true, nullptr, L"402000",
         L"地址 00402000 不在代码中，模块里也没有指令引用它：只能为代码，或被代码引用的数据生成特征码。"},
        {"code address below the module", true, nullptr, L"300000", L"代码地址不应小于或等于模块内存地址！"},
        {"file that is not a PE file", true, L"C:\\windows\\win.ini", L"401000", L"这不是一个有效的PE文件"},
    };
    // These are captured once before the cases, since every refusal must leave them exactly as
    // they were.
    ListingCells listing = Listing();
    std::wstring signature = Text(IDC_SIGNATURE);
    std::wstring line = Text(IDC_SIGNATURE_STATUS);
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The catcher is cleared for each case, so each case expects exactly one box.
        catcher.Clear();
        if (IsChecked(IDC_PRECISE) != c.precise) Click(IDC_PRECISE);
        // nullptr selects the module built above. An empty string leaves no target file at all.
        SetText(IDC_TARGET_FILE, c.targetFile ? c.targetFile : module.Path());
        SetText(IDC_MODULE_ADDR, L"400000");
        MakeSignature(c.address);
        EXPECT_EQ(BoxTexts(), std::vector<std::wstring>{c.box});
        EXPECT_EQ(Listing(), listing);
        EXPECT_EQ(Text(IDC_SIGNATURE), signature);
        EXPECT_EQ(Text(IDC_SIGNATURE_STATUS), line);
    }
}
