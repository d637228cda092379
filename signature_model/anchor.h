#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "module_view/module_view.h"
#include "signature_model/resolve_record.h"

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
//
// A function's anchor holds where the field leads to code its pattern
// matches, or to a one-jump stub (`jmp rel32`) to such code: the next build
// may put a stub between a call and its callee (an incremental link's
// thunk), or take one out, and the callee is still the same function. One
// jump only, and only where the pattern does not match at the stub itself.

enum class AnchorTarget {
    String,       // the bytes there are text, then its terminating zero
    Utf16String,  // the same in UTF-16LE, a zero code unit at the end
    Import,       // the field leads to the import address table slot of an import
    Signature,    // the code there matches a pattern: a function that can itself be told apart
};

// The most places a resolve keeps on either side of an anchored signature:
// where its pattern matches, or its anchor's targets and the fields that lead
// to them. A signature that takes more on both sides is too weak to search,
// and the maker makes none such.
constexpr size_t kMostPlaces = 256;

struct Anchor {
    ResolveRecord field;  // Rel32, Abs32 or Abs64; offsets from the match
    AnchorTarget target = AnchorTarget::String;
    std::string text;           // String, Utf16String: UTF-8; Import: "dll!name" or "dll!#N", DLL in lower case
    SignaturePattern pattern;   // Signature
};

// Where a field of match M leads in the module, its code decoded as 64-bit
// code when x64: for Delta, M + delta. None when the field's bytes are not in
// the module's raw section data.
std::optional<uint64_t> FollowField(const ResolveRecord& field, uint64_t match, bool x64, const ModuleView& module);

// Whether the pattern matches the bytes at address, all of them in one section.
bool PatternMatchesAt(const SignaturePattern& pattern, uint64_t address, const ModuleView& module);

// The field of a one-jump stub: `E9 rel32` at the stub's address.
constexpr uint8_t kStubJumpOpcode = 0xE9;
constexpr ResolveRecord kStubJumpField{ResolveType::Rel32, 0, 1, 5};

// Where the one-jump stub at address leads: its five bytes lie in the first
// section that holds the address, a code section, and start with E9. None
// for anything else.
std::optional<uint64_t> StubJumpTarget(uint64_t address, const ModuleView& module);

// Whether a function's anchor pattern holds at the address a field leads
// to: there, or where the one-jump stub there leads.
bool CodeAnchorHoldsAt(const SignaturePattern& pattern, uint64_t address, const ModuleView& module);

// Whether the anchor holds at match M.
bool AnchorHolds(const Anchor& anchor, uint64_t match, const ModuleView& module);
bool AllAnchorsHold(const std::vector<Anchor>& anchors, uint64_t match, const ModuleView& module);

// The bytes a string anchor expects: the text in its encoding and its
// terminating zero. Empty for a text that is not UTF-8.
std::vector<uint8_t> StringAnchorBytes(AnchorTarget target, const std::string& text);

// The pattern whose places are the addresses an anchor's field may lead to:
// its text with the terminating zero, or its function's pattern. None for an
// import, whose places are its address table slots.
std::optional<SignaturePattern> AnchorTargetPattern(const Anchor& anchor);

// "string", "utf16", "import", "signature".
const char* AnchorTargetName(AnchorTarget target);
