#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "engine/signature_pattern.h"
#include "signature_maker/assembly_texts.h"
#include "signature_maker/code_decoder.h"
#include "signature_maker/search_space.h"

// The instructions of a module from one position on, decoded only as far as
// someone asks, with their signature as one pattern. The run ends where its
// section's raw data ends, at the first byte that starts no instruction, at
// an instruction whose share would leave a relocated byte solid, and at the
// end of the function unless it may cross functions.
//
// The end of the function is the end of its .pdata range when it has one;
// otherwise the end of the flow: an instruction after which nothing falls
// through (ret, jmp, int3, ud2) while no jump seen so far lands beyond it,
// or else the start of the next function the module makes known (a .pdata
// range or an export), whichever comes first. Only jumps that land inside
// the run's own section count. A jump table's targets are not
// seen, so such a function may end early; a signature then stays shorter
// than it could be, never wrong.

// Where the function that holds a run's first instruction ends, as far as
// the module tells.
struct FunctionBound {
    std::optional<size_t> end;  // a position at or past which the function cannot go on
    bool exact = false;         // end is the function's own end (.pdata), not the next one's start
};

class InstructionRun {
public:
    InstructionRun(CodeDecoder& decoder, const SearchSpace& space, size_t position, FunctionBound bound,
                   bool crossFunctions);

    // Writes the assembly text of every instruction decoded from now on that
    // ends within bytes of Position(), from the same decode as its share.
    // The others are wanted for where they end only: one whose length and
    // flow are known without the decoder is read so, and its share in the
    // pattern is its bytes as they are.
    void ListWithin(size_t bytes) {
        listedBytes = bytes;
        onlyListedShared = true;
    }
    // The texts written so far, in order, taken from the run.
    AssemblyTexts TakeAssembly() { return std::move(assembly); }

    // Decodes until at least count instructions are known; false when the run
    // ends first.
    bool Reach(size_t count);

    size_t Position() const { return position; }
    size_t Count() const { return starts.size(); }
    // Offsets from Position() of instruction index's first byte and of the byte after it.
    size_t Start(size_t index) const { return starts[index]; }
    size_t End(size_t index) const { return index + 1 < starts.size() ? starts[index + 1] : decodedEnd; }

    // Whether nothing falls through after instruction index (ret, jmp, int3, ud2).
    bool EndsFlow(size_t index) const { return flowEnds[index]; }

    // Whether instruction index (which must be reachable) lies in the function
    // the run starts in.
    bool InFunction(size_t index);

    // The signature of every decoded instruction, offset 0 at Position().
    const SignaturePattern& Pattern() const { return pattern; }

private:
    bool DecodeNext();
    // The size of the next instruction, at address, and its flow; 0 when none starts there.
    size_t ReadNext(size_t next, uint64_t address, FlowFacts& flow);

    CodeDecoder& decoder;
    const SearchSpace& space;
    size_t position;
    size_t rangeStart;
    size_t rangeEnd;
    uint64_t rangeAddress;  // the loaded address of the range's first byte
    FunctionBound bound;
    bool crossFunctions;
    std::vector<size_t> starts;
    std::vector<bool> flowEnds;  // per instruction
    size_t decodedEnd = 0;
    SignaturePattern pattern;
    size_t listedBytes = 0;
    bool onlyListedShared = false;  // past listedBytes, shares are not needed
    AssemblyTexts assembly;  // of the first instructions, as ListWithin asks
    bool ended = false;                        // nothing more can be decoded
    std::optional<size_t> functionCount;       // instructions in the function, once its end is seen
    uint64_t furthestTarget = 0;               // the furthest jump target seen so far
};
