/*
 * For 32-bit code, decides whether an instruction's 4-byte first immediate, or its 4-byte
 * displacement, is an address the loader patches. It turns the field's address into an offset from
 * the module base and asks the relocation facts whether a relocation starts there. For the
 * immediate only, it then also tests whether the value read from the instruction's bytes lies
 * inside the loaded image.
 */
#include "engine/relocation_verdict.h"

#include <cstddef>

#include "engine/little_endian.h"
#include "module_view/relocation_facts.h"

namespace {

constexpr size_t kImmediateSize = 4;

} // namespace

RelocationVerdict ComputeRelocationVerdict(const cs_insn& instruction, const EncodingFields& fields, bool x64,
                                           uint64_t moduleBase, const RelocationFacts& module)
{
    if (x64) return kNotRelocated;
    const EncodingField& immediate = fields.immediates[0];
    // The fields never reach past the instruction's end; the bound keeps the
    // read inside the record should that ever change.
    if (immediate.size != kImmediateSize || immediate.offset + kImmediateSize > instruction.size)
        return kNotRelocated;

    const auto moduleBase32 = static_cast<uint32_t>(moduleBase);
    // The subtraction wraps modulo 2^32: an instruction at 0x401005 with its immediate at offset 1
    // and a base of 0x400000 gives 0x1006.
    const auto immediateRva = static_cast<uint32_t>(instruction.address + immediate.offset) - moduleBase32;
    if (module.StartsAt(immediateRva)) return kRelocatedLocation;

    const uint32_t value = ReadLittleEndian32(instruction.bytes + immediate.offset);
    // The value test comes second, so a patched location reports kRelocatedLocation even when its
    // value also lies in the image.
    if (module.IsValueInImage32(value, moduleBase32)) return kValueInImage;
    return kNotRelocated;
}

bool IsRelocatedDisplacement(const cs_insn& instruction, const EncodingFields& fields, bool x64,
                             uint64_t moduleBase, const RelocationFacts& module)
{
    const EncodingField& displacement = fields.displacement;
    if (x64 || displacement.size != kImmediateSize) return false;
    const auto fieldRva = static_cast<uint32_t>(instruction.address + displacement.offset) -
                          static_cast<uint32_t>(moduleBase);
    return module.StartsAt(fieldRva);
}
