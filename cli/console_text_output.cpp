#include "cli/console_text_output.h"

#include <windows.h>

#include <algorithm>

namespace {

// WriteConsoleW has failed for large buffers on older systems; slices of this
// many UTF-16 units are always accepted.
constexpr size_t kSliceUnits = 8192;

bool IsContinuationByte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// How many bytes the sequence that starts with lead should have; 1 for a
// byte that starts none, which the conversion turns into U+FFFD at once.
size_t SequenceLength(char lead)
{
    const unsigned value = static_cast<unsigned char>(lead);
    if ((value & 0xE0) == 0xC0) return 2;
    if ((value & 0xF0) == 0xE0) return 3;
    if ((value & 0xF8) == 0xF0) return 4;
    return 1;
}

// The length of text without a character cut short at its end.
size_t CompleteLength(std::string_view text)
{
    size_t lead = text.size();
    const size_t earliest = text.size() >= 3 ? text.size() - 3 : 0;
    while (lead > earliest && IsContinuationByte(text[lead - 1])) --lead;
    if (lead == 0 || IsContinuationByte(text[lead - 1])) return text.size();
    --lead;
    return text.size() - lead < SequenceLength(text[lead]) ? lead : text.size();
}

std::wstring Utf8ToUtf16(std::string_view text)
{
    // Malformed bytes become U+FFFD; callers pass slices well below INT_MAX.
    const int byteCount = static_cast<int>(text.size());
    const int unitCount = MultiByteToWideChar(CP_UTF8, 0, text.data(), byteCount, nullptr, 0);
    std::wstring wide(static_cast<size_t>(std::max(unitCount, 0)), L'\0');
    if (unitCount > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), byteCount, &wide[0], unitCount);
    return wide;
}

}  // namespace

bool ConsoleTextOutput::Write(std::string_view text)
{
    pending.append(text);
    const size_t complete = CompleteLength(pending);
    const bool written = WriteWide(std::string_view(pending).substr(0, complete));
    pending.erase(0, complete);
    return written;
}

bool ConsoleTextOutput::Flush()
{
    const bool written = WriteWide(pending);
    pending.clear();
    return written;
}

bool ConsoleTextOutput::WriteWide(std::string_view text)
{
    // Converted in pieces, so a long output never needs a second copy of
    // itself; a piece ends where a character ends.
    constexpr size_t kPieceBytes = 1 << 16;
    while (!text.empty()) {
        size_t pieceLength = text.size();
        if (pieceLength > kPieceBytes) {
            pieceLength = kPieceBytes;
            for (int step = 0; step < 3 && IsContinuationByte(text[pieceLength]); ++step) --pieceLength;
        }
        const std::wstring wide = Utf8ToUtf16(text.substr(0, pieceLength));
        text.remove_prefix(pieceLength);
        for (size_t start = 0; start < wide.size();) {
            size_t count = std::min(kSliceUnits, wide.size() - start);
            // A surrogate pair goes out in one call.
            if (start + count < wide.size() && IS_HIGH_SURROGATE(wide[start + count - 1])) --count;
            DWORD written = 0;
            if (!WriteConsoleW(console, wide.data() + start, static_cast<DWORD>(count), &written, nullptr) ||
                written == 0) {
                return false;
            }
            start += written;
        }
    }
    return true;
}
