#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "module_view/module_view.h"
#include "signature_collection/code_similarity.h"
#include "signature_collection/collection_entry.h"
#include "signature_collection/collection_resolver.h"
#include "signature_collection/decoded_build.h"
#include "signature_maker/signature_maker.h"

// A collection checked against another build of its module: does each
// signature still find exactly one place, and where does it lead there. With
// the old build at hand, what no longer finds one place, and what never had
// a signature, is placed in the new build by the clues the two builds give
// (function_placement.h) and, where placed, gets a fresh signature there.

enum class EntryStatus {
    Unique,     // one match in the new build
    Ambiguous,  // several matches
    Missing,    // no match; with an update, not placed either, nor a match too near other places to trust
    Unsigned,   // the collection held no signature for it; with an update, not placed either
    Updated,    // placed by an update and given a fresh signature
    Located,    // placed by an update, but no signature tells its place apart
    // One match, but its code does not resemble the old function's, and an
    // update found no other place: it may well be another function.
    Suspect,
};

// "unique", "ambiguous", "missing", "unsigned", "updated", "located", "suspect".
const char* EntryStatusName(EntryStatus status);

// Matches listed per entry; the count says how many there were in all.
constexpr size_t kListedMatches = 5;

struct EntryVerdict {
    EntryStatus status = EntryStatus::Missing;
    size_t matchCount = 0;            // places the pattern matches with every anchor holding
    std::optional<size_t> patternMatches;  // places the pattern alone matches, when known (collection_resolver.h)
    std::vector<uint64_t> matches;    // the first kListedMatches, in the order of the search
    std::optional<uint64_t> resolved; // unique, updated or located: where the entry's address lies in the new build
    std::optional<std::string> exportName;  // the new build's export name at resolved, if any
    std::optional<MadeSignature> fresh;     // updated: the new signature
    std::vector<uint8_t> fingerprint;       // updated: its function's fingerprint (function_fingerprint.h), if any
    // After an update: why the entry was not placed, or for a located one,
    // why it got no signature.
    std::string note;
    std::string clues;  // updated or located: what placed it
    // The entry is too weak to search in the new build ("line N: ..."): the
    // whole collection is refused with it, and nothing is updated.
    std::string refusal;
};

struct VerifySetup {
    MakerModuleOptions newBuild;  // the build to check the collection against
    // Set: update what is not unique or does not stand apart, with the build
    // the collection was made on. Its wildcard rules are also the new signatures'.
    std::optional<MakerModuleOptions> oldBuild;
    MakeOptions make;
};

class CollectionVerifier {
public:
    // Opens the builds. Returns an empty text on success, else why a build
    // cannot be used (UTF-8), naming which.
    std::string Open(const VerifySetup& setup);

    bool NewBuildIs64() const { return newMaker.IsX64(); }

    // Called once for each entry as its verdict becomes final, for progress.
    using EntryDone = std::function<void()>;

    // One verdict per entry, in order. When one of them has a refusal, the
    // others are not to be shown either.
    std::vector<EntryVerdict> Verify(const std::vector<CollectionEntry>& entries, const EntryDone& entryDone = {});

private:
    EntryVerdict VerdictOf(const CollectionEntry& entry, const EntryResolution& resolution) const;
    // A unique entry's signature, or its anchors, tell its match apart from
    // every place that comes near it in the new build.
    bool StandsApartInNewBuild(const CollectionEntry& entry, const EntryVerdict& verdict) const;
    // The code a unique entry's match leads to, as functions are compared.
    const std::vector<CodeToken>& CodeAtMatch(const EntryVerdict& verdict);
    // Why a unique entry's match leads to code unlike its function's (a
    // signature that fits other code by chance, or code reordered around
    // it), or null. The old build judges where there is one, else the
    // entry's fingerprint; an entry without either is not judged.
    const char* UnlikeItsFunction(const CollectionEntry& entry, const EntryVerdict& verdict);
    // matches: every place the entry's signature matches, for the entries
    // not settled (unique and standing apart) before the update.
    void Update(const std::vector<CollectionEntry>& entries, const std::vector<std::vector<uint64_t>>& matches,
                const std::vector<bool>& settled, std::vector<EntryVerdict>& verdicts, const EntryDone& entryDone);

    VerifySetup setup;
    // Each build read once, and shared with its maker.
    std::shared_ptr<ModuleView> newView;
    SignatureMaker newMaker;
    std::shared_ptr<ModuleView> oldView;
    SignatureMaker oldMaker;
    // Each function decoded once for the verdicts and the update alike.
    std::unique_ptr<DecodedBuild> newCode;
    std::unique_ptr<DecodedBuild> oldCode;
};
