#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "signature_maker/anchor.h"
#include "signature_maker/build_bytes.h"

// The one rule for what counts as text where a field of code leads: the
// maker's string anchors and the update's comparison of what two builds'
// code refers to both read text through here.
//
// A text ends with its terminating zero and has at least 4 characters, each
// of them IsTextCharacter (text_characters.h). It is read as UTF-8 first;
// as UTF-16LE only at an even address, and never where its bytes, from the
// last zero byte before its terminator on, read as UTF-8 text: ASCII text
// behind a few other bytes would otherwise read as a run of CJK characters.
// When neither reading passes, there is no text.

struct FoundText {
    AnchorTarget target = AnchorTarget::String;  // String or Utf16String
    std::string text;                            // UTF-8
};

// Texts longer than this many bytes (UTF-8) or code units (UTF-16) are left
// alone: an anchor would carry all of it.
constexpr size_t kMaxTextUnits = 256;

// The text at address, whose bytes from there on are the available ones
// given (up to the end of their section).
std::optional<FoundText> TextAt(const uint8_t* bytes, size_t available, uint64_t address);

// The same, read from a build.
std::optional<FoundText> TextAt(const BuildBytes& build, uint64_t address);
