// Tables line up by the columns a terminal shows, not by bytes.

#include <gtest/gtest.h>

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

}  // namespace
