#pragma once

#include <string>
#include <vector>

#include "signature_collection/collection_entry.h"

// Reads a signature collection: JSON Lines, one object per line, as a batch
// of the signature maker writes them. A line holds either the signature keys
// ("address", "mode", "signature", "kind", "resolve"; "rows" and "match" may
// be there and are not needed) or "error" with "address"; "name" is a string
// or null in both. Keys not named here are ignored. Blank lines are skipped.

struct CollectionRead {
    std::vector<CollectionEntry> entries;  // in the order of the lines
    // "line N: what is wrong" for the first line that is not a valid entry;
    // the entries are then empty, so a damaged collection is never half used.
    std::string error;

    bool Ok() const { return error.empty(); }
};

CollectionRead ReadCollection(const std::string& text);
