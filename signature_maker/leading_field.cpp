#include "signature_maker/leading_field.h"

#include "engine/encoding_fields.h"
#include "engine/field_target.h"

std::optional<ResolveRecord> LeadingField(const uint8_t* code, size_t size, uint64_t address, bool x64,
                                          const std::function<bool(uint64_t address)>& isRelocated) {
    const auto end = static_cast<uint32_t>(size);
    const size_t opcode = Rel32BranchOpcodeLength(code, size, Rel32Branches::All);
    if (opcode != 0 && opcode + kRel32FieldSize == size) {
        return ResolveRecord{ResolveType::Rel32, 0, static_cast<uint32_t>(opcode), end};
    }
    const EncodingFields fields = ReadEncodingFields(code, size, x64);
    if (x64 && fields.modrmOffset != 0 && IsRipRelativeModrm(code[fields.modrmOffset]) &&
        fields.displacement.size == 4) {
        return ResolveRecord{ResolveType::Rel32, 0, fields.displacement.offset, end};
    }
    const uint8_t width = x64 ? 8 : 4;
    for (const EncodingField& field : {fields.displacement, fields.immediates[0]}) {
        if (field.size == width && isRelocated(address + field.offset)) {
            return ResolveRecord{x64 ? ResolveType::Abs64 : ResolveType::Abs32, 0, field.offset, 0};
        }
    }
    // 64-bit code also uses 32-bit absolute displacements, relocated as 32-bit values only in images
    // loaded below 4 GiB; they are rare and left to the other kinds.
    return std::nullopt;
}
