// Feeds arbitrary text to the instruction byte text: normalising and turning
// the normalised text into bytes. Beyond the sanitizers it checks that
// normalising is idempotent, that it accepts exactly the texts a plain
// reading of the rules accepts, and that an accepted text without '?' turns
// into bytes that print back as the normalised text. The raw input, read as
// UTF-8 in one pass by ReadByteText, must give the same verdict and bytes as
// the wide path.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "fuzz/fuzz_require.h"
#include "input/byte_text.h"
#include "input/utf8_text.h"

namespace {

bool IsDigitCharacter(wchar_t c)
{
    return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F') || (c >= L'a' && c <= L'f') || c == L'?';
}

// Accepted: at least two characters, nothing but digit characters, blank,
// CR and LF, and an even, non-zero number of digit characters.
bool ReferenceAccepts(const std::wstring& raw)
{
    size_t digits = 0;
    for (wchar_t c : raw) {
        if (IsDigitCharacter(c)) {
            ++digits;
        } else if (c != L' ' && c != L'\r' && c != L'\n') {
            return false;
        }
    }
    return raw.size() >= 2 && digits != 0 && digits % 2 == 0;
}

// The digit characters alone, upper-cased, in pairs separated by one blank.
std::wstring ReferenceNormalized(const std::wstring& raw)
{
    std::wstring digits;
    for (wchar_t c : raw) {
        if (IsDigitCharacter(c)) digits += (c >= L'a' && c <= L'f') ? static_cast<wchar_t>(c - L'a' + L'A') : c;
    }
    std::wstring text;
    for (size_t i = 0; i < digits.size(); i += 2) {
        if (i != 0) text += L' ';
        text += digits.substr(i, 2);
    }
    return text;
}

std::wstring PrintBytes(const std::vector<uint8_t>& bytes)
{
    std::wstring text;
    for (uint8_t byte : bytes) {
        wchar_t pair[4];
        std::swprintf(pair, 4, L"%02X", static_cast<unsigned>(byte));
        if (!text.empty()) text += L' ';
        text += pair;
    }
    return text;
}

// The one-pass reader of UTF-8 text against the wide path it stands in for.
void CheckUtf8Reader(const uint8_t* data, size_t size)
{
    const std::string utf8(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> expected;
    std::wstring wide;
    std::wstring normalized;
    if (Utf8ToWide(utf8, wide) && NormalizeByteText(wide, normalized)) {
        expected.resize(normalized.size());
        expected.resize(ByteTextToBytes(normalized, expected.data(), expected.size()));
    }
    std::vector<uint8_t> bytes;
    Require(ReadByteText(utf8, bytes) == !expected.empty(), "the UTF-8 reader accepts what the wide path accepts");
    Require(bytes == expected, "the UTF-8 reader gives the wide path's bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CheckUtf8Reader(data, size);
    const std::wstring raw = WideTextFromInput(data, size);
    std::wstring normalized;
    const bool accepted = NormalizeByteText(raw, normalized);
    Require(accepted == ReferenceAccepts(raw), "accepts exactly the texts the rules allow");
    if (!accepted) return 0;
    Require(normalized == ReferenceNormalized(raw), "normalised text is the digits in pairs");

    std::wstring again;
    Require(NormalizeByteText(normalized, again) && again == normalized, "normalising is idempotent");

    const size_t pairs = (normalized.size() + 1) / 3;
    const bool wild = normalized.find(L'?') != std::wstring::npos;
    // Exactly the room the bytes need, so that one byte too many overflows.
    std::vector<uint8_t> bytes(pairs);
    const size_t written = ByteTextToBytes(normalized, bytes.data(), bytes.size());
    Require(written == (wild ? 0 : pairs), "every pair becomes one byte unless one holds '?'");
    if (written != 0) Require(PrintBytes(bytes) == normalized, "the bytes print back as the normalised text");

    // One byte short: refused, and nothing is written.
    std::vector<uint8_t> shortBuffer(pairs - 1, 0xA5);
    Require(ByteTextToBytes(normalized, shortBuffer.data(), shortBuffer.size()) == 0, "too little room is refused");
    for (uint8_t byte : shortBuffer) Require(byte == 0xA5, "a refused text writes nothing");
    return 0;
}
