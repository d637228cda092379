// The export directory: exported functions with their RVAs and names.

#include "pe/export_table.h"

#include <algorithm>

#include "pe/file_span.h"
#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

static constexpr uint32_t kNtHeadersOffsetField = 0x3C;  // e_lfanew
// IMAGE_DIRECTORY_ENTRY_EXPORT, read at its fixed place whatever
// NumberOfRvaAndSizes says; offsets from the start of the NT headers.
static constexpr uint32_t kExportDirectory32Offset = 0x78;
static constexpr uint32_t kExportDirectory64Offset = 0x88;

static constexpr uint32_t kExportDirectorySize = 40;  // IMAGE_EXPORT_DIRECTORY
// Ordinals are 16-bit and the name table indexes the address table with
// 16-bit numbers: entries past these cannot be reached by any importer, and
// a bound keeps a forged count from filling memory.
static constexpr uint32_t kMaxFunctions = 0x10000;
// Longer names come only from damaged tables; the bound keeps many names that
// point at one long run of bytes without a zero from costing a scan each.
static constexpr size_t kMaxNameLength = 4096;

struct ExportDirectory {
    uint32_t rva = 0;
    uint32_t size = 0;
    uint32_t base = 0;
    uint32_t functionCount = 0;
    uint32_t nameCount = 0;
    uint32_t functionsRva = 0;
    uint32_t namesRva = 0;
    uint32_t nameOrdinalsRva = 0;
};

// A named directory that cannot be read is a fault; an image that names none
// is not.
static bool ReadDirectory(const PeImage& image, const ViewReader& reader, ExportDirectory& directory,
                          ExportTableFault& fault) {
    uint32_t ntOffset = 0;
    reader.ReadU32(kNtHeadersOffsetField, ntOffset);
    const uint64_t entryOffset =
        uint64_t{ntOffset} + (image.Is64() != 0 ? kExportDirectory64Offset : kExportDirectory32Offset);
    if (!reader.ReadU32(entryOffset, directory.rva) || !reader.ReadU32(entryOffset + 4, directory.size) ||
        directory.rva == 0 || directory.size == 0) {
        return false;
    }
    // The first entry of the section map is the headers'.
    if (image.Sections().size() <= 1) {
        fault = ExportTableFault::NoSections;
        return false;
    }
    if (directory.rva >= image.SizeOfImage()) {
        fault = ExportTableFault::DirectoryPastImage;
        return false;
    }
    const FileSpan span = SpanAt(image, directory.rva);
    if (span.size < kExportDirectorySize) {
        fault = ExportTableFault::DirectoryNotInFile;
        return false;
    }
    return reader.ReadU32(span.offset + 16, directory.base) &&
           reader.ReadU32(span.offset + 20, directory.functionCount) &&
           reader.ReadU32(span.offset + 24, directory.nameCount) &&
           reader.ReadU32(span.offset + 28, directory.functionsRva) &&
           reader.ReadU32(span.offset + 32, directory.namesRva) &&
           reader.ReadU32(span.offset + 36, directory.nameOrdinalsRva);
}

// Appends the exports of the address table and returns, per address-table
// index, the position of its function in functions (past its end when none).
static std::vector<uint32_t> ReadFunctions(const PeImage& image, const ViewReader& reader,
                                           const ReadFaultGuard& guard, const ExportDirectory& directory,
                                           std::vector<ExportedFunction>& functions) {
    const FileSpan span = SpanAt(image, directory.functionsRva);
    // An ordinal is Base plus the index: the slots whose ordinal would pass
    // 0xFFFFFFFF have none, and counting on would wrap to 0 and break the
    // ascending order.
    const uint64_t slotsWithOrdinal = uint64_t{0xFFFFFFFF} - directory.base + 1;
    const uint32_t count = ElementsInSpan(
        span, static_cast<uint32_t>(std::min<uint64_t>({directory.functionCount, kMaxFunctions, slotsWithOrdinal})), 4);
    constexpr uint32_t kNotKept = 0xFFFFFFFF;
    std::vector<uint32_t> positions(count, kNotKept);
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t rva = 0;
        reader.ReadU32(span.offset + uint64_t{index} * 4, rva);
        if (guard.Faulted()) {
            break;
        }
        const bool forwarder = rva - directory.rva < directory.size;
        if (rva == 0 || forwarder) {
            continue;
        }
        positions[index] = static_cast<uint32_t>(functions.size());
        functions.push_back({rva, directory.base + index, {}});
    }
    return positions;
}

static void ReadNames(const PeImage& image, const ViewReader& reader, const ReadFaultGuard& guard,
                      const ExportDirectory& directory, const std::vector<uint32_t>& positions,
                      std::vector<ExportedFunction>& functions) {
    const FileSpan names = SpanAt(image, directory.namesRva);
    const FileSpan ordinals = SpanAt(image, directory.nameOrdinalsRva);
    const uint32_t count =
        std::min(ElementsInSpan(names, directory.nameCount, 4), ElementsInSpan(ordinals, directory.nameCount, 2));
    for (uint32_t index = 0; index < count; ++index) {
        uint32_t nameRva = 0;
        uint16_t functionIndex = 0;
        reader.ReadU32(names.offset + uint64_t{index} * 4, nameRva);
        reader.ReadU16(ordinals.offset + uint64_t{index} * 2, functionIndex);
        if (functionIndex >= positions.size() || positions[functionIndex] >= functions.size()) {
            continue;
        }
        ExportedFunction& function = functions[positions[functionIndex]];
        if (!function.name.empty()) {
            continue;
        }
        std::string name = ReadZeroTerminated(image, nameRva, kMaxNameLength);
        // Bytes read after a fault are zeros, not the file's.
        if (guard.Faulted()) {
            return;
        }
        function.name = std::move(name);
    }
}

// Why a directory that was read gave no usable function.
static ExportTableFault FaultOfReadTable(const PeImage& image, const ExportDirectory& directory,
                                         const std::vector<ExportedFunction>& functions, size_t firstRead) {
    if (directory.functionCount == 0 && directory.functionsRva == 0 && directory.nameCount == 0) {
        return ExportTableFault::ZeroedDirectory;
    }
    if (directory.functionCount != 0 && SpanAt(image, directory.functionsRva).size == 0) {
        return ExportTableFault::AddressTableNotInFile;
    }
    const std::vector<SectionEntry>& sections = image.Sections();
    const auto inSection = [&](const ExportedFunction& function) {
        return std::any_of(sections.begin() + 1, sections.end(), [&](const SectionEntry& section) {
            return function.rva - section.virtualAddress < section.alignedVirtualSize;
        });
    };
    if (functions.size() > firstRead && std::none_of(functions.begin() + static_cast<std::ptrdiff_t>(firstRead),
                                                     functions.end(), inSection)) {
        return ExportTableFault::FunctionsOutsideSections;
    }
    return ExportTableFault::None;
}

int ReadExportTable(const PeImage& image, std::vector<ExportedFunction>& functions, ExportTableFault* fault) {
    ExportTableFault found = ExportTableFault::None;
    int read = 0;
    if (image.IsPe() != 0 && image.View() != nullptr) {
        const ViewReader reader(image.View(), image.FileSize());
        ReadFaultGuard guard(image.File());
        ExportDirectory directory;
        if (ReadDirectory(image, reader, directory, found) && !guard.Faulted()) {
            const size_t firstRead = functions.size();
            const std::vector<uint32_t> positions = ReadFunctions(image, reader, guard, directory, functions);
            ReadNames(image, reader, guard, directory, positions, functions);
            found = FaultOfReadTable(image, directory, functions, firstRead);
            read = 1;
        }
    }
    if (fault != nullptr) *fault = found;
    return read;
}

const char* DescribeExportTableFault(ExportTableFault fault) {
    switch (fault) {
    case ExportTableFault::None: return "";
    case ExportTableFault::NoSections: return "the module has no sections to hold it";
    case ExportTableFault::DirectoryPastImage: return "its directory lies past the end of the image";
    case ExportTableFault::DirectoryNotInFile: return "its directory does not lie whole in a section of the file";
    case ExportTableFault::ZeroedDirectory: return "its directory is zeroed: it names no function";
    case ExportTableFault::AddressTableNotInFile: return "its address table lies in no section of the file";
    case ExportTableFault::FunctionsOutsideSections:
        return "every function it names lies in the headers or past the sections";
    }
    return "";
}
