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
// record to the address it stands for. The command line's --verify and the
// run-time library both resolve through here.

struct EntryResolution {
    size_t matchCount = 0;             // 0 also for an entry that holds no signature
    std::vector<uint64_t> matches;     // the first few, in section order and then by address
    std::optional<uint64_t> resolved;  // one match, and its record leads to an address in the build
};

// One resolution per entry, in order, listing up to `listed` matches each.
std::vector<EntryResolution> ResolveEntries(const std::vector<CollectionEntry>& entries, const ModuleImage& build,
                                            size_t listed);
