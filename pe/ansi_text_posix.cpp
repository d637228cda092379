/*
 * Widens byte for byte: length bytes give length characters.
 */
#include "pe/ansi_text.h"

std::wstring AnsiToWide(const char* bytes, size_t length) {
    std::wstring text;
    text.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        // Unsigned first, so bytes above 0x7F don't sign-extend.
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i])));
    }
    return text;
}
