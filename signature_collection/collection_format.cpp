#include "signature_collection/collection_format.h"

#include <cstdio>
#include <limits>
#include <unordered_set>

#include "engine/hex_text.h"
#include "engine/signature_formats.h"
#include "input/address_text.h"
#include "input/utf8_text.h"

namespace {

// ---- Writing --------------------------------------------------------------

Json RowsJson(const std::vector<ListingRow>& rows)
{
    Json list = Json::array();
    for (const ListingRow& row : rows) {
        Json item;
        item["address"] = WideToUtf8(row.addressText);
        item["bytes"] = WideToUtf8(row.byteText);
        item["assembly"] = WideToUtf8(row.assemblyText);
        list.push_back(std::move(item));
    }
    return list;
}

Json ResolveJson(const ResolveRecord& resolve)
{
    Json json;
    if (resolve.type == ResolveType::Delta) {
        json["delta"] = resolve.delta;
        return json;
    }
    json["type"] = ResolveTypeName(resolve.type);
    json["field"] = resolve.field;
    if (resolve.type == ResolveType::Rel32) json["end"] = resolve.end;
    return json;
}

// An anchor is its field, as "resolve" writes one, and what must be there.
// Anchor texts come from the module's strings and import names, read as UTF-8.
Json AnchorJson(const Anchor& anchor)
{
    Json json = ResolveJson(anchor.field);
    switch (anchor.target) {
    case AnchorTarget::String:
        json["string"] = anchor.text;
        break;
    case AnchorTarget::Utf16String:
        json["string"] = anchor.text;
        json["encoding"] = "utf16";
        break;
    case AnchorTarget::Import:
        json["import"] = anchor.text;
        break;
    case AnchorTarget::Signature:
        json["signature"] = WideToUtf8(FormatDoubleWildcardText(anchor.pattern));
        break;
    }
    return json;
}

std::string HexText(const std::vector<uint8_t>& bytes)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// ---- Reading --------------------------------------------------------------

const SignatureKind kKinds[] = {SignatureKind::Direct, SignatureKind::Inner, SignatureKind::Reference,
                                SignatureKind::Anchored};
const ResolveType kReferenceTypes[] = {ResolveType::Rel32, ResolveType::Abs32, ResolveType::Abs64};

const Json* Find(const Json& object, const char* key)
{
    const auto found = object.find(key);
    return found == object.end() ? nullptr : &*found;
}

// Why a line is not an entry, named after the key at fault. Thrown by the
// readers below and caught for the line as a whole, so each reader states
// only what it needs.
struct LineFault {
    std::string reason;
};

std::string Quoted(const char* key)
{
    return std::string("\"") + key + "\"";
}

const Json& Require(const Json& object, const char* key, bool (Json::*isKind)() const noexcept, const char* what)
{
    const Json* value = Find(object, key);
    if (value == nullptr || !(value->*isKind)()) throw LineFault{Quoted(key) + " must be " + what};
    return *value;
}

const std::string& RequireString(const Json& object, const char* key, const char* what)
{
    return Require(object, key, &Json::is_string, what).get_ref<const std::string&>();
}

uint64_t ReadAddress(const Json& object, const char* key)
{
    const std::string& text = RequireString(object, key, "a hexadecimal address in quotes");
    std::wstring wide;
    uint64_t address = 0;
    if (!Utf8ToWide(text, wide) || !ParseAddressText(wide, address)) {
        throw LineFault{Quoted(key) + " is not a hexadecimal address"};
    }
    return address;
}

// owner names the object in messages: "resolve" or an anchor.
int64_t ReadInteger(const Json& object, const char* key, const std::string& owner)
{
    const Json* value = Find(object, key);
    const bool fits = value != nullptr && value->is_number_integer() &&
                      (!value->is_number_unsigned() ||
                       value->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max()));
    if (!fits) throw LineFault{owner + " needs the integer " + Quoted(key)};
    return value->get<int64_t>();
}

// A field or end offset: counted from the match, never before it.
uint32_t ReadOffset(const Json& object, const char* key, const std::string& owner)
{
    const int64_t number = ReadInteger(object, key, owner);
    if (number < 0 || number > 0xFFFFFFFF) throw LineFault{owner + " has " + Quoted(key) + " out of range"};
    return static_cast<uint32_t>(number);
}

// A field and how to follow it: rel32 with its end, abs32 or abs64.
ResolveRecord ReadField(const Json& object, const std::string& owner)
{
    const Json* type = Find(object, "type");
    for (ResolveType known : kReferenceTypes) {
        if (type != nullptr && type->is_string() && type->get_ref<const std::string&>() == ResolveTypeName(known)) {
            ResolveRecord record;
            record.type = known;
            record.field = ReadOffset(object, "field", owner);
            if (known == ResolveType::Rel32) record.end = ReadOffset(object, "end", owner);
            return record;
        }
    }
    throw LineFault{owner + " has an unknown \"type\" (rel32, abs32 or abs64)"};
}

ResolveRecord ReadResolve(const Json& line)
{
    const Json& resolve = Require(line, "resolve", &Json::is_object, "an object");
    if (Find(resolve, "type") != nullptr) return ReadField(resolve, "\"resolve\"");
    ResolveRecord record;
    record.delta = ReadInteger(resolve, "delta", "\"resolve\"");
    return record;
}

// What one anchor requires: exactly one of "string", "import", "signature".
Anchor ReadAnchor(const Json& object)
{
    if (!object.is_object()) throw LineFault{"each anchor must be an object"};
    Anchor anchor;
    anchor.field = ReadField(object, "an anchor");
    const Json* string = Find(object, "string");
    const Json* import = Find(object, "import");
    const Json* signature = Find(object, "signature");
    if ((string != nullptr) + (import != nullptr) + (signature != nullptr) != 1) {
        throw LineFault{"each anchor needs one of \"string\", \"import\" and \"signature\""};
    }
    const Json& given = string != nullptr ? *string : import != nullptr ? *import : *signature;
    if (!given.is_string() || given.get_ref<const std::string&>().empty()) {
        throw LineFault{"an anchor's \"string\", \"import\" or \"signature\" must be a text that is not empty"};
    }
    const std::string& text = given.get_ref<const std::string&>();
    if (import != nullptr) {
        anchor.target = AnchorTarget::Import;
        anchor.text = text;
    } else if (string != nullptr) {
        const Json* encoding = Find(object, "encoding");
        if (encoding != nullptr && (!encoding->is_string() || encoding->get_ref<const std::string&>() != "utf16")) {
            throw LineFault{"an anchor's \"encoding\" can only be \"utf16\""};
        }
        anchor.target = encoding != nullptr ? AnchorTarget::Utf16String : AnchorTarget::String;
        anchor.text = text;
    } else {
        anchor.target = AnchorTarget::Signature;
        std::wstring wide;
        Utf8ToWide(text, wide);
        PatternParseResult parsed = ParseSignaturePattern(wide);
        if (!parsed.Ok()) throw LineFault{"an anchor's \"signature\": " + WideToUtf8(DescribePatternError(parsed))};
        anchor.pattern = std::move(parsed.pattern);
    }
    return anchor;
}

// An anchored signature holds one anchor at least; a reference signature
// may hold one on what it leads to; no other kind has any.
std::vector<Anchor> ReadAnchors(const Json& line, SignatureKind kind)
{
    const Json* anchors = Find(line, "anchors");
    if (kind == SignatureKind::Reference && anchors == nullptr) return {};
    if (kind != SignatureKind::Anchored && kind != SignatureKind::Reference) {
        if (anchors != nullptr) throw LineFault{"\"anchors\" belong to an anchored or a reference signature only"};
        return {};
    }
    if (anchors == nullptr || !anchors->is_array() || anchors->empty()) {
        throw LineFault{"\"anchors\" must be a list of one anchor or more"};
    }
    std::vector<Anchor> read;
    for (const Json& anchor : *anchors) read.push_back(ReadAnchor(anchor));
    return read;
}

int HexDigitValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Optional: hexadecimal digits, four to an instruction.
std::vector<uint8_t> ReadFingerprint(const Json& line)
{
    const Json* value = Find(line, "fingerprint");
    if (value == nullptr) return {};
    constexpr size_t kDigitsPerInstruction = 4;
    const LineFault fault{"\"fingerprint\" must be hexadecimal digits, four for each instruction"};
    if (!value->is_string()) throw fault;
    const std::string& text = value->get_ref<const std::string&>();
    if (text.empty() || text.size() % kDigitsPerInstruction != 0) throw fault;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int high = HexDigitValue(text[i]);
        const int low = HexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) throw fault;
        bytes.push_back(static_cast<uint8_t>(high * 16 + low));
    }
    return bytes;
}

bool ReadMode(const Json& line)
{
    const std::string& mode = RequireString(line, "mode", "\"x86\" or \"x64\"");
    if (mode != "x86" && mode != "x64") throw LineFault{"\"mode\" must be \"x86\" or \"x64\""};
    return mode == "x64";
}

SignatureKind ReadKind(const Json& line)
{
    const char* const what = "\"direct\", \"inner\", \"reference\" or \"anchored\"";
    const std::string& name = RequireString(line, "kind", what);
    for (SignatureKind known : kKinds) {
        if (name == SignatureKindName(known)) return known;
    }
    throw LineFault{std::string("\"kind\" must be ") + what};
}

void ReadSignature(const Json& line, CollectionEntry& entry)
{
    entry.x64 = ReadMode(line);
    // Printed in 8 digits, a wider address would lose its high half.
    if (!entry.x64 && entry.address > 0xFFFFFFFFu) throw LineFault{"an \"x86\" entry's address must fit in 32 bits"};
    entry.kind = ReadKind(line);
    // A JSON string is UTF-8 once parsed, so the conversion cannot fail.
    std::wstring text;
    Utf8ToWide(RequireString(line, "signature", "a signature text"), text);
    PatternParseResult parsed = ParseSignaturePattern(text);
    if (!parsed.Ok()) throw LineFault{"\"signature\": " + WideToUtf8(DescribePatternError(parsed))};
    entry.pattern = std::move(parsed.pattern);
    entry.resolve = ReadResolve(line);
    entry.anchors = ReadAnchors(line, entry.kind);
    entry.fingerprint = ReadFingerprint(line);
}

std::optional<std::string> ReadName(const Json& line)
{
    const Json* name = Find(line, "name");
    if (name == nullptr || name->is_null()) return std::nullopt;
    if (!name->is_string()) throw LineFault{"\"name\" must be a string or null"};
    std::optional<std::string> bytes = UnescapeNonUtf8(name->get_ref<const std::string&>());
    if (!bytes) throw LineFault{"\"name\" has a backslash that starts neither \\\\ nor \\xHH"};
    return bytes;
}

CollectionEntry ReadEntry(const Json& line)
{
    if (!line.is_object()) throw LineFault{"each line must be one JSON object"};
    CollectionEntry entry;
    entry.name = ReadName(line);
    // A line --verify --update printed for a placed entry stands for the new
    // build, where "resolved" is the entry's address ("address" was the old one).
    const Json* resolved = Find(line, "resolved");
    entry.address = ReadAddress(line, resolved != nullptr && !resolved->is_null() ? "resolved" : "address");
    if (const Json* message = Find(line, "error")) {
        if (!message->is_string()) throw LineFault{"\"error\" must be a string"};
        entry.error = message->get<std::string>();
    } else {
        ReadSignature(line, entry);
    }
    return entry;
}

// Where the parser stopped and what stands there, from its byte position
// alone: its message is worded for programmers and may change with any
// version. byte counts from 1 and points at the character that broke the
// text, or past the end when the line ended too early.
std::string SyntaxFault(const Json::parse_error& error, std::string_view line)
{
    // The parser's id for a text that is not JSON; its others (JSON patch,
    // binary formats) say nothing about a position in the line.
    constexpr int kSyntaxError = 101;
    std::string fault = "not JSON at character " + std::to_string(error.byte);
    if (error.id != kSyntaxError) return fault;
    fault += ": ";
    if (error.byte == 0 || error.byte > line.size()) return fault + "the line ends too early";
    const auto character = static_cast<unsigned char>(line[error.byte - 1]);
    if (character >= 0x80) return fault + "a byte of ill-formed UTF-8 or outside a string";
    char code[8];
    std::snprintf(code, sizeof code, "0x%02X", character);
    if (character < 0x20) return fault + "the control character " + code + " (escape it inside a string)";
    if (character == 0x7F) return fault + "the byte " + code + " is not expected there";
    return fault + "'" + std::string(1, static_cast<char>(character)) + "' is not expected there";
}

// Parses one line; a key given twice in one object is a fault, which the
// library would otherwise settle silently by keeping the last.
Json ParseLine(std::string_view line)
{
    std::vector<std::unordered_set<std::string>> openObjects;
    std::optional<std::string> twice;
    const Json::parser_callback_t checkKeys = [&](int, Json::parse_event_t event, Json& parsed) {
        if (event == Json::parse_event_t::object_start) {
            openObjects.emplace_back();
        } else if (event == Json::parse_event_t::object_end) {
            openObjects.pop_back();
        } else if (event == Json::parse_event_t::key && !twice &&
                   !openObjects.back().insert(parsed.get<std::string>()).second) {
            twice = parsed.get<std::string>();
        }
        return true;
    };
    Json value;
    try {
        value = Json::parse(line, checkKeys);
    } catch (const Json::parse_error& error) {
        throw LineFault{SyntaxFault(error, line)};
    } catch (const Json::out_of_range&) {
        // A number beyond what the parser holds is refused as a whole.
        throw LineFault{"a number too large to read"};
    }
    if (twice) throw LineFault{"the key \"" + *twice + "\" is given twice"};
    return value;
}

bool IsBlankLine(std::string_view line)
{
    return line.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

Json AddressJson(uint64_t address, bool x64)
{
    // A 32-bit mode must not cut an address that needs more digits: the
    // line would read back as another address.
    return WideToUtf8(FormatAddressText(address, x64 || address > 0xFFFFFFFFu));
}

Json NameJson(const std::optional<std::string>& name)
{
    return name ? Json(EscapeNonUtf8(*name)) : Json(nullptr);
}

Json SignatureJson(const MadeSignature& made)
{
    Json json;
    json["mode"] = made.x64 ? "x64" : "x86";
    json["rows"] = RowsJson(made.rows);
    json["signature"] = WideToUtf8(FormatEngineSignatureText(made.pattern));
    json["address"] = AddressJson(made.address, made.x64);
    json["match"] = AddressJson(made.match, made.x64);
    json["kind"] = SignatureKindName(made.kind);
    json["resolve"] = ResolveJson(made.resolve);
    // An anchored pattern alone is not unique: its anchors and how many places
    // it matches without them go with it, so that no reader takes it for one.
    // A reference's anchor tells what it leads to.
    if (!made.anchors.empty()) {
        Json anchors = Json::array();
        for (const Anchor& anchor : made.anchors) anchors.push_back(AnchorJson(anchor));
        json["anchors"] = std::move(anchors);
    }
    if (made.kind == SignatureKind::Anchored) json["patternMatches"] = made.patternMatches;
    return json;
}

Json FingerprintJson(const std::vector<uint8_t>& fingerprint)
{
    return HexText(fingerprint);
}

std::string FormatSignatureLine(const MadeSignature& made, const std::optional<std::string>& name,
                                const std::vector<uint8_t>& fingerprint)
{
    Json line = SignatureJson(made);
    if (!fingerprint.empty()) line["fingerprint"] = FingerprintJson(fingerprint);
    line["name"] = NameJson(name);
    return FormatJsonLine(line);
}

std::string FormatSignatureErrorLine(uint64_t address, bool x64, const std::optional<std::string>& name,
                                     const std::string& error)
{
    Json line;
    line["address"] = AddressJson(address, x64);
    line["name"] = NameJson(name);
    line["error"] = error;
    return FormatJsonLine(line);
}

CollectionRead ReadCollection(std::string_view text)
{
    CollectionRead read;
    size_t lineNumber = 0;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (IsBlankLine(line)) continue;
        try {
            CollectionEntry entry = ReadEntry(ParseLine(line));
            entry.line = lineNumber;
            read.entries.push_back(std::move(entry));
        } catch (const LineFault& fault) {
            read.entries.clear();
            read.error = "line " + std::to_string(lineNumber) + ": " + fault.reason;
            return read;
        }
    }
    return read;
}
