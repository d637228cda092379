/*
 * Walks the text one UTF-8 sequence at a time with DecodeUtf8Sequence, sending each decoded
 * character either to an escape or through unchanged, and each undecodable byte to \xHH.
 */
#include "cli/control_characters.h"

#include <cstdio>

#include "input/utf8_text.h"

namespace {

bool ShowsAsEscape(char32_t c)
{
    // Bytes 0x80 to 0x9F can only be C1 controls here because c is a decoded code point, not a raw
    // byte.
    return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// A character as \t, \n, \r, \xHH (below 0x80) or \uHHHH; a byte of no
// valid sequence as \xHH.
void AppendEscape(std::string& shown, char32_t c)
{
    switch (c) {
    case '\t': shown += "\\t"; return;
    case '\n': shown += "\\n"; return;
    case '\r': shown += "\\r"; return;
    default: break;
    }
    char text[8];
    // Every escaped code point is at most 0x2069, so four hex digits and an 8-byte buffer always
    // suffice.
    std::snprintf(text, sizeof text, c < 0x80 ? "\\x%02X" : "\\u%04X", static_cast<unsigned>(c));
    shown += text;
}

void AppendByteEscape(std::string& shown, unsigned char byte)
{
    char text[8];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    shown += text;
}

}  // namespace

std::string EscapeControlCharacters(std::string_view text)
{
    std::string shown;
    shown.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        char32_t c = 0;
        const size_t length = DecodeUtf8Sequence(text, at, c);
        // A length of 0 escapes one byte and moves on, so the loop always advances.
        if (length == 0) {
            AppendByteEscape(shown, static_cast<unsigned char>(text[at++]));
        } else {
            if (ShowsAsEscape(c)) {
                AppendEscape(shown, c);
            } else {
                shown.append(text, at, length);
            }
            at += length;
        }
    }
    return shown;
}
