#include "signature_collection/lone_text_referrer.h"

#include <algorithm>
#include <optional>
#include <set>

#include "signature_collection/function_start.h"
#include "signature_collection/referrer_search.h"
#include "signature_collection/text_numbers.h"
#include "signature_maker/anchor_text.h"

namespace {

// Places referring to one text looked at: a function's own message or name
// is often referred to by several of its checks.
constexpr size_t kMostReferrers = 8;
// Code before the reference grows or shrinks between builds: the function's
// start is looked for this far either side of where the old distance puts it,
// by its first bytes.
constexpr uint64_t kStartDrift = 256;
constexpr size_t kStartBytes = 12;

// A text of the old build that the code of a function still to place refers to.
struct OldReference {
    uint64_t oldAddress = 0;  // of the function
    size_t offset = 0;        // of its first field referring to the text, from the function's start
    std::set<uint64_t> fields;  // every field of its code referring to the text
    uint64_t text = 0;        // where the text lies in the old build
    FoundText found;
};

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
    const std::optional<FoundText> changed = newBuild.TextAt(places.front());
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

// The places of the build whose field leads to each target; none where
// there are more than kMostReferrers.
std::vector<std::vector<uint64_t>> Referrers(const DecodedBuild& build, const std::vector<uint64_t>& targets)
{
    const ModuleView& view = build.View();
    std::vector<WantedReferrer> wanted;
    for (size_t t = 0; t < targets.size(); ++t) {
        for (const WantedReferrer& field : AnyFieldTo(targets[t], t, build.Maker().IsX64())) wanted.push_back(field);
    }
    const ReferrerSearch search = FindReferrers(wanted, targets.size(), view, view.Blocks(), kMostReferrers);
    std::vector<std::vector<uint64_t>> referrers(targets.size());
    for (size_t t = 0; t < targets.size(); ++t) {
        if (!search.overflowing[t]) referrers[t] = search.matches[t];
    }
    return referrers;
}

std::vector<OldReference> TextsReferredTo(DecodedBuild& build, const std::vector<uint64_t>& oldAddresses)
{
    std::vector<OldReference> references;
    for (uint64_t oldAddress : std::set<uint64_t>(oldAddresses.begin(), oldAddresses.end())) {
        const FunctionCode& code = build.At(oldAddress);
        if (!code.decoded) continue;
        std::map<uint64_t, OldReference> byText;
        for (const Referent& referent : code.referents) {
            if (referent.field.type == ResolveType::Delta) continue;
            const size_t offset = code.Start(referent.instruction) + referent.field.field;
            if (const auto known = byText.find(referent.target); known != byText.end()) {
                known->second.fields.insert(oldAddress + offset);
                continue;
            }
            const std::optional<FoundText> text = build.TextAt(referent.target);
            if (!text) continue;
            byText[referent.target] = {oldAddress, offset, {oldAddress + offset}, referent.target, *text};
        }
        for (auto& entry : byText) references.push_back(std::move(entry.second));
    }
    return references;
}

}  // namespace

// A start found by its first bytes alone may be a lookalike's before the
// fields, and a text that two functions refer to leads to neither.
bool HoldsFields(const FunctionCode& code, uint64_t place, const std::vector<uint64_t>& fields)
{
    std::set<uint64_t> held;
    for (const Referent& referent : code.referents) {
        held.insert(place + code.Start(referent.instruction) + referent.field.field);
    }
    return std::all_of(fields.begin(), fields.end(), [&held](uint64_t field) { return held.count(field) != 0; });
}

std::vector<uint64_t> StartsHolding(DecodedBuild& oldBuild, DecodedBuild& newBuild, uint64_t oldAddress, size_t offset,
                                   const std::vector<uint64_t>& fields)
{
    std::vector<uint64_t> starts;
    const uint64_t site = fields.front();
    if (site < offset) return starts;
    const uint64_t kept = site - offset;
    if (HoldsFields(newBuild.At(kept), kept, fields)) starts.push_back(kept);
    const SignaturePattern first = oldBuild.At(oldAddress).compared.Slice(0, kStartBytes);
    const uint64_t from = kept > kStartDrift ? kept - kStartDrift : 0;
    const uint64_t to = std::min(kept + kStartDrift, site);
    const auto window = newBuild.View().ReadAt(from, to - from + first.Size());
    if (first.Size() < kStartBytes || !window) return starts;
    const bool afterFlowEnd = FollowsFlowEnd(oldBuild.View(), oldAddress);
    for (uint64_t place = from; place <= to; ++place) {
        if (place == kept || !first.MatchesAt(window->data() + (place - from), window->size() - (place - from))) continue;
        if (afterFlowEnd && !FollowsFlowEnd(newBuild.View(), place)) continue;
        if (HoldsFields(newBuild.At(place), place, fields)) starts.push_back(place);
    }
    return starts;
}

std::map<uint64_t, std::vector<LoneText>> FindLoneTexts(const BuildPair& builds,
                                                        const std::vector<uint64_t>& oldAddresses)
{
    std::vector<OldReference> references = TextsReferredTo(builds.oldBuild, oldAddresses);
    std::vector<uint64_t> oldTargets;
    for (const OldReference& reference : references) oldTargets.push_back(reference.text);
    const std::vector<std::vector<uint64_t>> oldReferrers = Referrers(builds.oldBuild, oldTargets);

    // The texts that only the function's own fields refer to, held once in both builds.
    std::vector<const OldReference*> lone;
    std::vector<uint64_t> newTargets;
    for (size_t r = 0; r < references.size(); ++r) {
        const OldReference& reference = references[r];
        const std::vector<uint64_t>& sites = oldReferrers[r];
        if (sites.empty() || !std::all_of(sites.begin(), sites.end(),
                                          [&reference](uint64_t site) { return reference.fields.count(site) != 0; })) {
            continue;
        }
        if (OnlyPlaceOf(builds.oldBuild, reference.found) != reference.text) continue;
        const std::optional<uint64_t> newText = OnlyPlaceOfChanged(builds.oldBuild, builds.newBuild, reference.found);
        if (!newText) continue;
        lone.push_back(&reference);
        newTargets.push_back(*newText);
    }
    const std::vector<std::vector<uint64_t>> newReferrers = Referrers(builds.newBuild, newTargets);

    std::map<uint64_t, std::vector<LoneText>> texts;
    for (size_t l = 0; l < lone.size(); ++l) {
        if (newReferrers[l].empty()) continue;
        const std::vector<uint64_t> starts =
            StartsHolding(builds.oldBuild, builds.newBuild, lone[l]->oldAddress, lone[l]->offset, newReferrers[l]);
        texts[lone[l]->oldAddress].push_back({newReferrers[l], starts});
    }
    return texts;
}
