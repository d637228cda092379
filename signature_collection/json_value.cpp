// A recursive-descent reader over a byte string. Every read checks the end
// of the text first, so a truncated line ends in an error, never past it.

#include "signature_collection/json_value.h"

#include <cerrno>
#include <cstdlib>

// Scans the members in their stored order and returns the first whose key matches. An object read
// by ReadObject never holds a key twice, so at most one member can match. A non-object has no
// members and gets nullptr.
const JsonValue* JsonValue::Find(const std::string& key) const
{
    for (const auto& member : members) {
        if (member.first == key) return &member.second;
    }
    return nullptr;
}

namespace {

// Depth counts open objects and arrays: a top-level '{' is read at depth 1, so 64 nested brackets
// are accepted and the 65th fails.
constexpr int kMaxDepth = 64;

// Borrows the text by reference and keeps only the first error and its offset. It is built and
// used within one ParseJson call.
class JsonReader {
public:
    explicit JsonReader(const std::string& input) : text(input) {}

    // On failure the value holds whatever was read before the error, so callers must check Ok(). A
    // complete value followed by more than blanks fails: "1 2" fails at offset 2.
    JsonParse ReadDocument()
    {
        JsonParse parse;
        SkipBlanks();
        if (ReadValue(parse.value, 0)) {
            SkipBlanks();
            if (at < text.size()) Fail("unexpected text after the value");
        }
        parse.error = error;
        parse.position = errorAt;
        return parse;
    }

private:
    // Records only the first message and position. An outer caller that sees false just returns
    // false, so the innermost cause is what gets reported.
    bool Fail(const char* message)
    {
        if (error.empty()) {
            error = message;
            errorAt = at;
        }
        return false;
    }

    bool AtEnd() const { return at >= text.size(); }
    // Does no bounds check of its own: every caller tests AtEnd or the text size first.
    char Peek() const { return text[at]; }

    // Only the four blanks JSON allows are skipped. A form feed or other byte stays in place and
    // fails in the next read.
    void SkipBlanks()
    {
        while (!AtEnd() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\r' || Peek() == '\n')) ++at;
    }

    // Checks the word from its first letter again, even though ReadValue has already matched it.
    // Because at advances per letter, "nul" fails at the end of the text. A word followed by more
    // letters, as in "trueX", passes here and fails in the caller.
    bool ReadWord(const char* word)
    {
        for (const char* c = word; *c != '\0'; ++c, ++at) {
            if (AtEnd() || Peek() != *c) return Fail("unknown word");
        }
        return true;
    }

    bool ReadValue(JsonValue& value, int depth)
    {
        if (AtEnd()) return Fail("a value is missing");
        switch (Peek()) {
        // Only containers raise the depth; scalars are read at the depth of the container holding
        // them.
        case '{': return ReadObject(value, depth + 1);
        case '[': return ReadArray(value, depth + 1);
        case '"': value.kind = JsonValue::Kind::String; return ReadString(value.text);
        case 't': value.kind = JsonValue::Kind::Boolean; value.boolean = true; return ReadWord("true");
        case 'f': value.kind = JsonValue::Kind::Boolean; return ReadWord("false");
        case 'n': value.kind = JsonValue::Kind::Null; return ReadWord("null");
        // Any other byte, a stray one included, goes to ReadNumber, which refuses it with "a value
        // is expected".
        default: return ReadNumber(value);
        }
    }

    bool ReadObject(JsonValue& value, int depth)
    {
        if (depth > kMaxDepth) return Fail("nested too deeply");
        value.kind = JsonValue::Kind::Object;
        ++at;
        SkipBlanks();
        if (!AtEnd() && Peek() == '}') {
            ++at;
            return true;
        }
        for (;;) {
            SkipBlanks();
            if (AtEnd() || Peek() != '"') return Fail("a key in quotes is expected");
            // Kept so that a repeated key is reported at the opening quote of its second
            // occurrence, not after it.
            const size_t keyAt = at;
            std::string key;
            if (!ReadString(key)) return false;
            if (value.Find(key) != nullptr) {
                at = keyAt;
                return Fail("a key is given twice");
            }
            SkipBlanks();
            if (AtEnd() || Peek() != ':') return Fail("':' is expected after a key");
            ++at;
            SkipBlanks();
            // The member is added first and its value is read in place. A failed read leaves it
            // partly filled.
            value.members.emplace_back(std::move(key), JsonValue{});
            if (!ReadValue(value.members.back().second, depth)) return false;
            SkipBlanks();
            if (AtEnd()) return Fail("the object is not closed");
            if (Peek() == '}') {
                ++at;
                return true;
            }
            // After a comma the loop demands a quoted key, so a trailing comma as in {"a":1,}
            // fails.
            if (Peek() != ',') return Fail("',' or '}' is expected");
            ++at;
        }
    }

    bool ReadArray(JsonValue& value, int depth)
    {
        if (depth > kMaxDepth) return Fail("nested too deeply");
        value.kind = JsonValue::Kind::Array;
        ++at;
        SkipBlanks();
        if (!AtEnd() && Peek() == ']') {
            ++at;
            return true;
        }
        for (;;) {
            SkipBlanks();
            // In [1,] the ']' after the comma reaches ReadNumber and fails as a missing value.
            value.items.emplace_back();
            if (!ReadValue(value.items.back(), depth)) return false;
            SkipBlanks();
            if (AtEnd()) return Fail("the array is not closed");
            if (Peek() == ']') {
                ++at;
                return true;
            }
            if (Peek() != ',') return Fail("',' or ']' is expected");
            ++at;
        }
    }

    // Accepts either letter case and advances per digit, so an error points at the offending
    // digit.
    bool ReadHex4(uint32_t& unit)
    {
        unit = 0;
        for (int i = 0; i < 4; ++i, ++at) {
            if (AtEnd()) return Fail("the string is not closed");
            const char c = Peek();
            const int digit = c >= '0' && c <= '9'   ? c - '0'
                              : c >= 'a' && c <= 'f' ? c - 'a' + 10
                              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                     : -1;
            if (digit < 0) return Fail("\\u needs four hexadecimal digits");
            unit = unit * 16 + static_cast<uint32_t>(digit);
        }
        return true;
    }

    // Encodes one code point in one to four bytes: U+00E9 gives 0xC3 0xA9. ReadUnicodeEscape
    // passes nothing above 0x10FFFF.
    static void AppendUtf8(std::string& out, uint32_t codePoint)
    {
        if (codePoint < 0x80) {
            out += static_cast<char>(codePoint);
        } else if (codePoint < 0x800) {
            out += static_cast<char>(0xC0 | (codePoint >> 6));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else if (codePoint < 0x10000) {
            out += static_cast<char>(0xE0 | (codePoint >> 12));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (codePoint >> 18));
            out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (codePoint & 0x3F));
        }
    }

    // A \u escape, with the second half of a surrogate pair when the first
    // asks for one; a lone half is refused, as it stands for no character.
    bool ReadUnicodeEscape(std::string& out)
    {
        uint32_t unit = 0;
        if (!ReadHex4(unit)) return false;
        if (unit >= 0xDC00 && unit <= 0xDFFF) return Fail("a lone low surrogate");
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            uint32_t low = 0;
            // Checks that two bytes remain before it looks at the backslash and 'u' of the low
            // half.
            if (at + 1 >= text.size() || text[at] != '\\' || text[at + 1] != 'u') {
                return Fail("a high surrogate without its low half");
            }
            at += 2;
            if (!ReadHex4(low)) return false;
            if (low < 0xDC00 || low > 0xDFFF) return Fail("a high surrogate without its low half");
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
        }
        AppendUtf8(out, unit);
        return true;
    }

    bool ReadString(std::string& out)
    {
        // Entered on the opening quote. Bytes other than the quote, the backslash and controls are
        // copied unchanged.
        ++at;
        for (;;) {
            if (AtEnd()) return Fail("the string is not closed");
            const char c = Peek();
            if (c == '"') {
                ++at;
                return true;
            }
            // The comparison is made as unsigned, so bytes from 0x80 up, which are negative as
            // signed char, are not taken for controls.
            if (static_cast<unsigned char>(c) < 0x20) return Fail("a control character inside a string");
            ++at;
            if (c != '\\') {
                out += c;
                continue;
            }
            if (AtEnd()) return Fail("the string is not closed");
            const char escape = Peek();
            ++at;
            switch (escape) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u':
                if (!ReadUnicodeEscape(out)) return false;
                break;
            // Steps back so the error points at the escape letter itself.
            default: --at; return Fail("an unknown escape");
            }
        }
    }

    // Does its own bounds check, so callers may probe one past the end of the text.
    bool IsDigitAt(size_t index) const { return index < text.size() && text[index] >= '0' && text[index] <= '9'; }

    size_t SkipDigits(size_t index) const
    {
        while (IsDigitAt(index)) ++index;
        return index;
    }

    // The grammar is checked here; the value comes from strtod, or strtoll
    // for an integer, on the checked span only.
    bool ReadNumber(JsonValue& value)
    {
        const size_t start = at;
        size_t end = at;
        if (end < text.size() && text[end] == '-') ++end;
        if (!IsDigitAt(end)) {
            at = end;
            return Fail("a value is expected");
        }
        // A leading '0' takes exactly one digit: in "012" the number ends after the 0 and the "12"
        // fails in the caller.
        end = text[end] == '0' ? end + 1 : SkipDigits(end);
        bool integral = true;
        if (end < text.size() && text[end] == '.') {
            integral = false;
            if (!IsDigitAt(end + 1)) {
                at = end + 1;
                return Fail("digits are expected after '.'");
            }
            end = SkipDigits(end + 1);
        }
        if (end < text.size() && (text[end] == 'e' || text[end] == 'E')) {
            integral = false;
            ++end;
            if (end < text.size() && (text[end] == '+' || text[end] == '-')) ++end;
            if (!IsDigitAt(end)) {
                at = end;
                return Fail("digits are expected in the exponent");
            }
            end = SkipDigits(end);
        }
        // Both conversions see only the checked span, so text after the number cannot extend it.
        const std::string span = text.substr(start, end - start);
        value.kind = JsonValue::Kind::Number;
        value.number = std::strtod(span.c_str(), nullptr);
        if (integral) {
            // strtoll does not clear errno itself. After an overflow with ERANGE, as for
            // "9223372036854775808", only the double is kept. "-12" sets both fields; "1e3" sets
            // only the double, 1000.
            errno = 0;
            const long long parsed = std::strtoll(span.c_str(), nullptr, 10);
            if (errno == 0) value.integer = static_cast<int64_t>(parsed);
        }
        at = end;
        return true;
    }

    const std::string& text;
    // The byte offset of the next byte to read; errorAt copies it when the first failure happens.
    size_t at = 0;
    std::string error;
    size_t errorAt = 0;
};

}  // namespace

// Each call gets a fresh reader, so no state carries over between calls.
JsonParse ParseJson(const std::string& text)
{
    return JsonReader(text).ReadDocument();
}
