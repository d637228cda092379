#pragma once

#include <string>
#include <vector>

#include "signature_collection/collection_entry.h"
#include "signature_collection/collection_verifier.h"

// The JSON lines of a collection checked against a new build (UTF-8), as
// --verify --json prints them and the run-time library returns them; read
// back, they are the collection for the new build. Addresses are written as
// the listing writes them: an entry's address in the collection's width, the
// new build's addresses in its own.

// One JSON object per entry, one per line:
//   {"name", "address", "status", "matchCount", "matches", "resolved", "export"}
// "resolved" and "export" are null when unknown. An entry an update placed
// adds "clues" (what placed it); an updated one goes on with the fresh
// signature's keys ("mode", "rows", "signature", "match", "kind",
// "resolve", and "fingerprint" where its function has one), a located one
// with "error" (why it has no signature), so that either line reads back as
// a collection entry. An entry an update could not place, or found suspect,
// adds "note".
std::string FormatVerifyLines(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64);

// The width an entry's address is written in. A line without a signature
// names no mode: the builds' width is the best guess, unless its address
// needs more than 32 bits.
bool EntryIs64(const CollectionEntry& entry, bool newX64);
