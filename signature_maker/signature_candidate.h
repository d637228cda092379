#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "engine/signature_pattern.h"
#include "signature_maker/instruction_run.h"
#include "signature_maker/signature_maker.h"
#include "signature_model/anchor.h"
#include "signature_model/resolve_record.h"

// What one kind of signature offers for an address, and the one rule that
// picks among the kinds. Each kind (direct, inner, reference, anchored)
// yields at most one candidate: the best signature of its own kind, one that
// stands apart from every near twin where it found one, else the first
// merely unique one.
//
// The rule: a candidate that stands apart outranks one that is merely
// unique; among equals the earlier kind wins, in the order direct, inner,
// anchored on a string of the function's own, reference, anchored on
// anything else. Plain kinds come before anchored since a plain pattern
// works in every tool and an anchored one only in ours; a direct signature
// before the others since it leads to the address with nothing to follow.
// A function's own string names it better than any place that calls it,
// which may call another function in the next build.

struct SignatureCandidate {
    SignatureKind kind = SignatureKind::Direct;
    bool standsApart = false;          // no other place within one solid byte; else merely unique
    ResolveRecord resolve;             // from the match to the address asked for
    std::vector<size_t> instructions;  // positions in the search space of its instructions, in order
    size_t end = 0;                    // position just past its last instruction
    SignaturePattern pattern;          // ending at its last solid byte
    std::vector<Anchor> anchors;       // Anchored only
    size_t patternMatches = 1;         // Anchored only: places the pattern alone matches
};

// Instructions first .. first + count - 1 of a run, which must have reached them.
SignatureCandidate CandidateFrom(const InstructionRun& run, size_t first, size_t count, SignatureKind kind,
                                 const ResolveRecord& resolve, bool standsApart);

// Whether a ranks above b by the rule.
bool Outranks(const SignatureCandidate& a, const SignatureCandidate& b);

// Keeps the best candidate offered. The maker offers direct, inner, anchored
// and then reference, so once the best stands apart and ranks above a
// reference no later kind can outrank it, and the kinds after it need not
// be searched.
class CandidateRanking {
public:
    void Offer(std::optional<SignatureCandidate> candidate);
    bool Settled() const;
    const std::optional<SignatureCandidate>& Best() const { return best; }

private:
    std::optional<SignatureCandidate> best;
};
