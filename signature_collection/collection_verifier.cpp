#include "signature_collection/collection_verifier.h"

#include <algorithm>

#include "signature_collection/code_similarity.h"
#include "signature_collection/function_fingerprint.h"
#include "signature_collection/function_placement.h"
#include "signature_collection/function_start.h"
#include "signature_collection/signature_resolution.h"
#include "signature_model/anchor.h"

const char* EntryStatusName(EntryStatus status)
{
    switch (status) {
    case EntryStatus::Unique: return "unique";
    case EntryStatus::Ambiguous: return "ambiguous";
    case EntryStatus::Missing: return "missing";
    case EntryStatus::Unsigned: return "unsigned";
    case EntryStatus::Updated: return "updated";
    case EntryStatus::Located: return "located";
    case EntryStatus::Suspect: return "suspect";
    }
    return "missing";
}

namespace {

std::string OpenBuild(const MakerModuleOptions& options, std::shared_ptr<ModuleView>& view, SignatureMaker& maker,
                      const char* which)
{
    view = std::make_shared<ModuleView>();
    std::string error = view->OpenFile(options.path, options.moduleBase);
    if (error.empty()) error = maker.Open(view, options.wildcards);
    return error.empty() ? error : std::string(which) + ": " + error;
}

}  // namespace

std::string CollectionVerifier::Open(const VerifySetup& verifySetup)
{
    setup = verifySetup;
    std::string error = OpenBuild(setup.newBuild, newView, newMaker, "the new build");
    if (error.empty() && setup.oldBuild) {
        error = OpenBuild(*setup.oldBuild, oldView, oldMaker, "the old build");
        if (error.empty() && oldMaker.IsX64() != newMaker.IsX64()) {
            error = "the old and the new build differ in width";
        }
    }
    if (!error.empty()) return error;
    // A verdict alone compares the beginning of a function; only an update reads its calls.
    newCode = std::make_unique<DecodedBuild>(newMaker, *newView,
                                             setup.oldBuild ? DecodedBuild::Reading::Whole : DecodedBuild::Reading::Compared);
    if (setup.oldBuild) oldCode = std::make_unique<DecodedBuild>(oldMaker, *oldView);
    // An update searches and makes many signatures in the new build: the
    // index pays for itself after a few.
    if (setup.oldBuild) newMaker.BuildIndex();
    return {};
}

EntryVerdict CollectionVerifier::VerdictOf(const CollectionEntry& entry, const EntryResolution& resolution) const
{
    EntryVerdict verdict;
    verdict.refusal = resolution.refusal;
    if (entry.error) {
        verdict.status = EntryStatus::Unsigned;
        return verdict;
    }
    verdict.patternMatches = resolution.patternMatches;
    verdict.matchCount = resolution.matchCount;
    verdict.matches = resolution.matches;
    if (resolution.matchCount != 1) {
        verdict.status = resolution.matchCount == 0 ? EntryStatus::Missing : EntryStatus::Ambiguous;
        return verdict;
    }
    // A match that leads outside the module finds nothing there: an update
    // places such an entry as it places one that no longer matches.
    if (!resolution.resolved) {
        verdict.status = EntryStatus::Missing;
        verdict.note = resolution.leadsNowhere;
        return verdict;
    }
    verdict.status = EntryStatus::Unique;
    verdict.resolved = resolution.resolved;
    if (const std::string* name = newView->ExportNameAt(*verdict.resolved)) verdict.exportName = *name;
    return verdict;
}

bool CollectionVerifier::StandsApartInNewBuild(const CollectionEntry& entry, const EntryVerdict& verdict) const
{
    return !entry.anchors.empty() || newMaker.StandsApart(entry.pattern, verdict.matches.front());
}

const std::vector<CodeToken>& CollectionVerifier::CodeAtMatch(const EntryVerdict& verdict)
{
    // A function the new build made a jump to its moved body is judged by that body.
    uint64_t place = *verdict.resolved;
    if (const auto body = StubJumpTarget(place, *newView)) place = *body;
    return newCode->At(place).tokens;
}

const char* CollectionVerifier::UnlikeItsFunction(const CollectionEntry& entry, const EntryVerdict& verdict)
{
    if (setup.oldBuild) {
        if (!UnlikeFunction(oldCode->At(entry.address).tokens, CodeAtMatch(verdict))) return nullptr;
        return "its one match holds code unlike the old function's; ";
    }
    if (entry.fingerprint.empty()) return nullptr;
    const std::vector<CodeToken> found = FingerprintTokens(FingerprintOf(CodeAtMatch(verdict)));
    if (!UnlikeFunction(FingerprintTokens(entry.fingerprint), found)) return nullptr;
    return "its one match holds code unlike the fingerprint of its function; ";
}

void CollectionVerifier::Update(const std::vector<CollectionEntry>& entries,
                                const std::vector<std::vector<uint64_t>>& matches, const std::vector<bool>& settled,
                                std::vector<EntryVerdict>& verdicts, const EntryDone& entryDone)
{
    std::vector<KnownPlace> known;
    std::vector<PlacementQuery> queries;
    std::vector<size_t> queried;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (settled[i]) {
            if (verdicts[i].resolved) known.emplace_back(entries[i].address, *verdicts[i].resolved);
            continue;
        }
        PlacementQuery query;
        query.oldAddress = entries[i].address;
        query.anchored = !entries[i].anchors.empty();
        for (uint64_t match : matches[i]) {
            if (auto target = ResolveMatch(entries[i].resolve, match, newMaker.IsX64(), *newView)) {
                query.hints.push_back(*target);
            }
        }
        queries.push_back(std::move(query));
        queried.push_back(i);
    }
    const std::vector<Placement> placements =
        PlaceFunctions({*oldCode, *newCode}, known, queries);
    for (size_t q = 0; q < placements.size(); ++q) {
        if (entryDone) entryDone();
        EntryVerdict& verdict = verdicts[queried[q]];
        // What an update cannot place is missing, even where it matched
        // several places, or once but too near others to be trusted.
        if (!placements[q].newAddress) {
            if (verdict.status == EntryStatus::Suspect) {
                verdict.note += placements[q].doubt;
                continue;
            }
            if (verdict.status == EntryStatus::Unique) {
                verdict.note = "its signature matches once, but within one byte of other places; ";
                verdict.resolved.reset();
                verdict.exportName.reset();
            }
            if (verdict.status != EntryStatus::Unsigned) verdict.status = EntryStatus::Missing;
            verdict.note += placements[q].doubt;
            continue;
        }
        verdict.resolved = *placements[q].newAddress;
        verdict.note.clear();
        verdict.clues = placements[q].clues;
        verdict.exportName.reset();
        if (const std::string* name = newView->ExportNameAt(*verdict.resolved)) verdict.exportName = *name;
        MakeResult made = newMaker.Make(*verdict.resolved, setup.make);
        if (!made.made) {
            verdict.status = EntryStatus::Located;
            verdict.note = made.error;
            continue;
        }
        verdict.status = EntryStatus::Updated;
        verdict.fresh = std::move(made.signature);
        verdict.fingerprint = FunctionFingerprint(newCode->At(*verdict.resolved).tokens);
    }
}

std::vector<EntryVerdict> CollectionVerifier::Verify(const std::vector<CollectionEntry>& entries,
                                                     const EntryDone& entryDone)
{
    std::vector<EntryVerdict> verdicts;
    verdicts.reserve(entries.size());
    const std::vector<EntryResolution> resolutions = ResolveEntries(entries, *newView, kListedMatches);
    // With an update, a unique signature counts only where it stands apart
    // in the new build: one that comes within a byte of other places may
    // match there by chance, as short signatures do in an unrelated build,
    // so the update checks it like a missing one.
    std::vector<bool> settled;
    for (size_t i = 0; i < entries.size(); ++i) {
        verdicts.push_back(VerdictOf(entries[i], resolutions[i]));
        EntryVerdict& verdict = verdicts.back();
        const char* unlike = verdict.status == EntryStatus::Unique ? UnlikeItsFunction(entries[i], verdict) : nullptr;
        if (unlike != nullptr) {
            verdict.status = EntryStatus::Suspect;
            verdict.resolved.reset();
            verdict.exportName.reset();
            verdict.note = unlike;
        }
        const bool unique = verdict.status == EntryStatus::Unique;
        settled.push_back(!setup.oldBuild || (unique && StandsApartInNewBuild(entries[i], verdict)));
        // An entry an update will place is done only once it has been.
        if (entryDone && settled.back()) entryDone();
    }
    if (setup.oldBuild && FirstRefusal(resolutions) == nullptr) {
        // The update follows every place a broken signature still matches,
        // not only the listed ones; an anchored one's only where its anchors hold.
        std::vector<std::vector<uint64_t>> matches(entries.size());
        for (size_t i = 0; i < entries.size(); ++i) {
            if (entries[i].error || settled[i]) continue;
            matches[i] = entries[i].anchors.empty() ? newMaker.FindAll(entries[i].pattern)
                                                    : resolutions[i].allMatches;
        }
        Update(entries, matches, settled, verdicts, entryDone);
    }
    return verdicts;
}
