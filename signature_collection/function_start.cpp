#include "signature_collection/function_start.h"

#include <algorithm>

uint64_t AlignmentOf(uint64_t address)
{
    uint64_t alignment = 1;
    while (alignment < 16 && address % (alignment * 2) == 0) alignment *= 2;
    return alignment;
}

namespace {

// jmp through memory with a 32-bit displacement (FF 25, rip-relative in
// 64-bit code, after a REX prefix or none): a tail call through an import slot.
bool FollowsMemoryJump(const ModuleView& build, uint64_t address)
{
    const auto before = build.ReadAt(address - 6, 6);
    return before && (*before)[0] == 0xFF && (*before)[1] == 0x25;
}

}  // namespace

bool FollowsFlowEnd(const ModuleView& build, uint64_t address)
{
    const auto before = build.ReadAt(address - 5, 5);
    if (!before) return true;  // a section start
    const std::vector<uint8_t>& b = *before;
    return b[4] == 0xC3 || b[4] == 0xCC || b[4] == 0x90 || b[2] == 0xC2 || b[3] == 0xEB || b[0] == 0xE9 ||
           FollowsMemoryJump(build, address);
}

namespace {

// jmp rel32, or jmp through memory (FF /4, after a REX prefix in 64-bit code).
bool IsUnconditionalJump(const SignaturePattern& code, size_t size, bool x64)
{
    if (size >= 1 && code.bytes[0] == 0xE9) return true;
    const size_t opcode = x64 && size >= 1 && (code.bytes[0] & 0xF0) == 0x40 ? 1 : 0;
    return size >= opcode + 2 && code.bytes[opcode] == 0xFF && ((code.bytes[opcode + 1] >> 3) & 7) == 4;
}

}  // namespace

bool CutToLeadingJump(DecodedCode& code)
{
    if (code.instructionEnds.size() < 2 || !IsUnconditionalJump(code.pattern, code.instructionEnds[0], code.x64)) {
        return false;
    }
    code.assembly.Keep(1);
    code.instructionEnds.resize(1);
    code.pattern = code.pattern.Slice(0, code.instructionEnds[0]);
    return true;
}

DecodedCode DecodeFunction(const SignatureMaker& maker, uint64_t address, size_t maxBytes)
{
    DecodedCode code = maker.DecodeAt(address, maxBytes, false);
    CutToLeadingJump(code);
    return code;
}

