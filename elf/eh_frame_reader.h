#pragma once

#include <cstdint>

#include "pe/view_reader.h"

// Reads the fields of the unwind tables (.eh_frame, .eh_frame_hdr) from a
// run of view bytes that lie at a known link-time address: LEB128 numbers and
// pointers in the DW_EH_PE encodings compilers emit (absolute, or relative to
// the field itself or to the table's start; 2, 4 or 8 bytes, signed or not,
// or LEB128). Every read stays inside the run; a read that would leave it, or
// an encoding this reader does not take (indirect, relative to the text or the
// function), fails and leaves the cursor where it was.

constexpr uint8_t kPointerOmitted = 0xFF;  // DW_EH_PE_omit

class EhFrameReader {
public:
    // The bytes [offset, end) of the view, the first of them at address.
    EhFrameReader(ViewReader viewReader, uint64_t offset, uint64_t endOffset, uint64_t address, bool wide)
        : reader(viewReader), position(offset), end(endOffset), startOffset(offset), startAddress(address),
          is64(wide) {}

    uint64_t Offset() const { return position; }
    uint64_t Address() const { return startAddress + (position - startOffset); }
    uint64_t Remaining() const { return end - position; }
    bool Skip(uint64_t count);
    // Ends the run count bytes from here, when that is before its end: the
    // fields of a record never reach past the length it gives.
    void Limit(uint64_t count) {
        if (count < Remaining()) end = position + count;
    }

    bool ReadU8(uint8_t& value);
    bool ReadU32(uint32_t& value);
    bool ReadU64(uint64_t& value);
    bool ReadUleb(uint64_t& value);
    bool ReadSleb(int64_t& value);
    // A zero-terminated text, returned through its first bytes only as far as
    // needed to tell augmentations apart; false when no zero ends it.
    bool ReadText(char* text, size_t capacity);

    // A pointer in encoding; dataBase is what a data-relative pointer counts
    // from. The value is cut to the module's width.
    bool ReadPointer(uint8_t encoding, uint64_t dataBase, uint64_t& value);
    // The value of a pointer's format alone, as the length of a function's
    // range is given.
    bool ReadPointerValue(uint8_t encoding, uint64_t& value);

private:
    bool ReadFixed(unsigned width, uint64_t& value);

    ViewReader reader;
    uint64_t position;
    uint64_t end;
    uint64_t startOffset;
    uint64_t startAddress;
    bool is64;
};
