#include "signature_maker/anchored_search.h"

#include <algorithm>
#include <iterator>
#include <limits>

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
        // A one-jump stub's bytes are the layout of stubs, not its function:
        // the code it jumps to tells the function, through this stub or another.
        const std::optional<uint64_t> jump = StubJumpTarget(target, sources.module);
        std::optional<SignaturePattern> pattern = jump ? sources.calleePattern(*jump) : std::nullopt;
        if (!pattern) pattern = sources.calleePattern(target);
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

// Whether no two sections share an address: then each place of the module
// has one address and each address one place.
bool SectionsApart(const SearchSpace& space) {
    std::vector<std::pair<uint64_t, uint64_t>> extents;  // first address, end
    for (const SearchRange& range : space.Ranges()) extents.emplace_back(range.address, range.address + range.size);
    std::sort(extents.begin(), extents.end());
    for (size_t i = 1; i < extents.size(); ++i) {
        if (extents[i].first < extents[i - 1].second) return false;
    }
    return true;
}

// Whether anchors hold at the places of one search. Through a listing
// search, a string's or a function's anchor first lists every address its
// field may lead to (where the text or the function's pattern lies), and a
// place is then asked only where its field leads: its own bytes, not the
// target's, which lie elsewhere in the module for every place. An import,
// and every anchor without a listing search, is checked as it stands.
class AnchorChecks {
public:
    AnchorChecks(const SearchSpace& searchSpace, const ModuleView& build, const UniquePrefixSearch* listing,
                 const StubsTo& stubs)
        : space(searchSpace), module(build), apart(SectionsApart(searchSpace)), search(listing != nullptr && apart ? listing : nullptr),
          stubsTo(stubs) {}

    bool AllHoldAt(const std::vector<Anchor>& anchors, size_t position) {
        const Place place = PlaceAt(position);
        return std::all_of(anchors.begin(), anchors.end(), [&](const Anchor& anchor) { return Holds(anchor, place); });
    }

    // The places of a kept list (matches or near places) other than own at
    // which every anchor holds. Where an anchor's targets are listed, only
    // the places whose field leads to one of them are asked, from the list
    // grouped once per module.
    std::vector<size_t> Rivals(const std::vector<size_t>& matches, const std::vector<Anchor>& anchors, size_t own,
                               AnchoredSearchMemory& memory) {
        std::vector<size_t> rivals;
        auto offer = [&](size_t place) {
            if (place != own && AllHoldAt(anchors, place)) rivals.push_back(place);
        };
        for (const Anchor& anchor : anchors) {
            if (anchor.field.type == ResolveType::Delta || anchor.target == AnchorTarget::Import) continue;
            const std::optional<std::vector<uint64_t>>& targets = TargetsOf(anchor);
            if (!targets) continue;
            const AnchoredSearchMemory::Targeted& byTarget =
                memory.ByTarget(matches, anchor.field,
                                [&](size_t place) { return FieldTarget(anchor.field, PlaceAt(place)); });
            for (uint64_t target : *targets) {
                auto first = std::lower_bound(byTarget.begin(), byTarget.end(), std::make_pair(target, size_t{0}));
                for (; first != byTarget.end() && first->first == target; ++first) offer(first->second);
            }
            return rivals;
        }
        // Each place's field is read from far in the module: asked for ahead.
        const size_t field = anchors.empty() ? 0 : anchors.front().field.field;
        for (size_t i = 0; i < matches.size(); ++i) {
            if (i + kPlacesAhead < matches.size()) space.Prefetch(matches[i + kPlacesAhead] + field);
            offer(matches[i]);
        }
        return rivals;
    }

    // The pattern with an absolute anchor's field made solid, once for each
    // value the field may hold where the anchor holds: a place comes near
    // the pattern with the anchors holding only if it comes near one of
    // these, whose solid field gives the near search rare pairs where the
    // pattern alone (push imm32; call rel32) has none. None when no anchor
    // lends itself: a field that is not wildcards wholly inside the pattern,
    // or one whose targets are not listed or many.
    std::optional<std::vector<SignaturePattern>> WithFieldSolid(const SignaturePattern& pattern,
                                                                const std::vector<Anchor>& anchors) {
        for (const Anchor& anchor : anchors) {
            const ResolveType type = anchor.field.type;
            if (type != ResolveType::Abs32 && type != ResolveType::Abs64) continue;
            const size_t width = type == ResolveType::Abs64 ? 8 : 4;
            const size_t field = anchor.field.field;
            if (field + width > pattern.Size() ||
                !std::all_of(pattern.mask.begin() + static_cast<std::ptrdiff_t>(field),
                             pattern.mask.begin() + static_cast<std::ptrdiff_t>(field + width),
                             [](uint8_t m) { return m == 0; })) {
                continue;
            }
            const std::optional<std::vector<uint64_t>>& targets = TargetsOf(anchor);
            if (!targets || targets->size() > kMaxFieldValues) continue;
            std::vector<SignaturePattern> patterns;
            for (uint64_t target : *targets) {
                const uint64_t value = (target - module.ModuleBase() + module.ImageBase()) & WidthMask(width);
                if (MovedAbsoluteTarget(value, module.ImageBase(), module.ModuleBase(), module.Is64()) != target) {
                    continue;  // no field of this width leads there
                }
                SignaturePattern solid = pattern;
                for (size_t i = 0; i < width; ++i) {
                    solid.bytes[field + i] = static_cast<uint8_t>(value >> (8 * i));
                    solid.mask[field + i] = 0xFF;
                }
                patterns.push_back(std::move(solid));
            }
            return patterns;
        }
        return std::nullopt;
    }

private:
    // Each value is one more near search: a string or function found in a
    // handful of places is worth it, one found all over is not.
    static constexpr size_t kMaxFieldValues = 8;

    static uint64_t WidthMask(size_t width) { return width == 8 ? ~uint64_t{0} : 0xFFFFFFFFu; }

    struct Listed {
        uint32_t field;                // within one search an anchor is told by its field: one per instruction
        std::optional<std::vector<uint64_t>> targets;  // sorted; none when the anchor is not listed
    };

    // A match as a position, the end of its range and its address.
    struct Place {
        size_t position;
        size_t rangeEnd;
        uint64_t address;
    };

    Place PlaceAt(size_t position) const {
        const SearchRange& range = space.RangeOf(position);
        return {position, range.start + range.size, range.address + (position - range.start)};
    }

    bool Holds(const Anchor& anchor, const Place& place) {
        if (anchor.field.type == ResolveType::Delta) return false;
        if (anchor.target == AnchorTarget::Import) {
            const std::optional<uint64_t> target = FieldTarget(anchor.field, place);
            const std::string* import = target ? module.ImportAt(*target) : nullptr;
            return import != nullptr && *import == anchor.text;
        }
        const std::optional<std::vector<uint64_t>>& targets = TargetsOf(anchor);
        if (!targets) return AnchorHolds(anchor, place.address, module);
        const std::optional<uint64_t> target = FieldTarget(anchor.field, place);
        return target && std::binary_search(targets->begin(), targets->end(), *target);
    }

    // Where a field of the match leads. Where no two sections share an
    // address and the field lies in the match's own range, the module reads
    // the very bytes the space holds there: they are read in place, as
    // millions of rivals and near places are asked.
    std::optional<uint64_t> FieldTarget(const ResolveRecord& field, const Place& place) const {
        const size_t width = field.type == ResolveType::Abs64 ? 8 : 4;
        if (!apart || field.type == ResolveType::Delta || place.rangeEnd - place.position < field.field ||
            place.rangeEnd - place.position - field.field < width) {
            return FollowField(field, place.address, module.Is64(), module);
        }
        const uint8_t* bytes = space.Bytes() + place.position + field.field;
        if (field.type == ResolveType::Rel32) return Rel32Target(place.address + field.end, bytes, module.Is64());
        return MovedAbsoluteTarget(ReadLittleEndian(bytes, width), module.ImageBase(), module.ModuleBase(),
                                   module.Is64());
    }

    const std::optional<std::vector<uint64_t>>& TargetsOf(const Anchor& anchor) {
        for (const Listed& listed : lists) {
            if (listed.field == anchor.field.field) return listed.targets;
        }
        lists.push_back({anchor.field.field, ListTargets(anchor)});
        return lists.back().targets;
    }

    std::optional<std::vector<uint64_t>> ListTargets(const Anchor& anchor) const {
        if (search == nullptr) return std::nullopt;
        const std::optional<SignaturePattern> wanted = AnchorTargetPattern(anchor);
        if (!wanted) return std::nullopt;
        std::vector<uint64_t> targets;
        if (wanted->Size() == 0) return targets;  // such an anchor holds nowhere
        for (size_t position : search->FindAll(*wanted)) targets.push_back(space.AddressOf(position));
        if (anchor.target == AnchorTarget::Signature) AddStubsLeadingTo(targets, stubsTo);
        std::sort(targets.begin(), targets.end());
        targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
        return targets;
    }

    const SearchSpace& space;
    const ModuleView& module;
    bool apart;  // no two sections share an address
    const UniquePrefixSearch* search;
    const StubsTo& stubsTo;
    std::vector<Listed> lists;
};

}  // namespace

AnchoredSearchMemory::Key AnchoredSearchMemory::KeyOf(const SignaturePattern& pattern) {
    Key key = pattern.bytes;
    key.insert(key.end(), pattern.mask.begin(), pattern.mask.end());
    return key;
}

const std::vector<size_t>& AnchoredSearchMemory::MatchesOf(const SignaturePattern& pattern,
                                                           const UniquePrefixSearch& search) {
    Key key = KeyOf(pattern);
    auto known = matches.find(key);
    if (known == matches.end()) known = matches.emplace(std::move(key), search.FindAll(pattern)).first;
    return known->second;
}

const std::vector<size_t>& AnchoredSearchMemory::MatchesAmong(const SignaturePattern& pattern,
                                                              const std::vector<size_t>& shorter,
                                                              const SearchSpace& space) {
    Key key = KeyOf(pattern);
    auto known = matches.find(key);
    if (known != matches.end()) return known->second;
    std::vector<size_t> places;
    std::copy_if(shorter.begin(), shorter.end(), std::back_inserter(places),
                 [&](size_t place) { return space.Matches(pattern, place); });
    return matches.emplace(std::move(key), std::move(places)).first->second;
}

const std::vector<size_t>* AnchoredSearchMemory::NearPlacesOf(const SignaturePattern& pattern,
                                                              const SearchSpace& space, const BytePairIndex& index) {
    Key key = KeyOf(pattern);
    auto known = nearPlaces.find(key);
    if (known == nearPlaces.end()) {
        std::vector<size_t> places;
        // Every place is collected by refusing it; no place is anyone's own here.
        const bool tooMany =
            FindNearPlace(space, &index, pattern, std::numeric_limits<size_t>::max(), kNearMismatches,
                          [&](size_t place) {
                              places.push_back(place);
                              return places.size() > kMaxKeptNearPlaces;
                          })
                .has_value();
        std::optional<std::vector<size_t>> kept;
        if (!tooMany) {
            // A place that holds several of the search's probes is met once per probe.
            std::sort(places.begin(), places.end());
            places.erase(std::unique(places.begin(), places.end()), places.end());
            kept = std::move(places);
        }
        known = nearPlaces.emplace(std::move(key), std::move(kept)).first;
    }
    return known->second ? &*known->second : nullptr;
}

const AnchoredSearchMemory::Targeted& AnchoredSearchMemory::ByTarget(
    const std::vector<size_t>& places, const ResolveRecord& field,
    const std::function<std::optional<uint64_t>(size_t place)>& target) {
    const FieldKey key{&places, field.field, field.end, field.type};
    auto known = targeted.find(key);
    if (known != targeted.end()) return known->second;
    Targeted grouped;
    for (size_t place : places) {
        if (const std::optional<uint64_t> leads = target(place)) grouped.emplace_back(*leads, place);
    }
    std::sort(grouped.begin(), grouped.end());
    return targeted.emplace(key, std::move(grouped)).first->second;
}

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

void AddStubsLeadingTo(std::vector<uint64_t>& targets, const StubsTo& stubsTo) {
    const size_t bodies = targets.size();
    for (size_t i = 0; i < bodies; ++i) {
        const std::vector<uint64_t> stubs = stubsTo(targets[i]);
        targets.insert(targets.end(), stubs.begin(), stubs.end());
    }
}

AnchoredPrefix FindAnchoredPrefix(InstructionRun& run, const std::vector<AnchorSite>& sites, size_t maxLength,
                                  const SearchSpace& space, const UniquePrefixSearch& search,
                                  const BytePairIndex* nearIndex, bool plainNearSearch, const ModuleView& module,
                                  const StubsTo& stubsTo, AnchoredSearchMemory& memory) {
    const size_t own = run.Position();
    // Without the index a listing would scan the module once per anchor: the
    // scan and the plain search check each anchor where it stands.
    AnchorChecks checks(space, module, nearIndex != nullptr ? &search : nullptr, stubsTo);
    auto holdAt = [&](const std::vector<Anchor>& anchors) {
        return [&checks, &anchors](size_t start) { return checks.AllHoldAt(anchors, start); };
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
        if (plainNearSearch) return !HasNearMatchPlain(space, pattern, own, kNearMismatches, holds);
        if (nearIndex != nullptr) {
            if (const auto solidFields = checks.WithFieldSolid(pattern, anchors)) {
                return std::none_of(solidFields->begin(), solidFields->end(), [&](const SignaturePattern& solid) {
                    return HasNearMatch(space, nearIndex, solid, own, kNearMismatches, holds);
                });
            }
        }
        if (nearIndex != nullptr) {
            if (const std::vector<size_t>* near = memory.NearPlacesOf(pattern, space, *nearIndex)) {
                return checks.Rivals(*near, anchors, own, memory).empty();
            }
        }
        return !HasNearMatch(space, nearIndex, pattern, own, kNearMismatches, holds);
    };

    AnchoredPrefix merelyUnique;
    // Where the first pattern with anchors alone matches: a longer one
    // matches at some of them only.
    const std::vector<size_t>* firstMatches = nullptr;
    auto matchesOf = [&](const SignaturePattern& pattern) -> const std::vector<size_t>& {
        return memory.MatchesAmong(pattern, *firstMatches, space);
    };
    // The other matches at which every anchor so far holds: anchors are only
    // added as the pattern grows, so these only shrink too, and each place is
    // checked against each anchor once.
    std::vector<size_t> rivals;
    size_t anchorsChecked = 0;
    for (size_t count = 1; run.Reach(count); ++count) {
        const SignaturePattern pattern = PrefixPattern(run, 0, count);
        if (pattern.Size() > maxLength) break;
        std::vector<Anchor> anchors;  // in the order of their instructions: a longer prefix appends to them
        for (const AnchorSite& site : sites) {
            if (site.instruction < count) anchors.push_back(site.anchor);
        }
        if (anchors.empty()) continue;
        // A pattern of a single solid byte matches nearly everywhere; a longer
        // one, where the run has it, finds the same place at far less cost.
        const bool weak = solidBytes(pattern) <= kNearMismatches;
        if (weak && run.Reach(count + 1) && PrefixPattern(run, 0, count + 1).Size() <= maxLength) continue;
        if (firstMatches == nullptr) {
            firstMatches = &memory.MatchesOf(pattern, search);
            rivals = checks.Rivals(*firstMatches, anchors, own, memory);
        } else {
            auto noLongerMatches = [&](size_t m) { return !space.Matches(pattern, m); };
            rivals.erase(std::remove_if(rivals.begin(), rivals.end(), noLongerMatches), rivals.end());
            const std::vector<Anchor> added(anchors.begin() + static_cast<std::ptrdiff_t>(anchorsChecked),
                                            anchors.end());
            const auto addedHold = holdAt(added);
            rivals.erase(std::remove_if(rivals.begin(), rivals.end(), [&](size_t m) { return !addedHold(m); }),
                         rivals.end());
        }
        anchorsChecked = anchors.size();
        if (!checks.AllHoldAt(anchors, own) || !rivals.empty()) continue;
        // A pattern of no more solid bytes than the margin allows to differ
        // comes near every place: it can only be merely unique.
        if (weak || !standsApart(pattern, anchors)) {
            if (!merelyUnique.found) merelyUnique = {true, count, anchors, matchesOf(pattern).size(), false};
            continue;
        }
        // Each anchor is one more thing the next build must keep: leave out
        // those the rest do without, a function's signature first, since
        // code changes more often than a string or an import.
        const std::vector<size_t>& matches = matchesOf(pattern);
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
