#pragma once

#include "engine/instruction_row.h"
#include "engine/signature_share.h"

// Takes a build's output one instruction at a time, as it is made, so that a
// caller converting a large buffer never holds every row at once.
class RowSink {
public:
    // Called once per build, before the first row, when the first instruction
    // has decoded: from here on the build succeeds. x64 is the mode it
    // decodes in.
    virtual void Begin(bool x64) = 0;

    // One instruction's listing row and signature share, in decoding order.
    // Both refer to the decoder's record of the instruction: make or copy
    // what must outlive the call.
    virtual void Add(const InstructionRow& row, const SignatureShare& share) = 0;

protected:
    ~RowSink() = default;
};
