// Candidates come from byte runs (grams) that the code shares with the other
// build; each gram found at few places votes for the place where the code
// would begin. The best-voted places and the hints are then compared
// instruction by instruction, and the winner must beat every other place by a
// margin, and win the same contest the other way round.

#include "signature_collection/moved_code_finder.h"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "signature_collection/code_similarity.h"
#include "signature_collection/function_start.h"

namespace {

// Fewer instructions than this say too little to be recognised anywhere.
constexpr size_t kMinInstructions = 6;
// A gram: solid bytes in a row. Shorter grams hit everywhere in a large
// module; longer ones rarely survive the wildcards of a changed function.
constexpr size_t kGramLength = 6;
// A gram found at more places than this is common code and votes for none.
constexpr size_t kMaxGramPlaces = 4;
// Best-voted places compared in full per query.
constexpr size_t kVotedPlaces = 4;
constexpr size_t kMaxHints = 16;
// The verdict asks kSameFunctionSimilarity and this margin (see
// moved_code_finder.md).
constexpr double kMinMargin = 0.15;

// Code to be found in the other build.
struct Probe {
    uint64_t address = 0;
    SignaturePattern pattern;  // of the decoded code, for its grams
    std::vector<CodeToken> tokens;
    std::vector<uint64_t> hints;
    bool followsFlowEnd = false;
};

struct Contest {
    std::optional<uint64_t> best;
    double similarity = 0;
    double runnerUp = 0;
};

uint64_t GramKey(const uint8_t* bytes)
{
    uint64_t key = 0;
    for (size_t i = 0; i < kGramLength; ++i) key = (key << 8) | bytes[i];
    return key;
}

// One bit per hash of the probes' grams. Nearly every place of a build
// begins no gram of any probe: a bit test turns it away, where the hash
// table's lookup at every byte of the code cost more than the rest of the
// finder.
class GramFilter {
public:
    explicit GramFilter(size_t grams)
    {
        // About 16 bits per gram: few false hits, and small enough to stay in cache.
        while ((size_t{1} << shift) < 16 * grams && shift < 30) ++shift;
        bits.assign((size_t{1} << shift) / 64 + 1, 0);
    }

    void Add(uint64_t key)
    {
        const size_t slot = Slot(key);
        bits[slot / 64] |= uint64_t{1} << (slot % 64);
    }

    bool MayHold(uint64_t key) const
    {
        const size_t slot = Slot(key);
        return (bits[slot / 64] >> (slot % 64) & 1) != 0;
    }

private:
    size_t Slot(uint64_t key) const { return static_cast<size_t>((key * 0x9E3779B97F4A7C15u) >> (64 - shift)); }

    unsigned shift = 16;
    std::vector<uint64_t> bits;
};

// For each probe, the places in the build where its code would begin,
// with the number of distinct grams that put it there.
std::vector<std::map<uint64_t, size_t>> VoteForPlaces(const std::vector<Probe>& probes, const ModuleView& build)
{
    struct GramUse {
        size_t probe;
        size_t offset;
    };
    std::unordered_map<uint64_t, std::vector<GramUse>> grams;
    for (size_t p = 0; p < probes.size(); ++p) {
        const SignaturePattern& pattern = probes[p].pattern;
        std::unordered_map<uint64_t, bool> seen;
        for (size_t offset = 0; offset + kGramLength <= pattern.Size(); ++offset) {
            bool solid = true;
            for (size_t i = 0; i < kGramLength && solid; ++i) solid = pattern.IsSolid(offset + i);
            const uint64_t key = solid ? GramKey(pattern.bytes.data() + offset) : 0;
            // A gram repeated within the code cannot say where the code begins.
            if (solid && seen.emplace(key, true).second) grams[key].push_back({p, offset});
        }
    }
    GramFilter filter(grams.size());
    for (const auto& gram : grams) filter.Add(gram.first);
    std::unordered_map<uint64_t, std::vector<uint64_t>> places;
    constexpr uint64_t kGramMask = (uint64_t{1} << (8 * kGramLength)) - 1;
    for (const ModuleSection& section : build.Sections()) {
        if (!section.executable || section.size < kGramLength) continue;
        const uint8_t* bytes = build.DataOf(section);
        // The key rolls on by one byte: once full, it is the gram that ends at the byte just read.
        uint64_t key = GramKey(bytes) >> 8;
        for (size_t at = 0; at + kGramLength <= section.size; ++at) {
            key = ((key << 8) | bytes[at + kGramLength - 1]) & kGramMask;
            if (!filter.MayHold(key)) continue;
            const auto gram = grams.find(key);
            if (gram == grams.end()) continue;
            std::vector<uint64_t>& found = places[gram->first];
            if (found.size() <= kMaxGramPlaces) found.push_back(section.address + at);
        }
    }
    std::vector<std::map<uint64_t, size_t>> votes(probes.size());
    for (const auto& [key, found] : places) {
        if (found.size() > kMaxGramPlaces) continue;
        for (const GramUse& use : grams[key]) {
            for (uint64_t place : found) {
                if (place >= use.offset) ++votes[use.probe][place - use.offset];
            }
        }
    }
    return votes;
}

std::vector<uint64_t> BestVoted(const std::map<uint64_t, size_t>& votes)
{
    std::vector<std::pair<size_t, uint64_t>> ranked;
    for (const auto& [place, count] : votes) ranked.emplace_back(count, place);
    std::sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) {
        return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    std::vector<uint64_t> places;
    for (size_t i = 0; i < ranked.size() && i < kVotedPlaces; ++i) places.push_back(ranked[i].second);
    return places;
}

// The best place in the other build for each probe, and how the next best
// compares with it.
std::vector<Contest> RunContests(const std::vector<Probe>& probes, DecodedBuild& otherBuild)
{
    const std::vector<std::map<uint64_t, size_t>> votes = VoteForPlaces(probes, otherBuild.View());
    std::vector<Contest> contests(probes.size());
    for (size_t p = 0; p < probes.size(); ++p) {
        const Probe& probe = probes[p];
        std::vector<uint64_t> places = BestVoted(votes[p]);
        places.insert(places.end(), probe.hints.begin(), probe.hints.end());
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        const uint64_t alignment = AlignmentOf(probe.address);
        // Every place is compared. One that cannot be where the code begins
        // (not aligned like it, or not after the end of a flow) cannot win,
        // but it still rivals the winner unless it overlaps the winner's own
        // code: a twin of the code placed without alignment makes the choice
        // as doubtful as any other twin.
        struct Compared {
            uint64_t place;
            uint64_t end;
            double similarity;
            bool eligible;
        };
        std::vector<Compared> compared;
        for (uint64_t place : places) {
            const FunctionCode& code = otherBuild.At(place, DecodedBuild::Reading::Compared);
            const bool eligible =
                place % alignment == 0 && (!probe.followsFlowEnd || FollowsFlowEnd(otherBuild.View(), place));
            compared.push_back(
                {place, place + code.runPattern.Size(), TokenSimilarity(probe.tokens, code.runTokens), eligible});
        }
        Contest& contest = contests[p];
        const Compared* winner = nullptr;
        for (const Compared& candidate : compared) {
            if (candidate.eligible && (winner == nullptr || candidate.similarity > winner->similarity)) {
                winner = &candidate;
            }
        }
        if (winner == nullptr) continue;
        contest.best = winner->place;
        contest.similarity = winner->similarity;
        for (const Compared& rival : compared) {
            if (&rival == winner) continue;
            const bool overlaps = rival.place < winner->end && winner->place < rival.end;
            if (rival.eligible || !overlaps) contest.runnerUp = std::max(contest.runnerUp, rival.similarity);
        }
    }
    return contests;
}

Probe MakeProbe(DecodedBuild& build, uint64_t address, std::vector<uint64_t> hints)
{
    Probe probe;
    probe.address = address;
    probe.followsFlowEnd = FollowsFlowEnd(build.View(), address);
    const FunctionCode& code = build.At(address, DecodedBuild::Reading::Compared);
    probe.tokens = code.runTokens;
    probe.pattern = code.runPattern;
    if (hints.size() > kMaxHints) hints.resize(kMaxHints);
    probe.hints = std::move(hints);
    return probe;
}

std::string Doubt(const Contest& contest)
{
    if (!contest.best) return "no similar code in the new build";
    if (contest.similarity < kSameFunctionSimilarity) return "the most similar code is too different";
    if (contest.similarity - contest.runnerUp < kMinMargin) return "several places are about as similar";
    return {};
}

}  // namespace

std::vector<MovedCodeAnswer> FindMovedCode(const BuildPair& builds, const std::vector<MovedCodeQuery>& queries)
{
    std::vector<MovedCodeAnswer> answers(queries.size());
    std::vector<Probe> forward;
    std::vector<size_t> forwardQuery;
    for (size_t q = 0; q < queries.size(); ++q) {
        Probe probe = MakeProbe(builds.oldBuild, queries[q].oldAddress, queries[q].hints);
        if (probe.tokens.size() < kMinInstructions) {
            answers[q].doubt = "too little code at the old address to recognise";
            continue;
        }
        forward.push_back(std::move(probe));
        forwardQuery.push_back(q);
    }
    const std::vector<Contest> there = RunContests(forward, builds.newBuild);

    // The way back: the chosen place's code must find the old address as
    // clearly in the old build, or a lookalike may have won.
    std::vector<Probe> backward;
    std::vector<size_t> backwardQuery;
    for (size_t f = 0; f < forward.size(); ++f) {
        MovedCodeAnswer& answer = answers[forwardQuery[f]];
        answer.similarity = there[f].similarity;
        answer.runnerUp = there[f].runnerUp;
        answer.doubt = Doubt(there[f]);
        if (!answer.doubt.empty()) continue;
        backward.push_back(MakeProbe(builds.newBuild, *there[f].best, {forward[f].address}));
        backwardQuery.push_back(forwardQuery[f]);
    }
    const std::vector<Contest> back = RunContests(backward, builds.oldBuild);
    for (size_t b = 0; b < backward.size(); ++b) {
        MovedCodeAnswer& answer = answers[backwardQuery[b]];
        if (back[b].best != queries[backwardQuery[b]].oldAddress || !Doubt(back[b]).empty()) {
            answer.doubt = "the old build holds code about as similar elsewhere";
            continue;
        }
        answer.newAddress = backward[b].address;
    }
    return answers;
}
