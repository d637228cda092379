#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

// Conversion between UTF-8 (command-line arguments, standard input, POSIX
// paths) and the wide text the rest of the program works in. Wide text is
// UTF-16 where wchar_t has 16 bits (Windows) and UTF-32 elsewhere.

// Decodes UTF-8. Returns false for malformed input (overlong forms,
// surrogates, values above U+10FFFF, truncated sequences); text is then
// left unspecified.
bool Utf8ToWide(const std::string& bytes, std::wstring& text);

// The decoded text, or U+FFFD alone when bytes are no UTF-8: no parser
// accepts that character and no file bears that name, so text from the
// command line that is no UTF-8 is refused by the same check as other bad
// text.
std::wstring Utf8ToWideOrReplacement(const std::string& bytes);

// Encodes wide text as UTF-8. An unpaired UTF-16 surrogate becomes U+FFFD,
// so the result is always valid UTF-8.
std::string WideToUtf8(const std::wstring& text);

// The same, appended to bytes: for writers that put many short texts into
// one buffer.
void AppendWideAsUtf8(std::string& bytes, const std::wstring& text);

// The length of the valid UTF-8 sequence that starts at index (1 to 4), or 0
// when the byte there starts none.
size_t Utf8SequenceLength(std::string_view bytes, size_t index);

// The code point of the valid UTF-8 sequence that starts at index, and its
// length; 0 when none starts there (overlong forms, surrogates, values above
// U+10FFFF, truncated sequences), code then left unspecified.
size_t DecodeUtf8Sequence(std::string_view bytes, size_t index, char32_t& code);

// One code point (at most U+10FFFF, no surrogate) appended as UTF-8.
void AppendCodePointAsUtf8(std::string& bytes, char32_t code);

// Text from outside the program (export names, names in address files) need
// not be UTF-8. Escaped, its valid UTF-8 stays as it is, each byte that is
// part of no valid sequence becomes the four characters \xHH, and a
// backslash becomes two, so the result is always UTF-8 and reads back byte
// for byte. A name that is UTF-8 and holds no backslash is left unchanged.
std::string EscapeNonUtf8(std::string_view bytes);

// The bytes an escaped text stands for; none when a backslash starts neither
// "\\" nor "\xHH" (two hexadecimal digits, either case).
std::optional<std::string> UnescapeNonUtf8(std::string_view text);

// A text file may begin with the UTF-8 byte-order mark EF BB BF; it is no
// part of the text.
std::string_view WithoutByteOrderMark(std::string_view text);
