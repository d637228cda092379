#include "signature_collection/collection_resolver.h"

#include <algorithm>
#include <cstdint>

#include "signature_collection/pair_census.h"
#include "signature_collection/referrer_search.h"
#include "signature_collection/signature_resolution.h"
#include "signature_model/anchor.h"

namespace {

constexpr size_t kNone = SIZE_MAX;

// The window compares the one-pass search may spend on a collection, per
// byte of the build: a few passes' worth, whatever the collection holds;
// never fewer than the floor, which costs a few milliseconds.
constexpr size_t kBudgetPerByte = 4;
constexpr size_t kBudgetFloor = size_t{1} << 20;

// What the pass searches for an anchored entry (collection_resolver.md).
struct AnchoredPlan {
    size_t pattern = kNone;    // its own pattern's index among the searched ones
    size_t anchor = kNone;     // the anchor whose targets it may be found from
    size_t targetSet = kNone;  // that anchor's target pattern's index, when its targets are searched
    std::string refusal;
};

// What finding an anchor's targets costs the pass: nothing for an import (its
// slots are in the table) or a field that never leads anywhere; none when the
// search could not be bounded.
std::optional<size_t> TargetCost(const Anchor& anchor, const PairCensus& census, const ModuleView& build)
{
    if (anchor.field.type == ResolveType::Delta) return 0;
    if (anchor.target == AnchorTarget::Import) {
        return build.ImportSlotsOf(anchor.text).size() <= kMostPlaces ? std::optional<size_t>(0) : std::nullopt;
    }
    return census.MatchBound(*AnchorTargetPattern(anchor));
}

std::string TooWeak(const CollectionEntry& entry, const std::string& why)
{
    return "line " + std::to_string(entry.line) + ": the " + (entry.anchors.empty() ? "" : "anchored ") +
           "signature is too weak to search: " + why;
}

std::string OverBudget()
{
    return "with the lines before it, the collection's signatures would cost more than " +
           std::to_string(kBudgetPerByte) + " passes over the module to search";
}

std::string MoreThanMostPlaces()
{
    return "its pattern and its anchors' targets each take more than " + std::to_string(kMostPlaces) + " places";
}

// Where an entry matches: the places where its pattern matches and every anchor holds.
std::vector<uint64_t> Holding(const CollectionEntry& entry, const std::vector<uint64_t>& candidates,
                              const ModuleView& build, bool patternChecked)
{
    std::vector<uint64_t> kept;
    for (uint64_t match : candidates) {
        if (!patternChecked && !PatternMatchesAt(entry.pattern, match, build)) continue;
        if (AllAnchorsHold(entry.anchors, match, build)) kept.push_back(match);
    }
    return kept;
}

// matches: every match of an anchored entry; a plain entry's first few, of count.
void Conclude(const CollectionEntry& entry, std::vector<uint64_t> matches, size_t count, size_t listed,
              const ModuleView& build, EntryResolution& resolution)
{
    resolution.matchCount = count;
    if (resolution.matchCount == 1) {
        resolution.resolved = ResolveMatch(entry.resolve, matches.front(), build.Is64(), build);
        if (!resolution.resolved) {
            resolution.leadsNowhere = WhyMatchLeadsNowhere(entry.resolve, matches.front(), build.Is64(), build);
        }
    }
    resolution.matches.assign(matches.begin(),
                              matches.begin() + static_cast<std::ptrdiff_t>(std::min(listed, matches.size())));
    if (!entry.anchors.empty() && resolution.matchCount != 1) resolution.allMatches = std::move(matches);
}

// The patterns of one pass, each with the matches it keeps.
struct SearchList {
    std::vector<const SignaturePattern*> patterns;
    std::vector<size_t> kept;
    std::vector<SignaturePattern> owned;  // target patterns; reserved, so the pointers stay valid

    size_t Add(const SignaturePattern* pattern, size_t keep)
    {
        patterns.push_back(pattern);
        kept.push_back(keep);
        return patterns.size() - 1;
    }
};

size_t BlockBytes(const std::vector<ByteBlock>& blocks)
{
    size_t total = 0;
    for (const ByteBlock& block : blocks) total += block.size;
    return total;
}

// Plans an anchored entry's search, spending from budget what its searches cost.
AnchoredPlan PlanAnchored(const CollectionEntry& entry, const PairCensus& census, const ModuleView& build,
                          SearchList& search, size_t& budget)
{
    AnchoredPlan plan;
    auto affordable = [&](const std::optional<size_t>& cost) { return cost && *cost <= budget; };
    const std::optional<size_t> patternCost = census.MatchBound(entry.pattern);
    if (affordable(patternCost)) {
        budget -= *patternCost;
        plan.pattern = search.Add(&entry.pattern, kMostPlaces);
        // Its count is bounded by the cost: the pattern alone decides.
        if (*patternCost <= kMostPlaces) return plan;
    }
    bool overBudget = patternCost.has_value();
    std::optional<size_t> best;
    for (size_t a = 0; a < entry.anchors.size(); ++a) {
        const std::optional<size_t> cost = TargetCost(entry.anchors[a], census, build);
        overBudget = overBudget || cost.has_value();
        if (affordable(cost) && (!best || *cost < *best)) {
            best = cost;
            plan.anchor = a;
        }
    }
    if (plan.anchor != kNone) {
        budget -= *best;
        const Anchor& anchor = entry.anchors[plan.anchor];
        if (anchor.target != AnchorTarget::Import && anchor.field.type != ResolveType::Delta) {
            search.owned.push_back(*AnchorTargetPattern(anchor));
            plan.targetSet = search.Add(&search.owned.back(), kMostPlaces);
        }
    }
    if (plan.pattern == kNone && plan.anchor == kNone) {
        plan.refusal = TooWeak(entry, overBudget ? OverBudget() : MoreThanMostPlaces());
    }
    return plan;
}

// The places an anchor's targets take, from the pass or the import table;
// none when they are more than the search keeps.
std::optional<std::vector<uint64_t>> TargetsOf(const Anchor& anchor, const AnchoredPlan& plan,
                                               const std::vector<SignatureMatches>& found, const ModuleView& build)
{
    if (anchor.field.type == ResolveType::Delta) return std::vector<uint64_t>();
    if (plan.targetSet == kNone) return build.ImportSlotsOf(anchor.text);
    if (found[plan.targetSet].count > kMostPlaces) return std::nullopt;
    return found[plan.targetSet].listed;
}

// An entry looked for from its anchor's targets.
struct TargetSearch {
    const Anchor* anchor;
    std::vector<uint64_t> targets;
};

// For each search, the places whose anchor field leads to one of its targets
// or, for a function's anchor, to a one-jump stub that jumps to one. The
// stubs are found first, from the code sections' jump opcodes alone, so one
// walk over the build finds the fields that lead to either. overflowing is
// set for a search with more than kMostPlaces stubs or fields.
ReferrerSearch FindTargetReferrers(const std::vector<TargetSearch>& searches, const ModuleView& build)
{
    const size_t owners = searches.size();
    std::vector<WantedReferrer> stubsWanted;
    for (size_t n = 0; n < owners; ++n) {
        if (searches[n].anchor->target != AnchorTarget::Signature) continue;
        for (uint64_t target : searches[n].targets) stubsWanted.push_back({kStubJumpField, target, n});
    }
    const ReferrerSearch stubs = FindJumpStubs(stubsWanted, owners, build, kMostPlaces);
    std::vector<WantedReferrer> wanted;
    for (size_t n = 0; n < owners; ++n) {
        if (stubs.overflowing[n]) continue;
        // Each place once, so that a field is not kept twice for leading to a target that is also a stub.
        std::vector<uint64_t> places = searches[n].targets;
        places.insert(places.end(), stubs.matches[n].begin(), stubs.matches[n].end());
        std::sort(places.begin(), places.end());
        places.erase(std::unique(places.begin(), places.end()), places.end());
        for (uint64_t place : places) wanted.push_back({searches[n].anchor->field, place, n});
    }
    ReferrerSearch found = FindReferrers(wanted, owners, build, build.Blocks(), kMostPlaces);
    for (size_t n = 0; n < owners; ++n) {
        if (stubs.overflowing[n]) found.overflowing[n] = true;
    }
    return found;
}

}  // namespace

std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleView& build,
                                            size_t listed)
{
    const PairCensus census(build.Blocks());
    const size_t bytes = BlockBytes(build.Blocks());
    size_t budget = std::max(kBudgetFloor, kBudgetPerByte * bytes);

    std::vector<EntryResolution> resolutions(entries.size());
    std::vector<AnchoredPlan> plans(entries.size());
    std::vector<size_t> plain(entries.size(), kNone);  // a plain entry's pattern's index
    SearchList search;
    search.owned.reserve(entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const CollectionEntry& entry = entries[i];
        if (entry.error) continue;
        if (entry.anchors.empty()) {
            // A pattern without a pair of solid bytes costs a pass of its own.
            const size_t cost = census.MatchBound(entry.pattern).value_or(bytes);
            if (cost > budget) {
                resolutions[i].refusal = TooWeak(entry, OverBudget());
                continue;
            }
            budget -= cost;
            // One match is always kept, since a unique entry is followed from it.
            plain[i] = search.Add(&entry.pattern, std::max<size_t>(listed, 1));
            continue;
        }
        plans[i] = PlanAnchored(entry, census, build, search, budget);
        resolutions[i].refusal = plans[i].refusal;
    }
    // A refused collection is not searched at all: the refusal is all it gets.
    if (FirstRefusal(resolutions) != nullptr) return resolutions;
    const std::vector<SignatureMatches> found = FindSignatureSet(search.patterns, build.Blocks(), search.kept, &census.Counts());

    // The entries decided by the pass, and the targets whose referrers decide the others.
    std::vector<TargetSearch> targetSearches;
    std::vector<size_t> fromTargets;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CollectionEntry& entry = entries[i];
        EntryResolution& resolution = resolutions[i];
        if (plain[i] != kNone) {
            const SignatureMatches& matches = found[plain[i]];
            resolution.patternMatches = matches.count;
            Conclude(entry, matches.listed, matches.count, listed, build, resolution);
            continue;
        }
        const AnchoredPlan& plan = plans[i];
        if (entry.error || entry.anchors.empty() || !plan.refusal.empty()) continue;
        if (plan.pattern != kNone && found[plan.pattern].count <= kMostPlaces) {
            resolution.patternMatches = found[plan.pattern].count;
            std::vector<uint64_t> holding = Holding(entry, found[plan.pattern].listed, build, true);
            Conclude(entry, holding, holding.size(), listed, build, resolution);
            continue;
        }
        const Anchor* anchor = plan.anchor != kNone ? &entry.anchors[plan.anchor] : nullptr;
        const std::optional<std::vector<uint64_t>> targets =
            anchor != nullptr ? TargetsOf(*anchor, plan, found, build) : std::nullopt;
        if (!targets) {
            resolution.refusal = TooWeak(entry, MoreThanMostPlaces());
            continue;
        }
        targetSearches.push_back({anchor, *targets});
        fromTargets.push_back(i);
    }

    const ReferrerSearch referrers = FindTargetReferrers(targetSearches, build);
    for (size_t n = 0; n < fromTargets.size(); ++n) {
        const CollectionEntry& entry = entries[fromTargets[n]];
        EntryResolution& resolution = resolutions[fromTargets[n]];
        if (referrers.overflowing[n]) {
            resolution.refusal = TooWeak(entry, "its pattern takes more than " + std::to_string(kMostPlaces) +
                                                    " places, and more fields than that lead to its anchor's targets");
            continue;
        }
        std::vector<uint64_t> holding = Holding(entry, referrers.matches[n], build, false);
        Conclude(entry, holding, holding.size(), listed, build, resolution);
    }
    return resolutions;
}

const std::string* FirstRefusal(const std::vector<EntryResolution>& resolutions)
{
    for (const EntryResolution& resolution : resolutions) {
        if (!resolution.refusal.empty()) return &resolution.refusal;
    }
    return nullptr;
}
