#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "module_view/module_view.h"
#include "signature_model/anchor.h"

// The one rule for what counts as text where a field of code leads: the
// maker's string anchors and the update's comparison of what two builds'
// code refers to both read text through here.
//
// A text ends with its terminating zero and has at least 4 characters, each
// of them IsTextCharacter (text_characters.h). It is read as UTF-8 first;
// as UTF-16LE only at an even address, and never where its bytes, from the
// last zero byte before its terminator on, read as UTF-8 text: ASCII text
// behind a few other bytes would otherwise read as a run of CJK characters.
// No byte of it, terminator included, may be one a base relocation patches:
// a table of pointers often reads as UTF-16, and its bytes change with the
// base and between builds. When neither reading passes, there is no text.

struct FoundText {
    AnchorTarget target = AnchorTarget::String;  // String or Utf16String
    std::string text;                            // UTF-8
    size_t size = 0;                             // bytes from the address on, the terminating zero included
};

// Texts longer than this many bytes (UTF-8) or code units (UTF-16) are left
// alone: an anchor would carry all of it.
constexpr size_t kMaxTextUnits = 256;

// Whether a base relocation patches any byte from first up to end.
using PatchedBytes = std::function<bool(uint64_t first, uint64_t end)>;

// The text at address, whose bytes from there on are the available ones
// given (up to the end of their section).
std::optional<FoundText> TextAt(const uint8_t* bytes, size_t available, uint64_t address,
                                const PatchedBytes& patched);

// The same, read from a build.
std::optional<FoundText> TextAt(const ModuleView& build, uint64_t address, const PatchedBytes& patched);
