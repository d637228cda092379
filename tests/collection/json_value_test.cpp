// The JSON reader: values it must read exactly, and texts it must refuse
// with the place of the fault.

#include <gtest/gtest.h>

#include "signature_collection/json_value.h"

namespace {

TEST(JsonValueTest, ReadsNestedValuesInOrder)
{
    const JsonParse parse = ParseJson(
        " {\"a\": [1, -2.5e1, true, false, null], \"s\": \"q\\\"\\\\\\/\\n\\u00e9\\ud83d\\ude00\", \"o\": {}} ");
    ASSERT_TRUE(parse.Ok()) << parse.error;
    const JsonValue& root = parse.value;
    // Members keep the order of the text, so index 0 is the first key written.
    ASSERT_EQ(root.members.size(), 3u);
    EXPECT_EQ(root.members[0].first, "a");
    const JsonValue& array = *root.Find("a");
    ASSERT_EQ(array.items.size(), 5u);
    EXPECT_EQ(array.items[0].integer, 1);
    EXPECT_EQ(array.items[1].number, -25.0);
    // A number with a fraction or exponent keeps only its double, even when it is whole, as -2.5e1
    // = -25 is.
    EXPECT_FALSE(array.items[1].integer.has_value());
    EXPECT_TRUE(array.items[2].boolean);
    EXPECT_EQ(array.items[3].kind, JsonValue::Kind::Boolean);
    EXPECT_EQ(array.items[4].kind, JsonValue::Kind::Null);
    EXPECT_EQ(root.Find("s")->text, "q\"\\/\n\xC3\xA9\xF0\x9F\x98\x80");
    EXPECT_EQ(root.Find("o")->kind, JsonValue::Kind::Object);
    // Find answers a missing key with nullptr rather than failing.
    EXPECT_EQ(root.Find("missing"), nullptr);
}

TEST(JsonValueTest, KeepsLargeIntegersExact)
{
    // 9007199254740993 is 2^53 + 1, which no double holds, so equality shows the integer is read
    // from the digits; INT64_MIN is the lowest value that fits, and the last number overflows 64
    // bits.
    const JsonParse parse = ParseJson("[-9223372036854775808, 9007199254740993, 99999999999999999999]");
    ASSERT_TRUE(parse.Ok());
    EXPECT_EQ(parse.value.items[0].integer, INT64_MIN);
    EXPECT_EQ(parse.value.items[1].integer, 9007199254740993);
    EXPECT_FALSE(parse.value.items[2].integer.has_value());  // too wide: no exact value to offer
}

struct RefusedCase {
    const char* text;
    size_t position;
};

TEST(JsonValueTest, RefusesMalformedTextsAtTheFault)
{
    // Each position is the byte offset the reader blames: 8 for the brace after a trailing comma,
    // 5 for the end of "[1, 2", and 7 for a lone surrogate, just past its escape.
    const RefusedCase cases[] = {
        {"", 0},
        {"{\"a\": 1,}", 8},
        {"{\"a\": 1, \"a\": 2}", 9},  // a key given twice
        {"[1 2]", 3},
        {"[1, 2", 5},
        {"\"abc", 4},
        {"\"a\tb\"", 2},
        {"\"\\x\"", 2},
        {"\"\\ud800\"", 7},   // high surrogate alone
        {"\"\\udc00\"", 7},   // low surrogate alone
        {"\"\\u12g4\"", 5},
        {"01", 1},
        {"-", 1},
        {"1.", 2},
        {"1e+", 3},
        {"tru", 3},
        {"nul1", 3},
        {"{} x", 3},
        {"{\"a\" 1}", 5},
        {"{1: 2}", 1},
    };
    for (const RefusedCase& c : cases) {
        const JsonParse parse = ParseJson(c.text);
        EXPECT_FALSE(parse.Ok()) << c.text;
        EXPECT_EQ(parse.position, c.position) << c.text << ": " << parse.error;
    }
}

TEST(JsonValueTest, RefusesDeepNestingWithoutFollowingIt)
{
    // 64 levels must still read, while 100000 opening brackets must be refused with a message
    // rather than followed level by level.
    EXPECT_TRUE(ParseJson(std::string(64, '[') + std::string(64, ']')).Ok());
    const JsonParse deep = ParseJson(std::string(100000, '['));
    EXPECT_FALSE(deep.Ok());
    EXPECT_EQ(deep.error, "nested too deeply");
}

}  // namespace
