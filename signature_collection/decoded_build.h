#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

#include "module_view/module_view.h"
#include "signature_collection/code_similarity.h"
#include "signature_maker/anchor_text.h"
#include "signature_maker/signature_maker.h"
#include "signature_model/resolve_record.h"

// One build as the update reads it: its maker and view, and the code of each
// function it looks at, decoded once however many times the verdicts, the
// moved-code finder and the placement ask for it. An update looks at the same
// few thousand functions in several ways; decoding each every time cost more
// than everything else it does.

// Bytes decoded per function: its calls are read this far.
constexpr size_t kDecodedBytes = 2048;
// Instruction ends are kept as 16-bit offsets: a decode ends within kDecodedBytes.
static_assert(kDecodedBytes <= UINT16_MAX);

struct Call {
    size_t offset = 0;  // of the call instruction from the function's start
    uint64_t target = 0;
};

// Where an instruction's field leads: a rel32 branch, a rip-relative operand
// or a relocated absolute address (leading_field.h).
struct Referent {
    uint32_t instruction = 0;  // the instruction's index in its code
    ResolveRecord field;       // offsets from the instruction
    uint64_t target = 0;
};

// The code from one address on. The comparison's fields read the function as
// DecodeFunction does (function_start.h): one that begins with an
// unconditional jump is that jump alone.
struct FunctionCode {
    // The code was read whole (DecodedBuild::Reading::Whole), as far as it goes.
    bool readWhole = false;
    // The placement's fields below hold the function: it was read whole, the
    // code decodes, and its bytes read.
    bool decoded = false;
    std::vector<CodeToken> tokens;        // of the first kComparedCodeBytes, whether or not its bytes read
    std::vector<uint16_t> ends;           // offsets just past each instruction, as far as the build decodes
    SignaturePattern compared;            // the first kComparedCodeBytes as a pattern, wildcards and all (once decoded)
    std::vector<Call> calls;              // rel32 calls and jumps, in order
    // Of the instructions whose field leads somewhere, in order: most lead
    // nowhere, and a slot for each cost more memory than the rest of the code.
    std::vector<Referent> referents;
    // The first kComparedCodeBytes as the maker decodes them, a leading jump
    // followed on into the code after it: what the moved-code finder compares.
    std::vector<CodeToken> runTokens;
    SignaturePattern runPattern;

    size_t Start(size_t instruction) const { return instruction == 0 ? 0 : ends[instruction - 1]; }
};

class DecodedBuild {
public:
    // Both must outlive this. Code read for comparison only (Compared) holds
    // just its tokens and runs; read Whole, it holds every field. reading is
    // what At gives unless asked for less: a verdict without an update only
    // compares.
    enum class Reading { Compared, Whole };
    DecodedBuild(const SignatureMaker& maker, const ModuleView& view, Reading reading = Reading::Whole);

    const SignatureMaker& Maker() const { return maker; }
    const ModuleView& View() const { return view; }

    // The code at address, decoded on the first call and read further when
    // a later call asks for more. Most places the moved-code finder compares
    // are never judged by the placement: reading each four times as far, for
    // calls and referents, cost more than the comparison.
    const FunctionCode& At(uint64_t address) { return At(address, reading); }
    const FunctionCode& At(uint64_t address, Reading asked);
    // The text at address, if one lies there and no relocation patches it.
    std::optional<FoundText> TextAt(uint64_t address) const;

private:
    FunctionCode Decode(uint64_t address, Reading asked) const;
    void ReadWhole(uint64_t address, FunctionCode& code) const;
    // decoded: the code read whole, cut as DecodeFunction cuts it.
    void KeepWhole(uint64_t address, const DecodedCode& decoded, FunctionCode& code) const;
    void ReadReferents(uint64_t address, const uint8_t* raw, FunctionCode& code) const;

    const SignatureMaker& maker;
    const ModuleView& view;
    Reading reading;
    std::unordered_map<uint64_t, std::unique_ptr<FunctionCode>> cache;
};
