/*
 * Finds trusted instruction starts by decoding lazily from sorted origins. The constructor gathers
 * and cleans the origins, and StretchOf extends and caches one origin's decode up to a queried
 * position. InstructionStartAt and StartsBefore then binary-search the cached starts. One decoder
 * handle and one instruction buffer are opened once and reused for every length the opcode table
 * does not give.
 */
#include "signature_maker/code_boundaries.h"

#include <algorithm>

#include "engine/decoder_memory.h"
#include "signature_maker/instruction_length.h"

CodeBoundaries::CodeBoundaries(bool codeIs64, const SearchSpace& searchSpace, std::vector<size_t> functionStarts)
    : x64(codeIs64), space(searchSpace), origins(std::move(functionStarts)) {
    InstallDecoderMemoryFunctions();
    // If opening fails, instruction stays null and InstructionSize returns 0 everywhere, so every
    // stretch ends at once and no start is ever found.
    if (cs_open(CS_ARCH_X86, x64 ? CS_MODE_64 : CS_MODE_32, &handle) == CS_ERR_OK) instruction = cs_malloc(handle);
    for (const SearchRange& range : space.Ranges()) {
        if (range.executable && range.size != 0) origins.push_back(range.start);
    }
    // Drops given function starts that lie outside executable ranges, so every origin lies in
    // code, which StretchOf relies on.
    origins.erase(std::remove_if(origins.begin(), origins.end(),
                                 [&](size_t origin) {
                                     const SearchRange* range = space.RangeHolding(origin);
                                     return range == nullptr || !range->executable;
                                 }),
                  origins.end());
    std::sort(origins.begin(), origins.end());
    // A section's first byte may also be a function start; duplicates would make an empty stretch.
    origins.erase(std::unique(origins.begin(), origins.end()), origins.end());
}

CodeBoundaries::~CodeBoundaries() {
    if (instruction != nullptr) cs_free(instruction, 1);
    if (handle != 0) cs_close(&handle);
}

size_t CodeBoundaries::InstructionSize(size_t position) const {
    if (instruction == nullptr) return 0;
    const uint8_t* code = space.Bytes() + position;
    // The decode is limited to the range's end, so no instruction is read past its section.
    size_t size = space.RangeEnd(position) - position;
    if (const size_t known = KnownInstructionLength(code, size, x64)) return known;
    uint64_t address = space.AddressOf(position);
    return cs_disasm_iter(handle, &code, &size, &address, instruction) ? instruction->size : 0;
}

const CodeBoundaries::Stretch* CodeBoundaries::StretchOf(size_t position) const {
    const SearchRange* range = space.RangeHolding(position);
    if (range == nullptr || !range->executable) return nullptr;
    auto after = std::upper_bound(origins.begin(), origins.end(), position);
    // Every code section's first byte is an origin, so one lies at or before position.
    const size_t origin = *(after - 1);
    auto found = stretches.find(origin);
    if (found == stretches.end()) {
        const size_t rangeEnd = space.RangeEnd(origin);
        Stretch fresh;
        fresh.next = origin;
        // The stretch stops at the next origin or at its section's end, whichever comes first,
        // since the next origin may lie in a later section.
        fresh.end = after != origins.end() ? std::min(*after, rangeEnd) : rangeEnd;
        found = stretches.emplace(origin, std::move(fresh)).first;
    }
    Stretch& stretch = found->second;
    // Decodes only until next passes position and keeps next for later calls; e.g. from origin
    // 0x100 with a 5-byte instruction, asking for 0x103 records 0x100 and stops with next at
    // 0x105.
    while (!stretch.ended && stretch.next <= position) {
        const size_t size = stretch.next < stretch.end ? InstructionSize(stretch.next) : 0;
        if (size == 0) {
            stretch.ended = true;
            break;
        }
        stretch.starts.push_back(stretch.next);
        stretch.next += size;
    }
    return &stretch;
}

std::optional<size_t> CodeBoundaries::InstructionStartAt(size_t position) const {
    const Stretch* stretch = StretchOf(position);
    if (stretch == nullptr || stretch->starts.empty()) return std::nullopt;
    const std::vector<size_t>& starts = stretch->starts;
    auto after = std::upper_bound(starts.begin(), starts.end(), position);
    if (after == starts.begin()) return std::nullopt;
    const size_t start = *(after - 1);
    // Past the last start known the decode stopped, unless position lies in
    // the last instruction itself.
    if (after == starts.end() && position >= stretch->next) return std::nullopt;
    return start;
}

std::vector<size_t> CodeBoundaries::StartsBefore(size_t position, size_t from) const {
    const Stretch* stretch = StretchOf(position);
    if (stretch == nullptr) return {};
    const std::vector<size_t>& starts = stretch->starts;
    // Both bounds exclude their own value's side: starts below from and at or past position are
    // left out.
    return {std::lower_bound(starts.begin(), starts.end(), from), std::lower_bound(starts.begin(), starts.end(), position)};
}
