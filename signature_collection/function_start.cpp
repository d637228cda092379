#include "signature_collection/function_start.h"

uint64_t AlignmentOf(uint64_t address)
{
    uint64_t alignment = 1;
    while (alignment < 16 && address % (alignment * 2) == 0) alignment *= 2;
    return alignment;
}

bool FollowsFlowEnd(const ModuleView& build, uint64_t address)
{
    const auto before = build.ReadAt(address - 5, 5);
    if (!before) return true;  // a section start
    const std::vector<uint8_t>& b = *before;
    return b[4] == 0xC3 || b[4] == 0xCC || b[4] == 0x90 || b[2] == 0xC2 || b[3] == 0xEB || b[0] == 0xE9;
}
