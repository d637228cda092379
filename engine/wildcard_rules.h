#pragma once

#include <cstddef>
#include <cstdint>

#include <capstone/capstone.h>

#include "engine/convert_options.h"
#include "engine/encoding_fields.h"
#include "engine/signature_share.h"

class RelocationFacts;

// Decides which bytes of an instruction's signature share are wildcards ("??"). A rule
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
// The fields come from the instruction's bytes (encoding_fields.h), read once
// per instruction by the caller, who groups the listing's byte text by them
// too; the decoder's own encoding details are not used.

// The options' kX64Mode bit says how the instruction was decoded, which
// decides which registers exist; fields are the instruction's encoding
// fields read in that mode.
//
// Sets share to the instruction's bytes, all solid, and clears the mask of
// every field that a rule options switches on takes. With a module (precise
// mode: the code belongs to it, loaded at moduleBase), its relocation facts
// decide whether an immediate or a displacement is an address.
void ApplyWildcardRules(const cs_insn& instruction, const EncodingFields& fields, ConvertOptions options,
                        uint64_t moduleBase, const RelocationFacts* module, SignatureShare& share);

// Makes bytes offset .. offset+size-1 of the share wildcards. A field that
// would reach past the end of the instruction leaves the share unchanged
// rather than masking part of it.
void MaskField(SignatureShare& share, size_t offset, size_t size);
