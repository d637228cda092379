// The run counter as the dialog runs it: what each stored value does to the
// tips and what is stored afterwards.
#include <shlwapi.h>

#include <gtest/gtest.h>

#include "tests/app/main_dialog_fixture.h"

namespace {

const wchar_t kTipsText[] =
    L"特征码即在函数代码不变的情况下，下一版本仍可用于定位的数据。\r\n"
    L"本工具旨在帮您了解汇编指令所对应HEX字节的含义。\r\n"
    L"\r\n"
    L"注意：\r\n"
    L"  1. 请复制代码对应的完整HEX数值！\r\n"
    L"  2. 特征码不推荐从函数头选取。\r\n"
    L"  3. 部分函数移动位置后某些寄存器也可能发生变化。\r\n";

struct StoredValue {
    DWORD type = REG_NONE;
    DWORD count = 0;
};

// Any failed read gives type REG_NONE and count 0. A missing value or a value too large for the
// four-byte buffer both count as failed reads.
StoredValue ReadStoredValue()
{
    StoredValue value;
    DWORD size = sizeof value.count;
    if (SHGetValueW(HKEY_CURRENT_USER, L"Software\\Korvane", L"RuningTime", &value.type, &value.count, &size) !=
        ERROR_SUCCESS) {
        return StoredValue{};
    }
    return value;
}

void StoreText(const wchar_t* text)
{
    // The size is in bytes and includes the terminating null.
    SHSetValueW(HKEY_CURRENT_USER, L"Software\\Korvane", L"RuningTime", REG_SZ, text,
                static_cast<DWORD>((wcslen(text) + 1) * sizeof(wchar_t)));
}

// Absent means no stored value. Count means a DWORD stored through StoreRunCount. LongText means a
// REG_SZ value that cannot be read as a DWORD.
enum class Before { Absent, Count, LongText };

struct CounterCase {
    const char* name;
    Before before;
    DWORD storedCount;
    bool tips;
    DWORD countAfter;
};

// The tips show while the stored count is below 3. A stored 2 gives tips and 3 afterwards, and a
// stored 3 gives no tips and 4. The count 4294967295 plus one wraps to 0 without tips. A text
// value counts as no value, so it gives tips and 1.
const CounterCase kCounterCases[] = {
    {"FirstStart", Before::Absent, 0, true, 1},
    {"ThirdStart", Before::Count, 2, true, 3},
    {"FourthStart", Before::Count, 3, false, 4},
    {"CountWrapsAround", Before::Count, 4294967295u, false, 0},
    {"TextValueCountsAsNone", Before::LongText, 0, true, 1},
};

// gtest prints the parameter through this, showing the case's name rather than its bytes.
void PrintTo(const CounterCase& c, std::ostream* out)
{
    *out << c.name;
}

}  // namespace

class RunCounterTest : public MainDialogTest, public testing::WithParamInterface<CounterCase> {};

TEST_P(RunCounterTest, ShowsTheTipsOnTheFirstThreeStartsAndCountsOn)
{
    const CounterCase& c = GetParam();
    ForgetRunCount();
    if (c.before == Before::Count) StoreRunCount(c.storedCount);
    if (c.before == Before::LongText) StoreText(L"not a count");

    size_t rowsWhenTipsOpened = 0;
    catcher.SetHandler([&](HWND box) {
        // The row count is taken at the moment the tips open, to show the listing already holds
        // its 7 rows before the box appears.
        rowsWhenTipsOpened = Listing().size();
        catcher.RecordAndDismiss(box);
    });
    window = dialog.Create(nullptr);
    ASSERT_NE(window, nullptr);
    // This is checked right after Create and before Pump, so a box shown during creation would
    // already be recorded.
    EXPECT_TRUE(catcher.Boxes().empty()) << "the tips are posted, never shown during creation";
    Pump();

    if (c.tips) {
        ASSERT_EQ(catcher.Boxes().size(), 1u);
        const CaughtBox& tips = catcher.Boxes()[0];
        EXPECT_EQ(tips.caption, L"特征码提取技巧");
        EXPECT_EQ(tips.text, kTipsText);
        EXPECT_EQ(tips.icon, BoxIcon::Information);
        EXPECT_EQ(tips.owner, window);
        EXPECT_EQ(rowsWhenTipsOpened, 7u);
    } else {
        EXPECT_TRUE(catcher.Boxes().empty());
    }
    StoredValue after = ReadStoredValue();
    // Whatever was stored before, a REG_SZ included, is written back as a REG_DWORD.
    EXPECT_EQ(after.type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(after.count, c.countAfter);
}

// The name generator uses each case's name as the test name's suffix.
INSTANTIATE_TEST_SUITE_P(Starts, RunCounterTest, testing::ValuesIn(kCounterCases),
                         [](const testing::TestParamInfo<CounterCase>& testCase) { return testCase.param.name; });
