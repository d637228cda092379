#pragma once

#include <cstdint>

#include <capstone/capstone.h>

#include "engine/encoding_fields.h"

class RelocationFacts;

// Whether an instruction's 4-byte first immediate is an address that the
// loader patches. Any value above 1 means relocated; 1 is never produced.
using RelocationVerdict = uint32_t;

constexpr RelocationVerdict kNotRelocated = 0;
constexpr RelocationVerdict kRelocatedLocation = 2;  // the module relocates the immediate's location
constexpr RelocationVerdict kValueInImage = 3;       // the immediate's value lies inside the loaded module

// The verdict for one instruction of a module loaded at moduleBase, decoded
// as 64-bit code when x64 is set. Always kNotRelocated for 64-bit code, whose relocated values are 8 bytes wide and
// never sit in a 4-byte immediate.
RelocationVerdict ComputeRelocationVerdict(const cs_insn& instruction, const EncodingFields& fields, bool x64,
                                           uint64_t moduleBase, const RelocationFacts& module);

// Whether the module's relocation table patches the instruction's 4-byte
// displacement, whatever registers are added to it ([ebp*4 + table] is as
// much an address as [table]). Always false for 64-bit code, as above.
bool IsRelocatedDisplacement(const cs_insn& instruction, const EncodingFields& fields, bool x64,
                             uint64_t moduleBase, const RelocationFacts& module);
