#include "signature_collection/decoded_build.h"

#include "engine/encoding_fields.h"
#include "engine/field_target.h"
#include "signature_collection/function_start.h"
#include "signature_maker/leading_field.h"

namespace {

// A rel32 call or jmp with nothing else in the instruction. Conditional
// jumps stay out: nearly all of them branch inside the function, where a jmp
// is as often a tail call to another.
bool IsRel32Transfer(const uint8_t* instruction, size_t size)
{
    const size_t opcode = Rel32BranchOpcodeLength(instruction, size, Rel32Branches::Unconditional);
    return opcode != 0 && opcode + kRel32FieldSize == size;
}

}  // namespace

DecodedBuild::DecodedBuild(const SignatureMaker& buildMaker, const ModuleView& buildView, Reading buildReading)
    : maker(buildMaker), view(buildView), reading(buildReading)
{
}

const FunctionCode& DecodedBuild::At(uint64_t address, Reading asked)
{
    std::unique_ptr<FunctionCode>& slot = cache[address];
    if (!slot) {
        slot = std::make_unique<FunctionCode>(Decode(address, asked));
    } else if (asked == Reading::Whole && !slot->readWhole) {
        ReadWhole(address, *slot);
    }
    return *slot;
}

std::optional<FoundText> DecodedBuild::TextAt(uint64_t address) const
{
    return ::TextAt(view, address, [this](uint64_t first, uint64_t end) { return maker.PatchesAny(first, end); });
}

// One decode serves every reader: far enough for the calls, listed (the
// costly part) only as far as code is compared.
FunctionCode DecodedBuild::Decode(uint64_t address, Reading asked) const
{
    FunctionCode code;
    code.readWhole = asked == Reading::Whole;
    const size_t decodedBytes = code.readWhole ? kDecodedBytes : kComparedCodeBytes;
    DecodedCode decoded = maker.DecodeAt(address, decodedBytes, false, kComparedCodeBytes);
    if (decoded.instructionEnds.empty()) return code;
    code.runTokens = Tokenize(decoded);
    const size_t listed = decoded.assembly.Count();
    code.runPattern = decoded.pattern.Slice(0, listed == 0 ? 0 : decoded.instructionEnds[listed - 1]);
    code.tokens = CutToLeadingJump(decoded) ? Tokenize(decoded) : code.runTokens;
    // Kept for a later whole read too, which lists nothing and so has no wildcards.
    size_t kept = 0;
    while (kept < decoded.instructionEnds.size() && decoded.instructionEnds[kept] <= kComparedCodeBytes) ++kept;
    code.compared = decoded.pattern.Slice(0, kept == 0 ? 0 : decoded.instructionEnds[kept - 1]);
    if (code.readWhole) KeepWhole(address, decoded, code);
    return code;
}

// Code first read for comparison, read again whole, unlisted.
void DecodedBuild::ReadWhole(uint64_t address, FunctionCode& code) const
{
    code.readWhole = true;
    DecodedCode decoded = maker.DecodeAt(address, kDecodedBytes, false, 0);
    if (decoded.instructionEnds.empty()) {
        code.compared = {};
        return;
    }
    CutToLeadingJump(decoded);
    KeepWhole(address, decoded, code);
}

// decoded: its pattern may hold wildcards only as far as code.compared does.
void DecodedBuild::KeepWhole(uint64_t address, const DecodedCode& decoded, FunctionCode& code) const
{
    const auto raw = view.ReadAt(address, decoded.pattern.Size());
    if (!raw) {
        code.compared = {};
        return;
    }
    code.decoded = true;
    code.ends.assign(decoded.instructionEnds.begin(), decoded.instructionEnds.end());
    ReadReferents(address, raw->data(), code);
}

// raw: the code's bytes themselves, wildcards included.
void DecodedBuild::ReadReferents(uint64_t address, const uint8_t* raw, FunctionCode& code) const
{
    const auto isRelocated = [this](uint64_t field) { return maker.IsRelocated(field); };
    for (size_t i = 0; i < code.ends.size(); ++i) {
        const size_t start = code.Start(i);
        const size_t size = code.ends[i] - start;
        const uint64_t instruction = address + start;
        const std::optional<ResolveRecord> field =
            LeadingField(raw + start, size, instruction, maker.IsX64(), isRelocated);
        if (!field) continue;
        const std::optional<uint64_t> target = FollowField(*field, instruction, maker.IsX64(), view);
        if (!target) continue;
        code.referents.push_back({static_cast<uint32_t>(i), *field, *target});
        if (IsRel32Transfer(raw + start, size)) code.calls.push_back({start, *target});
    }
}
