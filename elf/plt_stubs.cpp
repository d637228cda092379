/*
 * Scans each byte position for an optional endbr, an optional bnd prefix and an ff jump through
 * memory, computing the GOT slot it reads. A match records the stub at its first byte and resumes
 * after the jump; anything else advances one byte.
 */
#include "elf/plt_stubs.h"

#include <cstring>

namespace {

constexpr uint8_t kEndbr64[] = {0xF3, 0x0F, 0x1E, 0xFA};
constexpr uint8_t kEndbr32[] = {0xF3, 0x0F, 0x1E, 0xFB};
constexpr uint8_t kBndPrefix = 0xF2;
constexpr uint8_t kIndirectJump = 0xFF;
constexpr uint8_t kJumpAbsoluteOrRip = 0x25;  // ModRM: jmp [disp32] (i386) or [rip+disp32] (x86-64)
constexpr uint8_t kJumpEbxRelative = 0xA3;    // ModRM: jmp [ebx+disp32]
constexpr size_t kJumpSize = 6;

uint32_t LoadU32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

uint64_t SignExtend32(uint32_t value) { return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(value))); }

}  // namespace

std::vector<PltStub> FindPltStubs(const uint8_t* bytes, size_t size, uint64_t address, bool is64,
                                  std::optional<uint64_t> gotBase) {
    std::vector<PltStub> stubs;
    const uint8_t* endbr = is64 ? kEndbr64 : kEndbr32;
    const uint64_t mask = is64 ? UINT64_MAX : UINT32_MAX;
    size_t at = 0;
    while (at < size) {
        size_t jump = at;
        // Both endbr forms are four bytes, so one size serves either mode.
        if (size - jump >= sizeof kEndbr64 && std::memcmp(bytes + jump, endbr, sizeof kEndbr64) == 0) jump += 4;
        if (jump < size && bytes[jump] == kBndPrefix) ++jump;
        if (size - jump < kJumpSize || bytes[jump] != kIndirectJump) {
            ++at;
            continue;
        }
        const uint8_t modrm = bytes[jump + 1];
        const uint32_t field = LoadU32(bytes + jump + 2);
        const uint64_t next = address + jump + kJumpSize;
        std::optional<uint64_t> slot;
        // For x86-64 the slot is relative to the jump's end: a jump ending at 0x1006 with disp
        // 0x2fe2 reads 0x3fe8; for i386 the field is the address itself.
        if (modrm == kJumpAbsoluteOrRip) slot = is64 ? next + SignExtend32(field) : field;
        if (modrm == kJumpEbxRelative && !is64 && gotBase) slot = *gotBase + SignExtend32(field);
        if (!slot) {
            ++at;
            continue;
        }
        // The mask wraps i386 sums, such as gotBase plus a negative disp, to 32 bits.
        stubs.push_back({(address + at) & mask, *slot & mask});
        at = jump + kJumpSize;
    }
    return stubs;
}
