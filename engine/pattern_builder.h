#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <capstone/capstone.h>

#include "engine/convert_options.h"
#include "engine/instruction_row.h"
#include "engine/listing_row.h"
#include "engine/row_sink.h"
#include "engine/signature_pattern.h"
#include "engine/signature_share.h"
#include "elf/elf_image.h"
#include "module_view/relocation_facts.h"
#include "pe/pe_image.h"

// Turns one buffer of x86 or x64 code at a given address into listing rows
// and a byte signature. A builder serves one conversion: construct, Build,
// read Rows() and Pattern() or its text, Signature(). A builder is used by one thread at a time;
// builders in different threads do not share anything.
class PatternBuilder {
public:
    // Makes sure the decoder has its memory functions (decoder_memory.h).
    PatternBuilder();

    // Switches on the precise relocation mode: the code belongs to the PE or
    // ELF file at path, loaded at moduleBase (an ELF module's may be 0, its
    // usual link-time base). Precise mode stays on whatever happens; returns
    // 1 when the file opened, else 0.
    int AttachModule(const std::wstring& path, uint64_t moduleBase);

    // Decodes length bytes at code, the first of them at address, in the
    // mode that options select, and replaces the rows and the signature with
    // the result. Returns 1 when at least one instruction was decoded, else 0
    // with no rows and an empty signature. Decoding ends at the first byte
    // that starts no valid instruction; the bytes from there on appear
    // nowhere.
    int Build(const uint8_t* code, uint32_t length, ConvertOptions options, uint64_t address);

    // The same build, handing each row and signature share to sink as it is
    // made instead of keeping them: Rows(), Pattern() and Signature() stay
    // empty, and memory does not grow with the buffer.
    int Build(const uint8_t* code, uint32_t length, ConvertOptions options, uint64_t address,
              RowSink& sink);

    // Forgets the rows and the signature of the previous build.
    void Reset();

    // One row per decoded instruction, in decoding order.
    const std::vector<ListingRow>& Rows() const { return rows; }

    // The signature of every decoded byte: the instructions' shares in order.
    const SignaturePattern& Pattern() const { return pattern; }

    // The same signature as text, every byte as two upper-case digits or "??"
    // and a blank, the last one included: "FF 15 ?? ?? ?? ?? ".
    std::wstring Signature() const;

    // 1 when the last build decoded 64-bit code. In precise mode a 32-bit
    // module decodes as 32-bit code whatever the options asked for.
    int IsX64() const { return x64Mode != 0; }

    // Adds the row and the signature share of one decoded instruction.
    void ProcessInstruction(const cs_insn& instruction, ConvertOptions options);

private:
    // The decode loop of both builds: instructions go to sink, or to rows
    // and signature when sink is null.
    int Decode(const uint8_t* code, uint32_t length, ConvertOptions options, uint64_t address,
               RowSink* sink);
    ConvertOptions PreparePreciseMode(ConvertOptions options);
    // Fills share for one instruction, replacing what it held, and gives
    // the instruction's row.
    InstructionRow MakeRow(const cs_insn& instruction, ConvertOptions options);

    bool attached = false;    // AttachModule was called: precise mode on
    uint64_t moduleBase = 0;
    PeImage peImage;          // the attached module, when it is a PE file
    ElfImage elfImage;        // the attached module, when it is an ELF file
    bool elfAttached = false;
    bool relocationsRead = false;
    RelocationFacts relocations;  // the attached module's, read by the first build
    int32_t x64Mode = 0;  // the build's masked x64 bit
    std::vector<ListingRow> rows;
    SignaturePattern pattern;
    // The share of the instruction at hand.
    SignatureShare share;
};
