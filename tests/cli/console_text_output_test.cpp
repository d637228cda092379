// Text for a Windows console reaches it as characters, Chinese included, even
// where a write or the output's own conversion cuts a character in two.

#include <gtest/gtest.h>

#include <windows.h>

#include "cli/console_text_output.h"

namespace {

const std::string kSign = "\xE7\xAD\xBE";  // 签, three bytes in UTF-8

class ConsoleTextOutputTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A console of the test's own, whatever the process started with.
        FreeConsole();
        if (!AllocConsole()) {
            GTEST_SKIP() << "no console can be opened here";
        }
        buffer = CreateConsoleScreenBuffer(GENERIC_READ | GENERIC_WRITE, 0, nullptr, CONSOLE_TEXTMODE_BUFFER,
                                           nullptr);
        ASSERT_NE(buffer, INVALID_HANDLE_VALUE);
        ASSERT_TRUE(SetConsoleScreenBufferSize(buffer, COORD{kWidth, 400}));
    }
    void TearDown() override
    {
        if (buffer != INVALID_HANDLE_VALUE) CloseHandle(buffer);
    }

    // count characters from the cell that the character at index would fill
    // if each took one cell.
    std::wstring ReadCells(size_t index, DWORD count) const
    {
        std::wstring cells(count, L'\0');
        const COORD at{static_cast<SHORT>(index % kWidth), static_cast<SHORT>(index / kWidth)};
        DWORD read = 0;
        ReadConsoleOutputCharacterW(buffer, &cells[0], count, at, &read);
        cells.resize(read);
        return cells;
    }

    static constexpr SHORT kWidth = 200;
    HANDLE buffer = INVALID_HANDLE_VALUE;
};

TEST_F(ConsoleTextOutputTest, CharactersSplitBetweenWritesAreJoined)
{
    ConsoleTextOutput output(buffer);
    const std::string text = kSign + "\xE5\x90\x8D: FF 15 ??";  // 签名
    EXPECT_TRUE(output.Write(text.substr(0, 1)));
    EXPECT_TRUE(output.Write(text.substr(1, 3)));
    EXPECT_TRUE(output.Write(text.substr(4)));
    EXPECT_TRUE(output.Flush());
    EXPECT_EQ(ReadCells(0, 12), L"\x7B7E\x540D: FF 15 ??");
}

// The output converts a long text in pieces of 64 KiB; the character that
// crosses the first piece's end is written whole.
TEST_F(ConsoleTextOutputTest, LongTextKeepsTheCharacterAtAPieceEnd)
{
    ConsoleTextOutput output(buffer);
    const size_t before = (1 << 16) - 1;
    EXPECT_TRUE(output.Write(std::string(before, 'a') + kSign + "b"));
    EXPECT_TRUE(output.Flush());
    EXPECT_EQ(ReadCells(before - 1, 3), L"a\x7B7E" L"b");
}

}  // namespace
