#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "signature_maker/build_bytes.h"
#include "signature_maker/resolve_record.h"

// What an anchored signature checks beyond its pattern: where one field of a
// match leads and what must be there. Code that only what it refers to tells
// apart (a wrapper that pushes its own string and calls a common function, a
// thunk through the import address table) has a pattern that matches in
// many places; at exactly one of them does the field lead to this string,
// this import or this function.
//
// A field is followed as a reference signature's is: rel32 from the end of
// its instruction (a rip-relative operand included), abs32 and abs64 as an
// address of the file's ImageBase moved to the module's base.

enum class AnchorTarget {
    String,       // the bytes there are text, then its terminating zero
    Utf16String,  // the same in UTF-16LE, a zero code unit at the end
    Import,       // the field leads to the import address table slot of an import
    Signature,    // the code there matches a pattern: a function that can itself be told apart
};

struct Anchor {
    ResolveRecord field;  // Rel32, Abs32 or Abs64; offsets from the match
    AnchorTarget target = AnchorTarget::String;
    std::string text;           // String, Utf16String: UTF-8; Import: "dll!name" or "dll!#N", DLL in lower case
    SignaturePattern pattern;   // Signature
};

// Where a field of match M leads in the module, its code decoded as 64-bit
// code when x64: for Delta, M + delta. None when the field's bytes are not in
// the module's raw section data.
std::optional<uint64_t> FollowField(const ResolveRecord& field, uint64_t match, bool x64, const BuildBytes& module);

// Whether the pattern matches the bytes at address, all of them in one section.
bool PatternMatchesAt(const SignaturePattern& pattern, uint64_t address, const BuildBytes& module);

// The field of an instruction at address that leads somewhere, as offsets
// from the instruction: a rel32 branch (E8, E9, 0F 80-8F), a rip-relative
// operand, or an absolute address that a base relocation patches (isRelocated
// tells of a field's first byte). None for any other instruction: structure
// offsets and immediates are no addresses, whatever their wildcards.
std::optional<ResolveRecord> LeadingField(const uint8_t* code, size_t size, uint64_t address, bool x64,
                                          const std::function<bool(uint64_t address)>& isRelocated);

// Whether the anchor holds at match M.
bool AnchorHolds(const Anchor& anchor, uint64_t match, const BuildBytes& module);
bool AllAnchorsHold(const std::vector<Anchor>& anchors, uint64_t match, const BuildBytes& module);

// The bytes a string anchor expects: the text in its encoding and its
// terminating zero. Empty for a text that is not UTF-8.
std::vector<uint8_t> StringAnchorBytes(AnchorTarget target, const std::string& text);

// "string", "utf16", "import", "signature".
const char* AnchorTargetName(AnchorTarget target);
