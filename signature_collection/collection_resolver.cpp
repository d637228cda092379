#include "signature_collection/collection_resolver.h"

#include <algorithm>
#include <cstdint>

#include "signature_collection/pair_census.h"
#include "signature_collection/referrer_search.h"
#include "signature_collection/signature_resolution.h"
#include "signature_maker/anchor.h"

namespace {

// An anchored entry's search, as planned before the pass (collection_resolver.md).
struct AnchoredPlan {
    enum class Side { Pattern, Anchor, TooWeak } side = Side::Pattern;
    size_t anchor = 0;      // Side::Anchor: the anchor whose targets are looked for
    size_t targetSet = 0;   // Side::Anchor with a searched target: its index among the searched patterns
    bool searched = false;  // the targets are found by the pass (a string's or a callee's places)
};

// The pattern whose places are an anchor's possible targets, if they are found by searching.
std::optional<SignaturePattern> TargetPattern(const Anchor& anchor)
{
    SignaturePattern pattern;
    switch (anchor.target) {
    case AnchorTarget::String:
    case AnchorTarget::Utf16String:
        for (uint8_t byte : StringAnchorBytes(anchor.target, anchor.text)) pattern.Append(byte, true);
        return pattern;
    case AnchorTarget::Signature: return anchor.pattern;
    case AnchorTarget::Import: break;
    }
    return std::nullopt;
}

// At most how many places an anchor's targets take; none when too many to tell.
std::optional<size_t> TargetBound(const Anchor& anchor, const PairCensus& census, const ModuleImage& build)
{
    if (anchor.field.type == ResolveType::Delta) return 0;  // such an anchor never holds
    if (anchor.target == AnchorTarget::Import) return build.ImportSlotsOf(anchor.text).size();
    return census.MatchBound(*TargetPattern(anchor));
}

AnchoredPlan PlanAnchored(const CollectionEntry& entry, const PairCensus& census, const ModuleImage& build)
{
    AnchoredPlan plan;
    const std::optional<size_t> patternBound = census.MatchBound(entry.pattern);
    if (patternBound && *patternBound <= kMostPlaces) return plan;
    std::optional<size_t> best;
    for (size_t a = 0; a < entry.anchors.size(); ++a) {
        const std::optional<size_t> bound = TargetBound(entry.anchors[a], census, build);
        if (bound && *bound <= kMostPlaces && (!best || *bound < *best)) {
            best = bound;
            plan.anchor = a;
        }
    }
    plan.side = best ? AnchoredPlan::Side::Anchor : AnchoredPlan::Side::TooWeak;
    return plan;
}

std::string TooWeak(const CollectionEntry& entry, const char* why)
{
    return "line " + std::to_string(entry.line) + ": the anchored signature is too weak to search: " + why;
}

// The places an anchor's targets take, from the pass or the import table.
std::vector<uint64_t> TargetsOf(const Anchor& anchor, const AnchoredPlan& plan,
                                const std::vector<SignatureMatches>& found, const ModuleImage& build)
{
    if (anchor.field.type == ResolveType::Delta) return {};
    if (!plan.searched) return build.ImportSlotsOf(anchor.text);
    return found[plan.targetSet].listed;
}

// Where an entry matches: the places where its pattern matches and every anchor holds.
std::vector<uint64_t> Holding(const CollectionEntry& entry, const std::vector<uint64_t>& candidates,
                              const ModuleImage& build, bool patternChecked)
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
              const ModuleImage& build, EntryResolution& resolution)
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

}  // namespace

std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleImage& build,
                                            size_t listed)
{
    const bool anyAnchored = std::any_of(entries.begin(), entries.end(),
                                         [](const CollectionEntry& e) { return !e.error && !e.anchors.empty(); });
    const std::optional<PairCensus> census =
        anyAnchored ? std::optional<PairCensus>(std::in_place, build.Blocks()) : std::nullopt;

    std::vector<EntryResolution> resolutions(entries.size());
    std::vector<AnchoredPlan> plans(entries.size());
    std::vector<const SignaturePattern*> patterns;
    std::vector<size_t> kept;
    std::vector<size_t> searchedEntry;  // per searched pattern: its entry, whose own pattern it is
    std::vector<SignaturePattern> targetPatterns;
    targetPatterns.reserve(entries.size());  // the pointers into it must stay valid
    std::vector<size_t> anchorSide;
    for (size_t i = 0; i < entries.size(); ++i) {
        const CollectionEntry& entry = entries[i];
        if (entry.error) continue;
        if (entry.anchors.empty()) {
            // One match is always kept, since a unique entry is followed from it.
            patterns.push_back(&entry.pattern);
            kept.push_back(std::max<size_t>(listed, 1));
            searchedEntry.push_back(i);
            continue;
        }
        AnchoredPlan& plan = plans[i];
        plan = PlanAnchored(entry, *census, build);
        if (plan.side == AnchoredPlan::Side::TooWeak) {
            resolutions[i].refusal = TooWeak(entry, ("its pattern and every anchor's targets may each take more than " +
                                                     std::to_string(kMostPlaces) + " places").c_str());
        } else if (plan.side == AnchoredPlan::Side::Pattern) {
            patterns.push_back(&entry.pattern);
            kept.push_back(kMostPlaces);
            searchedEntry.push_back(i);
        } else {
            anchorSide.push_back(i);
            const Anchor& anchor = entry.anchors[plan.anchor];
            std::optional<SignaturePattern> target = TargetPattern(anchor);
            if (target && anchor.field.type != ResolveType::Delta) {
                plan.searched = true;
                plan.targetSet = patterns.size();
                targetPatterns.push_back(std::move(*target));
                patterns.push_back(&targetPatterns.back());
                kept.push_back(kMostPlaces);
                searchedEntry.push_back(SIZE_MAX);
            }
        }
    }
    const std::vector<SignatureMatches> found = FindSignatureSet(patterns, build.Blocks(), kept);

    for (size_t s = 0; s < patterns.size(); ++s) {
        if (searchedEntry[s] == SIZE_MAX) continue;
        const CollectionEntry& entry = entries[searchedEntry[s]];
        EntryResolution& resolution = resolutions[searchedEntry[s]];
        resolution.patternMatches = found[s].count;
        if (entry.anchors.empty()) {
            Conclude(entry, found[s].listed, found[s].count, listed, build, resolution);
            continue;
        }
        std::vector<uint64_t> holding = Holding(entry, found[s].listed, build, true);
        Conclude(entry, holding, holding.size(), listed, build, resolution);
    }

    std::vector<WantedReferrer> wanted;
    for (size_t n = 0; n < anchorSide.size(); ++n) {
        const CollectionEntry& entry = entries[anchorSide[n]];
        const AnchoredPlan& plan = plans[anchorSide[n]];
        const Anchor& anchor = entry.anchors[plan.anchor];
        for (uint64_t target : TargetsOf(anchor, plan, found, build)) wanted.push_back({anchor.field, target, n});
    }
    const ReferrerSearch referrers = FindReferrers(wanted, anchorSide.size(), build, build.Blocks(), kMostPlaces);
    for (size_t n = 0; n < anchorSide.size(); ++n) {
        const CollectionEntry& entry = entries[anchorSide[n]];
        EntryResolution& resolution = resolutions[anchorSide[n]];
        if (referrers.overflowing[n]) {
            resolution.refusal = TooWeak(entry, ("its pattern may match more than " + std::to_string(kMostPlaces) +
                                                 " places, and so many fields lead to its anchor's targets")
                                                    .c_str());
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
