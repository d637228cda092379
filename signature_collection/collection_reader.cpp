// Each line is checked completely before it becomes an entry, and the first
// bad line refuses the whole text with its number and the key at fault.

#include "signature_collection/collection_reader.h"

#include "input/address_text.h"
#include "input/utf8_text.h"
#include "signature_collection/json_value.h"

namespace {

using Kind = JsonValue::Kind;

bool ReadKind(const std::string& name, SignatureKind& kind)
{
    for (SignatureKind known :
         {SignatureKind::Direct, SignatureKind::Inner, SignatureKind::Reference, SignatureKind::Anchored}) {
        if (name == SignatureKindName(known)) {
            kind = known;
            return true;
        }
    }
    return false;
}

// Reads one parsed line into a CollectionEntry and keeps the message for the first thing wrong
// with it. Each reading step returns false at once on failure, so the line is abandoned with a
// single message. Require and ReadAddress set a message only if none is set yet, which keeps the
// more specific one.
struct LineReader {
    const JsonValue& object;
    std::string error;

    // Returns nullptr both for a missing key and for a value of another kind, so a caller that
    // gets nullptr only needs to return false.
    const JsonValue* Require(const char* key, Kind kind, const char* what)
    {
        const JsonValue* value = object.Find(key);
        if (value == nullptr || value->kind != kind) {
            if (error.empty()) error = std::string("\"") + key + "\" must be " + what;
            return nullptr;
        }
        return value;
    }

    bool ReadAddress(const char* key, uint64_t& address)
    {
        // A missing or non-string key keeps Require's message; a string that fails UTF-8
        // conversion or ParseAddressText gets the "not a hexadecimal address" message instead.
        const JsonValue* value = Require(key, Kind::String, "a hexadecimal address in quotes");
        std::wstring wide;
        if (value == nullptr || !Utf8ToWide(value->text, wide) || !ParseAddressText(wide, address)) {
            if (error.empty()) error = std::string("\"") + key + "\" is not a hexadecimal address";
            return false;
        }
        return true;
    }

    // Resolve records and anchors both name a field; what refers to them
    // names the object at fault in messages.
    const char* fieldOwner = "\"resolve\"";

    bool ReadInteger(const JsonValue& resolve, const char* key, int64_t& number)
    {
        const JsonValue* value = resolve.Find(key);
        // A number that parsed without an integer value is refused like a missing key, so a
        // non-integer can never become a delta or an offset.
        if (value == nullptr || value->kind != Kind::Number || !value->integer) {
            if (error.empty()) error = std::string(fieldOwner) + " needs the integer \"" + key + "\"";
            return false;
        }
        number = *value->integer;
        return true;
    }

    // A field or end offset: counted from the match, never before it.
    bool ReadOffset(const JsonValue& resolve, const char* key, uint32_t& offset)
    {
        int64_t number = 0;
        if (!ReadInteger(resolve, key, number)) return false;
        // Offsets must fit in uint32_t: -1 and 4294967296 are refused, and 0 through 4294967295
        // are kept.
        if (number < 0 || number > 0xFFFFFFFF) {
            error = std::string(fieldOwner) + " has \"" + key + "\" out of range";
            return false;
        }
        offset = static_cast<uint32_t>(number);
        return true;
    }

    // A field and how to follow it: rel32 with its end, abs32 or abs64.
    bool ReadField(const JsonValue& value, ResolveRecord& resolve)
    {
        // "type" must be a string naming one of the three forms; a non-string or unknown value
        // falls through to the error below.
        const JsonValue* type = value.Find("type");
        if (type != nullptr && type->kind == Kind::String && type->text == "rel32") {
            resolve.type = ResolveType::Rel32;
            // rel32 needs both "field" and "end"; && stops at the first missing one, so its
            // message names that key.
            return ReadOffset(value, "field", resolve.field) && ReadOffset(value, "end", resolve.end);
        }
        if (type != nullptr && type->kind == Kind::String && (type->text == "abs32" || type->text == "abs64")) {
            resolve.type = type->text == "abs32" ? ResolveType::Abs32 : ResolveType::Abs64;
            return ReadOffset(value, "field", resolve.field);
        }
        error = std::string(fieldOwner) + " has an unknown \"type\" (rel32, abs32 or abs64)";
        return false;
    }

    bool ReadResolve(ResolveRecord& resolve)
    {
        const JsonValue* value = Require("resolve", Kind::Object, "an object");
        if (value == nullptr) return false;
        // Only the presence of "type" decides: {"delta": 0} becomes a Delta record. Any "type",
        // even null, goes to ReadField and must name rel32, abs32 or abs64.
        if (value->Find("type") == nullptr) {
            resolve.type = ResolveType::Delta;
            return ReadInteger(*value, "delta", resolve.delta);
        }
        return ReadField(*value, resolve);
    }

    // What one anchor requires: exactly one of "string", "import", "signature".
    bool ReadAnchorTarget(const JsonValue& value, Anchor& anchor)
    {
        const JsonValue* string = value.Find("string");
        const JsonValue* import = value.Find("import");
        const JsonValue* signature = value.Find("signature");
        // Each presence test counts as 0 or 1. {"string": ..., "import": ...} sums to 2 and is
        // refused, as is an anchor with none of the three.
        if ((string != nullptr) + (import != nullptr) + (signature != nullptr) != 1) {
            error = "each anchor needs one of \"string\", \"import\" and \"signature\"";
            return false;
        }
        // Exactly one of the three is non-null here, so given is always the one that was present.
        const JsonValue* given = string != nullptr ? string : import != nullptr ? import : signature;
        if (given->kind != Kind::String || given->text.empty()) {
            error = "an anchor's \"string\", \"import\" or \"signature\" must be a text that is not empty";
            return false;
        }
        anchor.text = given->text;
        if (import != nullptr) {
            anchor.target = AnchorTarget::Import;
            return true;
        }
        if (string != nullptr) {
            const JsonValue* encoding = value.Find("encoding");
            if (encoding != nullptr && (encoding->kind != Kind::String || encoding->text != "utf16")) {
                error = "an anchor's \"encoding\" can only be \"utf16\"";
                return false;
            }
            // Any accepted "encoding" is "utf16", so its mere presence selects the UTF-16 target.
            anchor.target = encoding != nullptr ? AnchorTarget::Utf16String : AnchorTarget::String;
            return true;
        }
        anchor.target = AnchorTarget::Signature;
        std::wstring wide;
        Utf8ToWide(given->text, wide);
        PatternParseResult parsed = ParseSignaturePattern(wide);
        if (!parsed.Ok()) {
            error = "an anchor's \"signature\": " + WideToUtf8(DescribePatternError(parsed));
            return false;
        }
        // A signature anchor keeps only its parsed pattern; the text is cleared after parsing.
        anchor.pattern = std::move(parsed.pattern);
        anchor.text.clear();
        return true;
    }

    // An anchored signature holds one anchor at least; no other kind has any.
    bool ReadAnchors(CollectionEntry& entry)
    {
        const JsonValue* anchors = object.Find("anchors");
        if (entry.kind != SignatureKind::Anchored) {
            if (anchors == nullptr) return true;
            error = "\"anchors\" belong to an anchored signature only";
            return false;
        }
        if (anchors == nullptr || anchors->kind != Kind::Array || anchors->items.empty()) {
            error = "\"anchors\" must be a list of one anchor or more";
            return false;
        }
        // Set only here, after ReadResolve has run in ReadSignature, so resolve errors still name
        // "resolve" and errors from these fields name the anchor. Reordering the && in
        // ReadSignature would mislabel messages.
        fieldOwner = "an anchor";
        for (const JsonValue& value : anchors->items) {
            // The anchor is added before the entry is validated. A failed line's entry is never
            // stored by ReadCollection, so the partial anchor is discarded with it.
            Anchor& anchor = entry.anchors.emplace_back();
            if (value.kind != Kind::Object) {
                error = "each anchor must be an object";
                return false;
            }
            if (!ReadField(value, anchor.field) || !ReadAnchorTarget(value, anchor)) return false;
        }
        return true;
    }

    // Checks mode, kind, signature, resolve and then anchors, stopping at the first failure, so
    // the message names the earliest bad key in that order.
    bool ReadSignature(CollectionEntry& entry)
    {
        const JsonValue* mode = Require("mode", Kind::String, "\"x86\" or \"x64\"");
        if (mode == nullptr) return false;
        if (mode->text != "x86" && mode->text != "x64") {
            error = "\"mode\" must be \"x86\" or \"x64\"";
            return false;
        }
        entry.x64 = mode->text == "x64";
        const char* kinds = "\"direct\", \"inner\", \"reference\" or \"anchored\"";
        const JsonValue* kind = Require("kind", Kind::String, kinds);
        if (kind == nullptr) return false;
        if (!ReadKind(kind->text, entry.kind)) {
            error = std::string("\"kind\" must be ") + kinds;
            return false;
        }
        const JsonValue* signature = Require("signature", Kind::String, "a signature text");
        if (signature == nullptr) return false;
        // signatureText keeps the wide text, and the pattern below is parsed from it.
        if (!Utf8ToWide(signature->text, entry.signatureText)) {
            error = "\"signature\" is not valid UTF-8";
            return false;
        }
        PatternParseResult parsed = ParseSignaturePattern(entry.signatureText);
        if (!parsed.Ok()) {
            error = "\"signature\": " + WideToUtf8(DescribePatternError(parsed));
            return false;
        }
        entry.pattern = std::move(parsed.pattern);
        return ReadResolve(entry.resolve) && ReadAnchors(entry);
    }

    // name and address are read for both line shapes. If "error" is present, the line is an
    // unsigned entry and no signature key is read or checked, even if one is present.
    bool Read(CollectionEntry& entry)
    {
        if (object.kind != Kind::Object) {
            error = "each line must be one JSON object";
            return false;
        }
        // A null or absent "name" leaves entry.name empty, so the two read back the same.
        if (const JsonValue* name = object.Find("name"); name != nullptr && name->kind != Kind::Null) {
            if (name->kind != Kind::String) {
                error = "\"name\" must be a string or null";
                return false;
            }
            entry.name = name->text;
        }
        if (!ReadAddress("address", entry.address)) return false;
        if (const JsonValue* message = object.Find("error"); message != nullptr) {
            if (message->kind != Kind::String) {
                error = "\"error\" must be a string";
                return false;
            }
            entry.error = message->text;
            return true;
        }
        return ReadSignature(entry);
    }
};

bool IsBlankLine(const std::string& line)
{
    // Only spaces, tabs and CR count as blank; an empty line also qualifies, since
    // find_first_not_of returns npos.
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

CollectionRead ReadCollection(const std::string& text)
{
    CollectionRead read;
    size_t lineNumber = 0;
    // Lines are split on LF alone, so a CR before it stays in the line passed to ParseJson. start
    // = end + 1 may pass the end of the text, which ends the loop, so a final LF yields no extra
    // line.
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;
        if (IsBlankLine(line)) continue;

        const JsonParse parse = ParseJson(line);
        std::string error = parse.error;
        if (!parse.Ok()) {
            // parse.position counts from zero; the message counts from one, so position 0 reads
            // "character 1".
            error = "not JSON (" + error + " at character " + std::to_string(parse.position + 1) + ")";
        } else {
            CollectionEntry entry;
            entry.line = lineNumber;
            LineReader reader{parse.value, {}};
            if (reader.Read(entry)) {
                read.entries.push_back(std::move(entry));
                continue;
            }
            error = reader.error;
        }
        // The entries read so far are dropped, so a failed read holds only the error.
        read.entries.clear();
        read.error = "line " + std::to_string(lineNumber) + ": " + error;
        return read;
    }
    return read;
}
