/*
 * Ranks the candidates each kind of signature yields and builds one from a stretch of an
 * instruction run. RankOf gives each kind a number, lower being better; Outranks compares standing
 * apart first and rank second. CandidateRanking keeps the best candidate offered and reports
 * Settled once that best stands apart with a rank below a reference's.
 */
#include "signature_maker/signature_candidate.h"

#include <algorithm>

#include "signature_maker/unique_prefix_search.h"

namespace {

// A string with a digit in it is often a version or a source file's line
// ("../glib-2.81.1/glib/gmem.c:407"), which the next build changes: it names
// the function no better than a caller does.
bool AnchoredOnOwnString(const SignatureCandidate& candidate) {
    // Own-string means at least one anchor is narrow or UTF-16 text with no digit in it.
    return std::any_of(candidate.anchors.begin(), candidate.anchors.end(), [](const Anchor& anchor) {
        const bool text = anchor.target == AnchorTarget::String || anchor.target == AnchorTarget::Utf16String;
        return text && std::none_of(anchor.text.begin(), anchor.text.end(), [](char c) { return c >= '0' && c <= '9'; });
    });
}

// Ranks below this one (direct, inner, own-string anchored) are the only ones Settled accepts.
constexpr int kReferenceRank = 3;

int RankOf(const SignatureCandidate& candidate) {
    switch (candidate.kind) {
    case SignatureKind::Direct: return 0;
    case SignatureKind::Inner: return 1;
    case SignatureKind::Reference: return kReferenceRank;
    // Example: anchored on a digit-free string ranks 2, ahead of reference's 3; on anything else
    // 4, behind it.
    case SignatureKind::Anchored: return AnchoredOnOwnString(candidate) ? 2 : 4;
    }
    // A kind not listed ranks 5, below all.
    return 5;
}

}  // namespace

SignatureCandidate CandidateFrom(const InstructionRun& run, size_t first, size_t count, SignatureKind kind,
                                 const ResolveRecord& resolve, bool standsApart) {
    SignatureCandidate candidate;
    candidate.kind = kind;
    candidate.standsApart = standsApart;
    candidate.resolve = resolve;
    // Run starts are relative to the run's position, so each becomes a search-space position.
    for (size_t i = first; i < first + count; ++i) candidate.instructions.push_back(run.Position() + run.Start(i));
    candidate.end = run.Position() + run.End(first + count - 1);
    candidate.pattern = PrefixPattern(run, first, count);
    return candidate;
}

bool Outranks(const SignatureCandidate& a, const SignatureCandidate& b) {
    // Example: a merely unique direct (rank 0) loses to a reference (rank 3) that stands apart.
    if (a.standsApart != b.standsApart) return a.standsApart;
    return RankOf(a) < RankOf(b);
}

void CandidateRanking::Offer(std::optional<SignatureCandidate> candidate) {
    // Outranks is strict, so on a tie the earlier offer stays.
    if (candidate && (!best || Outranks(*candidate, *best))) best = std::move(candidate);
}

bool CandidateRanking::Settled() const {
    return best && best->standsApart && RankOf(*best) < kReferenceRank;
}
