#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "module_view/module_view.h"
#include "signature_collection/collection_entry.h"

// Where the entries of a collection lie in one build: every signature is
// searched in one pass over the build's sections (signature_set_scanner.h),
// and an entry that matches exactly once is followed through its resolve
// record to the address it stands for. What the searches may cost is
// bounded, whatever the collection holds. An anchored entry's matches are only
// the places where its pattern matches and all its anchors hold; it is looked
// for from whichever side is rarer, its pattern or its anchors' targets, and
// refused when both are too common to search (collection_resolver.md). The
// command line's --verify and the run-time library both resolve through here.

struct EntryResolution {
    // Places of the pattern alone, anchors not checked; unknown for an
    // anchored entry looked for from its anchors' targets.
    std::optional<size_t> patternMatches;
    size_t matchCount = 0;             // 0 also for an entry that holds no signature
    std::vector<uint64_t> matches;     // the first few, in section order and then by address
    // Every match of an anchored entry that is not unique, for an update to
    // look at; the listed ones cover a plain entry's.
    std::vector<uint64_t> allMatches;
    std::optional<uint64_t> resolved;  // one match, and its record leads to an address in the build
    std::string leadsNowhere;          // one match whose record leads outside the build: why
    // Set for an entry too weak to search in this build: "line N: ...". The
    // whole collection is then refused with it, as a damaged line would be.
    std::string refusal;
};

// One resolution per entry, in order, listing up to `listed` matches each.
std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleView& build,
                                            size_t listed);

// The refusal of the first entry that has one, or nullptr.
const std::string* FirstRefusal(const std::vector<EntryResolution>& resolutions);
