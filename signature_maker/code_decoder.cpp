/*
 * Wraps a Capstone x86 handle and one reusable instruction record, and decodes one instruction per
 * call at a given address. AppendShare runs the engine's wildcard rules over that instruction into
 * the member share. It then appends the share to the caller's pattern and reads FlowFacts from
 * Capstone's id and groups. ReadKnownInstruction gives the same flow facts from the opcode bytes
 * alone, without decoding, when the length table knows the form and no relocated field touches it.
 * Relocated fields are found by binary search over the sorted starts in RelocationFacts, taken
 * relative to moduleBase. Each decode overwrites the record and share, so a returned pointer and
 * AppendLastAssembly reflect only the most recent call.
 */
#include "signature_maker/code_decoder.h"

#include <algorithm>

#include "engine/decoder_memory.h"
#include "engine/encoding_fields.h"
#include "engine/field_target.h"
#include "engine/hex_text.h"
#include "engine/listing_text.h"
#include "engine/wildcard_rules.h"
#include "module_view/relocation_facts.h"
#include "signature_maker/instruction_length.h"

namespace {

// Instructions after which nothing falls through; conditional jumps and calls are absent, so
// execution continues past them.
bool EndsFlow(const cs_insn& decoded) {
    switch (decoded.id) {
    case X86_INS_RET:
    case X86_INS_RETF:
    case X86_INS_RETFQ:
    case X86_INS_JMP:
    case X86_INS_LJMP:
    case X86_INS_INT3:
    case X86_INS_UD2:
        return true;
    default:
        return false;
    }
}

// Only a jump whose single operand is an immediate counts, which is the target Capstone has
// already resolved to an absolute address; jumps through a register or memory give false.
bool IsRelativeJump(const cs_insn& decoded) {
    const cs_x86& x86 = decoded.detail->x86;
    if (x86.op_count != 1 || x86.operands[0].type != X86_OP_IMM) return false;
    for (uint8_t i = 0; i < decoded.detail->groups_count; ++i) {
        if (decoded.detail->groups[i] == X86_GRP_JUMP) return true;
    }
    return false;
}

// The flow of an instruction of a form instruction_length.h knows, as the
// decoder's groups tell it; false for the loops and jecxz, whose groups are
// the decoder's to tell.
bool KnownFlow(const uint8_t* code, size_t size, uint64_t address, bool x64, FlowFacts& flow) {
    // In 64-bit code a byte whose high nibble is 4 is a REX prefix, so the opcode sits one byte
    // further on.
    const size_t rex = x64 && (code[0] & 0xF0) == 0x40 ? 1 : 0;
    const uint8_t opcode = code[rex];
    const bool twoByte = opcode == 0x0F;
    const uint8_t second = twoByte ? code[rex + 1] : 0;
    if (!twoByte && opcode >= 0xE0 && opcode <= 0xE3) return false;
    const bool ret = !twoByte && (opcode == 0xC3 || opcode == 0xC2 || opcode == 0xCC);
    const bool ud2 = twoByte && second == 0x0B;
    // The reg field of the ModRM byte after the opcode selects the indirect jump among the group's
    // operations.
    const bool indirectJump = !twoByte && opcode == 0xFF && ((code[rex + 1] >> 3) & 7) == 4;
    const bool shortJump = !twoByte && (opcode == 0xEB || opcode == 0xE9);
    const bool conditional = twoByte ? (second & 0xF0) == 0x80 : (opcode & 0xF0) == 0x70;
    flow.endsFlow = ret || ud2 || indirectJump || shortJump;
    flow.hasTarget = shortJump || conditional;
    if (flow.hasTarget) {
        const uint64_t end = address + size;
        // The one-byte forms other than 0xE9 carry an 8-bit displacement as their last byte, and
        // 0xE9 and the two-byte jcc carry a 32-bit one. For example, EB FE at 0x1000 ends at
        // 0x1002 and targets 0x1002 - 2 = 0x1000.
        const bool rel8 = !twoByte && opcode != 0xE9;
        flow.target = rel8 ? (end + static_cast<uint64_t>(int64_t{static_cast<int8_t>(code[size - 1])})) & AddressMask(x64)
                           : Rel32Target(end, code + size - kRel32FieldSize, x64);
    }
    return true;
}

}  // namespace

CodeDecoder::CodeDecoder(bool isX64, ConvertOptions wildcards, uint64_t base, const RelocationFacts& relocated)
    : x64(isX64), options((wildcards & ~static_cast<ConvertOptions>(kX64Mode)) | (isX64 ? ConvertOptions{kX64Mode} : ConvertOptions{0})),
      moduleBase(base), relocations(relocated) {
    InstallDecoderMemoryFunctions();
    // If the open fails, instruction stays nullptr, so IsOpen reports false and every decode
    // returns nullptr.
    if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) != CS_ERR_OK) return;
    // Details are needed for the operands and groups that the flow checks, the wildcard rules and
    // the entry checks read.
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    instruction = cs_malloc(handle);
}

CodeDecoder::~CodeDecoder() {
    if (instruction != nullptr) cs_free(instruction, 1);
    if (handle != 0) cs_close(&handle);
}

const cs_insn* CodeDecoder::Decode(const uint8_t* code, size_t size, uint64_t address) {
    if (instruction == nullptr) return nullptr;
    const uint8_t* next = code;
    uint64_t nextAddress = address;
    // cs_disasm_iter advances only the local copies of pointer, size and address, and writes one
    // instruction into the reused record.
    if (!cs_disasm_iter(handle, &next, &size, &nextAddress, instruction)) return nullptr;
    ++decodedCount;
    return instruction;
}

const cs_insn* CodeDecoder::ApplyRules(const uint8_t* code, size_t size, uint64_t address) {
    const cs_insn* decoded = Decode(code, size, address);
    if (decoded == nullptr) return nullptr;
    // The rules overwrite the member share, which AppendShare and LeavesRelocatedByteSolid then
    // read.
    ApplyWildcardRules(*decoded, ReadEncodingFields(decoded->bytes, decoded->size, x64), options, moduleBase, &relocations,
                       share);
    return decoded;
}

size_t CodeDecoder::AppendShare(const uint8_t* code, size_t size, uint64_t address, SignaturePattern& pattern,
                                FlowFacts& flow) {
    const cs_insn* decoded = ApplyRules(code, size, address);
    if (decoded == nullptr) return 0;
    share.AppendTo(pattern);
    flow.endsFlow = EndsFlow(*decoded);
    flow.hasTarget = IsRelativeJump(*decoded);
    flow.target = flow.hasTarget ? static_cast<uint64_t>(decoded->detail->x86.operands[0].imm) : 0;
    // This must run after ApplyRules, because it checks the share that was just written.
    flow.relocatedSolid = LeavesRelocatedByteSolid(address, decoded->size);
    return decoded->size;
}

// One search of the relocated fields per instruction: the fields that begin
// less than a field's width before it and before its end.
bool CodeDecoder::LeavesRelocatedByteSolid(uint64_t address, size_t size) const {
    const uint64_t rva = address - moduleBase;
    const uint64_t width = x64 ? 8 : 4;
    const uint64_t end = rva + size;
    // Starts are ascending, so the walk stops at the first field that begins at or past the
    // instruction's end. For example, on x64 with rva 0x100 and size 5, a field at 0xFC covers
    // bytes 0x100..0x103, which are share offsets 0..3.
    for (auto slot = FirstFieldReaching(address); slot != relocations.Starts().end() && *slot < end; ++slot) {
        for (uint64_t byte = std::max<uint64_t>(*slot, rva); byte < std::min(*slot + width, end); ++byte) {
            if (share.IsSolid(static_cast<size_t>(byte - rva))) return true;
        }
    }
    return false;
}

size_t CodeDecoder::ReadKnownInstruction(const uint8_t* code, size_t size, uint64_t address, FlowFacts& flow) const {
    const size_t length = KnownInstructionLength(code, size, x64);
    // An instruction that touches a relocated field goes to AppendShare, where the rules decide
    // what to mask.
    if (length == 0 || TouchesRelocatedField(address, length)) return 0;
    // The reset clears any stale target and leaves relocatedSolid false, since no relocated byte
    // is involved here.
    flow = {};
    return KnownFlow(code, length, address, x64, flow) ? length : 0;
}

bool CodeDecoder::TouchesRelocatedField(uint64_t address, size_t size) const {
    const auto slot = FirstFieldReaching(address);
    return slot != relocations.Starts().end() && *slot < address - moduleBase + size;
}

// The first relocated field that may reach address or a later byte: one
// that begins less than a field's width before it. None past 4 GiB.
std::vector<uint32_t>::const_iterator CodeDecoder::FirstFieldReaching(uint64_t address) const {
    const std::vector<uint32_t>& starts = relocations.Starts();
    const uint64_t rva = address - moduleBase;
    // Starts are 32-bit, so no field can lie further out. An address below moduleBase wraps to a
    // huge rva and also lands here.
    if (rva > 0xFFFFFFFFu) return starts.end();
    const uint64_t width = x64 ? 8 : 4;
    // For example, on x64 with rva 0x100 the search starts at 0xF9, because a field there covers
    // 0xF9..0x100. An rva below 7 clamps to 0.
    const uint64_t from = rva >= width - 1 ? rva - (width - 1) : 0;
    return std::lower_bound(starts.begin(), starts.end(), static_cast<uint32_t>(from));
}

size_t CodeDecoder::DescribeInstruction(const uint8_t* code, size_t size, uint64_t address, ListingRow& row) {
    // No rules run here, so the share that AppendShare left stays intact.
    const cs_insn* decoded = Decode(code, size, address);
    if (decoded == nullptr) return 0;
    row.addressText = FormatAddressText(decoded->address, x64);
    GroupByteText(decoded->bytes, decoded->size, ReadEncodingFields(decoded->bytes, decoded->size, x64), row.byteText);
    row.assemblyText = FormatAssemblyText(*decoded);
    return decoded->size;
}

void CodeDecoder::AppendLastAssembly(AssemblyTexts& texts) const {
    // The decoder must have opened; the text is that of whatever record the last successful decode
    // left.
    char text[kAssemblyTextCapacity];
    texts.Append(text, WriteAssemblyText(*instruction, text));
}
