// Tables line up by the columns a terminal shows, not by bytes.

#include <gtest/gtest.h>

#include "cli/control_characters.h"
#include "cli/text_table.h"

namespace {

TEST(TextTable, DisplayWidthCountsColumnsNotBytes)
{
    const std::pair<const char*, size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"\xE5\x88\x9B\xE5\xBB\xBA", 4},   // two CJK ideographs
        {"\xEF\xBC\xA1", 2},               // full-width A
        {"e\xCC\x81", 1},                  // e and a combining acute accent
        {"\xC3\xA9", 1},                   // precomposed e acute
        {"\xF0\xA0\x80\x80", 2},           // an ideograph beyond the basic plane
        {"a\xFF" "b", 3},                  // a malformed byte shows as one character
        {"\xE5\x88", 2},                   // a cut sequence: each byte one character
    };
    for (const auto& [text, width] : cases) EXPECT_EQ(DisplayWidth(text), width) << text;
}

TEST(TextTable, ChineseNamesLineUpWithOthers)
{
    TextTable table({"name", "length", "signature"}, {false, true, false});
    table.AddRow({"\xE5\x88\x9B\xE5\xBB\xBA\xE7\xAA\x97\xE5\x8F\xA3", "5", "E8 ?? ?? ?? ?? "});  // four ideographs
    table.AddRow({"CreateWindowEx", "12", "55 8B EC"});
    EXPECT_EQ(table.Format(),
              "name            length  signature\n"
              "\xE5\x88\x9B\xE5\xBB\xBA\xE7\xAA\x97\xE5\x8F\xA3             5  E8 ?? ?? ?? ??\n"
              "CreateWindowEx      12  55 8B EC\n");
}

// Names come from modules and files: none may end a line, move the cursor
// or start a terminal command where it is shown.
TEST(TextTable, ControlCharactersAreEscaped)
{
    const std::pair<const char*, const char*> cases[] = {
        {"a\nb", "a\\nb"},
        {"\t\r", "\\t\\r"},
        {"\x1B[2J", "\\x1B[2J"},
        {"\x7F", "\\x7F"},
        {"\xC2\x85\xC2\x9B", "\\u0085\\u009B"},        // C1 controls: next line, CSI
        {"\x9B" "31m", "\\x9B31m"},                       // a lone CSI byte
        {"\xE2\x80\xA8\xE2\x80\xA9", "\\u2028\\u2029"},  // line and paragraph separators
        {"\xE2\x80\xAE" "cba", "\\u202Ecba"},             // right-to-left override
        {"C:\\dir \xE5\x88\x9B \xC3\xA9", "C:\\dir \xE5\x88\x9B \xC3\xA9"},
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(EscapeControlCharacters(text), shown) << text;
    EXPECT_EQ(EscapeControlCharacters(std::string("a\0b", 3)), "a\\x00b");

    TextTable table({"name", "signature"}, {false, false});
    table.AddRow({"two\nlines", "\x1B]0;title\x07"});
    EXPECT_EQ(table.Format(), "name        signature\ntwo\\nlines  \\x1B]0;title\\x07\n");
}

// One long name costs one cut cell, not a row as wide as itself on every
// line; the last column (the signature or a reason) is shown whole.
TEST(TextTable, LongCellsAreCutButTheLastColumn)
{
    TextTable table({"name", "address", "signature"}, {false, false, false});
    const std::string longName(1 << 20, 'n');
    const std::string longReason(100, 'r');
    table.AddRow({longName, "00401000", longReason});
    table.AddRow({"short", "00401010", "55"});
    table.AddRow({std::string(47, 'w') + "\xE5\x88\x9B", "00401020", "56"});  // the wide last character does not fit
    const std::string cut = std::string(kColumnWidthLimit - 1, 'n') + "\xE2\x80\xA6";
    const std::string pad(kColumnWidthLimit - 4, ' ');
    EXPECT_EQ(table.Format(), "name" + pad + "  address   signature\n" + cut + "  00401000  " + longReason + "\n" +
                                  "short" + std::string(kColumnWidthLimit - 5, ' ') + "  00401010  55\n" +
                                  std::string(47, 'w') + "\xE2\x80\xA6  00401020  56\n");
}

}  // namespace
