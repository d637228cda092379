#pragma once

#include <string>
#include <vector>

#include "signature_collection/collection_entry.h"
#include "signature_collection/collection_verifier.h"
#include "signature_collection/verify_lines.h"

// What --verify prints for a collection checked against a new build (UTF-8):
// the JSON lines of verify_lines.h, or a table.

// An aligned table, one row per entry (name, address, status, matches,
// resolved, export, and the fresh signature or the note), then one line with
// the count of each status.
std::string FormatVerifyTable(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64);
