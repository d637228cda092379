#pragma once

#include <cstdint>

#include "module_view/module_view.h"

// What a place must look like to be where a function begins, judged from the
// bytes alone, as the update needs it in a build without a function table.

// The largest power of two, at most 16, that divides address: compilers
// align function starts, so a place aligned less than the code it stands for
// is the middle of something else.
uint64_t AlignmentOf(uint64_t address);

// Whether the bytes before address end a flow as compiled code ends a
// function: ret, ret n, int3 or nop padding, or a jump. Packed functions
// follow each other directly, so where the old code began after such an end,
// a place in the middle of other code cannot be where it went.
bool FollowsFlowEnd(const ModuleView& build, uint64_t address);
