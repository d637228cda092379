#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <capstone/capstone.h>

#include "engine/convert_options.h"
#include "engine/listing_row.h"
#include "engine/signature_pattern.h"
#include "engine/signature_share.h"
#include "signature_maker/assembly_texts.h"

class RelocationFacts;

// Decodes a module's code one instruction at a time with the engine's own
// wildcard rules in precise mode, so that each instruction's share of a
// signature is the one a conversion of the same bytes gives. One decoder per
// maker; it hands its mode to the rules with every instruction.

// What the flow of control does after an instruction.
struct FlowFacts {
    bool endsFlow = false;    // ret, jmp of any kind, int3, ud2: nothing falls through
    bool hasTarget = false;   // a relative jump, conditional or not
    uint64_t target = 0;      // its target
    // A byte that a relocation patches is left solid: a decode that does
    // not follow the module's own instruction boundaries, or a field no rule
    // masks. A signature must not hold it, since the bytes differ wherever
    // the module is loaded or rebuilt.
    bool relocatedSolid = false;
};

class CodeDecoder {
public:
    // The code belongs to a module at moduleBase whose relocations (which
    // must outlive the decoder) are given.
    CodeDecoder(bool x64, ConvertOptions wildcards, uint64_t moduleBase, const RelocationFacts& relocations);
    ~CodeDecoder();
    CodeDecoder(const CodeDecoder&) = delete;
    CodeDecoder& operator=(const CodeDecoder&) = delete;

    bool IsOpen() const { return instruction != nullptr; }
    uint64_t DecodedCount() const { return decodedCount; }
    bool IsX64() const { return x64; }

    // Decodes the instruction at the start of code[0, size), which lies at
    // address. Returns nullptr when no valid instruction starts there. The
    // record, with its details, lives until the next call.
    const cs_insn* Decode(const uint8_t* code, size_t size, uint64_t address);

    // Decodes one instruction and appends its share of the signature to
    // pattern; returns its size, or 0 (appending nothing) when none starts there.
    size_t AppendShare(const uint8_t* code, size_t size, uint64_t address, SignaturePattern& pattern,
                       FlowFacts& flow);

    // The size of the instruction at address when its form is known without
    // the decoder (instruction_length.h) and no relocated field touches it,
    // with what it does to the flow: what AppendShare would give, less its
    // share. 0 when not, and the caller decodes it.
    size_t ReadKnownInstruction(const uint8_t* code, size_t size, uint64_t address, FlowFacts& flow) const;

    // Decodes one instruction into its listing row; returns its size or 0.
    size_t DescribeInstruction(const uint8_t* code, size_t size, uint64_t address, ListingRow& row);

    // Appends the assembly text of the instruction the last successful call
    // decoded, as its listing row shows it, so that a caller who needs both
    // its share and its text decodes it once.
    void AppendLastAssembly(AssemblyTexts& texts) const;

private:
    const cs_insn* ApplyRules(const uint8_t* code, size_t size, uint64_t address);
    bool LeavesRelocatedByteSolid(uint64_t address, size_t size) const;
    bool TouchesRelocatedField(uint64_t address, size_t size) const;
    std::vector<uint32_t>::const_iterator FirstFieldReaching(uint64_t address) const;

    bool x64;
    ConvertOptions options;
    uint64_t moduleBase;
    const RelocationFacts& relocations;
    csh handle = 0;
    cs_insn* instruction = nullptr;
    uint64_t decodedCount = 0;
    SignatureShare share;  // the last instruction's, as ApplyRules left it
};
