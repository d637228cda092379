#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/signature_set_scanner.h"
#include "module_view/module_view.h"
#include "signature_model/resolve_record.h"

// The places whose field leads to a given address: the other way round from
// FollowField (anchor.h), for many fields and addresses in one pass over a
// build's blocks. An anchored entry whose pattern matches too often is
// looked for from its anchor's targets instead (collection_resolver.md):
// only where a field leads to one of them can the entry match.

struct WantedReferrer {
    ResolveRecord field;  // Rel32, Abs32 or Abs64
    uint64_t target = 0;  // where the field must lead
    size_t owner = 0;     // whose search it is: the caller's index
};

// For each owner (0 to owners - 1), the matches M at which a wanted field of
// its leads to its target, as FollowField follows it in build: the field's
// bytes at M + field lie in one block. At most `most` per owner are kept,
// sorted and without repeats; overflowing[owner] is set when there were more.
struct ReferrerSearch {
    std::vector<std::vector<uint64_t>> matches;
    std::vector<bool> overflowing;
};

ReferrerSearch FindReferrers(const std::vector<WantedReferrer>& wanted, size_t owners, const ModuleView& build,
                             const std::vector<ByteBlock>& blocks, size_t most);

// The same for one-jump stubs (StubJumpTarget, anchor.h): for each owner,
// the stubs that lead to one of its targets (wanted's fields are not read),
// at most `most` per owner. Stubs lie only in code sections, so only those
// are read, and only where a byte is the stub's opcode, found as memchr
// finds it: a small part of a walk over the whole build.
ReferrerSearch FindJumpStubs(const std::vector<WantedReferrer>& wanted, size_t owners, const ModuleView& build,
                             size_t most);
