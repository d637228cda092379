#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <capstone/capstone.h>

#include "engine/convert_options.h"

class PeImage;

// Decides which bytes of an instruction's signature share become "??". A rule
// takes a whole displacement or a whole immediate field, never part of one,
// and never a prefix, opcode, ModRM or SIB byte.
//
//   kReplaceRelocations    absolute (and rip-relative) addresses, rel32 calls and jumps;
//                          in precise mode also any displacement the relocation table patches
//   kReplaceStructOffsets  displacements from registers other than esp/ebp (rsp/rbp)
//   kReplaceStackOffsets   displacements from esp/ebp (rsp/rbp)
//   kReplaceImmediates     immediates of anything but jumps and rel32 calls
//   kReplaceJumpOffsets    relative offsets of jumps of any width
//
// The fields are read from the instruction's bytes (encoding_fields.h), once
// per instruction; the decoder's own encoding details are not used.

// The options' kX64Mode bit says how the instruction was decoded, which
// decides how its fields are read and which registers exist.
//
// Fills both byte texts of one instruction, replacing what they held (their
// buffers are reused): byteText with the listing's grouped form, share with the plain form ("FF 15 ?? ?? ?? ?? ")
// after the rules that options switch on have masked their fields. While
// moduleBase is non-zero (precise mode), peImage's relocation verdict decides
// whether an immediate is an address.
void ApplyWildcardRules(const cs_insn& instruction, ConvertOptions options,
                        std::wstring& byteText, std::wstring& share,
                        uint64_t moduleBase, const PeImage& peImage);

// Replaces the digits of bytes offset .. offset+size-1 of a plain byte text
// by "??", keeping the blanks. A field that would reach past the end of the
// text leaves it unchanged rather than masking part of it.
void MaskField(std::wstring& share, size_t offset, size_t size);
