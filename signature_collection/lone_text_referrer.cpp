#include "signature_collection/lone_text_referrer.h"

#include <algorithm>
#include <optional>
#include <set>

#include "signature_collection/function_start.h"
#include "signature_collection/referrer_search.h"
#include "signature_collection/text_numbers.h"
#include "signature_maker/anchor_text.h"

namespace {

// Enough to tell one referrer from several.
constexpr size_t kMostReferrers = 2;
// Code before the reference grows or shrinks between builds: the function's
// start is looked for this far either side of where the old distance puts it,
// by its first bytes.
constexpr uint64_t kStartDrift = 256;
constexpr size_t kStartBytes = 12;

// A text of the old build that the code of a function still to place refers to.
struct OldReference {
    uint64_t oldAddress = 0;  // of the function
    size_t offset = 0;        // of the referring field from the function's start
    uint64_t text = 0;        // where the text lies in the old build
    FoundText found;
};

std::optional<FoundText> ReadText(const DecodedBuild& build, uint64_t address)
{
    const SignatureMaker& maker = build.Maker();
    return TextAt(build.View(), address, [&maker](uint64_t first, uint64_t end) { return maker.PatchesAny(first, end); });
}

// The text's bytes and terminator as a pattern; with numbers, each digit
// stands for any digit, so that a version changed in place still matches.
SignaturePattern TextPattern(const FoundText& text, bool anyDigits)
{
    SignaturePattern pattern;
    for (uint8_t byte : StringAnchorBytes(text.target, text.text)) {
        const bool digit = byte >= '0' && byte <= '9';
        pattern.AppendMasked(byte, anyDigits && digit ? 0xF0 : 0xFF);
    }
    return pattern;
}

// Where the build holds the text, its terminator included, when it holds it
// once: a text held twice, or as the tail of a longer one, has referrers
// this search would not see.
std::optional<uint64_t> OnlyPlaceOf(const DecodedBuild& build, const FoundText& text)
{
    const std::vector<uint64_t> places = build.Maker().FindAll(TextPattern(text, false));
    if (places.size() != 1) return std::nullopt;
    return places.front();
}

// Where the new build holds the old text, or one that differs from it only in
// its numbers and that the old build never held (a version in a message),
// when it holds one such text only.
std::optional<uint64_t> OnlyPlaceOfChanged(const DecodedBuild& oldBuild, const DecodedBuild& newBuild,
                                           const FoundText& text)
{
    if (const std::optional<uint64_t> same = OnlyPlaceOf(newBuild, text)) return same;
    const std::vector<uint64_t> places = newBuild.Maker().FindAll(TextPattern(text, true));
    if (places.size() != 1) return std::nullopt;
    const std::optional<FoundText> changed = ReadText(newBuild, places.front());
    if (!changed || changed->target != text.target || !AlikeButNumbers(changed->text, text.text)) return std::nullopt;
    if (!oldBuild.Maker().FindAll(TextPattern(*changed, false)).empty()) return std::nullopt;
    return places.front();
}

// Every field that may lead to a text, whatever the instruction around it:
// a rip-relative displacement on x64, an absolute address on either width.
// Bytes that merely look like one count as referrers too, which can only
// withhold a clue.
std::vector<WantedReferrer> AnyFieldTo(uint64_t target, size_t owner, bool x64)
{
    std::vector<WantedReferrer> wanted;
    if (x64) {
        wanted.push_back({ResolveRecord{ResolveType::Rel32, 0, 0, 4}, target, owner});
        wanted.push_back({ResolveRecord{ResolveType::Abs64, 0, 0, 0}, target, owner});
    } else {
        wanted.push_back({ResolveRecord{ResolveType::Abs32, 0, 0, 0}, target, owner});
    }
    return wanted;
}

// The one place of the build whose field leads to each target, or none.
std::vector<std::optional<uint64_t>> LoneReferrers(const DecodedBuild& build, const std::vector<uint64_t>& targets)
{
    const ModuleView& view = build.View();
    std::vector<WantedReferrer> wanted;
    for (size_t t = 0; t < targets.size(); ++t) {
        for (const WantedReferrer& field : AnyFieldTo(targets[t], t, build.Maker().IsX64())) wanted.push_back(field);
    }
    const ReferrerSearch search = FindReferrers(wanted, targets.size(), view, view.Blocks(), kMostReferrers);
    std::vector<std::optional<uint64_t>> lone(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        if (!search.overflowing[t] && search.matches[t].size() == 1) lone[t] = search.matches[t].front();
    }
    return lone;
}

std::vector<OldReference> TextsReferredTo(DecodedBuild& build, const std::vector<uint64_t>& oldAddresses)
{
    std::vector<OldReference> references;
    for (uint64_t oldAddress : std::set<uint64_t>(oldAddresses.begin(), oldAddresses.end())) {
        const FunctionCode& code = build.At(oldAddress);
        if (!code.decoded) continue;
        for (size_t i = 0; i < code.referents.size(); ++i) {
            const std::optional<Referent>& referent = code.referents[i];
            if (!referent || referent->field.type == ResolveType::Delta) continue;
            const std::optional<FoundText> text = ReadText(build, referent->target);
            if (!text) continue;
            references.push_back({oldAddress, code.starts[i] + referent->field.field, referent->target, *text});
        }
    }
    return references;
}

// Whether the function decoded from place holds the referring field at site:
// a start found by its first bytes alone may be a lookalike's before it.
bool HoldsField(DecodedBuild& build, uint64_t place, uint64_t site)
{
    const FunctionCode& code = build.At(place);
    for (size_t i = 0; i < code.referents.size(); ++i) {
        if (code.referents[i] && place + code.starts[i] + code.referents[i]->field.field == site) return true;
    }
    return false;
}

// Where the function whose field at site refers to the text may begin: as
// far before it as the old one's field was, or, where the code before the
// field changed size, nearby where the old function's first bytes stand
// after the end of a flow as the old ones do, its code reaching the field.
// The placement judges each.
std::vector<uint64_t> StartsBefore(DecodedBuild& oldBuild, DecodedBuild& newBuild, const OldReference& reference,
                                   uint64_t site)
{
    std::vector<uint64_t> starts;
    if (site < reference.offset) return starts;
    const uint64_t kept = site - reference.offset;
    if (HoldsField(newBuild, kept, site)) starts.push_back(kept);
    const SignaturePattern first = oldBuild.At(reference.oldAddress).compared.Slice(0, kStartBytes);
    const uint64_t from = kept > kStartDrift ? kept - kStartDrift : 0;
    const uint64_t to = std::min(kept + kStartDrift, site);
    const auto window = newBuild.View().ReadAt(from, to - from + first.Size());
    if (first.Size() < kStartBytes || !window) return starts;
    const bool afterFlowEnd = FollowsFlowEnd(oldBuild.View(), reference.oldAddress);
    for (uint64_t place = from; place <= to; ++place) {
        if (place == kept || !first.MatchesAt(window->data() + (place - from), window->size() - (place - from))) continue;
        if (afterFlowEnd && !FollowsFlowEnd(newBuild.View(), place)) continue;
        if (HoldsField(newBuild, place, site)) starts.push_back(place);
    }
    return starts;
}

}  // namespace

std::map<uint64_t, std::vector<uint64_t>> FindLoneTextReferrers(const BuildPair& builds,
                                                                const std::vector<uint64_t>& oldAddresses)
{
    std::vector<OldReference> references = TextsReferredTo(builds.oldBuild, oldAddresses);
    std::vector<uint64_t> oldTargets;
    for (const OldReference& reference : references) oldTargets.push_back(reference.text);
    const std::vector<std::optional<uint64_t>> oldReferrers = LoneReferrers(builds.oldBuild, oldTargets);

    // The texts whose one old referrer is the function's own field, held once in both builds.
    std::vector<const OldReference*> lone;
    std::vector<uint64_t> newTargets;
    for (size_t r = 0; r < references.size(); ++r) {
        const OldReference& reference = references[r];
        if (oldReferrers[r] != reference.oldAddress + reference.offset) continue;
        if (OnlyPlaceOf(builds.oldBuild, reference.found) != reference.text) continue;
        const std::optional<uint64_t> newText = OnlyPlaceOfChanged(builds.oldBuild, builds.newBuild, reference.found);
        if (!newText) continue;
        lone.push_back(&reference);
        newTargets.push_back(*newText);
    }
    const std::vector<std::optional<uint64_t>> newReferrers = LoneReferrers(builds.newBuild, newTargets);

    std::map<uint64_t, std::vector<uint64_t>> places;
    for (size_t l = 0; l < lone.size(); ++l) {
        if (!newReferrers[l]) continue;
        std::vector<uint64_t>& leads = places[lone[l]->oldAddress];
        for (uint64_t place : StartsBefore(builds.oldBuild, builds.newBuild, *lone[l], *newReferrers[l])) {
            if (std::find(leads.begin(), leads.end(), place) == leads.end()) leads.push_back(place);
        }
    }
    return places;
}
