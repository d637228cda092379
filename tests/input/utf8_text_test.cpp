// The escape for text that is not UTF-8: what it writes for each kind of
// malformed byte, that everything comes back, and what it refuses to read.

#include "input/utf8_text.h"

#include <gtest/gtest.h>

namespace {

struct EscapeCase {
    std::string bytes;
    std::string escaped;
};

TEST(Utf8EscapeTest, EscapesOnlyWhatIsNotUtf8AndReadsItBack)
{
    const EscapeCase cases[] = {
        {"plain", "plain"},
        {"\xE5\x87\xBD\xE6\x95\xB0", "\xE5\x87\xBD\xE6\x95\xB0"},  // valid UTF-8 stays as it is
        {"ab\xFF" "cd", "ab\\xFFcd"},
        {"\xE5\x87", "\\xE5\\x87"},                   // a sequence cut short at the end
        {"\xE5\x87" "A", "\\xE5\\x87A"},              // and in the middle
        {"\xC0\x80", "\\xC0\\x80"},                   // an overlong NUL
        {"\xED\xB0\x80", "\\xED\\xB0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // above U+10FFFF
        {"a\\b", "a\\\\b"},
        {"\\x41", "\\\\x41"},                         // looks like an escape, is text
        {"", ""},
    };
    for (const EscapeCase& c : cases) {
        EXPECT_EQ(EscapeNonUtf8(c.bytes), c.escaped) << c.escaped;
        EXPECT_EQ(UnescapeNonUtf8(c.escaped), c.bytes) << c.escaped;
    }
    EXPECT_EQ(UnescapeNonUtf8("\\xfe\\x0A"), "\xFE\n");
}

TEST(Utf8EscapeTest, RefusesABackslashThatStartsNoEscape)
{
    for (const char* text : {"\\", "a\\", "\\n", "\\x", "\\x4", "\\x4G", "\\X41", "\\\\\\"}) {
        EXPECT_EQ(UnescapeNonUtf8(text), std::nullopt) << text;
    }
}

}  // namespace
