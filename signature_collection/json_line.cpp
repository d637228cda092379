#include "signature_collection/json_line.h"

namespace {

void AppendJson(std::string& text, const Json& value);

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
        text += value.dump(-1, ' ', false, Json::error_handler_t::replace);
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
