#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "engine/signature_pattern.h"

// The texts that other tools take a signature in. All but the rule are one line
// without a blank at the end; the rule is a block of lines, each ending with a
// line break.
//
// Only the double-wildcard text and the rule can write a half-given byte
// ("8?", "?C"). The other forms write it as a whole wildcard, which matches
// more than the pattern does: a caller that must not widen a pattern checks
// HasNibbleWildcards first.

// "FF 15 ?? ?? 83 ": the engine's own text, each byte followed by a blank, as
// the listing and the collections write a signature.
std::wstring FormatEngineSignatureText(const SignaturePattern& pattern);

// The same text of the bytes [start, start + count) appended to text, so that
// a long signature can be written out piece by piece; UTF-8 or wide.
void AppendEngineSignatureText(const SignaturePattern& pattern, size_t start, size_t count, std::string& text);
void AppendEngineSignatureText(const SignaturePattern& pattern, size_t start, size_t count, std::wstring& text);

// "FF 15 ? ? 83": one '?' per wildcard byte.
std::wstring FormatSingleWildcardText(const SignaturePattern& pattern);

// "FF 15 ?? ?? 83", or "48 8? ?C 24" with half-given bytes.
std::wstring FormatDoubleWildcardText(const SignaturePattern& pattern);

// "\xFF\x15\x00\x00\x83" "xx??x": wildcard bytes as \x00, the mask with x for a
// solid byte and ? for a wildcard.
std::wstring FormatCStringWithMask(const SignaturePattern& pattern);

// "0xFF, 0x15, 0x00, 0x00, 0x83 0b11001": the bytes, then the mask as a binary
// number whose most significant (leftmost) digit stands for the first byte.
// It has one digit per byte, so leading wildcards keep their zeros.
std::wstring FormatByteListWithMask(const SignaturePattern& pattern);

// What a rule says about where its signature came from.
struct YaraRuleInfo {
    std::wstring name;        // an identifier that IsValidYaraRuleName accepts
    uint64_t address = 0;     // address of the signature's first byte
    bool x64Mode = false;
    uint64_t moduleBase = 0;  // 0 unless the precise relocation mode made it
};

// A whole rule: meta with the address and the mode, the hex string (with
// half-given bytes as the rule language writes them), and a condition on that
// string.
std::wstring FormatYaraRule(const SignaturePattern& pattern, const YaraRuleInfo& info);

// An identifier the rule language accepts: a letter or '_' first, then letters,
// digits and '_', at most 128 characters, and not one of its keywords.
bool IsValidYaraRuleName(const std::wstring& name);

// "signature_00401000": a name that tells rules for different addresses apart.
std::wstring DefaultYaraRuleName(uint64_t address);

// The forms by the names the command line and the C interface give them, in
// the C interface's numbering.
enum class SignatureFormat { Ida, X64dbg, C, Mask, Yara };

// "ida", "x64dbg", "c", "mask" or "yara".
const char* SignatureFormatName(SignatureFormat format);

// The form of that name, if there is one.
std::optional<SignatureFormat> FindSignatureFormat(const std::string& name);

// The pattern in that form. info names and places the rule; the other forms,
// one line each, ignore it.
std::wstring FormatSignature(const SignaturePattern& pattern, SignatureFormat format, const YaraRuleInfo& info);

// Why the form cannot write the pattern, or empty when it can: a form that
// cannot write a half-given byte would match more than the pattern does, so
// it refuses rather than writing it wider.
std::string WhyFormatCannotWrite(SignatureFormat format, const SignaturePattern& pattern);

