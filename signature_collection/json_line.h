#pragma once

#include <string>

#include <nlohmann/json.hpp>

// JSON as Korvane writes it: one value on one line, object members in the
// order they were added, a blank after every ':' and ',' (so a line reads as
// the README shows it, and a collection written again is byte for byte the
// same). The collection lines and every other --json output but the
// conversion's streamed rows go through here.

using Json = nlohmann::ordered_json;

// value on one line, ending in a line feed. Strings must be UTF-8; a text
// from outside gets there through EscapeNonUtf8 (input/utf8_text.h). Every
// control character (C0, DEL, C1) and U+2028, U+2029 is written escaped, so
// the line holds no other line end and sends a terminal no command.
std::string FormatJsonLine(const Json& value);

// An object's members, comma-separated, without its braces: for a writer
// that sends an object out in pieces. Empty for an empty or null object.
std::string FormatJsonMembers(const Json& object);
