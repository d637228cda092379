#include "engine/wildcard_rules.h"

#include "engine/hex_text.h"
#include "engine/listing_text.h"
#include "engine/operand_tests.h"
#include "engine/relocation_verdict.h"

static void MaskDisplacement(std::wstring& share, const cs_insn& instruction) {
    const cs_x86_encoding& encoding = instruction.detail->x86.encoding;
    MaskField(share, encoding.disp_offset, encoding.disp_size);
}

static void MaskImmediate(std::wstring& share, const cs_insn& instruction) {
    const cs_x86_encoding& encoding = instruction.detail->x86.encoding;
    MaskField(share, encoding.imm_offset, encoding.imm_size);
}

static void ApplyRelocationRule(const cs_insn& instruction, bool addressOperand,
                                bool relocatedImmediate, std::wstring& share) {
    if (addressOperand) {
        MaskDisplacement(share, instruction);
    }
    if (relocatedImmediate) {
        MaskImmediate(share, instruction);
    }
    if (IsCallRel32(instruction) || IsJumpRel32(instruction)) {
        MaskImmediate(share, instruction);
    }
}

// Structure offsets and stack offsets differ only in the register they want.
static void ApplyRegisterOffsetRule(const cs_insn& instruction, bool addressOperand,
                                    bool wantStack, std::wstring& share) {
    if (!addressOperand && IsRegisterDisplacement(instruction, wantStack)) {
        MaskDisplacement(share, instruction);
    }
}

// A relocated immediate is an address, which the relocation rule alone owns.
static void ApplyImmediateRule(const cs_insn& instruction, bool relocatedImmediate,
                               std::wstring& share) {
    const cs_x86_encoding& encoding = instruction.detail->x86.encoding;
    if (!IsJump(instruction) && !IsCallRel32(instruction) && encoding.imm_offset != 0 &&
        encoding.imm_size != 0 && !relocatedImmediate) {
        MaskImmediate(share, instruction);
    }
}

static void ApplyJumpOffsetRule(const cs_insn& instruction, bool addressOperand,
                                std::wstring& share) {
    if (!addressOperand && IsJump(instruction)) {
        MaskImmediate(share, instruction);
    }
}

void ApplyWildcardRules(const cs_insn& instruction, ConvertOptions options,
                        std::wstring& byteText, std::wstring& share,
                        uint64_t moduleBase, const PeImage& peImage) {
    byteText = FormatByteText(instruction.bytes, instruction.size);
    share = byteText;
    GroupByteText(byteText, instruction);
    if (options == 0) {
        return;
    }
    // Asked by four rules; the answer depends on the instruction alone.
    const bool addressOperand = IsAddressOperand(instruction);
    // Only the relocation and immediate rules ask, and only in precise mode.
    const bool verdictNeeded = moduleBase != 0 && (options & (kReplaceRelocations | kReplaceImmediates));
    const bool relocatedImmediate =
        verdictNeeded && ComputeRelocationVerdict(instruction, moduleBase, peImage) > 1;
    if (options & kReplaceRelocations) {
        ApplyRelocationRule(instruction, addressOperand, relocatedImmediate, share);
    }
    if (options & kReplaceStructOffsets) {
        ApplyRegisterOffsetRule(instruction, addressOperand, false, share);
    }
    if (options & kReplaceStackOffsets) {
        ApplyRegisterOffsetRule(instruction, addressOperand, true, share);
    }
    if (options & kReplaceImmediates) {
        ApplyImmediateRule(instruction, relocatedImmediate, share);
    }
    if (options & kReplaceJumpOffsets) {
        ApplyJumpOffsetRule(instruction, addressOperand, share);
    }
}

void MaskField(std::wstring& share, size_t offset, size_t size) {
    // Compared in whole bytes so that no offset or size can overflow the test.
    const size_t bytesInShare = share.size() / 3;
    if (offset > bytesInShare || size > bytesInShare - offset) {
        return;
    }
    for (size_t k = offset; k < offset + size; ++k) {
        share[3 * k] = L'?';
        share[3 * k + 1] = L'?';
    }
}
