#pragma once

#include <string>
#include <vector>

#include "signature_collection/collection_entry.h"
#include "signature_collection/collection_verifier.h"

// What --verify prints for a collection checked against a new build (UTF-8).
// Addresses are written as the listing writes them: an entry's address in
// the collection's width, the new build's addresses in its own.

// One JSON object per entry, one per line:
//   {"name", "address", "status", "matchCount", "matches", "resolved", "export"}
// "resolved" and "export" are null when unknown. An entry an update placed
// adds "clues" (what placed it); an updated one goes on with the fresh
// signature's keys ("mode", "rows", "signature", "match", "kind",
// "resolve"), a located one with "error" (why it has no signature), so that
// either line reads back as a collection entry. An entry an update could not
// place adds "note".
std::string FormatVerifyLines(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64);

// An aligned table, one row per entry (name, address, status, matches,
// resolved, export, and the fresh signature or the note), then one line with
// the count of each status.
std::string FormatVerifyTable(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64);
