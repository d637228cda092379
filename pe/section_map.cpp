// The section map: where each part of the image lies in memory and in the
// file, and the translation of RVAs into file offsets.

#include "pe/pe_image.h"

#include <algorithm>
#include <cstring>

#include "pe/ansi_text.h"
#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

// Offsets from the start of the NT headers; the optional header starts at
// 0x18. All of them lie inside the NT headers that the probe found whole.
static constexpr uint32_t kNumberOfSectionsOffset = 0x06;
static constexpr uint32_t kSizeOfOptionalHeaderOffset = 0x14;
static constexpr uint32_t kOptionalHeaderOffset = 0x18;
static constexpr uint32_t kImageBase32Offset = 0x34;
static constexpr uint32_t kImageBase64Offset = 0x30;
static constexpr uint32_t kSectionAlignmentOffset = 0x38;
static constexpr uint32_t kSizeOfImageOffset = 0x50;
static constexpr uint32_t kSizeOfHeadersOffset = 0x54;

static constexpr uint32_t kSectionHeaderSize = 40;  // IMAGE_SECTION_HEADER
static constexpr size_t kSectionNameSize = 8;
static constexpr uint32_t kMemoryReadable = 0x40000000;  // IMAGE_SCN_MEM_READ

// The header values that shape the map.
struct ImageLayout {
    uint64_t imageBase = 0;
    uint32_t sectionAlignment = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t sizeOfImage = 0;
    uint16_t numberOfSections = 0;
    uint16_t sizeOfOptionalHeader = 0;
};

// The fields of one section header that the map keeps.
struct RawSectionHeader {
    char name[kSectionNameSize] = {};
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawOffset = 0;
    uint32_t characteristics = 0;
};

// In 32-bit arithmetic, as the loader computes it; an alignment of 0 leaves
// the size as it is.
static uint32_t RoundUp(uint32_t value, uint32_t alignment) {
    if (alignment == 0) {
        return value;
    }
    return (value + alignment - 1) / alignment * alignment;
}

static bool ReadImageLayout(const ViewReader& reader, uint64_t ntOffset, bool is64, ImageLayout& layout) {
    bool inside = reader.ReadU16(ntOffset + kNumberOfSectionsOffset, layout.numberOfSections) &&
                  reader.ReadU16(ntOffset + kSizeOfOptionalHeaderOffset, layout.sizeOfOptionalHeader) &&
                  reader.ReadU32(ntOffset + kSectionAlignmentOffset, layout.sectionAlignment) &&
                  reader.ReadU32(ntOffset + kSizeOfImageOffset, layout.sizeOfImage) &&
                  reader.ReadU32(ntOffset + kSizeOfHeadersOffset, layout.sizeOfHeaders);
    if (is64) {
        inside = inside && reader.ReadU64(ntOffset + kImageBase64Offset, layout.imageBase);
    } else {
        uint32_t imageBase = 0;
        inside = inside && reader.ReadU32(ntOffset + kImageBase32Offset, imageBase);
        layout.imageBase = imageBase;
    }
    return inside;
}

static bool ReadSectionHeader(const ViewReader& reader, uint64_t offset, RawSectionHeader& header) {
    return reader.Holds(offset, kSectionHeaderSize) &&
           reader.ReadBytes(offset, header.name, kSectionNameSize) &&
           reader.ReadU32(offset + 0x08, header.virtualSize) &&
           reader.ReadU32(offset + 0x0C, header.virtualAddress) &&
           reader.ReadU32(offset + 0x10, header.rawSize) &&
           reader.ReadU32(offset + 0x14, header.rawOffset) &&
           reader.ReadU32(offset + 0x24, header.characteristics);
}

static SectionEntry MakeHeaderEntry(const ImageLayout& layout) {
    SectionEntry entry;
    entry.name = L"PE Header";
    entry.imageBase = layout.imageBase;
    entry.alignedVirtualSize = RoundUp(layout.sizeOfHeaders, layout.sectionAlignment);
    entry.virtualSize = layout.sizeOfHeaders;
    entry.virtualAddress = 0;
    entry.rawSize = layout.sizeOfHeaders;
    entry.rawOffset = 0;
    entry.characteristics = kMemoryReadable;
    return entry;
}

static SectionEntry MakeSectionEntry(const RawSectionHeader& header, const ImageLayout& layout) {
    SectionEntry entry;
    // The name fills all 8 bytes when it has no terminating zero.
    const void* terminator = std::memchr(header.name, 0, kSectionNameSize);
    const size_t nameLength = terminator != nullptr
        ? static_cast<size_t>(static_cast<const char*>(terminator) - header.name)
        : kSectionNameSize;
    entry.name = AnsiToWide(header.name, nameLength);
    entry.imageBase = layout.imageBase;
    entry.alignedVirtualSize = RoundUp(header.virtualSize, layout.sectionAlignment);
    entry.virtualSize = header.virtualSize;
    entry.virtualAddress = header.virtualAddress;
    entry.rawSize = header.rawSize;
    entry.rawOffset = header.rawOffset;
    entry.characteristics = header.characteristics;
    return entry;
}

int PeImage::BuildSectionMap() {
    if (isPe == 0) {
        return 0;
    }
    const ViewReader reader(view, fileSize);
    const uint64_t ntOffset = NtHeadersOffset();
    ReadFaultGuard guard(file);
    ImageLayout layout;
    if (!ReadImageLayout(reader, ntOffset, is64 != 0, layout) || guard.Faulted()) {
        return 0;
    }
    if (is64 != 0) {
        imageBase64 = layout.imageBase;
    } else {
        imageBase32 = static_cast<uint32_t>(layout.imageBase);
    }
    sizeOfImage = layout.sizeOfImage;
    // A pattern builder in precise mode prepares its module on every build:
    // the map is made anew, not appended to the last one.
    sections.clear();
    loadedLayout = false;
    sections.push_back(MakeHeaderEntry(layout));

    const uint64_t tableOffset = ntOffset + kOptionalHeaderOffset + layout.sizeOfOptionalHeader;
    // A damaged count of 0xFFFF would otherwise grow the list step by step
    // through tens of thousands of entries read from the code after the table.
    const uint64_t wholeEntries = tableOffset < fileSize ? (fileSize - tableOffset) / kSectionHeaderSize : 0;
    sections.reserve(1 + static_cast<size_t>(std::min<uint64_t>(layout.numberOfSections, wholeEntries)));
    for (uint32_t index = 0; index < layout.numberOfSections; ++index) {
        RawSectionHeader header;
        // Only the NT headers are known to be in the file: a table that runs
        // past its end keeps its whole entries and ends there.
        if (!ReadSectionHeader(reader, tableOffset + uint64_t{index} * kSectionHeaderSize, header)) {
            break;
        }
        // After a read fault the header holds zeros, not the file's bytes:
        // keep the entries read so far.
        if (guard.Faulted()) {
            break;
        }
        sections.push_back(MakeSectionEntry(header, layout));
    }
    return 1;
}

const SectionEntry* PeImage::EntryCutShort() const {
    for (const SectionEntry& entry : sections) {
        if (uint64_t{entry.rawOffset} + ClaimedBytes(entry) > fileSize) {
            return &entry;
        }
    }
    return nullptr;
}

uint32_t PeImage::ClaimedBytes(const SectionEntry& entry) const {
    if (!loadedLayout || entry.virtualSize == 0) {
        return entry.rawSize;
    }
    return std::min(entry.rawSize, entry.alignedVirtualSize);
}

uint32_t PeImage::RvaToOffset(uint32_t rva) const {
    if (isPe == 0) {
        return 0;
    }
    for (const SectionEntry& entry : sections) {
        if (entry.virtualAddress <= rva && rva < entry.virtualAddress + entry.alignedVirtualSize) {
            const uint32_t distance = rva - entry.virtualAddress;
            return distance < entry.rawSize ? entry.rawOffset + distance : kRvaBeyondRawData;
        }
    }
    return 0;
}
