// Each round gathers, for every function still to place, the places its
// clues point at, judges each place by the code found there, and takes the
// best place only where it is both supported by more clues than any rival
// and consistent with everything already placed. What a round places feeds
// the next round's clues.

#include "signature_collection/function_placement.h"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include "engine/encoding_fields.h"
#include "engine/field_target.h"
#include "signature_collection/code_similarity.h"
#include "signature_collection/function_start.h"
#include "signature_collection/lone_text_referrer.h"
#include "signature_collection/text_numbers.h"
#include "signature_maker/anchor_text.h"
#include "signature_model/anchor.h"

namespace {

// A place whose code is less similar than kSameFunctionSimilarity is not the
// function; between two placed neighbours that kept their distance (or one
// nearly), less is asked, and of a place that only a caller's call leads to,
// more.
constexpr double kMinFramedSimilarity = 0.5;
constexpr double kMinLoneCallerSimilarity = 0.9;
// Functions found through a call of two placed functions must be this alike
// to serve as placed neighbours themselves.
constexpr double kMinCalleeSimilarity = 0.8;
// A rival place comes close unless the best place has this much more
// support, or this much more similarity.
constexpr int kSupportLead = 2;
constexpr double kMinMargin = 0.3;
// Callers of one function in the new build tried per clue: a callee called
// from more places says little about where one of its callers went.
constexpr size_t kMaxCallSites = 24;
// Callers of one function looked at when several placed callees must agree
// on the function that calls them all, and how far apart the starts their
// old offsets predict may lie: the code between calls changes size.
constexpr size_t kMaxAgreeingCallSites = 512;
constexpr uint64_t kAgreeingCallsSpan = 256;
// The rel32 field of a call, one byte after its start.
constexpr size_t kCallFieldOffset = 1;
constexpr size_t kMaxRounds = 12;
// Bytes either side of a neighbour's predicted place searched for the old
// code itself: code between them that grew or shrank by a few instructions
// moves the place by as much.
constexpr uint64_t kNearbyBytes = 48;
// Solid bytes a function's whole code must hold for it to count as unchanged
// at a neighbour's distance: fewer fit a one-jump or a bare 'ret' anywhere.
constexpr size_t kMinUnchangedSolidBytes = 4;
// Bytes decoded from the previous placed function on to find where
// instructions start between both neighbours' predictions.
constexpr uint64_t kMaxSweptBytes = 8192;

uint64_t Distance(uint64_t a, uint64_t b) { return std::max(a, b) - std::min(a, b); }

// What a clue says and how much it weighs. The weights reflect how rarely a
// clue points at a wrong place on its own: a call of a placed caller or a
// distance kept on both sides names one place; a single neighbour or a
// callee names one place among several that are alike.
enum class Clue {
    Match, Anchors, Previous, Next, Unchanged, Between, OnlyAlikeBetween, NearNeighbour, Caller, Callee, Callees, LoneText,
    SimilarCode, Referents
};

int Weight(Clue clue)
{
    switch (clue) {
    case Clue::Caller:
    case Clue::SimilarCode: return 2;
    default: return 1;
    }
}

const char* ClueName(Clue clue)
{
    switch (clue) {
    case Clue::Match: return "its signature's match";
    case Clue::Anchors: return "its anchors";
    case Clue::Previous: return "the previous placed function";
    case Clue::Next: return "the next placed function";
    case Clue::Unchanged: return "its code unchanged there";
    case Clue::Between: return "both placed functions around it";
    case Clue::OnlyAlikeBetween: return "the only code like it between them";
    case Clue::NearNeighbour: return "a placed neighbour nearly";
    case Clue::Caller: return "a placed caller";
    case Clue::Callee: return "a placed callee";
    case Clue::Callees: return "its placed callees";
    case Clue::LoneText: return "a text only it refers to";
    case Clue::SimilarCode: return "similar code";
    case Clue::Referents: return "the data it refers to";
    }
    return "";
}

// A text changed in place, as a version or a line number in a message is,
// keeps its length and most of its bytes.
bool AlikeTexts(const std::string& first, const std::string& second)
{
    if (first.size() != second.size()) return false;
    size_t same = 0;
    for (size_t i = 0; i < first.size(); ++i) same += first[i] == second[i] ? 1 : 0;
    return 4 * same >= 3 * first.size();
}

bool SameField(const ResolveRecord& first, const ResolveRecord& second)
{
    return first.type == second.type && first.field == second.field && first.end == second.end;
}

class Build {
public:
    explicit Build(DecodedBuild& decodedBuild)
        : decoded(decodedBuild), maker(decodedBuild.Maker()), contents(decodedBuild.View())
    {
    }

    const ModuleView& Contents() const { return contents; }

    const FunctionCode& At(uint64_t address) { return decoded.At(address); }
    DecodedBuild& Decoded() { return decoded; }

    // The text at address, if one lies there.
    std::optional<FoundText> TextAt(uint64_t address) const { return decoded.TextAt(address); }

    // Whether address lies in a code section (the first that holds it, as
    // its bytes are read): a field that leads there leads to code, however
    // its bytes would read as a text.
    bool InCode(uint64_t address) const
    {
        const ModuleSection* section = SectionHolding(contents.Sections(), address);
        return section != nullptr && section->executable;
    }

    // Whether the build holds the text anywhere, its terminator included.
    bool HoldsText(const FoundText& text)
    {
        const auto known = heldTexts.find({text.target, text.text});
        if (known != heldTexts.end()) return known->second;
        SignaturePattern pattern;
        for (uint8_t byte : StringAnchorBytes(text.target, text.text)) pattern.Append(byte, true);
        const bool held = !maker.FindAll(pattern).empty();
        heldTexts.emplace(std::make_pair(text.target, text.text), held);
        return held;
    }

    // Every place in the code sections that holds a rel32 call to target.
    const std::vector<uint64_t>& CallersOf(uint64_t target)
    {
        if (!callersIndexed) IndexCallers();
        static const std::vector<uint64_t> none;
        const auto found = callers.find(target);
        return found == callers.end() ? none : found->second;
    }

private:
    void IndexCallers()
    {
        callersIndexed = true;
        for (const ModuleSection& section : contents.Sections()) {
            if (!section.executable) continue;
            const uint8_t* bytes = contents.DataOf(section);
            for (size_t at = 0; at < section.size; ++at) {
                const size_t opcode = Rel32BranchOpcodeLength(bytes + at, section.size - at, Rel32Branches::Calls);
                if (opcode == 0) continue;
                const uint64_t site = section.address + at;
                const uint64_t target = Rel32Target(site + opcode + kRel32FieldSize, bytes + at + opcode, maker.IsX64());
                if (target >= section.address && target < section.address + section.size) {
                    callers[target].push_back(site);
                }
            }
        }
    }

    DecodedBuild& decoded;
    const SignatureMaker& maker;
    const ModuleView& contents;
    std::map<std::pair<AnchorTarget, std::string>, bool> heldTexts;
    bool callersIndexed = false;
    std::unordered_map<uint64_t, std::vector<uint64_t>> callers;
};

// How the code at a place of the new build compares with a function of the old.
struct Judgement {
    bool startsLikeIt = false;
    double similarity = 0;
    int referentsAgree = 0;
    int disagree = 0;
};

struct Candidate {
    std::set<Clue> clues;
    Judgement judgement;

    // Where two clues of the layout and the calls agree (both placed
    // neighbours kept their distance or one nearly, or a neighbour and a
    // caller, a callee or the placed functions it calls, or a caller and
    // fields that lead to what the old code's led to), the
    // place is fixed by the structure, and code changed more than elsewhere
    // (a new idiom throughout a group of functions) is still the function.
    bool Valid() const
    {
        return judgement.startsLikeIt && judgement.disagree == 0 &&
               judgement.similarity >= (StructurallyFixed() ? kMinFramedSimilarity : kSameFunctionSimilarity);
    }

    bool StructurallyFixed() const
    {
        size_t structural = judgement.referentsAgree > 0 ? 1 : 0;
        for (Clue clue : {Clue::Previous, Clue::Next, Clue::Between, Clue::Caller, Clue::Callee, Clue::Callees,
                          Clue::LoneText}) {
            structural += clues.count(clue);
        }
        return structural >= 2;
    }

    int Support() const
    {
        int support = judgement.referentsAgree > 0 ? Weight(Clue::Referents) : 0;
        for (Clue clue : clues) support += Weight(clue);
        return support;
    }
};

class Placer {
public:
    Placer(const BuildPair& builds, const std::vector<KnownPlace>& known)
        : oldBuild(builds.oldBuild), newBuild(builds.newBuild)
    {
        for (const auto& [from, to] : known) Learn(from, to);
    }

    std::vector<Placement> Place(const std::vector<PlacementQuery>& queries, const std::vector<MovedCodeAnswer>& similar,
                                 const std::map<uint64_t, std::vector<LoneText>>& loneTexts)
    {
        std::vector<Placement> placements(queries.size());
        for (size_t q = 0; q < queries.size(); ++q) {
            if (oldToNew.count(queries[q].oldAddress) != 0) continue;
            pending[queries[q].oldAddress].push_back(q);
        }
        for (size_t round = 0; round < kMaxRounds && !pending.empty(); ++round) {
            const size_t placedBefore = oldToNew.size();
            ExpandCalls();
            std::map<uint64_t, Decision> decided;
            std::map<uint64_t, std::string> decidedClues;
            for (const auto& [oldAddress, group] : pending) {
                const std::map<uint64_t, Candidate> candidates = Gather(oldAddress, queries, group, similar, loneTexts);
                std::string doubt;
                if (const auto place = Decide(oldAddress, candidates, doubt)) {
                    decided[oldAddress] = {*place, candidates.at(*place)};
                    decidedClues[oldAddress] = DescribeClues(candidates.at(*place));
                }
                for (size_t q : group) placements[q].doubt = doubt;
            }
            for (const auto& [oldAddress, place] : OneToOne(decided)) {
                Learn(oldAddress, place);
                for (size_t q : pending[oldAddress]) {
                    placements[q].newAddress = place;
                    placements[q].doubt.clear();
                    placements[q].clues = decidedClues[oldAddress];
                }
                pending.erase(oldAddress);
            }
            if (oldToNew.size() == placedBefore) break;
        }
        return placements;
    }

private:
    void Learn(uint64_t from, uint64_t to)
    {
        oldToNew[from] = to;
        newToOld[to] = from;
        unexpanded.push_back(from);
    }

    // The calls of a placed function lead, call by call, to the places of
    // its callees, where its old and new code make the same calls in the
    // same order. Callees that nobody asked for are placed too, when their
    // code agrees, so that they can serve as neighbours.
    void ExpandCalls()
    {
        std::map<uint64_t, std::set<uint64_t>> votes;
        for (uint64_t from : unexpanded) {
            const uint64_t to = oldToNew[from];
            const FunctionCode& before = oldBuild.At(from);
            const FunctionCode& after = newBuild.At(to);
            if (!before.decoded || !after.decoded || before.calls.size() != after.calls.size()) continue;
            for (size_t i = 0; i < before.calls.size(); ++i) {
                votes[before.calls[i].target].insert(after.calls[i].target);
            }
        }
        unexpanded.clear();
        for (const auto& [callee, places] : votes) {
            for (uint64_t place : places) callerVotes[callee].insert(place);
            if (places.size() != 1 || oldToNew.count(callee) != 0 || newToOld.count(*places.begin()) != 0 ||
                pending.count(callee) != 0) {
                continue;
            }
            const uint64_t place = *places.begin();
            // A one-jump stub's code says nothing, only where it leads: a
            // build may route calls through another stub to the same body.
            if (StubJumpTarget(callee, oldBuild.Contents()) || StubJumpTarget(place, newBuild.Contents())) continue;
            const Judgement judgement = Judge(callee, place);
            if (judgement.startsLikeIt && judgement.disagree == 0 && judgement.similarity >= kMinCalleeSimilarity) {
                Learn(callee, place);
            }
        }
    }

    std::map<uint64_t, Candidate> Gather(uint64_t oldAddress, const std::vector<PlacementQuery>& queries,
                                         const std::vector<size_t>& group, const std::vector<MovedCodeAnswer>& similar,
                                         const std::map<uint64_t, std::vector<LoneText>>& loneTexts)
    {
        std::map<uint64_t, Candidate> candidates;
        for (size_t q : group) {
            for (uint64_t hint : queries[q].hints) {
                candidates[hint].clues.insert(Clue::Match);
                if (queries[q].anchored) candidates[hint].clues.insert(Clue::Anchors);
            }
            if (similar[q].newAddress) candidates[*similar[q].newAddress].clues.insert(Clue::SimilarCode);
        }
        AddNeighbours(oldAddress, candidates);
        if (const auto found = callerVotes.find(oldAddress); found != callerVotes.end()) {
            for (uint64_t place : found->second) AddCaller(oldAddress, place, candidates);
        }
        AddCallees(oldAddress, candidates);
        AddAgreeingCallees(oldAddress, candidates);
        if (const auto found = loneTexts.find(oldAddress); found != loneTexts.end()) {
            AddLoneTexts(found->second, candidates);
        }
        for (auto& [place, candidate] : candidates) candidate.judgement = Judge(oldAddress, place);
        AddOnlyAlikeBetween(oldAddress, candidates);
        return candidates;
    }

    // The nearest placed functions before and after keep their distance to
    // it in the new build, unless code between them grew or shrank: then the
    // old code unchanged a few dozen bytes away is where it went.
    void AddNeighbours(uint64_t oldAddress, std::map<uint64_t, Candidate>& candidates)
    {
        const auto predict = [&](uint64_t place, Clue clue) {
            candidates[place].clues.insert(clue);
            if (HoldsOldCode(oldAddress, place)) candidates[place].clues.insert(Clue::Unchanged);
            for (uint64_t nearby : SameCodeNearby(oldAddress, place)) candidates[nearby].clues.insert(clue);
        };
        for (const auto& [place, clue] : NeighbourPredictions(oldAddress)) predict(place, clue);
        if (const std::optional<PlacedAround> around = PlacedAroundOf(oldAddress)) AddBetween(*around, candidates);
    }

    // A placed caller's call leads to place. Where a neighbour's distance
    // nearly holds there too (kNearbyBytes), the call leads to the function's
    // entry, not to a part the compiler split off it and put elsewhere.
    void AddCaller(uint64_t oldAddress, uint64_t place, std::map<uint64_t, Candidate>& candidates)
    {
        Candidate& candidate = candidates[place];
        candidate.clues.insert(Clue::Caller);
        for (const auto& [predicted, clue] : NeighbourPredictions(oldAddress)) {
            if (Distance(place, predicted) <= kNearbyBytes) {
                candidate.clues.insert(Clue::NearNeighbour);
            }
        }
    }

    // The placed functions on either side of an entry and where each puts it
    // by its distance.
    struct PlacedAround {
        KnownPlace previous;
        KnownPlace next;
        uint64_t afterPrevious = 0;
        uint64_t beforeNext = 0;

        uint64_t Low() const { return std::min(afterPrevious, beforeNext); }
        uint64_t High() const { return std::max(afterPrevious, beforeNext); }
        // Whether they disagree, though by no more than a few instructions.
        bool NearlyAgree() const { return High() != Low() && High() - Low() <= kNearbyBytes; }
    };

    // None at either end of what is placed.
    std::optional<PlacedAround> PlacedAroundOf(uint64_t oldAddress) const
    {
        const auto next = oldToNew.upper_bound(oldAddress);
        if (next == oldToNew.begin() || next == oldToNew.end()) return std::nullopt;
        const KnownPlace previous = *std::prev(next);
        return PlacedAround{previous, *next, previous.second + (oldAddress - previous.first),
                            next->second - (next->first - oldAddress)};
    }

    // Where one neighbour kept its distance and the other missed it by a few
    // instructions (kNearbyBytes), still on the right side of the place, the
    // code between them changed size (a rewritten neighbour) but not its
    // order: both back the place, where a function can begin (after the end
    // of a flow). A whole function inserted misses by more.
    void AddBetween(const PlacedAround& around, std::map<uint64_t, Candidate>& candidates)
    {
        if (!around.NearlyAgree()) return;
        for (const uint64_t place : {around.afterPrevious, around.beforeNext}) {
            if (place > around.previous.second && place < around.next.second &&
                FollowsFlowEnd(newBuild.Contents(), place)) {
                candidates[place].clues.insert(Clue::Between);
            }
        }
    }

    // Where both placed neighbours missed their distance by a few
    // instructions, the code between them changed size but kept its order:
    // of the places within kNearbyBytes of both predictions where an
    // instruction starts after a flow end, the only one whose code is like
    // the old function's is backed by both. Where two are alike (generated twins), neither is.
    void AddOnlyAlikeBetween(uint64_t oldAddress, std::map<uint64_t, Candidate>& candidates)
    {
        const std::optional<PlacedAround> around = PlacedAroundOf(oldAddress);
        if (!around || !around->NearlyAgree()) return;
        const uint64_t previous = around->previous.second;
        const std::set<uint64_t> starts = InstructionStarts(previous, around->Low() + kNearbyBytes + 1);
        std::optional<uint64_t> alike;
        Candidate judged;
        for (uint64_t place = std::max(around->High() - kNearbyBytes, previous + 1);
             place <= around->Low() + kNearbyBytes && place < around->next.second; ++place) {
            if (starts.count(place) == 0 || !FollowsFlowEnd(newBuild.Contents(), place)) continue;
            Candidate here;
            here.judgement = Judge(oldAddress, place);
            if (!here.Valid()) continue;
            if (alike) return;
            alike = place;
            judged = here;
        }
        if (!alike) return;
        Candidate& candidate = candidates[*alike];
        candidate.judgement = judged.judgement;
        candidate.clues.insert(Clue::Between);
        candidate.clues.insert(Clue::OnlyAlikeBetween);
    }

    // The instruction starts from a function's start on to end, decoded
    // straight on across the functions after it: a byte that ends a flow is
    // found inside instructions too, and the tail of a function after one
    // looks like a short function whose start changed. Empty where the span
    // is too long to decode for one entry.
    std::set<uint64_t> InstructionStarts(uint64_t start, uint64_t end)
    {
        std::set<uint64_t> starts;
        if (end <= start || end - start > kMaxSweptBytes) return starts;
        const DecodedCode code = newBuild.Decoded().Maker().DecodeAt(start, end - start, true, 0);
        starts.insert(start);
        for (size_t instructionEnd : code.instructionEnds) starts.insert(start + instructionEnd);
        return starts;
    }

    // Whether place holds the old function's code byte for byte, its
    // wildcards aside, as far as it goes: a neighbour's distance that leads
    // to the same code is not a guess, however small the function.
    bool HoldsOldCode(uint64_t oldAddress, uint64_t place)
    {
        const FunctionCode& code = oldBuild.At(oldAddress);
        if (!code.decoded || code.compared.Size() < code.ends.back()) return false;
        size_t solid = 0;
        for (size_t i = 0; i < code.compared.Size(); ++i) solid += code.compared.IsSolid(i) ? 1 : 0;
        if (solid < kMinUnchangedSolidBytes) return false;
        const auto bytes = newBuild.Contents().ReadAt(place, code.compared.Size());
        return bytes && code.compared.MatchesAt(bytes->data(), bytes->size());
    }

    // The places within kNearbyBytes of predicted, after the end of a flow
    // as the old code is, that hold the old code byte for byte (its
    // wildcards aside).
    std::vector<uint64_t> SameCodeNearby(uint64_t oldAddress, uint64_t predicted)
    {
        std::vector<uint64_t> places;
        const FunctionCode& code = oldBuild.At(oldAddress);
        if (code.compared.Size() == 0 || !FollowsFlowEnd(oldBuild.Contents(), oldAddress)) return places;
        const auto window = newBuild.Contents().ReadAt(predicted - kNearbyBytes, 2 * kNearbyBytes + code.compared.Size());
        if (!window) return places;
        // Where the old code is at the predicted place, its twins nearby are rivals, not clues.
        if (code.compared.MatchesAt(window->data() + kNearbyBytes, window->size() - kNearbyBytes)) return places;
        for (uint64_t offset = 0; offset <= 2 * kNearbyBytes; ++offset) {
            const uint64_t place = predicted - kNearbyBytes + offset;
            if (place == predicted || !code.compared.MatchesAt(window->data() + offset, window->size() - offset)) continue;
            if (FollowsFlowEnd(newBuild.Contents(), place)) places.push_back(place);
        }
        return places;
    }

    // A text only the function refers to leads to the starts found for it,
    // and to any place another clue names whose code holds its fields: where
    // the code before them changed, the start is where the layout puts it.
    void AddLoneTexts(const std::vector<LoneText>& texts, std::map<uint64_t, Candidate>& candidates)
    {
        for (const LoneText& text : texts) {
            for (auto& [place, candidate] : candidates) {
                if (place <= text.fields.front() && HoldsFields(newBuild.At(place), place, text.fields)) {
                    candidate.clues.insert(Clue::LoneText);
                }
            }
            for (uint64_t place : text.starts) candidates[place].clues.insert(Clue::LoneText);
        }
    }

    // A call to a placed function sits as far into the function in the new
    // build as it did in the old, as long as the code before it kept its size.
    void AddCallees(uint64_t oldAddress, std::map<uint64_t, Candidate>& candidates)
    {
        const FunctionCode& code = oldBuild.At(oldAddress);
        const Call* rarest = nullptr;
        size_t fewest = kMaxCallSites + 1;
        for (const Call& call : code.calls) {
            const auto placed = oldToNew.find(call.target);
            if (placed == oldToNew.end()) continue;
            const size_t sites = newBuild.CallersOf(placed->second).size();
            if (sites > 0 && sites < fewest) {
                fewest = sites;
                rarest = &call;
            }
        }
        if (rarest == nullptr) return;
        for (uint64_t site : newBuild.CallersOf(oldToNew[rarest->target])) {
            candidates[site - rarest->offset].clues.insert(Clue::Callee);
        }
    }

    // A function that calls several placed functions is where the new
    // build calls most of them from one function, wherever the code between
    // the calls grew: the callees agree on that function's start, found by
    // the calls themselves. Any place another clue names whose code calls
    // them is backed likewise.
    void AddAgreeingCallees(uint64_t oldAddress, std::map<uint64_t, Candidate>& candidates)
    {
        const std::vector<PlacedCall> callees = PlacedCallees(oldBuild.At(oldAddress));
        if (callees.size() < 2) return;
        for (const std::vector<PlacedCall>& group : CallGroups(callees)) {
            std::vector<uint64_t> fields;
            for (const PlacedCall& call : group) fields.push_back(call.site + kCallFieldOffset);
            const std::vector<uint64_t> starts = StartsHolding(oldBuild.Decoded(), newBuild.Decoded(), oldAddress,
                                                               group.front().offset + kCallFieldOffset, fields);
            for (uint64_t start : starts) candidates[start];
        }
        std::vector<uint64_t> called;
        for (const auto& [place, candidate] : candidates) {
            if (MostCalled(newBuild.At(place), callees)) called.push_back(place);
        }
        if (called.size() == 1) {
            candidates[called.front()].clues.insert(Clue::Callees);
            return;
        }
        // Generated twins call the same functions: of those, only the one
        // nearest to where a neighbour puts it, a few dozen bytes at most, is
        // told apart, by both. Twins side by side are both that near.
        for (const auto& [predicted, clue] : NeighbourPredictions(oldAddress)) {
            if (const auto place = NearestTo(predicted, called)) {
                candidates[*place].clues.insert(Clue::Callees);
                candidates[*place].clues.insert(clue);
            }
        }
    }

    // Of places, the one nearest to predicted, within kNearbyBytes and after
    // a flow end; none where two are as near.
    std::optional<uint64_t> NearestTo(uint64_t predicted, const std::vector<uint64_t>& places) const
    {
        std::optional<uint64_t> nearest;
        uint64_t nearestDistance = kNearbyBytes + 1;
        bool tied = false;
        for (uint64_t place : places) {
            const uint64_t distance = Distance(place, predicted);
            if (distance > nearestDistance || !FollowsFlowEnd(newBuild.Contents(), place)) continue;
            tied = distance == nearestDistance;
            if (!tied) {
                nearest = place;
                nearestDistance = distance;
            }
        }
        return tied ? std::nullopt : nearest;
    }

    // Where the nearest placed functions before and after put it by their old distance.
    std::vector<std::pair<uint64_t, Clue>> NeighbourPredictions(uint64_t oldAddress) const
    {
        std::vector<std::pair<uint64_t, Clue>> predictions;
        const auto next = oldToNew.upper_bound(oldAddress);
        if (next != oldToNew.end()) predictions.push_back({next->second - (next->first - oldAddress), Clue::Next});
        if (next != oldToNew.begin()) {
            const auto previous = std::prev(next);
            predictions.push_back({previous->second + (oldAddress - previous->first), Clue::Previous});
        }
        return predictions;
    }

    // A placed function the old code calls: its new place, the offset of the
    // old code's first call to it, and (in a group) one call site of the new build.
    struct PlacedCall {
        uint64_t place = 0;
        size_t offset = 0;
        uint64_t site = 0;
    };

    std::vector<PlacedCall> PlacedCallees(const FunctionCode& code)
    {
        std::vector<PlacedCall> callees;
        std::set<uint64_t> seen;
        for (const Call& call : code.calls) {
            const auto placed = oldToNew.find(call.target);
            if (placed != oldToNew.end() && seen.insert(placed->second).second) {
                callees.push_back({placed->second, call.offset, 0});
            }
        }
        return callees;
    }

    // Whether code calls at least two of the callees, and at least half.
    static bool MostCalled(const FunctionCode& code, const std::vector<PlacedCall>& callees)
    {
        std::set<uint64_t> targets;
        for (const Call& call : code.calls) targets.insert(call.target);
        const size_t called = static_cast<size_t>(std::count_if(
            callees.begin(), callees.end(), [&targets](const PlacedCall& callee) { return targets.count(callee.place) != 0; }));
        return called >= 2 && 2 * called >= callees.size();
    }

    // Call sites of the new build, one per callee, whose starts (site minus
    // the old offset) lie within kAgreeingCallsSpan of each other and that
    // call most of the callees: each group is one function that may be it,
    // its sites in address order.
    std::vector<std::vector<PlacedCall>> CallGroups(const std::vector<PlacedCall>& callees)
    {
        std::vector<std::pair<uint64_t, size_t>> predicted;  // start, callee
        for (size_t c = 0; c < callees.size(); ++c) {
            const std::vector<uint64_t>& sites = newBuild.CallersOf(callees[c].place);
            if (sites.size() > kMaxAgreeingCallSites) continue;
            for (uint64_t site : sites) {
                if (site >= callees[c].offset) predicted.push_back({site - callees[c].offset, c});
            }
        }
        std::sort(predicted.begin(), predicted.end());
        std::vector<std::vector<PlacedCall>> groups;
        for (size_t first = 0; first < predicted.size();) {
            std::map<size_t, uint64_t> sites;  // by callee: its first site in the span
            size_t end = first;
            for (; end < predicted.size() && predicted[end].first - predicted[first].first <= kAgreeingCallsSpan; ++end) {
                const auto [start, c] = predicted[end];
                sites.emplace(c, start + callees[c].offset);
            }
            if (sites.size() >= 2 && 2 * sites.size() >= callees.size()) {
                std::vector<PlacedCall> group;
                for (const auto& [c, site] : sites) group.push_back({callees[c].place, callees[c].offset, site});
                std::sort(group.begin(), group.end(), [](const PlacedCall& a, const PlacedCall& b) { return a.site < b.site; });
                groups.push_back(std::move(group));
                first = end;
            } else {
                ++first;
            }
        }
        return groups;
    }

    // The code at place must be the old function's, changed at most a
    // little, must begin where a function can begin, and every field that
    // refers to something already known (a placed function, a string) must
    // refer to the same thing.
    Judgement Judge(uint64_t oldAddress, uint64_t place)
    {
        Judgement judgement;
        // Alignment says nothing here: builds that pack their functions
        // place them at any byte, and the clues, unlike a search of the whole
        // build, do not propose the middles of functions at random.
        if (FollowsFlowEnd(oldBuild.Contents(), oldAddress) && !FollowsFlowEnd(newBuild.Contents(), place)) {
            return judgement;
        }
        const FunctionCode& before = oldBuild.At(oldAddress);
        const FunctionCode& after = newBuild.At(place);
        if (!before.decoded || !after.decoded) return judgement;
        judgement.startsLikeIt = true;
        judgement.similarity = std::max(Similarity(oldAddress, place, before, after), BodySimilarity(oldAddress, place));
        int disagree = 0;
        CompareReferents({oldAddress, before}, {place, after}, judgement.referentsAgree, disagree);
        judgement.disagree = disagree;
        return judgement;
    }

    // The code of a pair never changes, but a pair still to place is judged
    // again every round, as what is placed around it changes.
    double Similarity(uint64_t oldAddress, uint64_t place, const FunctionCode& before, const FunctionCode& after)
    {
        const auto [known, added] = similarities.try_emplace({oldAddress, place}, 0.0);
        if (added) known->second = TokenSimilarity(before.tokens, after.tokens);
        return known->second;
    }

    // Where the old function was a one-jump stub and the new place is not,
    // the build may have moved the body the stub led to into the function:
    // that body is compared, unless it has a place of its own, which is then
    // where the stub leads. (The other way round, the new stub's body is the
    // place.)
    double BodySimilarity(uint64_t oldAddress, uint64_t place)
    {
        const std::optional<uint64_t> oldBody = StubJumpTarget(oldAddress, oldBuild.Contents());
        if (!oldBody || oldToNew.count(*oldBody) != 0 || StubJumpTarget(place, newBuild.Contents())) return 0;
        const FunctionCode& before = oldBuild.At(*oldBody);
        const FunctionCode& after = newBuild.At(place);
        return before.decoded && after.decoded ? Similarity(*oldBody, place, before, after) : 0;
    }

    struct PlacedCode {
        uint64_t start = 0;
        const FunctionCode& code;

        // A field that leads into the code itself (a branch) says nothing of where it is.
        bool Holds(uint64_t address) const { return address >= start && address - start < code.compared.Size(); }
    };

    // Fields are compared where both runs have instructions of the same
    // sizes, one by one, and both have the same field that leads somewhere:
    // other wildcards (structure offsets, immediates) are no addresses, and
    // reading them as such made right places disagree with themselves.
    void CompareReferents(const PlacedCode& oldCode, const PlacedCode& newCode, int& agree, int& disagree)
    {
        const FunctionCode& before = oldCode.code;
        const FunctionCode& after = newCode.code;
        const size_t count = std::min(before.ends.size(), after.ends.size());
        size_t sameSizes = 0;
        while (sameSizes < count && before.ends[sameSizes] == after.ends[sameSizes]) ++sameSizes;
        auto to = after.referents.begin();
        for (const Referent& from : before.referents) {
            if (from.instruction >= sameSizes) return;
            while (to != after.referents.end() && to->instruction < from.instruction) ++to;
            if (to == after.referents.end()) return;
            if (to->instruction != from.instruction || !SameField(from.field, to->field)) continue;
            if (oldCode.Holds(from.target) || newCode.Holds(to->target)) continue;
            const int verdict = SameReferent(from.target, to->target);
            agree += verdict > 0;
            disagree += verdict < 0;
        }
    }

    // 1 when both lead to the same placed function, to code alike or to
    // equal texts, -1 when they lead to different ones or to different
    // imports, 0 when nothing is known of them. Code not alike says nothing
    // (a callee not yet placed may have changed), and code is never read as
    // a text: its bytes changed with the callee and disagreed. The same
    // import says little: unrelated code calls the same few imports. A text
    // alike to the old one, which the old build never held, may be the old
    // one changed (a version or a line number in a message); any other is
    // another function's.
    // A field leads to a placed function also through a one-jump stub to it:
    // a build may put one between a call and its callee, or take it out.
    int SameReferent(uint64_t from, uint64_t to)
    {
        if (const auto placed = PlacedThroughStub(oldToNew, from, oldBuild.Contents())) {
            return *placed == to || *placed == StubJumpTarget(to, newBuild.Contents()) ? 1 : -1;
        }
        if (PlacedThroughStub(newToOld, to, newBuild.Contents())) return -1;
        // An import address table slot is no text: its bytes are the hint's RVA, which moves between builds.
        if (const std::string* import = oldBuild.Contents().ImportAt(from)) {
            const std::string* other = newBuild.Contents().ImportAt(to);
            return other != nullptr && *other == *import ? 0 : -1;
        }
        if (oldBuild.InCode(from)) return SameCode(from, to) ? 1 : 0;
        const std::optional<FoundText> text = oldBuild.TextAt(from);
        if (!text) return 0;
        const std::optional<FoundText> other = newBuild.TextAt(to);
        if (!other) return -1;
        if (other->target == text->target && other->text == text->text) return 1;
        const bool changed = other->target == text->target &&
                             (AlikeTexts(text->text, other->text) || AlikeButNumbers(text->text, other->text));
        return changed && !oldBuild.HoldsText(*other) ? 0 : -1;
    }

    // Whether the code at to is like the old code at from: a callee not yet
    // placed that kept its code.
    bool SameCode(uint64_t from, uint64_t to)
    {
        const FunctionCode& before = oldBuild.At(from);
        const FunctionCode& after = newBuild.At(to);
        return before.decoded && after.decoded && Similarity(from, to, before, after) >= kSameFunctionSimilarity;
    }

    // Where the function at address, or at the end of the one-jump stub
    // there, is placed; none when neither is.
    template <typename Placed>
    static std::optional<uint64_t> PlacedThroughStub(const Placed& placed, uint64_t address, const ModuleView& build)
    {
        auto found = placed.find(address);
        if (found == placed.end()) {
            const std::optional<uint64_t> jump = StubJumpTarget(address, build);
            if (jump) found = placed.find(*jump);
        }
        return found == placed.end() ? std::nullopt : std::optional<uint64_t>(found->second);
    }

    // The best supported valid place, when no other valid place comes close
    // to it in support and similarity.
    std::optional<uint64_t> Decide(uint64_t oldAddress, const std::map<uint64_t, Candidate>& candidates, std::string& doubt)
    {
        const std::pair<const uint64_t, Candidate>* best = nullptr;
        for (const auto& entry : candidates) {
            if (!entry.second.Valid()) continue;
            if (best == nullptr || Ahead(entry.second, best->second)) best = &entry;
        }
        if (best == nullptr) {
            doubt = candidates.empty() ? "no clue leads anywhere in the new build"
                                       : "no place a clue leads to holds code like it";
            return std::nullopt;
        }
        if (best->second.Support() < 2 || !Corroborated(best->second)) {
            doubt = "only one clue leads to the most similar place";
            return std::nullopt;
        }
        for (const auto& rival : candidates) {
            if (&rival == best || !rival.second.Valid()) continue;
            if (rival.second.Support() + kSupportLead > best->second.Support() &&
                best->second.judgement.similarity - rival.second.judgement.similarity < kMinMargin) {
                doubt = "two places are about as likely";
                return std::nullopt;
            }
        }
        if (const auto taken = newToOld.find(best->first); taken != newToOld.end() && taken->second != oldAddress) {
            doubt = "its most likely place belongs to another function";
            return std::nullopt;
        }
        return best->first;
    }

    // Code like the old function's is found in unrelated builds too: it
    // places nothing unless another clue leads to the same place. A caller's
    // call alone may lead to a part the compiler split off the function
    // rather than to the function: alone, without a neighbour's distance
    // nearly holding there, it asks for nearly the same code.
    static bool Corroborated(const Candidate& candidate)
    {
        if (candidate.clues == std::set<Clue>{Clue::SimilarCode}) return false;
        const bool callerAlone = candidate.clues == std::set<Clue>{Clue::Caller} && candidate.judgement.referentsAgree == 0;
        return !callerAlone || candidate.judgement.similarity >= kMinLoneCallerSimilarity;
    }

    static bool Ahead(const Candidate& first, const Candidate& second)
    {
        if (first.Support() != second.Support()) return first.Support() > second.Support();
        return first.judgement.similarity > second.judgement.similarity;
    }

    // A place a round chose for an entry, with what led there.
    struct Decision {
        uint64_t place = 0;
        Candidate candidate;
    };

    // Two functions never share a place: where a round chose one place for
    // several, it goes to the one far ahead of all others (kSupportLead more
    // support, code at least as similar), or to none of them.
    static std::map<uint64_t, uint64_t> OneToOne(const std::map<uint64_t, Decision>& decided)
    {
        std::map<uint64_t, std::vector<std::pair<uint64_t, const Candidate*>>> claims;
        for (const auto& [from, decision] : decided) claims[decision.place].push_back({from, &decision.candidate});
        std::map<uint64_t, uint64_t> kept;
        for (const auto& [place, claimants] : claims) {
            const auto leader = std::max_element(claimants.begin(), claimants.end(), [](const auto& a, const auto& b) {
                return a.second->Support() < b.second->Support();
            });
            const bool farAhead = std::all_of(claimants.begin(), claimants.end(), [&leader](const auto& other) {
                return &other == &*leader || (other.second->Support() + kSupportLead <= leader->second->Support() &&
                                              other.second->judgement.similarity <= leader->second->judgement.similarity);
            });
            if (farAhead) kept.emplace(leader->first, place);
        }
        return kept;
    }

    static std::string DescribeClues(const Candidate& candidate)
    {
        std::string text;
        for (Clue clue : candidate.clues) text += (text.empty() ? "" : ", ") + std::string(ClueName(clue));
        if (candidate.judgement.referentsAgree > 0) text += (text.empty() ? "" : ", ") + std::string(ClueName(Clue::Referents));
        return text;
    }

    Build oldBuild;
    Build newBuild;
    std::map<uint64_t, uint64_t> oldToNew;
    std::unordered_map<uint64_t, uint64_t> newToOld;
    std::vector<uint64_t> unexpanded;
    std::map<uint64_t, std::vector<size_t>> pending;  // queries by old address: aliases are placed together
    std::unordered_map<uint64_t, std::set<uint64_t>> callerVotes;
    std::map<std::pair<uint64_t, uint64_t>, double> similarities;  // by old address and place
};

}  // namespace

std::vector<Placement> PlaceFunctions(const BuildPair& builds, const std::vector<KnownPlace>& known,
                                      const std::vector<PlacementQuery>& queries)
{
    std::vector<MovedCodeQuery> similarQueries;
    for (const PlacementQuery& query : queries) similarQueries.push_back({query.oldAddress, query.hints});
    const std::vector<MovedCodeAnswer> similar = FindMovedCode(builds, similarQueries);
    std::vector<uint64_t> oldAddresses;
    for (const PlacementQuery& query : queries) oldAddresses.push_back(query.oldAddress);
    const auto loneTexts = FindLoneTexts(builds, oldAddresses);
    Placer placer(builds, known);
    std::vector<Placement> placements = placer.Place(queries, similar, loneTexts);
    for (size_t q = 0; q < queries.size(); ++q) {
        if (!placements[q].newAddress && placements[q].doubt.empty()) placements[q].doubt = similar[q].doubt;
    }
    return placements;
}
