// Both outputs are made from the same verdicts, entry by entry, so the table
// and the JSON lines never disagree on a status.

#include "cli/verify_output.h"

#include <iterator>

#include "cli/text_table.h"
#include "engine/hex_text.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"
#include "signature_collection/collection_format.h"

namespace {

std::string AddressText(uint64_t address, bool x64)
{
    return WideToUtf8(FormatAddressText(address, x64));
}

// A line without a signature names no mode: the builds' width is the best
// guess, unless its address needs more than 32 bits.
bool EntryIs64(const CollectionEntry& entry, bool newX64)
{
    return entry.error ? newX64 || entry.address > 0xFFFFFFFFu : entry.x64;
}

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
    } else if (verdict.status == EntryStatus::Located) {
        // Read back as a collection, the line is an entry without a signature.
        line["error"] = verdict.note;
    } else if (!verdict.note.empty()) {
        line["note"] = verdict.note;
    }
    return FormatJsonLine(line);
}

std::vector<std::string> FormatTableRow(const CollectionEntry& entry, const EntryVerdict& verdict, bool newX64)
{
    return {entry.name.value_or("-"),
            AddressText(entry.address, EntryIs64(entry, newX64)),
            EntryStatusName(verdict.status),
            std::to_string(verdict.matchCount),
            verdict.resolved ? AddressText(*verdict.resolved, newX64) : "-",
            verdict.exportName.value_or("-"),
            verdict.fresh ? WideToUtf8(FormatEngineSignatureText(verdict.fresh->pattern)) : verdict.note};
}

}  // namespace

std::string FormatVerifyLines(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64)
{
    std::string text;
    for (size_t i = 0; i < entries.size(); ++i) text += FormatVerifyLine(entries[i], verdicts[i], newX64);
    return text;
}

std::string FormatVerifyTable(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64)
{
    TextTable table({"name", "address", "status", "matches", "resolved", "export", "signature"},
                    {false, false, false, true, false, false, false});
    const EntryStatus statuses[] = {EntryStatus::Unique,   EntryStatus::Ambiguous, EntryStatus::Missing,
                                    EntryStatus::Unsigned, EntryStatus::Updated,   EntryStatus::Located};
    size_t counts[std::size(statuses)] = {};
    for (size_t i = 0; i < entries.size(); ++i) {
        table.AddRow(FormatTableRow(entries[i], verdicts[i], newX64));
        ++counts[static_cast<size_t>(verdicts[i].status)];
    }
    std::string summary;
    for (EntryStatus status : statuses) {
        summary += (summary.empty() ? "" : ", ") + std::string(EntryStatusName(status)) + " " +
                   std::to_string(counts[static_cast<size_t>(status)]);
    }
    return table.Format() + summary + "\n";
}
