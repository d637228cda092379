#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The instruction bytes as the user types or pastes them: hexadecimal digit
// pairs with blanks and line breaks anywhere.

// Checks raw text and gives its normalised form: upper-case pairs separated by
// single blanks ("FF 15 6C"). Refuses any character but hex digits, '?',
// blank, CR and LF, an odd digit count, and text without digits.
bool NormalizeByteText(const std::wstring& rawText, std::wstring& normalizedText);

// Writes the bytes of a text made by NormalizeByteText into buffer. Returns the
// number of bytes, or 0, writing nothing, when a pair holds '?' or the bytes
// do not fit into capacity.
size_t ByteTextToBytes(const std::wstring& normalizedText, uint8_t* buffer, size_t capacity);

// The check of NormalizeByteText and the bytes of ByteTextToBytes in one pass
// over UTF-8 text, for input of many megabytes that is never shown
// normalised: no wide copy, no normalised copy. Accepts exactly the texts
// whose wide form both accept; on refusal bytes is left empty.
bool ReadByteText(std::string_view utf8Text, std::vector<uint8_t>& bytes);
