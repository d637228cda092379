// Both outputs are made from the same verdicts, entry by entry, so the table
// and the JSON lines never disagree on a status.

#include "cli/verify_output.h"

#include <iterator>

#include "cli/text_table.h"
#include "engine/hex_text.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"
#include "signature_collection/verify_lines.h"

namespace {

// FormatAddressText gives wide text; it is turned into UTF-8 here because the table and its output
// are UTF-8.
std::string AddressText(uint64_t address, bool x64)
{
    return WideToUtf8(FormatAddressText(address, x64));
}

// The entry's own address takes the width EntryIs64 gives it, while a resolved address always
// takes the new build's width. An absent name, resolved address or export shows as "-". The last
// cell is the fresh signature when there is one, otherwise the note.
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

std::string FormatVerifyTable(const std::vector<CollectionEntry>& entries,
                              const std::vector<EntryVerdict>& verdicts, bool newX64)
{
    // Only "matches" is right-aligned, so its counts line up on their last digit.
    TextTable table({"name", "address", "status", "matches", "resolved", "export", "signature"},
                    {false, false, false, true, false, false, false});
    // This order sets the order of the summary line.
    const EntryStatus statuses[] = {EntryStatus::Unique,  EntryStatus::Ambiguous, EntryStatus::Missing,
                                    EntryStatus::Unsigned, EntryStatus::Updated,  EntryStatus::Located,
                                    EntryStatus::Suspect};
    // Indexed by each status's underlying value, so this array must have a slot for every
    // EntryStatus that a verdict can carry.
    size_t counts[std::size(statuses)] = {};
    for (size_t i = 0; i < entries.size(); ++i) {
        table.AddRow(FormatTableRow(entries[i], verdicts[i], newX64));
        ++counts[static_cast<size_t>(verdicts[i].status)];
    }
    std::string summary;
    for (EntryStatus status : statuses) {
        // Only an update tells a suspect match, and then rarely: listed where there is one.
        if (status == EntryStatus::Suspect && counts[static_cast<size_t>(status)] == 0) continue;
        summary += (summary.empty() ? "" : ", ") + std::string(EntryStatusName(status)) + " " +
                   std::to_string(counts[static_cast<size_t>(status)]);
    }
    // The summary follows the table on its own line, for example "<name> 3, <name> 0", where each
    // name is what EntryStatusName gives; statuses with a zero count are listed too, except
    // Suspect.
    return table.Format() + summary + "\n";
}
