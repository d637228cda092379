// Both outputs are made from the same verdicts, entry by entry, so the table
// and the JSON lines never disagree on a status.

#include "cli/verify_output.h"


#include "cli/json_output.h"
#include "cli/signature_record_json.h"
#include "cli/text_table.h"
#include "engine/hex_text.h"
#include "input/utf8_text.h"

namespace {

std::string AddressText(uint64_t address, bool x64)
{
    return WideToUtf8(FormatAddressText(address, x64));
}

std::string JsonText(const std::string& utf8)
{
    std::wstring wide;
    Utf8ToWide(utf8, wide);
    return JsonString(wide);
}

std::string OptionalJsonText(const std::optional<std::string>& text)
{
    return text ? JsonText(*text) : "null";
}

// The members of the fresh signature's object, without its braces, so that
// they read exactly as a collection line writes them.
std::string FreshSignatureMembers(const MadeSignature& made)
{
    const std::string record = FormatSignatureRecord(made);
    const size_t open = record.find('{');
    const size_t close = record.rfind('}');
    return record.substr(open + 1, close - open - 1);
}

std::string FormatVerifyLine(const CollectionEntry& entry, const EntryVerdict& verdict, bool newX64)
{
    std::string matches;
    for (uint64_t match : verdict.matches) {
        matches += (matches.empty() ? "\"" : ", \"") + AddressText(match, newX64) + "\"";
    }
    std::string line = "{\"name\": " + OptionalJsonText(entry.name) + ", \"address\": \"" +
                       AddressText(entry.address, entry.x64) + "\", \"status\": \"" +
                       EntryStatusName(verdict.status) + "\", \"matchCount\": " +
                       std::to_string(verdict.matchCount) + ", \"matches\": [" + matches + "], \"resolved\": " +
                       (verdict.resolved ? "\"" + AddressText(*verdict.resolved, newX64) + "\"" : "null") +
                       ", \"export\": " + OptionalJsonText(verdict.exportName);
    if (verdict.fresh) {
        line += ", " + FreshSignatureMembers(*verdict.fresh);
    } else if (!verdict.note.empty()) {
        line += ", \"note\": " + JsonText(verdict.note);
    }
    return line + "}\n";
}

std::vector<std::string> FormatTableRow(const CollectionEntry& entry, const EntryVerdict& verdict, bool newX64)
{
    return {entry.name.value_or("-"),
            AddressText(entry.address, entry.x64),
            EntryStatusName(verdict.status),
            std::to_string(verdict.matchCount),
            verdict.resolved ? AddressText(*verdict.resolved, newX64) : "-",
            verdict.exportName.value_or("-"),
            verdict.fresh ? WideToUtf8(verdict.fresh->signature) : verdict.note};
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
    const EntryStatus statuses[] = {EntryStatus::Unique, EntryStatus::Ambiguous, EntryStatus::Missing,
                                    EntryStatus::Updated};
    size_t counts[4] = {};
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
