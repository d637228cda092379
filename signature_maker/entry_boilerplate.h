#pragma once

#include <cstddef>
#include <vector>

#include "engine/signature_pattern.h"
#include "signature_maker/code_decoder.h"
#include "signature_maker/instruction_run.h"
#include "signature_maker/search_space.h"

// The code a compiler puts at a function's entry only to set up its frame:
// pushes of registers, the frame pointer taken from the stack pointer, the
// stack pointer lowered (`sub rsp, imm`) or aligned (`and esp, imm`) and
// registers saved at displacements
// off the stack pointer. The next build of a function whose locals or saved
// registers changed keeps these instructions but changes their numbers, and a
// neighbour's entry often takes the old ones. So the sizes and displacements
// (frame bytes) never count toward a signature's margin, and a signature made
// of the entry alone says nothing of which function it is.

struct EntryBoilerplate {
    size_t instructions = 0;          // the run's leading instructions that only set up the frame
    std::vector<size_t> frameBytes;   // offsets from the run's position of their sizes and displacements
};

// The entry of the function that starts at the run's position, looked at
// within its first maxInstructions.
EntryBoilerplate FindEntryBoilerplate(InstructionRun& run, CodeDecoder& decoder, const SearchSpace& space,
                                      size_t maxInstructions);

// The offsets from the run's position of the displacements off the stack or
// frame pointer in its first count instructions: like frame bytes, they move
// whenever the frame does.
std::vector<size_t> StackDisplacements(InstructionRun& run, CodeDecoder& decoder, const SearchSpace& space,
                                       size_t count);

// The pattern of instructions first .. on of the run, with the frame bytes
// among them made wildcards: what a near twin is looked for with.
SignaturePattern WithoutFrameBytes(const SignaturePattern& pattern, const std::vector<size_t>& frameBytes,
                                   size_t patternOffset);

// Solid bytes of the pattern (starting at patternOffset into the run) that
// lie after the entry boilerplate.
size_t SolidBytesPastEntry(const SignaturePattern& pattern, const InstructionRun& run, const EntryBoilerplate& entry,
                           size_t patternOffset);
