#include "signature_collection/collection_resolver.h"

#include <algorithm>
#include <cstdint>

#include "signature_collection/signature_resolution.h"
#include "signature_maker/anchor.h"

namespace {

// The matches of an entry that count: all the pattern's for a plain entry
// (of which only the first are kept), only those where every anchor holds
// for an anchored one.
std::vector<uint64_t> CountedMatches(const CollectionEntry& entry, const SignatureMatches& found,
                                     const ModuleImage& build)
{
    if (entry.anchors.empty()) return found.listed;
    std::vector<uint64_t> kept;
    for (uint64_t match : found.listed) {
        if (AllAnchorsHold(entry.anchors, match, build)) kept.push_back(match);
    }
    return kept;
}

}  // namespace

std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleImage& build,
                                            size_t listed)
{
    std::vector<const SignaturePattern*> patterns;
    std::vector<size_t> kept;
    std::vector<size_t> searched;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].error) continue;
        patterns.push_back(&entries[i].pattern);
        // One match is always kept, since a unique entry is followed from it;
        // every match of an anchored entry, since any may be where its anchors hold.
        kept.push_back(entries[i].anchors.empty() ? std::max<size_t>(listed, 1) : SIZE_MAX);
        searched.push_back(i);
    }
    const std::vector<SignatureMatches> found = FindSignatureSet(patterns, build.Blocks(), kept);

    std::vector<EntryResolution> resolutions(entries.size());
    for (size_t s = 0; s < searched.size(); ++s) {
        const CollectionEntry& entry = entries[searched[s]];
        EntryResolution& resolution = resolutions[searched[s]];
        std::vector<uint64_t> matches = CountedMatches(entry, found[s], build);
        resolution.patternMatches = found[s].count;
        resolution.matchCount = entry.anchors.empty() ? found[s].count : matches.size();
        if (resolution.matchCount == 1) {
            resolution.resolved = ResolveMatch(entry.resolve, matches.front(), build.Is64(), build);
        }
        resolution.matches.assign(matches.begin(),
                                  matches.begin() + static_cast<std::ptrdiff_t>(std::min(listed, matches.size())));
        if (!entry.anchors.empty() && resolution.matchCount != 1) resolution.allMatches = std::move(matches);
    }
    return resolutions;
}
