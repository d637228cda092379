/*
 * Converts through the thread's ANSI code page in two passes: the first only sizes the text, the
 * second fills it.
 */
#include "pe/ansi_text.h"

#include <windows.h>

std::wstring AnsiToWide(const char* bytes, size_t length) {
    // Callers pass short names; the bound keeps the int conversion exact.
    const int byteCount = static_cast<int>(length < 4096 ? length : 4096);
    if (byteCount == 0) {
        return std::wstring();
    }
    const int wideCount = MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, byteCount, nullptr, 0);
    // A sizing pass that fails gives empty text rather than an error.
    if (wideCount <= 0) {
        return std::wstring();
    }
    std::wstring text(static_cast<size_t>(wideCount), L'\0');
    MultiByteToWideChar(CP_THREAD_ACP, 0, bytes, byteCount, &text[0], wideCount);
    return text;
}
