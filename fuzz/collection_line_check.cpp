/*
 * Checks that a made signature, written as one collection line and read back, resolves to exactly
 * one match at the expected address.
 */
#include "fuzz/collection_line_check.h"

#include <vector>

#include "fuzz/fuzz_require.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/collection_resolver.h"

CollectionEntry RequireLineFindsOnce(const MadeSignature& made, const ModuleView& build, uint64_t address)
{
    const CollectionRead read = ReadCollection(FormatSignatureLine(made, "fuzzed"));
    Require(read.Ok() && read.entries.size() == 1, "a made signature reads back as a collection line");
    // Asks for at most two listed matches, which is enough to see whether the match is unique.
    const std::vector<EntryResolution> resolved = ResolveEntries(read.entries, build, 2);
    Require(resolved.size() == 1 && resolved[0].matchCount == 1 && resolved[0].resolved == address,
            "the collection line resolves once, to the address");
    return read.entries[0];
}
