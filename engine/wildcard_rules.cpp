#include "engine/wildcard_rules.h"

#include <algorithm>

#include "engine/operand_tests.h"
#include "engine/relocation_verdict.h"

static void MaskWholeField(SignatureShare& share, const EncodingField& field) {
    MaskField(share, field.offset, field.size);
}

static void ApplyRelocationRule(const cs_insn& instruction, const EncodingFields& fields, bool addressOperand,
                                bool relocatedDisplacement, bool relocatedImmediate, SignatureShare& share) {
    if (addressOperand || relocatedDisplacement) {
        MaskWholeField(share, fields.displacement);
    }
    // The verdict and the relative calls and jumps speak of the first immediate only.
    // Both relative forms have a 4-byte first immediate, which few instructions
    // do: asked first, it spares most instructions both calls.
    const bool relative32 =
        fields.immediates[0].size == 4 && (IsCallRel32(instruction) || IsJumpRel32(instruction, fields));
    if (relocatedImmediate || relative32) {
        MaskWholeField(share, fields.immediates[0]);
    }
}

// Structure offsets and stack offsets differ only in the register they want.
static void ApplyRegisterOffsetRule(const cs_insn& instruction, const EncodingFields& fields,
                                    size_t baseRegister, bool addressOperand, bool wantStack,
                                    SignatureShare& share) {
    if (!addressOperand && fields.displacement.size != 0 &&
        IsRegisterDisplacement(instruction, fields, baseRegister, wantStack)) {
        MaskWholeField(share, fields.displacement);
    }
}

// A relocated immediate is an address, which the relocation rule alone owns.
// Every immediate of the instruction goes: enter's level and a far pointer's
// selector as much as the first.
static void ApplyImmediateRule(const cs_insn& instruction, const EncodingFields& fields,
                               bool relocatedImmediate, SignatureShare& share) {
    if (IsJump(instruction) || IsCallRel32(instruction) || relocatedImmediate) {
        return;
    }
    for (const EncodingField& immediate : fields.immediates) {
        if (immediate.offset != 0 && immediate.size != 0) {
            MaskWholeField(share, immediate);
        }
    }
}

static void ApplyJumpOffsetRule(const cs_insn& instruction, const EncodingFields& fields, bool addressOperand,
                                SignatureShare& share) {
    if (!addressOperand && IsJump(instruction)) {
        MaskWholeField(share, fields.immediates[0]);
    }
}

void ApplyWildcardRules(const cs_insn& instruction, const EncodingFields& fields, ConvertOptions options,
                        uint64_t moduleBase, const RelocationFacts* module, SignatureShare& share) {
    const bool x64 = (options & kX64Mode) != 0;
    share.bytes = instruction.bytes;
    // The decoder never makes a longer instruction; the cap only guards the mask.
    share.size = std::min<size_t>(instruction.size, SignatureShare::kMaxSize);
    share.mask.fill(0xFF);
    if ((options & kAllReplacements) == 0) {
        return;
    }
    // Neither the address test nor the register tests can hold without a
    // displacement field, which most instructions lack: they are asked, and
    // the base register looked up, only when there is one.
    const bool hasDisplacement = fields.displacement.size != 0;
    const size_t baseRegister = hasDisplacement ? FindBaseRegister(instruction, x64) : kNoBaseRegister;
    // Asked by four rules; the answer depends on the instruction alone.
    const bool addressOperand = hasDisplacement && IsAddressOperand(instruction, fields, baseRegister, x64);
    // Only the relocation and immediate rules ask, and only in precise mode.
    const bool verdictNeeded = module != nullptr && (options & (kReplaceRelocations | kReplaceImmediates));
    const bool relocatedImmediate =
        verdictNeeded && ComputeRelocationVerdict(instruction, fields, x64, moduleBase, *module) > 1;
    if (options & kReplaceRelocations) {
        // In precise mode the table also names addresses that registers are
        // added to, which the operand text alone cannot tell from offsets.
        const bool relocatedDisplacement =
            module != nullptr && hasDisplacement &&
            IsRelocatedDisplacement(instruction, fields, x64, moduleBase, *module);
        ApplyRelocationRule(instruction, fields, addressOperand, relocatedDisplacement, relocatedImmediate, share);
    }
    if (options & kReplaceStructOffsets) {
        ApplyRegisterOffsetRule(instruction, fields, baseRegister, addressOperand, false, share);
    }
    if (options & kReplaceStackOffsets) {
        ApplyRegisterOffsetRule(instruction, fields, baseRegister, addressOperand, true, share);
    }
    if (options & kReplaceImmediates) {
        ApplyImmediateRule(instruction, fields, relocatedImmediate, share);
    }
    if (options & kReplaceJumpOffsets) {
        ApplyJumpOffsetRule(instruction, fields, addressOperand, share);
    }
}

void MaskField(SignatureShare& share, size_t offset, size_t size) {
    // Compared in whole bytes so that no offset or size can overflow the test.
    if (offset > share.size || size > share.size - offset) {
        return;
    }
    std::fill_n(share.mask.begin() + static_cast<std::ptrdiff_t>(offset), size, uint8_t{0});
}
