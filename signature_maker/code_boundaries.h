#pragma once

#include <cstddef>
#include <optional>
#include <unordered_map>
#include <vector>

#include <capstone/capstone.h>

#include "signature_maker/search_space.h"

// Where the instructions of a module's code start. x86 code decoded from a
// byte inside an instruction often gives valid instructions too (the last
// byte of "mov dword ptr [esp], 0" and the next "mov eax, [addr]" read as
// "add byte ptr [ecx + addr], ah"), so a byte that merely decodes is no
// start. A start is trusted only when the decode from a known instruction
// start lands on it: the nearest origin at or before it in its section,
// origins being function starts (.pdata ranges, exports) and the first byte
// of each code section. Decoded straight on from there, compiled code keeps
// step with itself, padding between functions included.
//
// Each origin's stretch (up to the next origin) is decoded only as far as
// someone has asked, and kept. Only lengths are needed: the commonest
// instructions' are read from their opcodes (instruction_length.h), the rest
// from the decoder without its details. A batch over every export touches
// much of a module's code this way.
class CodeBoundaries {
public:
    // origins: positions of function starts, in any order; the first byte of
    // every code section is added. space must outlive this.
    CodeBoundaries(bool x64, const SearchSpace& space, std::vector<size_t> origins);
    ~CodeBoundaries();
    CodeBoundaries(const CodeBoundaries&) = delete;
    CodeBoundaries& operator=(const CodeBoundaries&) = delete;

    // The start of the instruction that holds position; none when the decode
    // from its origin stops (a byte that starts no instruction) before it.
    std::optional<size_t> InstructionStartAt(size_t position) const;

    // The instruction starts at or after from and before position, in
    // increasing order, all from the same origin as position; from never
    // reaches back past that origin.
    std::vector<size_t> StartsBefore(size_t position, size_t from) const;

private:
    // The starts decoded from one origin, as far as they are known.
    struct Stretch {
        std::vector<size_t> starts;
        size_t next = 0;     // where the decode goes on
        size_t end = 0;      // the next origin or the section's end
        bool ended = false;  // a byte that starts no instruction, or the end, was reached
    };

    // The starts decoded from the nearest origin at or before position, at
    // least up to the instruction that holds position (or the decode's end),
    // or null when position lies in no code section.
    const Stretch* StretchOf(size_t position) const;
    // The size of the instruction at position, or 0 when none starts there.
    size_t InstructionSize(size_t position) const;

    bool x64;
    csh handle = 0;
    cs_insn* instruction = nullptr;
    const SearchSpace& space;
    std::vector<size_t> origins;  // sorted, unique, each in a code section
    mutable std::unordered_map<size_t, Stretch> stretches;  // by origin
};
