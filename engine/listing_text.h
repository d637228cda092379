#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <capstone/capstone.h>

#include "engine/encoding_fields.h"

// The listing's byte and assembly columns of one decoded instruction. Neither
// touches the signature: the digits always come from the instruction's bytes,
// so the listing never shows "??".

// Writes the listing's byte column of the instruction of size bytes at bytes
// into byteText, whose buffer is reused: two digits per byte ("8B 8424
// 6C010000"), one blank before the ModRM byte and around the displacement and
// each immediate, none at either end.
void GroupByteText(const uint8_t* bytes, size_t size, const EncodingFields& fields,
                   std::wstring& byteText);

// The same column in parts, for a caller that writes it in its own width
// or only needs its shape. Bit k of the group starts is set when a blank
// goes before the digits of byte k.
uint32_t ByteGroupStarts(const EncodingFields& fields, size_t size);
size_t GroupedByteTextLength(size_t size, uint32_t groupStarts);
// Writes the column at out, which has room for GroupedByteTextLength; returns its end.
template <typename Character>
Character* WriteGroupedByteText(const uint8_t* bytes, size_t size, uint32_t groupStarts, Character* out);

// Mnemonic and operands as the decoder writes them, with a rip-relative
// operand replaced by its target, hexadecimal numbers in upper case and every
// "0x" removed: "mov rax, qword ptr [140002000]".
std::wstring FormatAssemblyText(const cs_insn& instruction);

// The same written into assemblyText, whose buffer is reused: a builder makes
// one assembly text per instruction.
void AssignAssemblyText(std::wstring& assemblyText, const cs_insn& instruction);

// Room for an operand text: the decoder writes at most 159 characters, and
// resolving a rip-relative target adds at most 9.
constexpr size_t kOperandTextCapacity = 260;
// The most characters of an assembly text: the decoder's mnemonic, a blank
// and the rewritten operands.
constexpr size_t kAssemblyTextCapacity = sizeof(cs_insn::mnemonic) + 1 + kOperandTextCapacity;

// The same written at out, which has room for kAssemblyTextCapacity, in
// out's width; returns the number of characters.
template <typename Character>
size_t WriteAssemblyText(const cs_insn& instruction, Character* out);

// The operand text while the listing rewrites it, with fixed room. The
// listing rewrites the decoder's own 8-bit text and copies it to the width
// it is written in once, on its last walk; the wide form serves callers
// that hold wide text.
template <typename Character>
struct BasicOperandText {
    static constexpr size_t kCapacity = kOperandTextCapacity;
    Character characters[kCapacity];
    size_t length = 0;
};
using OperandText = BasicOperandText<wchar_t>;

// Replaces everything between "[rip" and its "]" by the absolute target (next
// instruction's address plus displacement). Lower-cases the operand text on
// the way. Returns whether an operand was replaced; a [rip] without
// displacement stays as it is.
template <typename Character>
bool ResolveRipTarget(const cs_insn& instruction, BasicOperandText<Character>& operandText);

// Upper-cases every hexadecimal token of the operand text in place. Tokens end
// at a blank, "," or "]"; whatever precedes a "[" (a segment such as "fs:") is
// left alone.
void UppercaseHexTokens(OperandText& operandText);

// Upper-cases a token made only of 0-9 and a-f, after an optional "0x"; a
// token holding anything else ("-0x1c", "eax*4") stays as it is.
void UppercaseHexToken(wchar_t* token, size_t length);

// Made for the decoder's 8-bit text and for wide text only.
extern template char* WriteGroupedByteText(const uint8_t*, size_t, uint32_t, char*);
extern template wchar_t* WriteGroupedByteText(const uint8_t*, size_t, uint32_t, wchar_t*);
extern template size_t WriteAssemblyText(const cs_insn&, char*);
extern template size_t WriteAssemblyText(const cs_insn&, wchar_t*);
extern template bool ResolveRipTarget(const cs_insn&, BasicOperandText<char>&);
extern template bool ResolveRipTarget(const cs_insn&, BasicOperandText<wchar_t>&);
