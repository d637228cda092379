// The relocation set: the RVAs of every 32-bit and 64-bit absolute address
// that the loader patches, collected from the base-relocation table.

#include "pe/pe_image.h"

#include <algorithm>

#include "pe/read_fault_guard.h"
#include "pe/view_reader.h"

// IMAGE_DIRECTORY_ENTRY_BASERELOC, read at its fixed place whatever
// NumberOfRvaAndSizes says; offsets from the start of the NT headers.
static constexpr uint32_t kRelocationDirectory32Offset = 0xA0;
static constexpr uint32_t kRelocationDirectory64Offset = 0xB0;

static constexpr uint32_t kBlockHeaderSize = 8;  // page RVA, SizeOfBlock
static constexpr unsigned kRelocationHighLow = 3;
static constexpr unsigned kRelocationDir64 = 10;

// Adds the HIGHLOW and DIR64 entries of one block. Every other type is
// skipped, ABSOLUTE (type 0, the padding entry) included.
static void CollectBlockEntries(const ViewReader& reader, uint32_t pageRva, uint64_t entriesOffset,
                                uint32_t entryCount, RelocationSet& relocations) {
    for (uint32_t index = 0; index < entryCount; ++index) {
        uint16_t entry = 0;
        reader.ReadU16(entriesOffset + uint64_t{index} * 2, entry);
        const unsigned type = entry >> 12;
        if (type == kRelocationHighLow || type == kRelocationDir64) {
            // Tables list pages and offsets in ascending order, so the end is
            // almost always the right place: the insert then costs no search.
            relocations.insert(relocations.end(), pageRva + (entry & 0xFFFu));
        }
    }
}

// Walks the blocks that lie between blockOffset and tableEnd, which is the
// end of the directory or of the file, whichever comes first.
//
// The walk ends, keeping every block read before, at the first of:
// - a block whose page RVA is 0, the table's usual terminator;
// - the end of the directory (VirtualAddress + Size): the bytes after it are
//   not relocation data, even when no terminating block precedes it, and the
//   loader reads no further either;
// - a block whose SizeOfBlock is below 8 (its own header) or reaches past
//   tableEnd: its length cannot be trusted, so neither can its entries nor
//   where the next block would start;
// - a read fault on the view.
// Every block moves the walk on by at least 8 bytes and never past tableEnd,
// which lies inside the file, so the walk always ends and never leaves it.
static void WalkRelocationBlocks(const ViewReader& reader, const ReadFaultGuard& guard, uint64_t blockOffset,
                                 uint64_t tableEnd, RelocationSet& relocations) {
    while (tableEnd - blockOffset >= kBlockHeaderSize) {
        uint32_t pageRva = 0;
        uint32_t blockSize = 0;
        reader.ReadU32(blockOffset, pageRva);
        reader.ReadU32(blockOffset + 4, blockSize);
        if (guard.Faulted() || pageRva == 0) {
            return;
        }
        if (blockSize < kBlockHeaderSize || blockSize > tableEnd - blockOffset) {
            return;
        }
        CollectBlockEntries(reader, pageRva, blockOffset + kBlockHeaderSize, (blockSize - kBlockHeaderSize) / 2,
                            relocations);
        blockOffset += blockSize;
    }
}

int PeImage::BuildRelocationSet() {
    if (isPe == 0) {
        return 0;
    }
    const ViewReader reader(view, fileSize);
    ReadFaultGuard guard(file);
    const uint64_t directoryOffset =
        NtHeadersOffset() + (is64 != 0 ? kRelocationDirectory64Offset : kRelocationDirectory32Offset);
    uint32_t directoryRva = 0;
    uint32_t directorySize = 0;
    reader.ReadU32(directoryOffset, directoryRva);
    reader.ReadU32(directoryOffset + 4, directorySize);
    if (guard.Faulted() || directoryRva == 0 || directorySize == 0) {
        return 0;
    }
    // An RVA that the section map cannot place in the file gives no table:
    // offset 0 would read the DOS header as relocation blocks.
    const uint32_t tableOffset = RvaToOffset(directoryRva);
    if (tableOffset == 0 || tableOffset == kRvaBeyondRawData) {
        return 0;
    }
    const uint64_t tableEnd = std::min<uint64_t>(uint64_t{tableOffset} + directorySize, fileSize);
    if (tableOffset >= tableEnd) {
        return 0;
    }
    WalkRelocationBlocks(reader, guard, tableOffset, tableEnd, relocations);
    return 1;
}

int PeImage::IsRelocatedRva(uint32_t rva) const {
    return relocations.count(rva) != 0 ? 1 : 0;
}

int PeImage::IsValueInImage32(uint32_t value, uint32_t base) const {
    const uint64_t start = base != 0 ? base : imageBase32;
    // The end is summed in 64 bits: an image that reaches up to 4 GiB (a
    // large-address-aware module loaded high) still holds its upper values.
    const uint64_t end = start + sizeOfImage;
    return start < value && value < end ? 1 : 0;
}
