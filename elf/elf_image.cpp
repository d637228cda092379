// Opening an ELF module: its ELF header, program headers, section headers and
// dynamic section.

#include "elf/elf_image.h"

#include <algorithm>

#include "elf/elf_format.h"
#include "elf/elf_text.h"
#include "pe/open_problem.h"
#include "pe/read_fault_guard.h"

// Segment addresses are rounded down to this size to find the link base.
static constexpr uint64_t kPageSize = 0x1000;
// The header sizes of ELF32 and ELF64; e_phentsize and e_shentsize must match them.
static constexpr uint32_t kElfHeader32Size = 52;
static constexpr uint32_t kElfHeader64Size = 64;
static constexpr uint16_t kProgramHeader32Size = 32;
static constexpr uint16_t kProgramHeader64Size = 56;
static constexpr uint16_t kSectionHeader32Size = 40;
static constexpr uint16_t kSectionHeader64Size = 64;
// Longer section names come only from damaged tables.
static constexpr size_t kMaxSectionNameLength = 256;

// Returns an empty string on success, otherwise the reason the module cannot be used. Reset runs
// first, so a failed open leaves none of a previous module's state behind.
std::string ElfImage::Open(const std::wstring& path) {
    Reset();
    // A NUL inside the text would make the system open a shorter path than
    // the one the user sees.
    if (path.find(L'\0') != std::wstring::npos || file.Map(path) == 0) return DescribeOpenProblem(path);
    view = file.Data();
    viewSize = file.Size();
    layout = ElfLayout::File;
    return ReadHeaders(0);
}

std::string ElfImage::OpenBytes(const uint8_t* bytes, size_t byteCount, ElfLayout bytesLayout, uint64_t loadBase) {
    Reset();
    if (bytes == nullptr || byteCount == 0) return "it holds no bytes";
    // Borrow takes a 32-bit size, so larger buffers are refused.
    if (byteCount > UINT32_MAX) return "it is 4 GiB or larger";
    file.Borrow(bytes, static_cast<uint32_t>(byteCount));
    view = file.Data();
    viewSize = file.Size();
    layout = bytesLayout;
    // The load base matters only for a loaded image; a file layout has no load addresses to undo.
    return ReadHeaders(bytesLayout == ElfLayout::Loaded ? loadBase : 0);
}

// Every field returns to its default, so a single ElfImage can be opened again and again.
void ElfImage::Reset() {
    file.Close();
    view = nullptr;
    viewSize = 0;
    layout = ElfLayout::File;
    is64 = shared = false;
    machine = 0;
    programHeadersOffset = sectionHeadersOffset = linkBase = 0;
    programHeaderCount = programHeaderSize = sectionHeaderCount = sectionHeaderSize = sectionNamesIndex = 0;
    segments.clear();
    sectionHeaders.clear();
    sectionHeaderProblem.clear();
    dynamicEntries.clear();
    dynamicAddress.reset();
    ehFrameHeaderAddress.reset();
}

// Each step needs the one before it: the program headers need the ELF header's offsets,
// CheckSegments needs linkBase, the section headers are checked against the segments, and the
// dynamic section is located through them. Problems with the section headers go into
// sectionHeaderProblem and do not fail the open.
std::string ElfImage::ReadHeaders(uint64_t loadBase) {
    ReadFaultGuard guard(file);
    std::string problem = ReadElfHeader();
    if (problem.empty()) problem = ReadProgramHeaders();
    if (problem.empty()) problem = CheckSegments();
    if (problem.empty()) {
        ReadSectionHeaders();
        ReadDynamicSection(loadBase);
    }
    if (guard.Faulted()) return kReadFaultProblem;
    return problem;
}

std::string ElfImage::ReadElfHeader() {
    const ViewReader reader = Reader();
    uint32_t magic = 0;
    // The first four bytes 7F 'E' 'L' 'F' read as a little-endian word give 0x464C457F.
    if (!reader.ReadU32(0, magic) || magic != 0x464C457F) return "it is not an ELF file";
    uint8_t ident[3] = {};
    // Bytes 4 and 5 are EI_CLASS and EI_DATA; byte 6 is read but not checked.
    if (!reader.ReadBytes(4, ident, sizeof ident)) return "it is not an ELF file";
    if (ident[0] != elf::kClass32 && ident[0] != elf::kClass64) return "its ELF class is neither 32-bit nor 64-bit";
    if (ident[1] != elf::kLittleEndian) return "it is not a little-endian ELF file";
    is64 = ident[0] == elf::kClass64;
    // Once the whole header is known to be present, the unchecked reads at fixed offsets below
    // stay inside the view.
    if (!reader.Holds(0, is64 ? kElfHeader64Size : kElfHeader32Size)) return "the file is cut short in its ELF header";

    uint16_t type = 0;
    // e_type is at offset 16 and e_machine at 18 in both classes.
    reader.ReadU16(16, type);
    reader.ReadU16(18, machine);
    if (type != elf::kTypeExecutable && type != elf::kTypeShared) {
        return "it is an ELF file of type " + std::to_string(type) + ", not an executable or a shared object";
    }
    const uint16_t expectedMachine = is64 ? elf::kMachineX8664 : elf::kMachine386;
    if (machine != expectedMachine) {
        return std::string("it is a ") + (is64 ? "64" : "32") + "-bit ELF file for machine " +
               std::to_string(machine) + ", not " + (is64 ? "x86-64" : "i386");
    }
    shared = type == elf::kTypeShared;
    if (is64) {
        // e_phoff and e_shoff are at 32 and 40 in ELF64, and at 28 and 32 in ELF32.
        reader.ReadU64(32, programHeadersOffset);
        reader.ReadU64(40, sectionHeadersOffset);
    } else {
        uint32_t offset = 0;
        reader.ReadU32(28, offset);
        programHeadersOffset = offset;
        reader.ReadU32(32, offset);
        sectionHeadersOffset = offset;
    }
    const uint64_t counts = is64 ? 54 : 42;  // e_phentsize
    // The fields e_phentsize, e_phnum, e_shentsize, e_shnum and e_shstrndx follow one another,
    // each 2 bytes wide.
    reader.ReadU16(counts, programHeaderSize);
    reader.ReadU16(counts + 2, programHeaderCount);
    reader.ReadU16(counts + 4, sectionHeaderSize);
    reader.ReadU16(counts + 6, sectionHeaderCount);
    reader.ReadU16(counts + 8, sectionNamesIndex);
    return {};
}

// The program headers are read at their file offset in both layouts: every
// linker puts them in the first loadable segment, which maps the start of the
// file at the link-time base.
std::string ElfImage::ReadProgramHeaders() {
    const uint16_t expectedSize = is64 ? kProgramHeader64Size : kProgramHeader32Size;
    if (programHeaderCount == 0) return "it has no program headers";
    if (programHeaderSize != expectedSize) {
        return "its program headers are " + std::to_string(programHeaderSize) + " bytes each, not " +
               std::to_string(expectedSize);
    }
    const ViewReader reader = Reader();
    // The product is formed in 64 bits; 65535 headers of 56 bytes would overflow 16 bits.
    if (!reader.Holds(programHeadersOffset, uint64_t{programHeaderCount} * programHeaderSize)) {
        return "the file is cut short: its program headers run past its end";
    }
    bool haveBase = false;
    for (uint16_t i = 0; i < programHeaderCount; ++i) {
        const uint64_t at = programHeadersOffset + uint64_t{i} * programHeaderSize;
        uint32_t type = 0, flags = 0;
        ElfSegment segment;
        reader.ReadU32(at, type);
        if (is64) {
            reader.ReadU32(at + 4, flags);
            reader.ReadU64(at + 8, segment.fileOffset);
            reader.ReadU64(at + 16, segment.address);
            reader.ReadU64(at + 32, segment.fileSize);
            reader.ReadU64(at + 40, segment.memorySize);
        } else {
            // ELF32 orders the fields p_offset, p_vaddr, p_paddr, p_filesz, p_memsz, p_flags, so
            // fields[2] is skipped and the flags come last; ELF64 puts the flags second.
            uint32_t fields[6] = {};
            for (int f = 0; f < 6; ++f) reader.ReadU32(at + 4 + 4 * f, fields[f]);
            segment.fileOffset = fields[0];
            segment.address = fields[1];
            segment.fileSize = fields[3];
            segment.memorySize = fields[4];
            flags = fields[5];
        }
        segment.executable = (flags & elf::kSegmentExecutable) != 0;
        // Only the first PT_DYNAMIC and the first PT_GNU_EH_FRAME are recorded; these are not load
        // segments and are not kept as segments.
        if (type == elf::kSegmentDynamic && !dynamicAddress) dynamicAddress = segment.address;
        if (type == elf::kSegmentEhFrame && !ehFrameHeaderAddress) ehFrameHeaderAddress = segment.address;
        // Only PT_LOAD segments that take memory are kept; a zero memory size would also break the
        // wrap check in CheckSegments.
        if (type != elf::kSegmentLoad || segment.memorySize == 0) continue;
        // Load segments at 0x400000 and 0x600E10 give bases 0x400000 and 0x600000, and linkBase
        // becomes the lower one, 0x400000.
        const uint64_t base = segment.address & ~(kPageSize - 1);
        linkBase = haveBase ? std::min(linkBase, base) : base;
        haveBase = true;
        segments.push_back(segment);
    }
    if (segments.empty()) return "it has no loadable segment";
    return {};
}

std::string ElfImage::CheckSegments() const {
    const uint64_t addressLimit = is64 ? UINT64_MAX : UINT32_MAX;
    for (const ElfSegment& segment : segments) {
        // In a 32-bit module, address 0xFFFFF000 with memory size 0x1000 passes, because 0xFFF <=
        // 0xFFF; one byte more fails.
        if (segment.address > addressLimit || segment.memorySize - 1 > addressLimit - segment.address) {
            return "a loadable segment runs past the top of the address space";
        }
        if (segment.fileSize > segment.memorySize) {
            return "a loadable segment holds more file bytes than it takes in memory";
        }
        // In a loaded image, a segment's bytes lie at its address minus linkBase within the view.
        const uint64_t start = layout == ElfLayout::File ? segment.fileOffset : segment.address - linkBase;
        if (!Reader().Holds(start, segment.fileSize)) {
            return layout == ElfLayout::File
                       ? "the file is cut short: a loadable segment runs past its end"
                       : "the image is cut short: a loadable segment runs past its end";
        }
    }
    return {};
}

void ElfImage::ReadSectionHeaders() {
    // Loaded images keep no section headers, so FindSection finds nothing in them; an offset or a
    // count of 0 means the file has no section header table.
    if (layout == ElfLayout::Loaded || sectionHeadersOffset == 0 || sectionHeaderCount == 0) return;
    sectionHeaderProblem = CheckSectionHeaders();
    if (!sectionHeaderProblem.empty()) return;
    const ViewReader reader = Reader();
    // The headers are built in a local vector and moved into sectionHeaders only after every check
    // passes, so a rejected table leaves sectionHeaders empty.
    std::vector<ElfSectionHeader> headers(sectionHeaderCount);
    std::vector<uint32_t> nameOffsets(sectionHeaderCount);
    for (uint16_t i = 0; i < sectionHeaderCount; ++i) {
        const uint64_t at = sectionHeadersOffset + uint64_t{i} * sectionHeaderSize;
        ElfSectionHeader& header = headers[i];
        // The name offsets are held until the names section is known, and resolved after the loop.
        reader.ReadU32(at, nameOffsets[i]);
        reader.ReadU32(at + 4, header.type);
        if (is64) {
            reader.ReadU64(at + 8, header.flags);
            reader.ReadU64(at + 16, header.address);
            reader.ReadU64(at + 24, header.fileOffset);
            reader.ReadU64(at + 32, header.size);
            reader.ReadU32(at + 40, header.link);
            reader.ReadU64(at + 56, header.entrySize);
        } else {
            // The ELF32 order is sh_flags, sh_addr, sh_offset, sh_size, sh_link, sh_info,
            // sh_addralign, sh_entsize, so fields[7] is the entry size.
            uint32_t fields[8] = {};
            for (int f = 0; f < 8; ++f) reader.ReadU32(at + 8 + 4 * f, fields[f]);
            header.flags = fields[0];
            header.address = fields[1];
            header.fileOffset = fields[2];
            header.size = fields[3];
            header.link = fields[4];
            header.entrySize = fields[7];
        }
    }
    // With a names index out of range, every section keeps an empty name.
    if (sectionNamesIndex < sectionHeaderCount) {
        const ElfSectionHeader& names = headers[sectionNamesIndex];
        const ElfSpan span{names.fileOffset, names.size};
        for (uint16_t i = 0; i < sectionHeaderCount; ++i) {
            headers[i].name = ReadText(reader, span, nameOffsets[i], kMaxSectionNameLength);
        }
    }
    // Sections that claim file bytes the segments do not map where the
    // section says are damaged or forged: the segments are what the loader
    // maps, so they decide.
    for (const ElfSectionHeader& header : headers) {
        if ((header.flags & elf::kSectionAlloc) == 0 || header.type == elf::kSectionNoBits || header.size == 0) {
            continue;
        }
        // For a segment at 0x400000 with offset 0 and 0x2000 file bytes, a section at 0x401000 of
        // size 0x100 must sit at offset 0x1000. A distance that wraps from an address below the
        // segment is rejected by the first test.
        const bool mapped = std::any_of(segments.begin(), segments.end(), [&](const ElfSegment& segment) {
            const uint64_t distance = header.address - segment.address;
            return header.address >= segment.address && distance < segment.fileSize &&
                   header.size <= segment.fileSize - distance &&
                   header.fileOffset == segment.fileOffset + distance;
        });
        if (!mapped) {
            // A single misplaced section rejects the whole table.
            sectionHeaderProblem = "section '" + header.name + "' does not lie where a loadable segment maps it";
            return;
        }
    }
    sectionHeaders = std::move(headers);
}

std::string ElfImage::CheckSectionHeaders() const {
    const uint16_t expectedSize = is64 ? kSectionHeader64Size : kSectionHeader32Size;
    if (sectionHeaderSize != expectedSize) {
        return "its section headers are " + std::to_string(sectionHeaderSize) + " bytes each, not " +
               std::to_string(expectedSize);
    }
    if (!Reader().Holds(sectionHeadersOffset, uint64_t{sectionHeaderCount} * sectionHeaderSize)) {
        return "its section headers run past the end of the file";
    }
    return {};
}

// Each entry is two words, the tag and then the value. Reading stops at DT_NULL or at the end of
// the mapped bytes, and an unmapped address gives no entries.
void ElfImage::ReadDynamicSection(uint64_t loadBase) {
    if (!dynamicAddress) return;
    const ElfSpan span = SpanAt(*dynamicAddress);
    const uint64_t entrySize = 2 * uint64_t{WordSize()};
    for (uint64_t at = 0; at + entrySize <= span.size; at += entrySize) {
        uint64_t tag = 0, value = 0;
        ReadWord(span.offset + at, tag);
        ReadWord(span.offset + at + WordSize(), value);
        // ELF32 tags are signed 32-bit numbers; the vendor range lies above 2^31.
        if (tag == elf::kDynamicNull) break;
        dynamicEntries.emplace_back(static_cast<int64_t>(tag), value);
    }
    // Only tags whose values are addresses are translated; sizes and counts are left as read.
    static constexpr int64_t kPointerTags[] = {
        elf::kDynamicPltGot, elf::kDynamicHash, elf::kDynamicStrings, elf::kDynamicSymbols,
        elf::kDynamicRela, elf::kDynamicRel, elf::kDynamicJmpRel, elf::kDynamicRelr, elf::kDynamicGnuHash,
        elf::kDynamicVersionSymbols, elf::kDynamicVersionDefinitions, elf::kDynamicVersionNeeds};
    for (auto& [tag, value] : dynamicEntries) {
        if (std::find(std::begin(kPointerTags), std::end(kPointerTags), tag) != std::end(kPointerTags)) {
            value = LinkTimePointer(value, loadBase);
        }
    }
}

// The dynamic linker of a running process rewrites the pointers of a
// writable dynamic section to loaded addresses; a loaded image read from a
// process holds those, a loaded image built by other means the file's own.
uint64_t ElfImage::LinkTimePointer(uint64_t value, uint64_t loadBase) const {
    // The value is returned unchanged in the file layout, when the load base is unknown (0), or
    // when the load base equals the link base.
    if (layout != ElfLayout::Loaded || loadBase == 0 || loadBase == linkBase) return value;
    uint64_t linkEnd = linkBase;
    // The link-time range runs from linkBase to the highest end of any segment.
    for (const ElfSegment& segment : segments) linkEnd = std::max(linkEnd, segment.address + segment.memorySize);
    const uint64_t span = linkEnd - linkBase;
    // The unsigned subtractions test both bounds at once. With linkBase 0, loadBase 0x7F0000000000
    // and span 0x5000, the value 0x7F0000001200 becomes 0x1200, while 0x3000 already lies in the
    // link-time range and is kept.
    if (value - linkBase < span || value - loadBase >= span) return value;
    return value - loadBase + linkBase;
}

// Returns the first section with this name, or null, which is also the result for a loaded image
// or a rejected table.
const ElfSectionHeader* ElfImage::FindSection(const std::string& name) const {
    for (const ElfSectionHeader& header : sectionHeaders) {
        if (header.name == name) return &header;
    }
    return nullptr;
}

// Returns the value of the first entry with this tag.
std::optional<uint64_t> ElfImage::Dynamic(int64_t tag) const {
    for (const auto& [entryTag, value] : dynamicEntries) {
        if (entryTag == tag) return value;
    }
    return std::nullopt;
}

// The span runs from the address to the end of its segment's file bytes, clipped to the view; an
// address in a segment's zero-filled tail, or in no segment, gives an empty span.
ElfSpan ElfImage::SpanAt(uint64_t address) const {
    for (const ElfSegment& segment : segments) {
        const uint64_t distance = address - segment.address;
        if (address < segment.address || distance >= segment.fileSize) continue;
        const uint64_t offset =
            layout == ElfLayout::File ? segment.fileOffset + distance : address - linkBase;
        if (offset >= viewSize) return {};
        return {offset, std::min(segment.fileSize - distance, viewSize - offset)};
    }
    return {};
}

ElfSpan ElfImage::SpanOf(const ElfSectionHeader& section) const {
    // A section below the link base cannot lie in a loaded view.
    if (layout == ElfLayout::Loaded && section.address < linkBase) return {};
    const uint64_t offset = layout == ElfLayout::File ? section.fileOffset : section.address - linkBase;
    if (offset >= viewSize) return {};
    return {offset, std::min<uint64_t>(section.size, viewSize - offset)};
}

bool ElfImage::ReadWord(uint64_t offset, uint64_t& value) const {
    const ViewReader reader = Reader();
    if (is64) return reader.ReadU64(offset, value);
    // A 32-bit word is zero-extended into the 64-bit value.
    uint32_t narrow = 0;
    const bool inside = reader.ReadU32(offset, narrow);
    value = narrow;
    return inside;
}
