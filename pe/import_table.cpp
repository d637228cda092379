// The import directory: each DLL's descriptor, its lookup table and the
// address table slots the loader fills.

#include "pe/import_table.h"

#include "pe/file_span.h"
#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

namespace {

constexpr uint32_t kNtHeadersOffsetField = 0x3C;  // e_lfanew
// IMAGE_DIRECTORY_ENTRY_IMPORT, read at its fixed place whatever
// NumberOfRvaAndSizes says; offsets from the start of the NT headers.
constexpr uint32_t kImportDirectory32Offset = 0x80;
constexpr uint32_t kImportDirectory64Offset = 0x90;

constexpr uint32_t kDescriptorSize = 20;  // IMAGE_IMPORT_DESCRIPTOR
// A forged directory or lookup table without its closing zero entry would
// otherwise be walked to the end of its section; real modules stay far below
// both bounds.
constexpr uint32_t kMaxDescriptors = 0x1000;
constexpr uint32_t kMaxThunksPerDll = 0x10000;
constexpr size_t kMaxNameLength = 4096;

struct Descriptor {
    uint32_t lookupRva = 0;  // OriginalFirstThunk
    uint32_t nameRva = 0;
    uint32_t slotsRva = 0;   // FirstThunk
};

std::string LowerCase(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return text;
}

// The imports of one DLL, from its lookup table (the address table when
// there is none), one thunk of thunkWidth bytes per slot up to the zero one.
void ReadThunks(const PeImage& image, const ViewReader& reader, const ReadFaultGuard& guard,
                const Descriptor& descriptor, const std::string& dll, std::vector<ImportedFunction>& functions) {
    const uint32_t width = image.Is64() != 0 ? 8 : 4;
    const uint64_t ordinalFlag = uint64_t{1} << (width * 8 - 1);
    const FileSpan thunks = SpanAt(image, descriptor.lookupRva != 0 ? descriptor.lookupRva : descriptor.slotsRva);
    const uint32_t count = ElementsInSpan(thunks, kMaxThunksPerDll, width);
    for (uint32_t index = 0; index < count; ++index) {
        uint64_t thunk = 0;
        if (width == 8) {
            reader.ReadU64(thunks.offset + uint64_t{index} * 8, thunk);
        } else {
            uint32_t narrow = 0;
            reader.ReadU32(thunks.offset + uint64_t{index} * 4, narrow);
            thunk = narrow;
        }
        if (guard.Faulted() || thunk == 0) return;
        ImportedFunction function;
        function.slotRva = descriptor.slotsRva + index * width;
        function.dll = dll;
        if ((thunk & ordinalFlag) != 0) {
            function.ordinal = static_cast<uint16_t>(thunk);
        } else {
            // IMAGE_IMPORT_BY_NAME: a 2-byte hint, then the name.
            function.name = ReadZeroTerminated(image, static_cast<uint32_t>(thunk) + 2, kMaxNameLength);
            if (guard.Faulted()) return;
            if (function.name.empty()) continue;
        }
        functions.push_back(std::move(function));
    }
}

}  // namespace

std::string ImportedFunction::Key() const {
    return dll + "!" + (name.empty() ? "#" + std::to_string(ordinal) : name);
}

int ReadImportTable(const PeImage& image, std::vector<ImportedFunction>& functions) {
    if (image.IsPe() == 0 || image.View() == nullptr) {
        return 0;
    }
    const ViewReader reader(image.View(), image.FileSize());
    ReadFaultGuard guard(image.File());
    uint32_t ntOffset = 0;
    reader.ReadU32(kNtHeadersOffsetField, ntOffset);
    const uint64_t entryOffset =
        uint64_t{ntOffset} + (image.Is64() != 0 ? kImportDirectory64Offset : kImportDirectory32Offset);
    uint32_t directoryRva = 0;
    if (!reader.ReadU32(entryOffset, directoryRva) || directoryRva == 0 || guard.Faulted()) {
        return 0;
    }
    const FileSpan span = SpanAt(image, directoryRva);
    const uint32_t count = ElementsInSpan(span, kMaxDescriptors, kDescriptorSize);
    if (count == 0) {
        return 0;
    }
    for (uint32_t index = 0; index < count; ++index) {
        const uint64_t at = span.offset + uint64_t{index} * kDescriptorSize;
        Descriptor descriptor;
        reader.ReadU32(at, descriptor.lookupRva);
        reader.ReadU32(at + 12, descriptor.nameRva);
        reader.ReadU32(at + 16, descriptor.slotsRva);
        if (guard.Faulted() || (descriptor.nameRva == 0 && descriptor.slotsRva == 0)) {
            break;
        }
        const std::string dll = LowerCase(ReadZeroTerminated(image, descriptor.nameRva, kMaxNameLength));
        if (guard.Faulted()) {
            break;
        }
        if (dll.empty() || descriptor.slotsRva == 0) {
            continue;
        }
        ReadThunks(image, reader, guard, descriptor, dll, functions);
        if (guard.Faulted()) {
            break;
        }
    }
    return 1;
}

ImportSlots::ImportSlots(const PeImage& image, uint64_t base) : moduleBase(base) {
    std::vector<ImportedFunction> functions;
    ReadImportTable(image, functions);
    // The first import of a slot names it, should a forged table list a slot twice.
    for (const ImportedFunction& function : functions) keys.emplace(function.slotRva, function.Key());
    for (const auto& [slotRva, key] : keys) slotsByKey.emplace(key, slotRva);
}

ImportSlots::ImportSlots(uint64_t base, const std::vector<std::pair<uint64_t, std::string>>& keysBySlot)
    : moduleBase(base) {
    for (const auto& [slot, key] : keysBySlot) {
        if (slot < moduleBase || slot - moduleBase > UINT32_MAX) continue;
        keys.emplace(static_cast<uint32_t>(slot - moduleBase), key);
    }
    for (const auto& [slotRva, key] : keys) slotsByKey.emplace(key, slotRva);
}

std::vector<uint64_t> ImportSlots::SlotsOf(const std::string& key) const {
    std::vector<uint64_t> slots;
    const auto [first, last] = slotsByKey.equal_range(key);
    for (auto slot = first; slot != last; ++slot) slots.push_back(moduleBase + slot->second);
    return slots;
}

const std::string* ImportSlots::At(uint64_t slotAddress) const {
    if (slotAddress < moduleBase || slotAddress - moduleBase > UINT32_MAX) return nullptr;
    const auto found = keys.find(static_cast<uint32_t>(slotAddress - moduleBase));
    return found == keys.end() ? nullptr : &found->second;
}
