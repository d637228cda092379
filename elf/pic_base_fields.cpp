/*
 * Finds the imm32 of each add that follows a call into an i386 program-counter thunk or a call to
 * the next instruction. FindThunks first scans every run for mov reg, [esp]; ret and maps each
 * thunk's 32-bit address to its register, so a call in one run may reach a thunk in another. Each
 * run is then scanned for e8 calls, and an add to the loaded register right after one gives a
 * field. The fields come back sorted by address.
 */
#include "elf/pic_base_fields.h"

#include <algorithm>
#include <unordered_map>

#include "elf/elf_sections.h"
#include "pe/read_fault_guard.h"

namespace {

constexpr uint8_t kCall = 0xE8;
constexpr size_t kCallSize = 5;
constexpr uint8_t kMovFromStack = 0x8B;  // mov reg, [esp]: 8b modrm 24
constexpr uint8_t kStackIndex = 0x24;    // SIB: [esp]
constexpr uint8_t kReturn = 0xC3;
constexpr uint8_t kPopFirst = 0x58;  // pop eax .. pop edi: 58+reg
constexpr uint8_t kAddImmediate = 0x81;  // 81 /0: add reg, imm32 (modrm c0+reg)
constexpr uint8_t kAddEaxImmediate = 0x05;
constexpr unsigned kEsp = 4;

uint32_t LoadU32(const uint8_t* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// The register a thunk at position at loads with its return address, or -1.
int ThunkRegister(const uint8_t* bytes, size_t size, size_t at) {
    // Callers keep at below size, so size - at cannot wrap; the bytes must read 8b modrm 24 c3.
    if (size - at < 4 || bytes[at] != kMovFromStack || bytes[at + 2] != kStackIndex || bytes[at + 3] != kReturn) {
        return -1;
    }
    const uint8_t modrm = bytes[at + 1];
    const unsigned reg = (modrm >> 3) & 7;
    // Mod 0 with rm 4 means a SIB byte follows, and 24 makes it plain [esp]; ebx gives modrm 1c,
    // reg 3.
    if ((modrm & 0xC7) != 0x04 || reg == kEsp) return -1;
    return static_cast<int>(reg);
}

// The offset of the imm32 of "add reg, imm32" at position at, or 0.
size_t AddImmediateField(const uint8_t* bytes, size_t size, size_t at, int reg) {
    // Modrm c0+reg is add with a register operand; 0 can mean none, as a field always lies past a
    // five-byte call.
    if (size - at >= 6 && bytes[at] == kAddImmediate && bytes[at + 1] == 0xC0 + reg) return at + 2;
    if (reg == 0 && size - at >= 5 && bytes[at] == kAddEaxImmediate) return at + 1;
    return 0;
}

// Where the thunks lie, with the register each loads.
std::unordered_map<uint64_t, int> FindThunks(const std::vector<CodeBytes>& code) {
    std::unordered_map<uint64_t, int> thunks;
    for (const CodeBytes& run : code) {
        for (size_t at = 0; at < run.size; ++at) {
            const int reg = ThunkRegister(run.bytes, run.size, at);
            if (reg >= 0) thunks.emplace((run.address + at) & UINT32_MAX, reg);
        }
    }
    return thunks;
}

void FindFieldsInRun(const CodeBytes& run, const std::unordered_map<uint64_t, int>& thunks,
                     std::vector<PicBaseField>& fields) {
    const uint8_t* bytes = run.bytes;
    for (size_t at = 0; at + kCallSize <= run.size; ++at) {
        if (bytes[at] != kCall) continue;
        const size_t next = at + kCallSize;
        // The rel32 wraps under the 32-bit mask: a call at 0x1000 with distance 0xfffffff0 reaches
        // 0xff5.
        const uint32_t distance = LoadU32(bytes + at + 1);
        size_t field = 0;
        // A call with distance 0 pushes the next address, which the pop then loads.
        if (distance == 0 && next < run.size && bytes[next] >= kPopFirst && bytes[next] < kPopFirst + 8 &&
            bytes[next] != kPopFirst + kEsp) {
            field = AddImmediateField(bytes, run.size, next + 1, bytes[next] - kPopFirst);
        } else {
            const auto thunk = thunks.find((run.address + next + distance) & UINT32_MAX);
            if (thunk != thunks.end()) field = AddImmediateField(bytes, run.size, next, thunk->second);
        }
        if (field != 0) {
            fields.push_back({(run.address + field) & UINT32_MAX});
            // With the loop's increment, the scan resumes right after the imm32.
            at = field + 3;
        }
    }
}

}  // namespace

std::vector<PicBaseField> FindPicBaseFields(const std::vector<CodeBytes>& code) {
    const std::unordered_map<uint64_t, int> thunks = FindThunks(code);
    std::vector<PicBaseField> fields;
    for (const CodeBytes& run : code) FindFieldsInRun(run, thunks, fields);
    std::sort(fields.begin(), fields.end(),
              [](const PicBaseField& a, const PicBaseField& b) { return a.address < b.address; });
    return fields;
}

std::vector<PicBaseField> ReadElfPicBaseFields(const ElfImage& image) {
    if (image.Is64()) return {};
    std::vector<CodeBytes> code;
    for (const ElfSearchedSection& section : ReadElfSearchedSections(image)) {
        if (section.executable) code.push_back({image.View() + section.offset, section.size, section.address});
    }
    ReadFaultGuard guard(image.File());
    std::vector<PicBaseField> fields = FindPicBaseFields(code);
    // A fault during the search drops all fields.
    if (guard.Faulted()) fields.clear();
    return fields;
}
