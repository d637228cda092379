#include "signature_maker/signature_candidate.h"

#include "signature_maker/unique_prefix_search.h"

namespace {

int RankOf(SignatureKind kind) {
    switch (kind) {
    case SignatureKind::Direct: return 0;
    case SignatureKind::Inner: return 1;
    case SignatureKind::Reference: return 2;
    case SignatureKind::Anchored: return 3;
    }
    return 4;
}

}  // namespace

SignatureCandidate CandidateFrom(const InstructionRun& run, size_t first, size_t count, SignatureKind kind,
                                 const ResolveRecord& resolve, bool standsApart) {
    SignatureCandidate candidate;
    candidate.kind = kind;
    candidate.standsApart = standsApart;
    candidate.resolve = resolve;
    for (size_t i = first; i < first + count; ++i) candidate.instructions.push_back(run.Position() + run.Start(i));
    candidate.end = run.Position() + run.End(first + count - 1);
    candidate.pattern = PrefixPattern(run, first, count);
    return candidate;
}

bool Outranks(const SignatureCandidate& a, const SignatureCandidate& b) {
    if (a.standsApart != b.standsApart) return a.standsApart;
    return RankOf(a.kind) < RankOf(b.kind);
}

void CandidateRanking::Offer(std::optional<SignatureCandidate> candidate) {
    if (candidate && (!best || Outranks(*candidate, *best))) best = std::move(candidate);
}
