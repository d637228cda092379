#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// A small reader for one JSON text (RFC 8259), enough for the lines of a
// signature collection: objects, arrays, strings, numbers, true, false, null.
// Strings are kept as UTF-8 with their escapes resolved. Members keep their
// order; a key given twice in one object is refused, since a later reader
// could not tell which of the two was meant.

struct JsonValue {
    enum class Kind { Null, Boolean, Number, String, Array, Object };

    Kind kind = Kind::Null;
    bool boolean = false;
    double number = 0;
    // Set when the number was written as an integer ("-12", not "1.5" or
    // "1e3") that fits in 64 bits; addresses and field offsets must be exact.
    std::optional<int64_t> integer;
    std::string text;  // a string's UTF-8 bytes
    std::vector<JsonValue> items;
    std::vector<std::pair<std::string, JsonValue>> members;

    // The member named key of an object, or nullptr (also for non-objects).
    const JsonValue* Find(const std::string& key) const;
};

struct JsonParse {
    JsonValue value;
    std::string error;   // empty when the text was one valid JSON value
    size_t position = 0; // byte offset of the error in the text

    bool Ok() const { return error.empty(); }
};

// Reads text as exactly one JSON value with optional white space around it.
// Nesting deeper than 64 levels is refused rather than followed, so no input
// can exhaust the stack.
JsonParse ParseJson(const std::string& text);
