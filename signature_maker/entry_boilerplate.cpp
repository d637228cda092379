/*
 * Recognises frame setup at a function's entry by decoding the run's instructions through
 * CodeDecoder::Decode. It records, as offsets from the run's position, the bytes of the sizes and
 * displacements that ReadEncodingFields locates in them. FindEntryBoilerplate stops at the first
 * instruction that is not setup, while StackDisplacements keeps scanning past stack-relative
 * operands over a whole prefix. WithoutFrameBytes wildcards collected offsets in a pattern that
 * begins patternOffset bytes into the run, and SolidBytesPastEntry counts what stays solid after
 * the entry. Each decoded record is used before the next Decode overwrites it.
 */
#include "signature_maker/entry_boilerplate.h"

#include <algorithm>

#include "engine/encoding_fields.h"

namespace {

bool IsStackPointer(x86_reg reg) { return reg == X86_REG_RSP || reg == X86_REG_ESP; }
bool IsFramePointer(x86_reg reg) { return reg == X86_REG_RBP || reg == X86_REG_EBP; }

// A slot off the stack pointer, or off the frame pointer once the entry has
// taken it from the stack pointer.
bool IsStackSlot(const cs_x86_op& operand, bool framePointerSet) {
    // An index register makes the address vary, so only base-plus-displacement forms count as a
    // slot.
    return operand.type == X86_OP_MEM && operand.mem.index == X86_REG_INVALID &&
           (IsStackPointer(operand.mem.base) || (framePointerSet && IsFramePointer(operand.mem.base)));
}

// Whether the instruction only sets up the frame; its frame fields (the
// lowered size, a save's displacement) go to fields.
bool SetsUpFrame(const cs_insn& decoded, bool x64, bool& framePointerSet, std::vector<EncodingField>& fields) {
    const cs_x86& x86 = decoded.detail->x86;
    const EncodingFields encoding = ReadEncodingFields(decoded.bytes, decoded.size, x64);
    switch (decoded.id) {
    case X86_INS_PUSH:
        // Only a push of a register is a save; pushing an immediate or memory is not setup.
        return x86.op_count == 1 && x86.operands[0].type == X86_OP_REG;
    case X86_INS_SUB:
    case X86_INS_AND:  // the stack aligned: and esp, -16
        if (x86.op_count != 2 || x86.operands[0].type != X86_OP_REG || !IsStackPointer(x86.operands[0].reg) ||
            x86.operands[1].type != X86_OP_IMM) {
            return false;
        }
        // The first immediate field holds the lowered size or the alignment mask.
        fields.push_back(encoding.immediates[0]);
        return true;
    case X86_INS_MOV:
        // mov rbp, rsp
        if (x86.op_count == 2 && x86.operands[0].type == X86_OP_REG && IsFramePointer(x86.operands[0].reg) &&
            x86.operands[1].type == X86_OP_REG && IsStackPointer(x86.operands[1].reg)) {
            // This records no field; it only lets later saves off the frame pointer count, through
            // framePointerSet.
            framePointerSet = true;
            return true;
        }
        // Other moves go on to the save check, which needs a stack-slot destination and a register
        // source.
        [[fallthrough]];
    case X86_INS_MOVAPS:
    case X86_INS_MOVUPS:
    case X86_INS_MOVDQA:
    case X86_INS_MOVDQU:
        // A register saved in a stack slot.
        if (x86.op_count != 2 || !IsStackSlot(x86.operands[0], framePointerSet) ||
            x86.operands[1].type != X86_OP_REG) {
            return false;
        }
        fields.push_back(encoding.displacement);
        return true;
    case X86_INS_LEA:
        // lea rbp, [rsp + disp]
        if (x86.op_count != 2 || x86.operands[0].type != X86_OP_REG || !IsFramePointer(x86.operands[0].reg) ||
            !IsStackSlot(x86.operands[1], false)) {
            return false;
        }
        fields.push_back(encoding.displacement);
        framePointerSet = true;
        return true;
    default:
        return false;
    }
}

}  // namespace

EntryBoilerplate FindEntryBoilerplate(InstructionRun& run, CodeDecoder& decoder, const SearchSpace& space,
                                      size_t maxInstructions) {
    EntryBoilerplate entry;
    bool framePointerSet = false;
    // Reach decodes lazily and fails when the run has ended, which stops the scan.
    for (size_t i = 0; i < maxInstructions && run.Reach(i + 1); ++i) {
        const size_t start = run.Position() + run.Start(i);
        const cs_insn* decoded =
            decoder.Decode(space.Bytes() + start, space.RangeEnd(start) - start, space.AddressOf(start));
        std::vector<EncodingField> fields;
        // Only an unbroken prefix of setup instructions counts, so the first other instruction
        // ends the entry.
        if (decoded == nullptr || !SetsUpFrame(*decoded, decoder.IsX64(), framePointerSet, fields)) break;
        for (const EncodingField& field : fields) {
            // Each offset is the instruction's start plus the field's offset plus b. For example,
            // an instruction at run offset 3 with a 1-byte field at offset 3 adds offset 6.
            for (size_t b = 0; b < field.size; ++b) entry.frameBytes.push_back(run.Start(i) + field.offset + b);
        }
        // This is set only after success, so it always counts the leading matched instructions.
        entry.instructions = i + 1;
    }
    return entry;
}

std::vector<size_t> StackDisplacements(InstructionRun& run, CodeDecoder& decoder, const SearchSpace& space,
                                       size_t count) {
    std::vector<size_t> offsets;
    for (size_t i = 0; i < count && run.Reach(i + 1); ++i) {
        const size_t start = run.Position() + run.Start(i);
        const cs_insn* decoded =
            decoder.Decode(space.Bytes() + start, space.RangeEnd(start) - start, space.AddressOf(start));
        if (decoded == nullptr) break;
        const cs_x86& x86 = decoded->detail->x86;
        // Unlike IsStackSlot, this accepts the frame pointer without a prior mov and allows index
        // registers.
        const bool offStack = std::any_of(x86.operands, x86.operands + x86.op_count, [](const cs_x86_op& operand) {
            return operand.type == X86_OP_MEM && (IsStackPointer(operand.mem.base) || IsFramePointer(operand.mem.base));
        });
        // An instruction off neither pointer is skipped rather than stopping the scan, so the
        // whole prefix of count instructions is examined.
        if (!offStack) continue;
        const EncodingField field = ReadEncodingFields(decoded->bytes, decoded->size, decoder.IsX64()).displacement;
        // A displacement field of size 0 adds nothing.
        for (size_t b = 0; b < field.size; ++b) offsets.push_back(run.Start(i) + field.offset + b);
    }
    return offsets;
}

SignaturePattern WithoutFrameBytes(const SignaturePattern& pattern, const std::vector<size_t>& frameBytes,
                                   size_t patternOffset) {
    SignaturePattern masked = pattern;
    for (size_t offset : frameBytes) {
        // The first test keeps the unsigned subtraction from wrapping, and offsets past the
        // pattern's end are ignored.
        if (offset < patternOffset || offset - patternOffset >= masked.Size()) continue;
        masked.mask[offset - patternOffset] = 0;
        masked.bytes[offset - patternOffset] = 0;
    }
    // A pattern ends at its last solid byte.
    while (masked.Size() != 0 && !masked.IsSolid(masked.Size() - 1)) {
        masked.bytes.pop_back();
        masked.mask.pop_back();
    }
    return masked;
}

size_t SolidBytesPastEntry(const SignaturePattern& pattern, const InstructionRun& run, const EntryBoilerplate& entry,
                           size_t patternOffset) {
    // entryEnd is the run offset just past the last setup instruction, and 0 without an entry, so
    // every solid byte then counts. For example, with entryEnd 5 and a 6-byte pattern at offset 3,
    // only solid bytes at run offsets 5..8 count.
    const size_t entryEnd = entry.instructions == 0 ? 0 : run.End(entry.instructions - 1);
    size_t solid = 0;
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (patternOffset + i >= entryEnd && pattern.IsSolid(i)) ++solid;
    }
    return solid;
}
