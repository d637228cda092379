#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/encoding_fields.h"
#include "engine/listing_row.h"

// The decoder's instruction record, known here by name only, so that a
// sink's users need not see the decoder.
struct cs_insn;

// One decoded instruction as a listing row, before any of its texts is made:
// a sink makes only the texts it shows, in the width it keeps them. The row
// refers to the decoder's instruction record, so it lives only as long as
// the call that hands it over.
class InstructionRow {
public:
    InstructionRow(const cs_insn& instruction, const EncodingFields& fields, bool x64);

    uint64_t Address() const { return address; }
    const uint8_t* Bytes() const { return bytes; }
    size_t Size() const { return size; }
    bool IsX64() const { return x64; }

    // Bit k is set when the byte text has a blank before the digits of byte k.
    uint32_t ByteGroupStarts() const { return groupStarts; }

    // The row's texts in UTF-8, all ASCII: the wide row's characters, each
    // appended to text.
    void AppendAddressText(std::string& text) const;
    void AppendByteText(std::string& text) const;
    void AppendAssemblyText(std::string& text) const;

    // The assembly text in UTF-8 at out, which has room for
    // kAssemblyTextCapacity (listing_text.h); returns its length.
    size_t WriteAssemblyText(char* out) const;

    // The wide row, written into row, whose buffers are reused.
    void AssignTo(ListingRow& row) const;

private:
    const cs_insn& instruction;
    uint64_t address;
    const uint8_t* bytes;
    size_t size;
    uint32_t groupStarts;
    bool x64;
};
