#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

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
