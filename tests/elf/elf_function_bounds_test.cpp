// Function ranges from the unwind tables, through .eh_frame_hdr's index or by
// walking .eh_frame, in the pointer encodings compilers emit.

#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "elf/elf_function_bounds.h"
#include "tests/elf/elf_fixture.h"

namespace {

// DWARF pointer-encoding bytes: the low four bits give the format, and the bits under 0x70 tell
// how the value is applied (0x10 relative to its own field).
constexpr uint8_t kPcRelSdata4 = 0x1B;
constexpr uint8_t kUdata4 = 0x03;
constexpr uint8_t kUdata8 = 0x04;
constexpr uint8_t kAbsolute = 0x00;
constexpr uint8_t kDataRelSdata4 = 0x3B;

// A CIE for EhFrameBytes. encoding is the form its FDEs are written in, and it has to agree with
// the R encoding inside augmentationData, which is where a reader finds it.
struct Cie {
    std::string augmentation;
    std::vector<uint8_t> augmentationData;
    uint8_t encoding;  // how its FDEs give their PC
};

// cie indexes the cies passed to EhFrameBytes; begin and length are the function's start and size.
struct Fde {
    size_t cie;
    uint64_t begin;
    uint64_t length;
    bool longLength = false;  // the 0xFFFFFFFF escape and a 64-bit length
};

// A pc-relative encoding stores value minus fieldAddress, the field's own address: 0x1000 written
// at 0x1108 in sdata4 becomes 0xFFFFFEF8.
void AppendPointer(std::vector<uint8_t>& bytes, bool is64, uint8_t encoding, uint64_t value, uint64_t fieldAddress) {
    if ((encoding & 0x70) == 0x10) value -= fieldAddress;
    // udata8 is eight bytes and absolute is the module's width; every other format here is written
    // as four bytes.
    const unsigned width = (encoding & 0x0F) == kUdata8 ? 8 : (encoding & 0x0F) == kAbsolute ? (is64 ? 8 : 4) : 4;
    for (unsigned i = 0; i < width; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The zero padding reads as DW_CFA_nop, which keeps each record a multiple of four bytes long.
void PadToFour(std::vector<uint8_t>& record) {
    while (record.size() % 4 != 0) record.push_back(0);  // DW_CFA_nop
}

// The length counts the bytes after its own four-byte field.
void PutLength(std::vector<uint8_t>& record, size_t at, uint64_t length) {
    for (int i = 0; i < 4; ++i) record[at + i] = static_cast<uint8_t>(length >> (8 * i));
}

// fdeAddresses[i] is the address of FDE i's first byte, which the .eh_frame_hdr index needs.
struct EhFrame {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> fdeAddresses;
};

// Writes the CIEs, then the FDEs, then a zero terminator, as if placed at address, on which
// pc-relative begins and CIE pointers depend; the size does not. With "zR" and pcrel sdata4, each
// CIE and each FDE takes 17 bytes padded to 0x14.
EhFrame EhFrameBytes(bool is64, uint64_t address, const std::vector<Cie>& cies, const std::vector<Fde>& fdes) {
    EhFrame frame;
    std::vector<uint64_t> cieAddresses;
    for (const Cie& cie : cies) {
        cieAddresses.push_back(address + frame.bytes.size());
        std::vector<uint8_t> record(8, 0);  // length, id 0
        record.push_back(1);
        record.insert(record.end(), cie.augmentation.begin(), cie.augmentation.end());
        // The leading 0 ends the augmentation string, before the three fields the existing comment
        // names.
        record.insert(record.end(), {0, 1, 0x78, 16});  // code and data alignment, return register
        // Only a 'z' augmentation carries a length-prefixed data block; a single length byte is a
        // valid ULEB128 for fewer than 128 bytes.
        if (!cie.augmentation.empty() && cie.augmentation[0] == 'z') {
            record.push_back(static_cast<uint8_t>(cie.augmentationData.size()));
            record.insert(record.end(), cie.augmentationData.begin(), cie.augmentationData.end());
        }
        PadToFour(record);
        PutLength(record, 0, record.size() - 4);
        frame.bytes.insert(frame.bytes.end(), record.begin(), record.end());
    }
    for (const Fde& fde : fdes) {
        const uint64_t start = address + frame.bytes.size();
        frame.fdeAddresses.push_back(start);
        // The long form starts with 0xFFFFFFFF and keeps eight more bytes for the 64-bit length,
        // filled in after padding; the CIE pointer follows either form.
        std::vector<uint8_t> record(fde.longLength ? 12 : 4, 0xFF);
        const uint64_t idAddress = start + record.size();
        // The CIE pointer is the distance back from this field to the start of its CIE.
        AppendU32(record, static_cast<uint32_t>(idAddress - cieAddresses[fde.cie]));
        const Cie& cie = cies[fde.cie];
        AppendPointer(record, is64, cie.encoding, fde.begin, start + record.size());
        // The length uses only the format bits, so it is never pc-relative, and fieldAddress 0 has
        // no effect.
        AppendPointer(record, is64, cie.encoding & 0x0F, fde.length, 0);
        // The FDE's augmentation data is empty: just its zero length byte.
        if (!cie.augmentation.empty() && cie.augmentation[0] == 'z') record.push_back(0);
        PadToFour(record);
        // The long length counts the bytes after the 12-byte escape and length; the short one
        // counts those after its four bytes.
        if (fde.longLength) {
            for (int i = 0; i < 8; ++i) record[4 + i] = static_cast<uint8_t>((record.size() - 12) >> (8 * i));
        } else {
            PutLength(record, 0, record.size() - 4);
        }
        frame.bytes.insert(frame.bytes.end(), record.begin(), record.end());
    }
    // A zero length ends .eh_frame.
    AppendU32(frame.bytes, 0);
    return frame;
}

// .eh_frame_hdr holds version 1, then the encodings of the .eh_frame pointer, the count and the
// table. Its size is 12 + 8 per entry whatever the address, and entries go in the given order,
// unsorted.
std::vector<uint8_t> HeaderBytes(uint64_t address, uint64_t ehFrame, const std::vector<std::pair<uint64_t, uint64_t>>& index) {
    std::vector<uint8_t> bytes = {1, kPcRelSdata4, kUdata4, kDataRelSdata4};
    // The pointer field sits at address + 4, after the four encoding bytes, and its pc-relative
    // value is measured from there.
    AppendU32(bytes, static_cast<uint32_t>(ehFrame - (address + 4)));
    AppendU32(bytes, static_cast<uint32_t>(index.size()));
    for (const auto& [begin, fde] : index) {
        // Data-relative table entries are measured from the header's own address.
        AppendU32(bytes, static_cast<uint32_t>(begin - address));
        AppendU32(bytes, static_cast<uint32_t>(fde - address));
    }
    return bytes;
}

// A module whose .text at 0x1000 holds the functions, with .eh_frame and,
// when indexed, .eh_frame_hdr listing every FDE.
std::vector<uint8_t> UnwindModule(bool is64, const std::vector<Cie>& cies, const std::vector<Fde>& fdes, bool indexed) {
    // With base 0, every address equals its offset in the loaded part.
    ElfBuilder builder(is64, 0);
    builder.Add(".text", std::vector<uint8_t>(0x100, 0xC3), 1, 6, 0x1000);
    // A throwaway build at address 0 gives the size, so space can be reserved first; the real
    // bytes, which depend on where .eh_frame landed, are patched in afterwards. The header is
    // built the same way.
    const size_t frameSize = EhFrameBytes(is64, 0, cies, fdes).bytes.size();
    const uint64_t frameAddress = builder.Add(".eh_frame", std::vector<uint8_t>(frameSize, 0), 1, 2, 8);
    const EhFrame frame = EhFrameBytes(is64, frameAddress, cies, fdes);
    builder.Patch(frameAddress, frame.bytes);
    if (indexed) {
        std::vector<std::pair<uint64_t, uint64_t>> index;
        // The index follows FDE order, so it is unsorted whenever fdes is.
        for (size_t i = 0; i < fdes.size(); ++i) index.emplace_back(fdes[i].begin, frame.fdeAddresses[i]);
        const size_t headerSize = HeaderBytes(0, 0, index).size();
        const uint64_t header = builder.Add(".eh_frame_hdr", std::vector<uint8_t>(headerSize, 0), 1, 2, 4);
        builder.Patch(header, HeaderBytes(header, frameAddress, index));
        builder.SetEhFrameHeader(header);
    }
    return builder.Build();
}

using Range = std::pair<uint64_t, uint64_t>;

}  // namespace

TEST(ElfFunctionBounds, RangesInEveryPointerEncodingWithAndWithoutTheIndex) {
    // The FDEs are out of order, one has length 0, and the last uses the long length form.
    const std::vector<Fde> fdes = {{0, 0x1040, 0x20}, {0, 0x1000, 0x40}, {0, 0x1060, 0}, {0, 0x1080, 0x10, true}};
    // The expected ranges are sorted by begin and leave out the zero-length FDE, while entriesRead
    // still counts all four.
    const std::vector<Range> ranges = {{0x1000, 0x1040}, {0x1040, 0x1060}, {0x1080, 0x1090}};
    struct Case {
        const char* name;
        bool is64;
        Cie cie;
    };
    // With no augmentation there is no R encoding, so the FDEs are written with absolute pointers
    // of the module's width. The zPLR case puts a personality encoding with four pointer bytes and
    // an LSDA encoding before R's udata4, so a reader must skip them.
    const Case cases[] = {
        {"zR pcrel sdata4", true, {"zR", {kPcRelSdata4}, kPcRelSdata4}},
        {"zR udata8", true, {"zR", {kUdata8}, kUdata8}},
        {"no augmentation: absolute words", false, {"", {}, kAbsolute}},
        {"zPLR: personality and LSDA before R", false, {"zPLR", {0x9B, 0, 0, 0, 0, kPcRelSdata4, kUdata4}, kUdata4}},
        {"zR pcrel sdata4, 32-bit", false, {"zR", {kPcRelSdata4}, kPcRelSdata4}},
    };
    for (const Case& c : cases) {
        for (bool indexed : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (indexed ? ", indexed" : ", walked"));
            const std::vector<uint8_t> file = UnwindModule(c.is64, {c.cie}, fdes, indexed);
            ElfImage image;
            ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
            const ElfFunctionBounds bounds = ReadElfFunctionBounds(image);
            EXPECT_EQ(bounds.problem, "");
            EXPECT_EQ(bounds.entriesRead, 4u);
            std::vector<Range> found;
            for (const ElfFunctionRange& range : bounds.ranges) found.emplace_back(range.begin, range.end);
            EXPECT_EQ(found, ranges);
        }
    }
}

TEST(ElfFunctionBounds, ADamagedRecordKeepsTheOthersAndSaysWhy) {
    const Cie cie{"zR", {kPcRelSdata4}, kPcRelSdata4};
    const std::vector<Fde> fdes = {{0, 0x1000, 0x40}, {0, 0x1040, 0x20}};
    struct Case {
        const char* name;
        bool indexed;
        uint32_t secondLength;  // replaces the second FDE's length field
        const char* problem;
        size_t rangesLeft;
    };
    // 0x10000 runs far past the end of .eh_frame, while 4 covers only the CIE pointer and leaves
    // no room for begin and length. In every case the first FDE still gives its range.
    const Case cases[] = {
        {"walked, length past the end", false, 0x10000, "an unwind record runs past the end of .eh_frame", 1},
        {"indexed, length past the end", true, 0x10000, "an unwind record the index names cannot be read", 1},
        {"walked, cut to its CIE pointer", false, 4, "an unwind record of .eh_frame cannot be read", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> file = UnwindModule(true, {cie}, fdes, c.indexed);
        ElfImage probe;
        ASSERT_EQ(probe.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
        // The CIE and the first FDE take 0x14 bytes each with zR and pcrel sdata4, so the second
        // FDE's length field starts 0x28 into .eh_frame.
        const uint64_t second = probe.FindSection(".eh_frame")->fileOffset + 0x14 + 0x14;  // CIE, first FDE
        for (int i = 0; i < 4; ++i) file[second + i] = static_cast<uint8_t>(c.secondLength >> (8 * i));
        ElfImage image;
        ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
        const ElfFunctionBounds bounds = ReadElfFunctionBounds(image);
        EXPECT_EQ(bounds.problem, c.problem);
        EXPECT_EQ(bounds.ranges.size(), c.rangesLeft);
    }
}

TEST(ElfFunctionBounds, ARangeThatWouldRunPastTheAddressSpaceIsLeftOut) {
    struct Case {
        const char* name;
        bool is64;
        uint8_t encoding;
        Fde edge;
        std::vector<Range> ranges;
    };
    // An end of begin plus length may reach but not pass 2^64 or 2^32. 0xFFFFFFFFFFFFFF00 + 0x100
    // would wrap to 0 and is dropped, while + 0xFF ends at the last address; in 32-bit, an end of
    // exactly 0x100000000 is kept and one byte more drops the range.
    const Case cases[] = {
        {"64-bit, to 2^64", true, kUdata8, {0, 0xFFFFFFFFFFFFFF00, 0x100}, {{0x1000, 0x1040}}},
        {"64-bit, just below 2^64", true, kUdata8, {0, 0xFFFFFFFFFFFFFF00, 0xFF},
         {{0x1000, 0x1040}, {0xFFFFFFFFFFFFFF00, 0xFFFFFFFFFFFFFFFF}}},
        {"32-bit, to 4 GiB", false, kUdata4, {0, 0xFFFFFF00, 0x100}, {{0x1000, 0x1040}, {0xFFFFFF00, 0x100000000}}},
        {"32-bit, past 4 GiB", false, kUdata4, {0, 0xFFFFFF00, 0x101}, {{0x1000, 0x1040}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<uint8_t> file =
            UnwindModule(c.is64, {{"zR", {c.encoding}, c.encoding}}, {{0, 0x1000, 0x40}, c.edge}, false);
        ElfImage image;
        ASSERT_EQ(image.OpenBytes(file.data(), file.size(), ElfLayout::File), "");
        const ElfFunctionBounds bounds = ReadElfFunctionBounds(image);
        // Both FDEs count as read even when a range is left out.
        EXPECT_EQ(bounds.entriesRead, 2u);
        std::vector<Range> found;
        for (const ElfFunctionRange& range : bounds.ranges) found.emplace_back(range.begin, range.end);
        EXPECT_EQ(found, c.ranges);
    }
}
