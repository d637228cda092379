#pragma once

#include <string>

// Conversion between UTF-8 (command-line arguments, standard input, POSIX
// paths) and the wide text the rest of the program works in. Wide text is
// UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 elsewhere.

// Decodes UTF-8. Returns false for malformed input (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences); text is then
// left unspecified.
bool Utf8ToWide(const std::string& bytes, std::wstring& text);

// Encodes wide text as UTF-8. An unpaired UTF-16 surrogate becomes U+FFFD,
// so the result is always valid UTF-8.
std::string WideToUtf8(const std::wstring& text);

// The same, appended to bytes: for writers that put many short texts into
// one buffer.
void AppendWideAsUtf8(std::string& bytes, const std::wstring& text);
