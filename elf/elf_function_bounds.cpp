// Function ranges from .eh_frame_hdr and .eh_frame.

#include "elf/elf_function_bounds.h"

#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "elf/eh_frame_reader.h"
#include "elf/elf_text.h"
#include "pe/read_fault_guard.h"

namespace {

// DWARF's escape value for the 32-bit length field.
constexpr uint32_t kLongLength = 0xFFFFFFFF;  // a 64-bit length follows
// DW_EH_PE_absptr, the encoding a CIE implies when its augmentation has no 'R'.
constexpr uint8_t kAbsolutePointer = 0x00;

// The FDE pointer encodings of the CIEs read so far, by the CIE's address.
using CieEncodings = std::unordered_map<uint64_t, uint8_t>;

// This wraps the image's view reader and caches each CIE's FDE pointer encoding by the CIE's
// address, so the CIE that many FDEs share is decoded once.
class UnwindTableReader {
public:
    explicit UnwindTableReader(const ElfImage& module) : image(module), reader(module.Reader()) {}

    // Reads the FDE at address; false when it is no FDE that can be read.
    bool ReadFde(uint64_t address, ElfFunctionBounds& bounds);
    // Walks the records of .eh_frame from its first to its terminator.
    void WalkSection(const ElfSectionHeader& section, ElfFunctionBounds& bounds);
    // Reads the binary search table of .eh_frame_hdr; false when there is
    // none to read.
    bool ReadHeaderTable(uint64_t address, ElfFunctionBounds& bounds);

private:
    // A cursor over the record at address, up to the end of its bytes in the view.
    EhFrameReader At(uint64_t address) const {
        // An address outside every segment's file bytes gives an empty span, so the first read
        // through the cursor fails.
        const ElfSpan span = image.SpanAt(address);
        return EhFrameReader(reader, span.offset, span.offset + span.size, address, image.Is64());
    }
    // The length field of a record; false at the end of its bytes.
    static bool ReadLength(EhFrameReader& record, uint64_t& length);
    bool FdeEncoding(uint64_t cieAddress, uint8_t& encoding);
    bool ReadFdeBody(EhFrameReader& record, uint64_t cieAddress, ElfFunctionBounds& bounds);

    const ElfImage& image;
    const ViewReader reader;
    CieEncodings cies;
};

// If the first four bytes are FF FF FF FF, the length comes from the eight bytes after them;
// otherwise it is the 32-bit value. This fails only when a read runs out of bytes.
bool UnwindTableReader::ReadLength(EhFrameReader& record, uint64_t& length) {
    uint32_t shortLength = 0;
    if (!record.ReadU32(shortLength)) return false;
    length = shortLength;
    return shortLength != kLongLength || record.ReadU64(length);
}

// The CIE's augmentation says how its FDEs encode their PC ('R'); one
// without says nothing and its FDEs hold absolute pointers.
bool UnwindTableReader::FdeEncoding(uint64_t cieAddress, uint8_t& encoding) {
    const auto known = cies.find(cieAddress);
    if (known != cies.end()) {
        encoding = known->second;
        return true;
    }
    EhFrameReader cie = At(cieAddress);
    uint64_t length = 0, codeAlignment = 0, returnRegister = 0, augmentationLength = 0;
    uint32_t id = 1;
    uint8_t version = 0;
    int64_t dataAlignment = 0;
    char augmentation[16] = {};
    // The length counts the bytes after the length field; Limit keeps every later read inside this
    // one record.
    if (!ReadLength(cie, length) || length > cie.Remaining()) return false;
    cie.Limit(length);
    // A CIE in .eh_frame has id 0; any other id means the FDE's CIE pointer does not lead to a
    // CIE.
    if (!cie.ReadU32(id) || id != 0 ||
        !cie.ReadU8(version) || !cie.ReadText(augmentation, sizeof augmentation)) {
        return false;
    }
    // An "eh" augmentation stores one word-sized pointer ahead of the alignment fields, so it is
    // skipped.
    if (std::strstr(augmentation, "eh") != nullptr && !cie.Skip(image.WordSize())) return false;
    if (!cie.ReadUleb(codeAlignment) || !cie.ReadSleb(dataAlignment)) return false;
    uint8_t narrowRegister = 0;
    // Version 1 stores the return register in one byte; later versions store it as a ULEB128.
    if (version == 1 ? !cie.ReadU8(narrowRegister) : !cie.ReadUleb(returnRegister)) return false;
    encoding = kAbsolutePointer;
    // Only 'z' augmentations carry data, read letter by letter in order. 'L' holds one byte and
    // 'P' holds an encoding byte followed by a pointer, while S, B and G hold nothing. The search
    // stops at 'R', which holds the encoding wanted here.
    if (augmentation[0] == 'z') {
        if (!cie.ReadUleb(augmentationLength)) return false;
        for (const char* letter = augmentation + 1; *letter != '\0'; ++letter) {
            uint8_t fieldEncoding = 0;
            uint64_t ignored = 0;
            if (*letter == 'R') {
                if (!cie.ReadU8(encoding)) return false;
                break;
            }
            if (*letter == 'L' && !cie.ReadU8(fieldEncoding)) return false;
            if (*letter == 'P' && (!cie.ReadU8(fieldEncoding) || !cie.ReadPointerValue(fieldEncoding, ignored))) {
                return false;
            }
            if (std::strchr("LPSBG", *letter) == nullptr) break;  // unknown: its data cannot be skipped
        }
    }
    // A CIE is cached only once it has been read through; a CIE that fails is read again for each
    // FDE that names it.
    cies.emplace(cieAddress, encoding);
    return true;
}

bool UnwindTableReader::ReadFdeBody(EhFrameReader& record, uint64_t cieAddress, ElfFunctionBounds& bounds) {
    uint8_t encoding = 0;
    uint64_t begin = 0, length = 0;
    // PC begin is decoded with the full encoding. The range is a length, not an address, so only
    // the low nibble, the value format, applies to it. An omitted encoding leaves no begin to
    // read.
    if (!FdeEncoding(cieAddress, encoding) || encoding == kPointerOmitted ||
        !record.ReadPointer(encoding, 0, begin) || !record.ReadPointerValue(encoding & 0x0F, length)) {
        return false;
    }
    // The count rises before the range is checked, so FDEs that are empty or that wrap are counted
    // but add no range.
    ++bounds.entriesRead;
    // A range must end past its start without wrapping: at most at the top of
    // a 64-bit address space, at most at 4 GiB for a 32-bit module.
    const bool fits = image.Is64() ? length <= UINT64_MAX - begin
                                   : begin <= UINT32_MAX && length - 1 <= UINT32_MAX - begin;
    // In a 32-bit module, begin 0xFFFFF000 with length 0x1000 passes the check, because 0xFFF <=
    // 0xFFF, and ends exactly at 4 GiB.
    if (length != 0 && fits) bounds.ranges.push_back({begin, begin + length});
    return true;
}

bool UnwindTableReader::ReadFde(uint64_t address, ElfFunctionBounds& bounds) {
    EhFrameReader record = At(address);
    uint64_t length = 0;
    uint32_t cieDistance = 0;
    // Fewer than 4 bytes leaves no room for the CIE pointer.
    if (!ReadLength(record, length) || length > record.Remaining() || length < 4) return false;
    record.Limit(length);
    // The CIE pointer counts back from its own field: if that field is at 0x2010 and holds 0x10,
    // the CIE is at 0x2000. A value of 0 would make this record a CIE.
    const uint64_t idAddress = record.Address();
    if (!record.ReadU32(cieDistance) || cieDistance == 0) return false;
    return ReadFdeBody(record, idAddress - cieDistance, bounds);
}

void UnwindTableReader::WalkSection(const ElfSectionHeader& section, ElfFunctionBounds& bounds) {
    const ElfSpan span = image.SpanOf(section);
    EhFrameReader walk(reader, span.offset, span.offset + span.size, section.address, image.Is64());
    while (walk.Remaining() != 0) {
        const uint64_t recordAddress = walk.Address();
        uint64_t length = 0;
        // A zero length is the terminator; running out of bytes also ends the walk quietly.
        if (!ReadLength(walk, length) || length == 0) return;  // the terminator
        if (length > walk.Remaining()) {
            if (bounds.problem.empty()) bounds.problem = "an unwind record runs past the end of .eh_frame";
            return;
        }
        // The next record's offset is fixed from the declared length before anything is read, so
        // the walk steps by records whatever ReadFde consumes.
        const uint64_t next = walk.Offset() + length;
        uint32_t id = 0;
        // An id of 0 marks a CIE. CIEs are skipped here and read on demand through FdeEncoding,
        // and a failed read leaves id 0 and so skips the record too.
        walk.ReadU32(id);
        // Only the first problem is kept, and the walk goes on past a bad FDE.
        if (id != 0 && !ReadFde(recordAddress, bounds) && bounds.problem.empty()) {
            bounds.problem = "an unwind record of .eh_frame cannot be read";
        }
        // The cursor is rebuilt at the next record, and its address is derived from the section's
        // address plus the offset travelled.
        walk = EhFrameReader(reader, next, span.offset + span.size,
                             section.address + (next - span.offset), image.Is64());
    }
}

// The header has a version byte of 1 and three encoding bytes, then eh_frame_ptr, read relative to
// the header's own address. Any failure here returns false, which sends the caller to walk
// .eh_frame instead.
bool UnwindTableReader::ReadHeaderTable(uint64_t address, ElfFunctionBounds& bounds) {
    EhFrameReader header = At(address);
    uint8_t version = 0, framePointerEncoding = 0, countEncoding = 0, tableEncoding = 0;
    uint64_t framePointer = 0, count = 0;
    if (!header.ReadU8(version) || version != 1 || !header.ReadU8(framePointerEncoding) ||
        !header.ReadU8(countEncoding) || !header.ReadU8(tableEncoding) ||
        !header.ReadPointer(framePointerEncoding, address, framePointer)) {
        return false;
    }
    // Without a count or a table encoding there is no index to search.
    if (countEncoding == kPointerOmitted || tableEncoding == kPointerOmitted ||
        !header.ReadPointerValue(countEncoding, count)) {
        return false;
    }
    // Each index entry pairs an initial location with an FDE address, and the range is read from
    // the FDE itself.
    for (uint64_t i = 0; i < count; ++i) {
        uint64_t begin = 0, fde = 0;
        if (!header.ReadPointer(tableEncoding, address, begin) || !header.ReadPointer(tableEncoding, address, fde)) {
            // A short index replaces any earlier problem and ends the loop. The ranges already
            // read are kept, and true is still returned, so the section is not walked as well.
            bounds.problem = "the unwind table's index runs past its end";
            break;
        }
        if (!ReadFde(fde, bounds) && bounds.problem.empty()) {
            bounds.problem = "an unwind record the index names cannot be read";
        }
    }
    return true;
}

// Sorting by begin, then by end, makes exact duplicates neighbours so that unique drops them;
// ranges that overlap but differ are all kept.
void SortAndDeduplicate(std::vector<ElfFunctionRange>& ranges) {
    std::sort(ranges.begin(), ranges.end(), [](const ElfFunctionRange& a, const ElfFunctionRange& b) {
        return a.begin != b.begin ? a.begin < b.begin : a.end < b.end;
    });
    ranges.erase(std::unique(ranges.begin(), ranges.end(),
                             [](const ElfFunctionRange& a, const ElfFunctionRange& b) {
                                 return a.begin == b.begin && a.end == b.end;
                             }),
                 ranges.end());
}

}  // namespace

// The guard catches faults while the mapped view is read; if one occurs, everything read so far is
// discarded.
ElfFunctionBounds ReadElfFunctionBounds(const ElfImage& image) {
    ElfFunctionBounds bounds;
    ReadFaultGuard guard(image.File());
    UnwindTableReader tables(image);
    const ElfSectionHeader* headerSection = image.FindSection(".eh_frame_hdr");
    // The PT_GNU_EH_FRAME address is preferred, and the .eh_frame_hdr section header serves only
    // when no such segment exists.
    std::optional<uint64_t> headerAddress = image.EhFrameHeaderAddress();
    if (!headerAddress && headerSection != nullptr) headerAddress = headerSection->address;
    const bool indexed = headerAddress && tables.ReadHeaderTable(*headerAddress, bounds);
    if (!indexed) {
        if (const ElfSectionHeader* section = image.FindSection(".eh_frame")) tables.WalkSection(*section, bounds);
    }
    if (guard.Faulted()) {
        // The reset clears entriesRead and any partial ranges as well as the problem.
        bounds = {};
        bounds.problem = kReadFaultProblem;
    }
    SortAndDeduplicate(bounds.ranges);
    return bounds;
}
