// One --at prints its signature as a conversion prints one (listing or JSON
// object) plus how to get from the match to the address; more addresses make
// a batch, printed as a table or as JSON Lines in input order.

#include "cli/maker_command.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "convert/convert_command.h"
#include "cli/address_list.h"
#include "cli/batch_progress.h"
#include "cli/control_characters.h"
#include "cli/listing_output.h"
#include "cli/signature_output.h"
#include "cli/text_table.h"
#include "engine/hex_text.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/function_fingerprint.h"

namespace {

// The exit code of every refusal built by Refused; a batch sets kExitSomeWithoutSignature instead
// when an address gets no signature.
constexpr int kExitRefused = 1;

std::string AddressText(uint64_t address, bool x64) {
    return WideToUtf8(FormatAddressText(address, x64));
}

// "0x10" for the explanations: the shortest hexadecimal form.
std::string ShortHex(uint64_t value) {
    // 24 bytes hold "0x", up to 16 hex digits of a 64-bit value and the terminator; 16 gives
    // "0x10".
    char text[24];
    std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
    return text;
}

// What one anchor checks, for the lines under an anchored signature's listing.
std::string ExplainAnchor(const Anchor& anchor) {
    // Each explanation opens with the field's resolve type name and its offset from the match, so
    // a field at 3 reads "at match + 0x3 leads to". The anchor text goes through
    // EscapeControlCharacters so that a control character in a string cannot break the line.
    std::string field = std::string("the ") + ResolveTypeName(anchor.field.type) + " field at match + " +
                        ShortHex(anchor.field.field) + " leads to ";
    const std::string text = EscapeControlCharacters(anchor.text);
    switch (anchor.target) {
    case AnchorTarget::String: return field + "the string \"" + text + "\"";
    case AnchorTarget::Utf16String: return field + "the UTF-16 string \"" + text + "\"";
    case AnchorTarget::Import: return field + "the import address table slot of " + text;
    case AnchorTarget::Signature:
        // A signature anchor shows its pattern in double-wildcard text rather than as escaped
        // text.
        return field + "code that matches " + WideToUtf8(FormatDoubleWildcardText(anchor.pattern));
    }
    // A target outside the listed cases gets only the opening part.
    return field;
}

// The line under the listing: the kind and how the match leads to the address.
std::string ExplainSignature(const MadeSignature& made) {
    if (made.kind == SignatureKind::Anchored) {
        // An anchored signature is explained by how many places its pattern matches alone, then
        // one indented line per anchor, each ending in a line feed.
        std::string text = "Anchored signature: the pattern alone matches " + std::to_string(made.patternMatches) +
                           " places; only at " + AddressText(made.match, made.x64) +
                           ", the address itself, do its anchors hold:\n";
        for (const Anchor& anchor : made.anchors) text += "  " + ExplainAnchor(anchor) + "\n";
        return text;
    }
    const std::string match = AddressText(made.match, made.x64);
    const std::string address = AddressText(made.address, made.x64);
    const ResolveRecord& resolve = made.resolve;
    // The other kinds are told apart by the resolve type: a delta is Direct when the kind says so,
    // and Inner otherwise.
    switch (resolve.type) {
    case ResolveType::Delta:
        if (made.kind == SignatureKind::Direct) return "Direct signature: matches at " + match + ", the address itself\n";
        // The delta is negated for the text, so a delta of -0x10 is written as "address = match -
        // 0x10".
        return "Inner signature: matches at " + match + "; " + address + " = match - " +
               ShortHex(static_cast<uint64_t>(-resolve.delta)) + "\n";
    case ResolveType::Rel32:
        // The address is the match plus end plus the signed 32-bit value read at match + field;
        // with end 0x6 and field 0x2 the value two bytes in is added to match + 0x6.
        return "Reference signature: matches at " + match + "; " + address + " = match + " + ShortHex(resolve.end) +
               " + the signed 32-bit value at match + " + ShortHex(resolve.field) + "\n";
    case ResolveType::Abs32:
    case ResolveType::Abs64:
        return "Reference signature: matches at " + match + "; " + address + " = the " +
               (resolve.type == ResolveType::Abs32 ? "32" : "64") + "-bit value at match + " +
               ShortHex(resolve.field) + "\n";
    }
    // A resolve type outside the listed cases yields an empty explanation.
    return {};
}

MakerOutcome Refused(const std::string& error) {
    MakerOutcome outcome;
    outcome.error = error;
    outcome.exitCode = kExitRefused;
    return outcome;
}

MakerOutcome MakeOne(const CommandLine& commandLine, SignatureMaker& maker, uint64_t address,
                     const MakeOptions& options) {
    const MakeResult result = maker.Make(address, options);
    // A failed make passes the maker's error on as the refusal.
    if (!result.made) return Refused(result.error);
    const MadeSignature& made = result.signature;
    // The formats carry a pattern only, which alone is not unique.
    if (made.kind == SignatureKind::Anchored && !commandLine.formats.empty()) {
        return Refused(DescribeAnchoredFormatRefusal(made) + "; use the listing or --json");
    }
    // The formats and --scan speak of the signature where it was made: at its
    // match, in the module at the base the maker used.
    const SignaturePlace place{made.match, maker.ModuleBase()};
    const SignatureOutput extra = DescribeSignaturePattern(commandLine, place, made.pattern, made.x64, made.anchors);
    // An error from describing the pattern refuses the whole output, so nothing is printed even
    // though a signature was made.
    if (!extra.error.empty()) return Refused(extra.error);
    MakerOutcome outcome;
    outcome.matchCount = extra.matchCount;
    if (commandLine.json) {
        Json record = SignatureJson(made);
        // The described members are merged into the signature's JSON record before it becomes one
        // line.
        record.update(extra.jsonMembers);
        outcome.output = FormatJsonLine(record);
        return outcome;
    }
    // The listing reuses the conversion's plain-text formatter through a ConvertResult filled with
    // only the rows, the signature text and the mode.
    ConvertResult listing;
    listing.rows = made.rows;
    listing.signature = FormatEngineSignatureText(made.pattern);
    listing.decodedAsX64 = made.x64;
    outcome.output = FormatListingOutput(listing) + ExplainSignature(made) + extra.text;
    return outcome;
}

// The closing line of a batch table: how many signatures of each kind, and
// how many addresses got none.
constexpr SignatureKind kKinds[] = {SignatureKind::Direct, SignatureKind::Inner, SignatureKind::Reference,
                                    SignatureKind::Anchored};
constexpr size_t kKindCount = std::size(kKinds);

// counts is indexed by each kind's underlying value, while kKinds sets the printed order; counts
// {2, 1, 0, 0} and one without give four "name count" pairs, then ", none 1".
std::string KindCounts(const size_t (&counts)[kKindCount], size_t without) {
    std::string text;
    for (SignatureKind kind : kKinds) {
        text += std::string(text.empty() ? "" : ", ") + SignatureKindName(kind) + " " +
                std::to_string(counts[static_cast<size_t>(kind)]);
    }
    return text + ", none " + std::to_string(without) + "\n";
}

MakerOutcome MakeBatch(const CommandLine& commandLine, SignatureMaker& maker,
                       const std::vector<NamedAddress>& addresses, const MakeOptions& options) {
    // The index is built once, before any address of the batch is made; the single-address path
    // does not build it.
    maker.BuildIndex();
    MakerOutcome outcome;
    // The flag list has one entry per column and sets only the length column.
    TextTable table({"name", "address", "kind", "length", "signature"}, {false, false, false, true, false});
    size_t kindCounts[kKindCount] = {};
    size_t without = 0;
    BatchProgress progress(addresses.size(), commandLine.quiet, "addresses");
    for (const NamedAddress& entry : addresses) {
        const MakeResult result = maker.Make(entry.address, options);
        if (result.made) {
            ++kindCounts[static_cast<size_t>(result.signature.kind)];
        } else {
            // A failure is counted and sets the batch exit code, but the loop goes on, so every
            // address still gets its line.
            ++without;
            outcome.exitCode = kExitSomeWithoutSignature;
        }
        if (commandLine.json) {
            // In JSON Lines each address gives one line, made or not; a made signature carries the
            // function fingerprint of its address.
            outcome.output += result.made
                                  ? FormatSignatureLine(result.signature, entry.name,
                                                        FunctionFingerprint(maker, entry.address))
                                  : FormatSignatureErrorLine(entry.address, maker.IsX64(), entry.name, result.error);
        } else {
            // The row starts as the failure row, with "-" for a missing name; a made result
            // overwrites kind, length (the pattern's size) and signature.
            std::vector<std::string> row{entry.name.value_or("-"), AddressText(entry.address, maker.IsX64()),
                                         "none", "-", "(" + result.error + ")"};
            if (result.made) {
                row[2] = SignatureKindName(result.signature.kind);
                row[3] = std::to_string(result.signature.pattern.Size());
                row[4] = WideToUtf8(FormatDoubleWildcardText(result.signature.pattern));
                if (result.signature.kind == SignatureKind::Anchored) {
                    row[4] += "  (alone it matches " + std::to_string(result.signature.patternMatches) +
                              " places; " + std::to_string(result.signature.anchors.size()) + " anchor(s) keep one)";
                }
            }
            table.AddRow(std::move(row));
        }
        progress.Advance();
    }
    // In JSON mode the output already holds the lines; otherwise the table text and the kind
    // counts are set only after every address is made.
    if (!commandLine.json) outcome.output = table.Format() + KindCounts(kindCounts, without);
    return outcome;
}

}  // namespace

MakerOutcome RunMakerCommand(const CommandLine& commandLine) {
    MakerModuleOptions moduleOptions;
    moduleOptions.wildcards = commandLine.wildcards;
    moduleOptions.moduleBase = commandLine.moduleBase.value_or(0);
    moduleOptions.path = Utf8ToWideOrReplacement(commandLine.modulePath);
    std::vector<NamedAddress> addresses;
    // Addresses keep input order: the --at addresses first, then the entries of the address list.
    for (uint64_t address : commandLine.atAddresses) addresses.push_back({address, std::nullopt});
    if (commandLine.addressesPath) {
        AddressList list = ReadAddressList(*commandLine.addressesPath);
        // An address list that cannot be read refuses before the module is opened.
        if (!list.error.empty()) return Refused(list.error);
        addresses.insert(addresses.end(), list.addresses.begin(), list.addresses.end());
    }
    SignatureMaker maker;
    const std::string opened = maker.Open(moduleOptions);
    if (!opened.empty()) return Refused(opened);
    if (commandLine.exports) {
        const std::string broken = maker.ExportTableProblem();
        if (!broken.empty()) return Refused(broken);
        const std::vector<NamedAddress> exported = maker.ExportedCode();
        // Inserting at the count of --at addresses puts the exported code between the --at
        // addresses and the list's entries.
        addresses.insert(addresses.begin() + static_cast<std::ptrdiff_t>(commandLine.atAddresses.size()),
                         exported.begin(), exported.end());
    }
    MakeOptions options;
    options.maxLength = commandLine.maxLength;
    options.crossFunctions = commandLine.crossFunctions;
    // MakeOne takes the first address, so the single-signature path relies on at least one address
    // being gathered.
    return IsSingleSignature(commandLine) ? MakeOne(commandLine, maker, addresses.front().address, options)
                                          : MakeBatch(commandLine, maker, addresses, options);
}
