#include "signature_maker/anchored_search.h"

#include <algorithm>

#include "engine/field_target.h"
#include "signature_maker/near_match_search.h"

namespace {

// What the address a field leads to holds, as an anchor; none when it is
// nothing an anchor can name.
std::optional<Anchor> AnchorTo(uint64_t target, const ResolveRecord& field, const SearchSpace& space,
                               const AnchorSources& sources) {
    Anchor anchor;
    anchor.field = field;
    if (const std::string* import = sources.module.ImportAt(target)) {
        anchor.target = AnchorTarget::Import;
        anchor.text = *import;
        return anchor;
    }
    const std::optional<size_t> position = space.PositionOf(target);
    if (!position) return std::nullopt;
    if (space.RangeOf(*position).executable) {
        std::optional<SignaturePattern> pattern = sources.calleePattern(target);
        if (!pattern) return std::nullopt;
        anchor.target = AnchorTarget::Signature;
        anchor.pattern = std::move(*pattern);
        return anchor;
    }
    std::optional<FoundText> text =
        TextAt(space.Bytes() + *position, space.RangeEnd(*position) - *position, target, sources.patched);
    if (!text) return std::nullopt;
    anchor.target = text->target;
    anchor.text = std::move(text->text);
    return anchor;
}

}  // namespace

std::vector<AnchorSite> FindAnchorSites(InstructionRun& run, const SearchSpace& space, size_t maxLength,
                                        const AnchorSources& sources) {
    std::vector<AnchorSite> sites;
    const bool x64 = sources.module.Is64();
    for (size_t i = 0; run.Reach(i + 1) && run.End(i) <= maxLength; ++i) {
        const size_t position = run.Position() + run.Start(i);
        const size_t size = run.End(i) - run.Start(i);
        const uint64_t address = space.AddressOf(position);
        std::optional<ResolveRecord> field = LeadingField(space.Bytes() + position, size, address, x64, sources.isRelocated);
        if (!field) continue;
        uint64_t target = 0;
        if (field->type == ResolveType::Rel32) {
            target = Rel32Target(address + field->end, space.Bytes() + position + field->field, x64);
        } else {
            const std::optional<uint64_t> followed = FollowField(*field, address, x64, sources.module);
            if (!followed) continue;
            target = *followed;
        }
        field->field += static_cast<uint32_t>(run.Start(i));
        if (field->type == ResolveType::Rel32) field->end += static_cast<uint32_t>(run.Start(i));
        if (std::optional<Anchor> anchor = AnchorTo(target, *field, space, sources)) {
            sites.push_back({i, std::move(*anchor)});
        }
    }
    return sites;
}

AnchoredPrefix FindAnchoredPrefix(InstructionRun& run, const std::vector<AnchorSite>& sites, size_t maxLength,
                                  const SearchSpace& space, const UniquePrefixSearch& search,
                                  const BytePairIndex* nearIndex, bool plainNearSearch, const ModuleView& module) {
    const size_t own = run.Position();
    auto holdAt = [&](const std::vector<Anchor>& anchors) {
        return [&space, &module, &anchors](size_t start) {
            return AllAnchorsHold(anchors, space.AddressOf(start), module);
        };
    };
    auto uniqueWith = [&](const std::vector<size_t>& matches, const std::vector<Anchor>& anchors) {
        const auto holds = holdAt(anchors);
        return std::none_of(matches.begin(), matches.end(), [&](size_t m) { return m != own && holds(m); });
    };
    auto solidBytes = [](const SignaturePattern& pattern) {
        size_t solid = 0;
        for (size_t i = 0; i < pattern.Size(); ++i) solid += pattern.IsSolid(i) ? 1 : 0;
        return solid;
    };
    auto standsApart = [&](const SignaturePattern& pattern, const std::vector<Anchor>& anchors) {
        const NearPlaceFilter holds = holdAt(anchors);
        return plainNearSearch ? !HasNearMatchPlain(space, pattern, own, kNearMismatches, holds)
                               : !HasNearMatch(space, nearIndex, pattern, own, kNearMismatches, holds);
    };

    AnchoredPrefix merelyUnique;
    std::vector<size_t> matches;  // where the pattern alone matches; only shrinks as it grows
    bool known = false;
    for (size_t count = 1; run.Reach(count); ++count) {
        const SignaturePattern pattern = PrefixPattern(run, 0, count);
        if (pattern.Size() > maxLength) break;
        std::vector<Anchor> anchors;
        for (const AnchorSite& site : sites) {
            if (site.instruction < count) anchors.push_back(site.anchor);
        }
        if (anchors.empty()) continue;
        // A pattern of a single solid byte matches nearly everywhere; a longer
        // one, where the run has it, finds the same place at far less cost.
        const bool weak = solidBytes(pattern) <= kNearMismatches;
        if (weak && run.Reach(count + 1) && PrefixPattern(run, 0, count + 1).Size() <= maxLength) continue;
        if (!known) {
            matches = search.FindAll(pattern);
            known = true;
        } else {
            matches.erase(std::remove_if(matches.begin(), matches.end(),
                                         [&](size_t m) { return !space.Matches(pattern, m); }),
                          matches.end());
        }
        if (!AllAnchorsHold(anchors, space.AddressOf(own), module) || !uniqueWith(matches, anchors)) continue;
        // A pattern of no more solid bytes than the margin allows to differ
        // comes near every place: it can only be merely unique.
        if (weak || !standsApart(pattern, anchors)) {
            if (!merelyUnique.found) merelyUnique = {true, count, anchors, matches.size(), false};
            continue;
        }
        // Each anchor is one more thing the next build must keep: leave out
        // those the rest do without, a function's signature first, since
        // code changes more often than a string or an import.
        std::stable_sort(anchors.begin(), anchors.end(), [](const Anchor& a, const Anchor& b) {
            return (a.target == AnchorTarget::Signature) > (b.target == AnchorTarget::Signature);
        });
        for (size_t k = 0; k < anchors.size() && anchors.size() > 1;) {
            std::vector<Anchor> fewer = anchors;
            fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(k));
            if (uniqueWith(matches, fewer) && standsApart(pattern, fewer)) {
                anchors = std::move(fewer);
            } else {
                ++k;
            }
        }
        std::sort(anchors.begin(), anchors.end(),
                  [](const Anchor& a, const Anchor& b) { return a.field.field < b.field.field; });
        return {true, count, std::move(anchors), matches.size(), true};
    }
    return merelyUnique;
}
