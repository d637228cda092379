// Nothing here prints: the caller writes the output only once every part of
// it, the file search included, has succeeded.

#include "cli/signature_output.h"

#include <cstdio>

#include "cli/control_characters.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"
#include "module_view/file_scan.h"
#include "pe/open_problem.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/signature_resolution.h"

namespace {

std::string HexText(uint64_t value, int digits)
{
    char text[24];
    std::snprintf(text, sizeof text, "%0*llX", digits, static_cast<unsigned long long>(value));
    return text;
}

YaraRuleInfo MakeRuleInfo(const CommandLine& commandLine, const SignaturePlace& place, bool x64)
{
    YaraRuleInfo info;
    info.address = place.address;
    info.x64Mode = x64;
    info.moduleBase = place.moduleBase;
    info.name = DefaultYaraRuleName(place.address);
    if (!commandLine.ruleName.empty()) Utf8ToWide(commandLine.ruleName, info.name);
    return info;
}

// Leaves output.error set, and adds nothing, when a format cannot be written.
void AddFormats(const CommandLine& commandLine, const SignaturePattern& pattern, const YaraRuleInfo& ruleInfo,
                SignatureOutput& output)
{
    for (const std::string& name : commandLine.formats) {
        output.error = WhyFormatCannotWrite(*FindSignatureFormat(name), pattern);
        if (!output.error.empty()) return;
    }
    Json formats = Json::object();
    for (const std::string& name : commandLine.formats) {
        const SignatureFormat format = *FindSignatureFormat(name);
        const std::string text = WideToUtf8(FormatSignature(pattern, format, ruleInfo));
        // The rule is a block of lines of its own; every other form is one line.
        const bool rule = format == SignatureFormat::Yara;
        output.text += name + (rule ? ":\n" : ": ") + text + (rule ? "" : "\n");
        formats[name] = text;
    }
    output.jsonMembers["formats"] = std::move(formats);
}

std::string MatchAddressText(const FileScan& scan, const SignatureMatch& match)
{
    return HexText(match.address, scan.is64 ? 12 : 8);
}

// leadsNowhere: why the one match of a collection line leads to no place in the module, if it does not.
void AddMatches(const FileScan& scan, const std::string& leadsNowhere, SignatureOutput& output)
{
    const size_t count = scan.matches.size();
    output.matchCount = count;
    output.leadsNowhere = !leadsNowhere.empty();
    const std::string verdict = output.leadsNowhere ? " (missing: " + leadsNowhere + ")\n"
                                : count == 1       ? " (unique)\n"
                                : count == 0       ? " (not found)\n"
                                                   : " (not unique)\n";
    output.text += "Matches: " + std::to_string(count) + verdict;
    Json matches = Json::array();
    for (const SignatureMatch& match : scan.matches) {
        const std::string address = MatchAddressText(scan, match);
        Json item;
        if (scan.isModule) {
            output.text += "  " + address + "  " + EscapeControlCharacters(WideToUtf8(match.section)) + "\n";
            item["address"] = address;
            item["section"] = WideToUtf8(match.section);
        } else {
            output.text += "  offset " + address + "\n";
            item["offset"] = address;
        }
        matches.push_back(std::move(item));
    }
    output.jsonMembers["matches"] = std::move(matches);
    output.jsonMembers["unique"] = count == 1 && !output.leadsNowhere;
    if (output.leadsNowhere) output.jsonMembers["missing"] = leadsNowhere;
}

std::string ScanError(const CommandLine& commandLine, const FileScan& scan)
{
    if (scan.error == FileScanError::CannotOpen) {
        return "cannot open '" + *commandLine.scanPath + "' to search it: " +
               DescribeOpenProblem(Utf8ToWideOrReplacement(*commandLine.scanPath));
    }
    if (scan.error == FileScanError::Unsearchable) {
        return "cannot search '" + *commandLine.scanPath + "': " + scan.refusal;
    }
    return "'" + *commandLine.scanPath + "' could not be read to its end (it shrank or its medium failed)";
}

// Keeps the matches at which every anchor holds, in the scanned module; the
// count before goes to the output, since the pattern alone is not what was
// asked for.
void KeepAnchoredMatches(const std::vector<Anchor>& anchors, FileScan& scan, SignatureOutput& output)
{
    const size_t patternMatches = scan.matches.size();
    std::vector<SignatureMatch> kept;
    for (const SignatureMatch& match : scan.matches) {
        if (AllAnchorsHold(anchors, match.address, *scan.module)) kept.push_back(match);
    }
    scan.matches = std::move(kept);
    output.text += "Pattern alone matches: " + std::to_string(patternMatches) + "\n";
    output.jsonMembers["patternMatches"] = patternMatches;
}

// With anchors, only the matches at which they all hold count; with a
// resolve record (a collection line's), a unique match must lead into the
// module. Both read the module the scan searched. Returns why the one match
// leads nowhere, or sets output.error.
std::string CheckMatchesInModule(const std::vector<Anchor>& anchors, const ResolveRecord* resolve, FileScan& scan,
                                 SignatureOutput& output)
{
    if (anchors.empty() && (resolve == nullptr || !scan.isModule)) return {};
    if (!scan.isModule) {
        output.error = "an anchored signature's anchors can only be followed in a PE or ELF module";
        return {};
    }
    if (!anchors.empty()) KeepAnchoredMatches(anchors, scan, output);
    if (resolve == nullptr || scan.matches.size() != 1) return {};
    return WhyMatchLeadsNowhere(*resolve, scan.matches.front().address, scan.module->Is64(), *scan.module);
}

// The formats and matches of a pattern, added to what output holds already.
SignatureOutput Describe(const CommandLine& commandLine, const SignaturePlace& place, const SignaturePattern& pattern,
                         bool x64, SignatureOutput output, const std::vector<Anchor>& anchors = {},
                         const ResolveRecord* resolve = nullptr)
{
    if (!anchors.empty() && !commandLine.formats.empty()) {
        output.error = "the signature is anchored: its pattern alone is not unique, so no format can carry it";
        return output;
    }
    if (!commandLine.formats.empty()) {
        AddFormats(commandLine, pattern, MakeRuleInfo(commandLine, place, x64), output);
        if (!output.error.empty()) return output;
    }
    if (commandLine.scanPath) {
        FileScan scan = ScanFile(Utf8ToWideOrReplacement(*commandLine.scanPath), pattern, place.moduleBase);
        if (scan.error != FileScanError::None) {
            output.error = ScanError(commandLine, scan);
            return output;
        }
        const std::string leadsNowhere = CheckMatchesInModule(anchors, resolve, scan, output);
        if (!output.error.empty()) return output;
        AddMatches(scan, leadsNowhere, output);
    }
    return output;
}

SignatureOutput RefusedPattern(const PatternParseResult& parsed)
{
    SignatureOutput output;
    output.error = "invalid pattern: " + WideToUtf8(DescribePatternError(parsed));
    return output;
}

}  // namespace

SignatureOutput DescribeSignaturePattern(const CommandLine& commandLine, const SignaturePlace& place,
                                         const SignaturePattern& pattern, bool x64, const std::vector<Anchor>& anchors)
{
    return Describe(commandLine, place, pattern, x64, SignatureOutput{}, anchors);
}

bool WantsSignatureDescription(const CommandLine& commandLine)
{
    return !commandLine.formats.empty() || commandLine.scanPath.has_value();
}

// A JSON object opens with a key in quotes; a rule's hex string in braces
// ("{ 48 8B ?C }") never holds one.
bool IsCollectionLine(const std::string& text)
{
    const size_t open = text.find_first_not_of(" \t");
    if (open == std::string::npos || text[open] != '{') return false;
    const size_t key = text.find_first_not_of(" \t\r\n", open + 1);
    return key != std::string::npos && text[key] == '"';
}

// A line of a collection given to --find: its pattern, and its anchors if any.
SignatureOutput DescribeCollectionLine(const CommandLine& commandLine)
{
    const CollectionRead read = ReadCollection(commandLine.findPattern);
    SignatureOutput output;
    if (!read.Ok() || read.entries.size() != 1) {
        output.error = "invalid collection line: " + (read.Ok() ? std::string("one line is needed") : read.error);
        return output;
    }
    const CollectionEntry& entry = read.entries.front();
    if (entry.error) {
        output.error = "the collection line holds no signature, only: " + *entry.error;
        return output;
    }
    const std::wstring shown = FormatDoubleWildcardText(entry.pattern);
    output.text = "Pattern: " + WideToUtf8(shown) + "\n";
    output.jsonMembers["pattern"] = WideToUtf8(shown);
    if (!entry.anchors.empty()) {
        output.text += "Anchors: " + std::to_string(entry.anchors.size()) + " (a match counts only where all hold)\n";
    }
    const SignaturePlace place{commandLine.address, commandLine.moduleBase.value_or(0)};
    return Describe(commandLine, place, entry.pattern, entry.x64, output, entry.anchors, &entry.resolve);
}

SignatureOutput DescribeFoundPattern(const CommandLine& commandLine)
{
    if (IsCollectionLine(commandLine.findPattern)) return DescribeCollectionLine(commandLine);
    // Malformed UTF-8 becomes a character no form accepts, and is named as such.
    const std::wstring patternText = Utf8ToWideOrReplacement(commandLine.findPattern);
    const PatternParseResult parsed = ParseSignaturePattern(patternText);
    if (!parsed.Ok()) return RefusedPattern(parsed);
    SignatureOutput output;
    const std::wstring shown = FormatDoubleWildcardText(parsed.pattern);
    output.text = "Pattern: " + WideToUtf8(shown) + "\n";
    output.jsonMembers["pattern"] = WideToUtf8(shown);
    const SignaturePlace place{commandLine.address, commandLine.moduleBase.value_or(0)};
    return Describe(commandLine, place, parsed.pattern, commandLine.x64.value_or(false), output);
}
