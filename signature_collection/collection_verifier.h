#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "signature_collection/collection_entry.h"
#include "signature_collection/module_contents.h"
#include "signature_maker/signature_maker.h"

// A collection checked against another build of its module: does each
// signature still find exactly one place, and where does it lead there. With
// the old build at hand, what no longer finds one place is looked for by its
// code (moved_code_finder.h) and, where found convincingly, gets a fresh
// signature in the new build.

enum class EntryStatus {
    Unique,     // one match in the new build
    Ambiguous,  // several matches
    Missing,    // no match, or the collection held no signature; not found by its code either
    Updated,    // not unique, but its code was found and given a fresh signature
};

// "unique", "ambiguous", "missing", "updated".
const char* EntryStatusName(EntryStatus status);

// Matches listed per entry; the count says how many there were in all.
constexpr size_t kListedMatches = 5;

struct EntryVerdict {
    EntryStatus status = EntryStatus::Missing;
    size_t matchCount = 0;
    std::vector<uint64_t> matches;    // the first kListedMatches, in the order of the search
    std::optional<uint64_t> resolved; // unique or updated: where the entry's address lies in the new build
    std::optional<std::string> exportName;  // the new build's export name at resolved, if any
    std::optional<MadeSignature> fresh;     // updated: the new signature
    std::string note;  // missing after an update: why the code was not found
};

struct VerifySetup {
    MakerModuleOptions newBuild;  // the build to check the collection against
    // Set: update what is not unique, with the build the collection was made
    // on. Its wildcard rules are also the new signatures'.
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

    // One verdict per entry, in order.
    std::vector<EntryVerdict> Verify(const std::vector<CollectionEntry>& entries, const EntryDone& entryDone = {});

private:
    EntryVerdict Search(const CollectionEntry& entry) const;
    void Update(const std::vector<CollectionEntry>& entries, std::vector<EntryVerdict>& verdicts,
                const EntryDone& entryDone);

    VerifySetup setup;
    SignatureMaker newMaker;
    ModuleContents newContents;
    SignatureMaker oldMaker;
    ModuleContents oldContents;
};
