/*
 * Turns one decoded instruction into listing texts only when asked. The constructor works out the
 * byte column's blank positions once from the encoding fields. Each Append method adds one column
 * in UTF-8 through a fixed stack buffer, and AssignTo fills all three wide columns of a reused
 * ListingRow.
 */
#include "engine/instruction_row.h"

#include <capstone/capstone.h>

#include "engine/hex_text.h"
#include "engine/listing_text.h"

InstructionRow::InstructionRow(const cs_insn& decoded, const EncodingFields& fields, bool isX64)
    : instruction(decoded),
      address(decoded.address),
      bytes(decoded.bytes),
      size(decoded.size),
      groupStarts(::ByteGroupStarts(fields, decoded.size)),
      x64(isX64) {}

void InstructionRow::AppendAddressText(std::string& text) const {
    char digits[kMaxAddressTextLength];
    text.append(digits, WriteAddressText(digits, address, x64));
}

void InstructionRow::AppendByteText(std::string& text) const {
    const size_t at = text.size();
    // The string grows first so the digits go straight into its tail: two characters per byte plus
    // one blank per set bit, so 6 bytes with two starts take 14.
    text.resize(at + GroupedByteTextLength(size, groupStarts));
    WriteGroupedByteText(bytes, size, groupStarts, text.data() + at);
}

void InstructionRow::AppendAssemblyText(std::string& text) const {
    char assembly[kAssemblyTextCapacity];
    text.append(assembly, WriteAssemblyText(assembly));
}

size_t InstructionRow::WriteAssemblyText(char* out) const { return ::WriteAssemblyText(instruction, out); }

void InstructionRow::AssignTo(ListingRow& row) const {
    AssignAddressText(row.addressText, address, x64);
    const size_t byteLength = GroupedByteTextLength(size, groupStarts);
    // Rows of equal length skip the resize and overwrite the old characters.
    if (row.byteText.size() != byteLength) {
        row.byteText.resize(byteLength);
    }
    WriteGroupedByteText(bytes, size, groupStarts, row.byteText.data());
    AssignAssemblyText(row.assemblyText, instruction);
}
