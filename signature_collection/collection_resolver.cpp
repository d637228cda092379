#include "signature_collection/collection_resolver.h"

#include <algorithm>

#include "signature_collection/signature_resolution.h"

std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleImage& build,
                                            size_t listed)
{
    std::vector<const SignaturePattern*> patterns;
    std::vector<size_t> searched;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].error) continue;
        patterns.push_back(&entries[i].pattern);
        searched.push_back(i);
    }
    // One match is always kept, since a unique entry is followed from it.
    const std::vector<SignatureMatches> found = FindSignatureSet(patterns, build.Blocks(), std::max<size_t>(listed, 1));

    std::vector<EntryResolution> resolutions(entries.size());
    for (size_t s = 0; s < searched.size(); ++s) {
        EntryResolution& resolution = resolutions[searched[s]];
        resolution.matchCount = found[s].count;
        resolution.matches.assign(found[s].listed.begin(),
                                  found[s].listed.begin() + static_cast<std::ptrdiff_t>(
                                                                std::min(listed, found[s].listed.size())));
        if (found[s].count == 1) {
            resolution.resolved =
                ResolveMatch(entries[searched[s]].resolve, found[s].listed.front(), build.Is64(), build);
        }
    }
    return resolutions;
}
