// The collection format: the exact text of a written line, every kind of
// line read back, names that are not UTF-8 kept byte for byte, and the line
// number and reason for each kind of damage.

#include <gtest/gtest.h>

#include <iterator>

#include "engine/signature_formats.h"
#include "signature_collection/collection_format.h"

namespace {

// Five entries over six text lines: the first ends in CRLF, the second is empty and the last has
// no newline. Entry line numbers count every text line, blank ones included.
TEST(CollectionFormatTest, ReadsEveryKindOfLine)
{
    const std::string text =
        "{\"mode\": \"x86\", \"rows\": [{\"address\": \"10001000\", \"bytes\": \"55\", \"assembly\": \"push ebp\"}], "
        "\"signature\": \"55 8B EC ?? 89 \", \"address\": \"10001000\", \"match\": \"10001000\", "
        "\"kind\": \"direct\", \"resolve\": {\"delta\": 0}, \"fingerprint\": \"0aFf10e2\", \"name\": \"first\"}\r\n"
        "\n"
        "{\"mode\": \"x64\", \"signature\": \"E8 ?? ?? ?? ?? \", \"address\": \"000140002000\", "
        "\"match\": \"000140001000\", \"kind\": \"reference\", "
        "\"resolve\": {\"type\": \"rel32\", \"field\": 1, \"end\": 5}, \"name\": null}\n"
        "{\"mode\": \"x86\", \"signature\": \"A1 ?? ?? ?? ?? C3 \", \"address\": \"10003000\", "
        "\"kind\": \"reference\", \"resolve\": {\"type\": \"abs32\", \"field\": 1}, \"name\": \"data\"}\n"
        "{\"mode\": \"x86\", \"signature\": \"90 C3 \", \"address\": \"10004010\", "
        "\"kind\": \"inner\", \"resolve\": {\"delta\": -16}, \"name\": \"\\u00e9t\\u00e9\"}\n"
        "{\"name\": \"gone\", \"address\": \"10005000\", \"error\": \"no signature within 256 bytes\"}";
    // A single ReadCollection call reads the whole text; read.error is streamed so that a failure
    // shows the reader's own message.
    const CollectionRead read = ReadCollection(text);
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.entries.size(), 5u);

    const CollectionEntry& direct = read.entries[0];
    EXPECT_EQ(direct.line, 1u);
    EXPECT_EQ(direct.name, "first");
    EXPECT_EQ(direct.address, 0x10001000u);
    EXPECT_FALSE(direct.x64);
    EXPECT_EQ(direct.kind, SignatureKind::Direct);
    EXPECT_EQ(FormatEngineSignatureText(direct.pattern), L"55 8B EC ?? 89 ");
    EXPECT_EQ(direct.pattern.Size(), 5u);
    EXPECT_EQ(direct.resolve.type, ResolveType::Delta);
    EXPECT_EQ(direct.resolve.delta, 0);
    // The fingerprint was written "0aFf10e2", so hex digits of either case are accepted; each pair
    // becomes one byte.
    EXPECT_EQ(direct.fingerprint, (std::vector<uint8_t>{0x0A, 0xFF, 0x10, 0xE2}));

    const CollectionEntry& call = read.entries[1];
    EXPECT_EQ(call.line, 3u);
    // A JSON null name reads as an empty optional, which is not the same as an empty string.
    EXPECT_FALSE(call.name.has_value());
    EXPECT_TRUE(call.x64);
    // In "x64" mode the twelve-digit address "000140002000" is read as a full 64-bit value.
    EXPECT_EQ(call.address, 0x140002000u);
    EXPECT_EQ(call.resolve.type, ResolveType::Rel32);
    EXPECT_EQ(call.resolve.field, 1);
    EXPECT_EQ(call.resolve.end, 5);
    // A line with no "fingerprint" key gives an empty vector, not an error.
    EXPECT_TRUE(call.fingerprint.empty());

    // An abs32 resolve is accepted without "end"; only rel32 requires it, as the damaged cases
    // below show.
    EXPECT_EQ(read.entries[2].resolve.type, ResolveType::Abs32);
    EXPECT_EQ(read.entries[3].resolve.delta, -16);
    EXPECT_EQ(read.entries[3].name, "\xC3\xA9t\xC3\xA9");

    // An error line needs no mode, signature, kind or resolve; only its name, address and error
    // text are read.
    const CollectionEntry& failed = read.entries[4];
    EXPECT_EQ(failed.error, "no signature within 256 bytes");
    EXPECT_EQ(failed.address, 0x10005000u);
    EXPECT_EQ(failed.name, "gone");
}

struct DamagedCase {
    std::string line;
    std::string error;
};

TEST(CollectionFormatTest, ReadsEachKindOfAnchor)
{
    // The é in the utf16 anchor is a C++ universal character name, not a JSON escape. The line
    // therefore carries raw UTF-8, which must be read back unchanged. The trailing
    // "patternMatches" key does not stop the read.
    const std::string text =
        "{\"mode\": \"x86\", \"signature\": \"68 ?? ?? ?? ?? E8 \", \"address\": \"10001000\", "
        "\"kind\": \"anchored\", \"resolve\": {\"delta\": 0}, \"anchors\": ["
        "{\"type\": \"abs32\", \"field\": 1, \"string\": \"jpegload_source\"}, "
        "{\"type\": \"rel32\", \"field\": 6, \"end\": 10, \"string\": \"\u00e9t\u00e9\", \"encoding\": \"utf16\"}, "
        "{\"type\": \"abs64\", \"field\": 2, \"import\": \"ws2_32.dll!#23\"}, "
        "{\"type\": \"rel32\", \"field\": 6, \"end\": 10, \"signature\": \"55 8B EC ??\"}], "
        "\"patternMatches\": 155}\n"
        // A reference's anchor on the code it leads to.
        "{\"mode\": \"x86\", \"signature\": \"E8 ?? ?? ?? ?? 85 C0 \", \"address\": \"10002000\", "
        "\"kind\": \"reference\", \"resolve\": {\"type\": \"rel32\", \"field\": 1, \"end\": 5}, \"anchors\": ["
        "{\"type\": \"rel32\", \"field\": 1, \"end\": 5, \"signature\": \"53 83 EC ?? 8B 44 24 ??\"}]}";
    const CollectionRead read = ReadCollection(text);
    ASSERT_TRUE(read.Ok()) << read.error;
    ASSERT_EQ(read.entries.size(), 2u);
    // A reference entry may also have anchors; this one's rel32 anchor is checked on the code that
    // the call leads to.
    const CollectionEntry& reference = read.entries[1];
    EXPECT_EQ(reference.kind, SignatureKind::Reference);
    ASSERT_EQ(reference.anchors.size(), 1u);
    EXPECT_EQ(reference.anchors[0].target, AnchorTarget::Signature);
    EXPECT_EQ(reference.anchors[0].field.end, 5u);
    const std::vector<Anchor>& anchors = read.entries[0].anchors;
    ASSERT_EQ(anchors.size(), 4u);
    EXPECT_EQ(anchors[0].target, AnchorTarget::String);
    EXPECT_EQ(anchors[0].text, "jpegload_source");
    EXPECT_EQ(anchors[0].field.type, ResolveType::Abs32);
    EXPECT_EQ(anchors[0].field.field, 1u);
    // The "encoding": "utf16" key changes the target to Utf16String, while the text is still kept
    // as UTF-8.
    EXPECT_EQ(anchors[1].target, AnchorTarget::Utf16String);
    EXPECT_EQ(anchors[1].text, "\xC3\xA9t\xC3\xA9");
    EXPECT_EQ(anchors[1].field.end, 10u);
    EXPECT_EQ(anchors[2].target, AnchorTarget::Import);
    // An import anchor keeps its name exactly as written, ordinal suffix included.
    EXPECT_EQ(anchors[2].text, "ws2_32.dll!#23");
    EXPECT_EQ(anchors[2].field.type, ResolveType::Abs64);
    EXPECT_EQ(anchors[3].target, AnchorTarget::Signature);
    EXPECT_EQ(anchors[3].pattern.bytes, (std::vector<uint8_t>{0x55, 0x8B, 0xEC, 0x00}));
    EXPECT_EQ(anchors[3].pattern.mask, (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0x00}));
}

TEST(CollectionFormatTest, RefusesTheWholeTextAtTheFirstBadLine)
{
    // A minimal complete direct entry, showing that rows, match, name and fingerprint are all
    // optional.
    const std::string good =
        "{\"mode\": \"x86\", \"signature\": \"55 \", \"address\": \"1000\", \"kind\": \"direct\", "
        "\"resolve\": {\"delta\": 0}}\n";
    // base has no "resolve", so each case either adds its own or tests what happens without one.
    const std::string base = "\"mode\": \"x86\", \"signature\": \"55 \", \"address\": \"1000\", \"kind\": \"direct\"";
    const std::string anchored =
        "\"mode\": \"x86\", \"signature\": \"68 \", \"address\": \"1000\", \"kind\": \"anchored\", "
        "\"resolve\": {\"delta\": 0}";
    // One message covers five faults: five digits, six digits (not a multiple of four), a non-hex
    // G, an empty string and a number instead of a string.
    const std::string kBadFingerprint = "\"fingerprint\" must be hexadecimal digits, four for each instruction";
    // JSON positions count from 1. For example, "{\"mode\": \"x86\"," is 15 characters long, so
    // the early end is reported at character 16. A delta of 9223372036854775808 is one above the
    // int64 maximum and is reported as not an integer. The name case decodes JSON "a\\\\x4" to
    // a\x4: a \x followed by only one hex digit.
    const DamagedCase cases[] = {
        {"{\"mode\": \"x86\",", "not JSON at character 16: the line ends too early"},
        {"{\"name\": \"\xFF\"}", "not JSON at character 11: a byte of ill-formed UTF-8 or outside a string\n"},
        {"{\"name\": \"a\tb\"}", "not JSON at character 12: the control character 0x09 (escape it inside a string)\n"},
        {"{\"mode\" 1}", "not JSON at character 9: '1' is not expected there\n"},
        {"{" + base + ", \"kind\": \"inner\", \"resolve\": {\"delta\": 0}}", "the key \"kind\" is given twice"},
        {"{" + base + ", \"resolve\": {\"delta\": 0, \"delta\": 1}}", "the key \"delta\" is given twice"},
        {"{" + base + ", \"resolve\": {\"delta\": 9223372036854775808}}", "\"resolve\" needs the integer \"delta\""},
        {"[1]", "each line must be one JSON object"},
        {"{" + base + ", \"resolve\": {\"delta\": 1e999}}", "a number too large to read"},
        {"{" + base + "}", "\"resolve\" must be an object"},
        {"{" + base + ", \"resolve\": {}}", "\"resolve\" needs the integer \"delta\""},
        {"{" + base + ", \"resolve\": {\"delta\": 1.5}}", "\"resolve\" needs the integer \"delta\""},
        {"{" + base + ", \"resolve\": {\"type\": \"rel32\", \"field\": 1}}", "\"resolve\" needs the integer \"end\""},
        {"{" + base + ", \"resolve\": {\"type\": \"abs32\", \"field\": -1}}",
         "\"resolve\" has \"field\" out of range"},
        {"{" + base + ", \"resolve\": {\"type\": \"rel8\"}}",
         "\"resolve\" has an unknown \"type\" (rel32, abs32 or abs64)"},
        {"{\"mode\": \"arm\", \"signature\": \"55 \", \"address\": \"1000\"}", "\"mode\" must be \"x86\" or \"x64\""},
        {"{\"mode\": \"x86\", \"signature\": \"55 \", \"address\": \"10zz\"}", "\"address\" is not a hexadecimal address"},
        {"{\"mode\": \"x86\", \"signature\": \"55 \", \"address\": \"0x\"}", "\"address\" is not a hexadecimal address"},
        {"{\"mode\": \"x86\", \"signature\": \"55 \", \"address\": \"100401000\"}",
         "an \"x86\" entry's address must fit in 32 bits"},
        {"{\"mode\": \"x86\", \"signature\": \"55 \", \"address\": 4096}",
         "\"address\" must be a hexadecimal address in quotes"},
        {"{\"mode\": \"x86\", \"signature\": \"55 \", \"address\": \"1000\", \"kind\": \"guess\"}",
         "\"kind\" must be \"direct\", \"inner\", \"reference\" or \"anchored\""},
        {"{" + base + ", \"resolve\": {\"delta\": 0}, \"fingerprint\": \"A1B2C\"}", kBadFingerprint},
        {"{" + base + ", \"resolve\": {\"delta\": 0}, \"fingerprint\": \"A1B2C3\"}", kBadFingerprint},
        {"{" + base + ", \"resolve\": {\"delta\": 0}, \"fingerprint\": \"A1B2C3G4\"}", kBadFingerprint},
        {"{" + base + ", \"resolve\": {\"delta\": 0}, \"fingerprint\": \"\"}", kBadFingerprint},
        {"{" + base + ", \"resolve\": {\"delta\": 0}, \"fingerprint\": 1234}", kBadFingerprint},
        {"{" + base + ", \"resolve\": {\"delta\": 0}, \"anchors\": []}",
         "\"anchors\" belong to an anchored or a reference signature only"},
        {"{" + anchored + "}", "\"anchors\" must be a list of one anchor or more"},
        {"{" + anchored + ", \"anchors\": []}", "\"anchors\" must be a list of one anchor or more"},
        {"{" + anchored + ", \"anchors\": [{\"type\": \"abs32\", \"field\": 1}]}",
         "each anchor needs one of \"string\", \"import\" and \"signature\""},
        {"{" + anchored + ", \"anchors\": [{\"type\": \"abs32\", \"field\": 1, \"string\": \"a\", \"import\": \"b\"}]}",
         "each anchor needs one of \"string\", \"import\" and \"signature\""},
        {"{" + anchored + ", \"anchors\": [{\"type\": \"abs32\", \"field\": 1, \"string\": \"a\", \"encoding\": \"latin1\"}]}",
         "an anchor's \"encoding\" can only be \"utf16\""},
        {"{" + anchored + ", \"anchors\": [{\"type\": \"rel32\", \"field\": 1, \"string\": \"a\"}]}",
         "an anchor needs the integer \"end\""},
        {"{" + anchored + ", \"anchors\": [{\"type\": \"rel32\", \"field\": 1, \"end\": 5, \"signature\": \"?? ??\"}]}",
         "an anchor's \"signature\": "},
        {"{\"mode\": \"x86\", \"signature\": \"?? ?? \", \"address\": \"1000\", \"kind\": \"direct\"}",
         "\"signature\": "},
        {"{\"name\": 7, \"address\": \"1000\", \"error\": \"x\"}", "\"name\" must be a string or null"},
        {"{\"address\": \"1000\", \"error\": 3}", "\"error\" must be a string"},
        {"{\"name\": \"a\\\\x4\", \"address\": \"1000\", \"error\": \"x\"}",
         "\"name\" has a backslash that starts neither \\\\ nor \\xHH\n"},
    };
    for (const DamagedCase& c : cases) {
        const CollectionRead read = ReadCollection(good + "\n" + c.line + "\n" + good);
        EXPECT_TRUE(read.entries.empty()) << c.line;
        EXPECT_EQ((read.error + "\n").substr(0, 8 + c.error.size()), "line 3: " + c.error) << c.line;
    }
}

// A five-byte x86 call from 10001000 to 10002000. The rel32 field covers bytes 1 to 4 and is
// counted from byte 5, where the call ends. The pattern is E8 followed by four wildcards.
MadeSignature ReferenceSignature()
{
    MadeSignature made;
    made.kind = SignatureKind::Reference;
    made.address = 0x10002000;
    made.match = 0x10001000;
    made.resolve.type = ResolveType::Rel32;
    made.resolve.field = 1;
    made.resolve.end = 5;
    made.rows.push_back({L"10001000", L"E8 00100000", L"call 0x10002000"});
    made.pattern.Append(0xE8, true);
    for (int i = 0; i < 4; ++i) made.pattern.Append(0, false);
    return made;
}

TEST(CollectionFormatTest, WritesEachLineAsTheReadmeShowsIt)
{
    // The name f\g has its backslash doubled by the name escape and each of those doubled again by
    // JSON, giving four backslashes in the line. The keys are written in a fixed order, with
    // "name" last.
    EXPECT_EQ(FormatSignatureLine(ReferenceSignature(), "f\\g"),
              "{\"mode\": \"x86\", \"rows\": [{\"address\": \"10001000\", \"bytes\": \"E8 00100000\", "
              "\"assembly\": \"call 0x10002000\"}], \"signature\": \"E8 ?? ?? ?? ?? \", \"address\": \"10002000\", "
              "\"match\": \"10001000\", \"kind\": \"reference\", "
              "\"resolve\": {\"type\": \"rel32\", \"field\": 1, \"end\": 5}, \"name\": \"f\\\\\\\\g\"}\n");
    // With the 64-bit flag set, the address is written as twelve digits. A null name is written as
    // null, and quotes inside the error text are escaped.
    EXPECT_EQ(FormatSignatureErrorLine(0x140001000, true, std::nullopt, "no \"signature\""),
              "{\"address\": \"000140001000\", \"name\": null, \"error\": \"no \\\"signature\\\"\"}\n");
    // A fingerprint goes after the signature, before the name.
    EXPECT_EQ(FormatSignatureLine(ReferenceSignature(), std::nullopt, {0x0A, 0xFF, 0x10, 0xE2}),
              "{\"mode\": \"x86\", \"rows\": [{\"address\": \"10001000\", \"bytes\": \"E8 00100000\", "
              "\"assembly\": \"call 0x10002000\"}], \"signature\": \"E8 ?? ?? ?? ?? \", \"address\": \"10002000\", "
              "\"match\": \"10001000\", \"kind\": \"reference\", "
              "\"resolve\": {\"type\": \"rel32\", \"field\": 1, \"end\": 5}, \"fingerprint\": \"0AFF10E2\", "
              "\"name\": null}\n");
    // Read from a line without a mode, a wide address is never cut to 32 bits.
    EXPECT_EQ(FormatSignatureErrorLine(0x10005000A, false, std::nullopt, "x"),
              "{\"address\": \"00010005000A\", \"name\": null, \"error\": \"x\"}\n");
}

// Export tables and address files may hold any bytes: a name must come back
// exactly as it went out, whatever it holds.
TEST(CollectionFormatTest, NamesReadBackByteForByte)
{
    // Every name here must round-trip. Bytes that are not valid UTF-8 are written as \xHH, while
    // valid UTF-8 (the Chinese name) is kept. The empty name must stay distinct from null.
    const std::string names[] = {
        "ab\xFF" "cd",           // a byte that starts no sequence
        "\xE4\xB8",              // a sequence cut short
        "\xC0\xAF",              // an overlong form
        "\xED\xA0\x80",          // a surrogate
        "C:\\dir\\x41",         // backslashes, one before what looks like an escape
        "\xE5\x87\xBD\xE6\x95\xB0",  // Chinese, valid UTF-8
        "tab\tand\nbreak",
        "line\u2028and\u2029paragraph",  // line ends to many readers
        "del\x7F, next line\u0085, \x1B[31mred",  // controls a terminal acts on
        "",
    };
    std::string text;
    for (const std::string& name : names) {
        // Each name is written twice, once in a signature line and once in an error line, so both
        // writers are checked.
        for (const std::string& line :
             {FormatSignatureLine(ReferenceSignature(), name), FormatSignatureErrorLine(0x1000, false, name, "none")}) {
            // One line each, with nothing raw that a reader or a terminal takes as a line end or a command.
            for (const char* raw : {"\n", "\r", "\x1B", "\x7F", "\u0085", "\u2028", "\u2029"}) {
                // find returns the first occurrence, so for "\n" the only newline must be the
                // final terminator. U+0085, U+2028, U+2029, ESC and DEL must never appear raw.
                EXPECT_EQ(line.find(raw), *raw == '\n' ? line.size() - 1 : std::string::npos) << name;
            }
            text += line;
        }
    }
    const CollectionRead read = ReadCollection(text);
    ASSERT_TRUE(read.Ok()) << read.error;
    // Two lines for each of the ten names gives twenty entries, and entry i belongs to names[i /
    // 2].
    ASSERT_EQ(read.entries.size(), 2 * std::size(names));
    for (size_t i = 0; i < read.entries.size(); ++i) {
        EXPECT_EQ(read.entries[i].name, names[i / 2]) << "line " << i + 1;
    }
    // The signature line also reads back its resolve end and its pattern, not just its name.
    EXPECT_EQ(read.entries[0].resolve.end, 5u);
    EXPECT_EQ(read.entries[0].pattern, ReferenceSignature().pattern);
    // The stray byte FF is written as the name escape \xFF, and JSON then doubles its backslash.
    EXPECT_EQ(FormatSignatureErrorLine(0x1000, false, names[0], "none"),
              "{\"address\": \"00001000\", \"name\": \"ab\\\\xFFcd\", \"error\": \"none\"}\n");
}

}  // namespace
