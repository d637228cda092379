#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "signature_collection/collection_entry.h"
#include "signature_collection/module_image.h"

// Where the entries of a collection lie in one build: every signature is
// searched in one pass over the build's sections (signature_set_scanner.h),
// and an entry that matches exactly once is followed through its resolve
// record to the address it stands for. An anchored entry's matches are only
// the places where all its anchors hold: the pass keeps every place of its
// pattern, and its anchors are checked at each. The command line's --verify and the run-time library both
// resolve through here.

struct EntryResolution {
    size_t patternMatches = 0;         // places of the pattern alone, anchors not checked
    size_t matchCount = 0;             // 0 also for an entry that holds no signature
    std::vector<uint64_t> matches;     // the first few, in section order and then by address
    // Every match of an anchored entry that is not unique, for an update to
    // look at; the listed ones cover a plain entry's.
    std::vector<uint64_t> allMatches;
    std::optional<uint64_t> resolved;  // one match, and its record leads to an address in the build
};

// One resolution per entry, in order, listing up to `listed` matches each.
std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleImage& build,
                                            size_t listed);
