#include "engine/instruction_row.h"

#include "engine/hex_text.h"
#include "engine/listing_text.h"

InstructionRow::InstructionRow(const cs_insn& decoded, const EncodingFields& fields, bool isX64)
    : instruction(decoded), groupStarts(::ByteGroupStarts(fields, decoded.size)), x64(isX64) {}

void InstructionRow::AppendAddressText(std::string& text) const {
    char address[kMaxAddressTextLength];
    text.append(address, WriteAddressText(address, instruction.address, x64));
}

void InstructionRow::AppendByteText(std::string& text) const {
    const size_t at = text.size();
    text.resize(at + GroupedByteTextLength(instruction.size, groupStarts));
    WriteGroupedByteText(instruction.bytes, instruction.size, groupStarts, text.data() + at);
}

void InstructionRow::AppendAssemblyText(std::string& text) const {
    char assembly[kAssemblyTextCapacity];
    text.append(assembly, WriteAssemblyText(assembly));
}

size_t InstructionRow::WriteAssemblyText(char* out) const { return ::WriteAssemblyText(instruction, out); }

void InstructionRow::AssignTo(ListingRow& row) const {
    AssignAddressText(row.addressText, instruction.address, x64);
    const size_t byteLength = GroupedByteTextLength(instruction.size, groupStarts);
    if (row.byteText.size() != byteLength) {
        row.byteText.resize(byteLength);
    }
    WriteGroupedByteText(instruction.bytes, instruction.size, groupStarts, row.byteText.data());
    AssignAssemblyText(row.assemblyText, instruction);
}
