// The same lines that the command line prints and the library returns.

#include "signature_collection/verify_lines.h"

#include "signature_collection/collection_format.h"

namespace {

// The entry's name and the export's are written as the collection writes
// names, and a fresh signature with the members of a collection line.
std::string FormatVerifyLine(const CollectionEntry& entry, const EntryVerdict& verdict, bool newX64)
{
    Json matches = Json::array();
    for (uint64_t match : verdict.matches) matches.push_back(AddressJson(match, newX64));
    Json line;
    line["name"] = NameJson(entry.name);
    line["address"] = AddressJson(entry.address, EntryIs64(entry, newX64));
    line["status"] = EntryStatusName(verdict.status);
    line["matchCount"] = verdict.matchCount;
    line["matches"] = std::move(matches);
    line["resolved"] = verdict.resolved ? AddressJson(*verdict.resolved, newX64) : Json(nullptr);
    line["export"] = NameJson(verdict.exportName);
    // The match count of an anchored entry holds its anchors; say how many
    // places its pattern alone matches, unless a fresh signature says it of itself.
    if (entry.kind == SignatureKind::Anchored && !entry.error && !verdict.fresh && verdict.patternMatches) {
        line["patternMatches"] = *verdict.patternMatches;
    }
    if (!verdict.clues.empty()) line["clues"] = verdict.clues;
    if (verdict.fresh) {
        // "address" stays the entry's: the fresh signature's own is "resolved".
        Json fresh = SignatureJson(*verdict.fresh);
        fresh.erase("address");
        line.update(fresh);
        if (!verdict.fingerprint.empty()) line["fingerprint"] = FingerprintJson(verdict.fingerprint);
    } else if (verdict.status == EntryStatus::Located) {
        // Read back as a collection, the line is an entry without a signature.
        line["error"] = verdict.note;
    } else if (!verdict.note.empty()) {
        line["note"] = verdict.note;
    }
    return FormatJsonLine(line);
}

}  // namespace

bool EntryIs64(const CollectionEntry& entry, bool newX64)
{
    return entry.error ? newX64 || entry.address > 0xFFFFFFFFu : entry.x64;
}

std::string FormatVerifyLines(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += FormatVerifyLine(entries[i], verdicts[i], newX64);
    return text;
}

