// The exception directory of a PE32+ image as a table of function ranges.

#include "pe/function_table.h"

#include <algorithm>

#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

static constexpr uint32_t kNtHeadersOffsetField = 0x3C;  // e_lfanew
// IMAGE_DIRECTORY_ENTRY_EXCEPTION of a PE32+ optional header, from the start
// of the NT headers: optional header at 0x18, directories 112 bytes in, third
// entry.
static constexpr uint32_t kExceptionDirectory64Offset = 0x18 + 112 + 3 * 8;
static constexpr uint32_t kRuntimeFunctionSize = 12;
// A forged size must not make the walk allocate without end: no real image
// holds more functions than this.
static constexpr uint32_t kMaxFunctions = 1u << 22;

int ReadFunctionTable(const PeImage& image, std::vector<FunctionRange>& functions) {
    functions.clear();
    if (image.View() == nullptr || image.IsPe() == 0 || image.Is64() == 0 || image.Sections().empty()) {
        return 0;
    }
    const ViewReader reader(image.View(), image.FileSize());
    ReadFaultGuard guard(image.File());
    uint32_t ntOffset = 0;
    uint32_t tableRva = 0;
    uint32_t tableSize = 0;
    if (!reader.ReadU32(kNtHeadersOffsetField, ntOffset) ||
        !reader.ReadU32(uint64_t{ntOffset} + kExceptionDirectory64Offset, tableRva) ||
        !reader.ReadU32(uint64_t{ntOffset} + kExceptionDirectory64Offset + 4, tableSize) || tableRva == 0 ||
        tableSize == 0 || guard.Faulted()) {
        return 0;
    }
    const uint32_t offset = image.RvaToOffset(tableRva);
    if (offset == 0 || offset == kRvaBeyondRawData) {
        return 0;
    }
    const uint32_t count = std::min(tableSize / kRuntimeFunctionSize, kMaxFunctions);
    for (uint32_t i = 0; i < count; ++i) {
        FunctionRange range;
        const uint64_t entry = uint64_t{offset} + uint64_t{i} * kRuntimeFunctionSize;
        if (!reader.ReadU32(entry, range.begin) || !reader.ReadU32(entry + 4, range.end) || guard.Faulted()) {
            break;
        }
        if (range.begin < range.end) {
            functions.push_back(range);
        }
    }
    std::sort(functions.begin(), functions.end(),
              [](const FunctionRange& a, const FunctionRange& b) { return a.begin < b.begin; });
    return 1;
}

const FunctionRange* FindFunction(const std::vector<FunctionRange>& functions, uint32_t rva) {
    auto after = std::upper_bound(functions.begin(), functions.end(), rva,
                                  [](uint32_t value, const FunctionRange& range) { return value < range.begin; });
    if (after == functions.begin()) {
        return nullptr;
    }
    const FunctionRange& candidate = *(after - 1);
    return rva < candidate.end ? &candidate : nullptr;
}
