#include "cli/signature_record_json.h"

#include "cli/json_output.h"
#include "engine/hex_text.h"
#include "engine/signature_formats.h"
#include "input/utf8_text.h"

namespace {

std::string AddressJson(uint64_t address, bool x64) {
    return JsonString(FormatAddressText(address, x64));
}

std::string ResolveJson(const ResolveRecord& resolve) {
    switch (resolve.type) {
    case ResolveType::Delta:
        return "{\"delta\": " + std::to_string(resolve.delta) + "}";
    case ResolveType::Rel32:
        return "{\"type\": \"rel32\", \"field\": " + std::to_string(resolve.field) +
               ", \"end\": " + std::to_string(resolve.end) + "}";
    case ResolveType::Abs32:
    case ResolveType::Abs64:
        return std::string("{\"type\": \"") + ResolveTypeName(resolve.type) +
               "\", \"field\": " + std::to_string(resolve.field) + "}";
    }
    return "{}";
}

// Anchor texts come from the module and are UTF-8 by construction.
std::string AnchorJson(const Anchor& anchor) {
    std::string json = ResolveJson(anchor.field);
    json.pop_back();
    std::wstring text;
    Utf8ToWide(anchor.text, text);
    switch (anchor.target) {
    case AnchorTarget::String:
        return json + ", \"string\": " + JsonString(text) + "}";
    case AnchorTarget::Utf16String:
        return json + ", \"string\": " + JsonString(text) + ", \"encoding\": \"utf16\"}";
    case AnchorTarget::Import:
        return json + ", \"import\": " + JsonString(text) + "}";
    case AnchorTarget::Signature:
        return json + ", \"signature\": " + JsonString(FormatDoubleWildcardText(anchor.pattern)) + "}";
    }
    return json + "}";
}

// An anchored signature's anchors and how many places its pattern alone
// matches, so that no reader takes the pattern for a unique one.
std::string AnchorMembers(const MadeSignature& made) {
    if (made.kind != SignatureKind::Anchored) return {};
    std::string anchors;
    for (const Anchor& anchor : made.anchors) {
        if (!anchors.empty()) anchors += ", ";
        anchors += AnchorJson(anchor);
    }
    return ", \"anchors\": [" + anchors + "], \"patternMatches\": " + std::to_string(made.patternMatches);
}

// The members shared by the --at object and a batch line, without braces.
std::string SignatureMembers(const MadeSignature& made) {
    std::string rows;
    for (const ListingRow& row : made.rows) {
        if (!rows.empty()) rows += ", ";
        AppendJsonRow(rows, row);
    }
    return std::string("\"mode\": \"") + (made.x64 ? "x64" : "x86") + "\", \"rows\": [" + rows +
           "], \"signature\": " + JsonString(made.signature) + ", \"address\": " +
           AddressJson(made.address, made.x64) + ", \"match\": " + AddressJson(made.match, made.x64) +
           ", \"kind\": \"" + SignatureKindName(made.kind) + "\", \"resolve\": " + ResolveJson(made.resolve) + AnchorMembers(made);
}

// Names come from export tables and address files, which need not hold
// UTF-8: a malformed name is written as U+FFFD rather than as broken JSON.
std::string Utf8Json(const std::string& text) {
    std::wstring wide;
    if (!Utf8ToWide(text, wide)) wide = L"\xFFFD";
    return JsonString(wide);
}

std::string NameJson(const std::string* name) {
    return name == nullptr ? "null" : Utf8Json(*name);
}

}  // namespace

std::string FormatSignatureRecord(const MadeSignature& made, const std::string& extraMembers) {
    return "{" + SignatureMembers(made) + (extraMembers.empty() ? "" : ", " + extraMembers) + "}\n";
}

std::string FormatSignatureLine(const MadeSignature& made, const std::string* name) {
    return "{" + SignatureMembers(made) + ", \"name\": " + NameJson(name) + "}\n";
}

std::string FormatSignatureErrorLine(uint64_t address, bool x64, const std::string* name,
                                     const std::string& error) {
    return "{\"address\": " + AddressJson(address, x64) + ", \"name\": " + NameJson(name) +
           ", \"error\": " + Utf8Json(error) + "}\n";
}
