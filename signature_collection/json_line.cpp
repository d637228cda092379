#include "signature_collection/json_line.h"

#include <algorithm>
#include <cstdio>

#include "input/utf8_text.h"

namespace {

void AppendJson(std::string& text, const Json& value);

// The JSON library escapes only the controls below U+0020. DEL and the C1
// controls reach a terminal as commands, and U+2028 and U+2029 end a line
// for many readers, which would split one collection line in two: they are
// escaped too. dumped is the library's valid UTF-8.
bool NeedsEscapeBeyondJson(char32_t code)
{
    return (code >= 0x7F && code <= 0x9F) || code == 0x2028 || code == 0x2029;
}

void AppendEscapingControls(std::string& text, const std::string& dumped)
{
    for (size_t i = 0; i < dumped.size();) {
        char32_t code = 0;
        const size_t length = DecodeUtf8Sequence(dumped, i, code);
        if (length != 0 && NeedsEscapeBeyondJson(code)) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(code));
            text += escape;
        } else {
            text.append(dumped, i, std::max<size_t>(length, 1));
        }
        i += std::max<size_t>(length, 1);
    }
}

void AppendMembers(std::string& text, const Json& object)
{
    bool first = true;
    for (const auto& member : object.items()) {
        if (!first) text += ", ";
        first = false;
        AppendJson(text, Json(member.key()));
        text += ": ";
        AppendJson(text, member.value());
    }
}

void AppendJson(std::string& text, const Json& value)
{
    if (value.is_object()) {
        text += '{';
        AppendMembers(text, value);
        text += '}';
    } else if (value.is_array()) {
        text += '[';
        for (const Json& item : value) {
            if (&item != &value.front()) text += ", ";
            AppendJson(text, item);
        }
        text += ']';
    } else {
        // Strings reach here as UTF-8; should one not be, it is written with
        // U+FFFD rather than the whole output lost to an exception.
        AppendEscapingControls(text, value.dump(-1, ' ', false, Json::error_handler_t::replace));
    }
}

}  // namespace

std::string FormatJsonLine(const Json& value)
{
    std::string text;
    AppendJson(text, value);
    text += '\n';
    return text;
}

std::string FormatJsonMembers(const Json& object)
{
    std::string text;
    if (object.is_object()) AppendMembers(text, object);
    return text;
}
