#pragma once

#include <cstddef>
#include <cstdint>

#include "module_view/module_view.h"
#include "signature_maker/signature_maker.h"

// What a place must look like to be where a function begins, judged from the
// bytes alone, as the update needs it in a build without a function table.

// The largest power of two, at most 16, that divides address: compilers
// align function starts, so a place aligned less than the code it stands for
// is the middle of something else.
uint64_t AlignmentOf(uint64_t address);

// Whether the bytes before address end a flow as compiled code ends a
// function: ret, ret n, int3 or nop padding, or a jump (through memory too:
// a tail call through an import slot). Packed functions follow each other
// directly, so where the old code began after such an end, a place in the
// middle of other code cannot be where it went.
bool FollowsFlowEnd(const ModuleView& build, uint64_t address);

// The code of the function at address as the update compares it: the
// maker's decode up to the end of the function, at most maxBytes. A function
// that begins with an unconditional jump (a tail jump, or a jump through an
// import slot) is that jump alone: where no function table ends it, the
// decode follows a forward jump on into the code after it, and identical
// one-jump functions came out unlike each other.
DecodedCode DecodeFunction(const SignatureMaker& maker, uint64_t address, size_t maxBytes);

// DecodeFunction's rule alone, for code decoded otherwise: where the code
// begins with an unconditional jump and goes on, keeps that jump alone and
// returns true.
bool CutToLeadingJump(DecodedCode& code);
