// The C interface's signature maker: signatures of addresses, and
// collections of addresses or of every export.

#include <mutex>

#include "engine/signature_formats.h"
#include "runtime/c_boundary.h"
#include "runtime/c_rows.h"
#include "runtime/maker_results.h"
#include "runtime/module_handle.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/function_fingerprint.h"

namespace {

// The cast keeps the number unchanged, so the C type reads correctly only while both enumerations
// number their members alike.
korvane_field FieldOf(const ResolveRecord& record)
{
    korvane_field field;
    field.type = static_cast<korvane_field_type>(record.type);
    field.delta = record.delta;
    field.field = record.field;
    field.end = record.end;
    return field;
}

const MadeResult* ResultAt(const korvane_signatures* signatures, size_t index)
{
    // A null set or an index past the end yields null, which every accessor below turns into
    // KORVANE_INVALID_ARGUMENT.
    if (signatures == nullptr || index >= signatures->results.size()) return nullptr;
    return &signatures->results[index];
}

std::optional<std::string> NameOf(const char* name)
{
    // A null C name becomes an absent name rather than an empty one, so the line formatters
    // receive no name at all.
    return name == nullptr ? std::nullopt : std::optional<std::string>(name);
}

// One collection line per address, in order, as a batch of the command line writes them.
std::string CollectionLines(SignatureMaker& maker, const std::vector<NamedAddress>& addresses,
                            const MakeOptions& options)
{
    // The index is built before the first Make, whatever the number of addresses.
    maker.BuildIndex();
    std::string text;
    for (const NamedAddress& entry : addresses) {
        const MakeResult result = maker.Make(entry.address, options);
        // A failed address still gives a line, an error line with its address and name. Only a
        // made signature computes a fingerprint.
        text += result.made ? FormatSignatureLine(result.signature, entry.name,
                                                        FunctionFingerprint(maker, entry.address))
                            : FormatSignatureErrorLine(entry.address, maker.IsX64(), entry.name, result.error);
    }
    return text;
}

}  // namespace

extern "C" {

KORVANE_API const char* korvane_signature_kind_name(korvane_signature_kind kind)
{
    switch (kind) {
    case KORVANE_KIND_DIRECT:
    case KORVANE_KIND_INNER:
    case KORVANE_KIND_REFERENCE:
    // Only the listed kinds reach SignatureKindName. Any other number, such as one cast by a
    // foreign caller, falls through to "unknown".
    case KORVANE_KIND_ANCHORED: return SignatureKindName(static_cast<SignatureKind>(kind));
    }
    return "unknown";
}

KORVANE_API korvane_status korvane_make_signatures(korvane_module* module, const uint64_t* addresses, size_t count,
                                                   const korvane_make_options* options,
                                                   korvane_signatures** signatures, korvane_error* error)
{
    return AtBoundary(error, [&] {
        // The output is cleared first, so every refusal leaves null behind.
        if (signatures != nullptr) *signatures = nullptr;
        // Null addresses are accepted only with a count of zero, which gives an empty set.
        if (module == nullptr || signatures == nullptr || (addresses == nullptr && count != 0)) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a module, the addresses and a place for the signatures are needed");
        }
        // The lock serializes jobs on one module. The maker is created on first use inside
        // OpenedMaker and then shared, so its creation is guarded too.
        const std::lock_guard<std::mutex> turn(module->makerTurn);
        SignatureMaker* maker = nullptr;
        const korvane_status opened = OpenedMaker(*module, maker, error);
        if (opened != KORVANE_OK) return opened;
        // An index pays off for more than one address, as in a batch of the command line.
        if (count > 1) maker->BuildIndex();
        auto made = std::make_unique<korvane_signatures>();
        made->x64 = maker->IsX64();
        // The base the maker works at is kept with the set for the formats that place a rule at
        // it.
        made->moduleBase = maker->ModuleBase();
        const MakeOptions make = MakeOptionsFrom(options);
        made->results.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            // A failed address keeps its error in the outcome and still takes its place, so
            // results stay index-for-index with the addresses asked for.
            MadeResult result = MadeResultOf(addresses[i], maker->Make(addresses[i], make));
            if (result.outcome.made) result.fingerprint = FunctionFingerprint(*maker, addresses[i]);
            made->results.push_back(std::move(result));
        }
        *signatures = made.release();
        return Report(error, KORVANE_OK, "");
    });
}

KORVANE_API size_t korvane_signatures_size(const korvane_signatures* signatures)
{
    return signatures == nullptr ? 0 : signatures->results.size();
}

KORVANE_API korvane_status korvane_signatures_get(const korvane_signatures* signatures, size_t index,
                                                  korvane_signature* signature)
{
    // This accessor returns a bare status with no error object.
    const MadeResult* result = ResultAt(signatures, index);
    if (result == nullptr || signature == nullptr) return KORVANE_INVALID_ARGUMENT;
    const MakeResult& outcome = result->outcome;
    const MadeSignature& made = outcome.signature;
    *signature = korvane_signature{};
    // A made signature reports its own address. A failed one reports the address asked for.
    signature->address = outcome.made ? made.address : result->address;
    signature->reason = outcome.made ? nullptr : outcome.error.c_str();
    // Set from the whole set here, and overwritten with the signature's own flag below when the
    // signature was made.
    signature->x64 = signatures->x64 ? 1 : 0;
    if (!outcome.made) return KORVANE_OK;
    signature->kind = static_cast<korvane_signature_kind>(made.kind);
    signature->match = made.match;
    signature->resolve = FieldOf(made.resolve);
    signature->x64 = made.x64 ? 1 : 0;
    // These pointers reach into the result's storage and stay valid only until
    // korvane_signatures_free.
    signature->pattern = made.pattern.bytes.data();
    signature->mask = made.pattern.mask.data();
    signature->length = made.pattern.Size();
    signature->text = result->text.c_str();
    signature->pattern_matches = made.patternMatches;
    // anchor_count is the range korvane_signatures_anchor accepts for anchorIndex.
    signature->anchor_count = made.anchors.size();
    signature->row_count = made.rows.size();
    return KORVANE_OK;
}

KORVANE_API korvane_status korvane_signatures_anchor(const korvane_signatures* signatures, size_t index,
                                                     size_t anchorIndex, korvane_anchor* anchor)
{
    const MadeResult* result = ResultAt(signatures, index);
    if (result == nullptr || anchor == nullptr || anchorIndex >= result->outcome.signature.anchors.size()) {
        return KORVANE_INVALID_ARGUMENT;
    }
    const Anchor& source = result->outcome.signature.anchors[anchorIndex];
    anchor->field = FieldOf(source.field);
    anchor->target = static_cast<korvane_anchor_target>(source.target);
    // Like the pattern and mask, the text belongs to the set and lives until it is freed.
    anchor->text = source.text.c_str();
    anchor->pattern = source.pattern.bytes.data();
    anchor->mask = source.pattern.mask.data();
    anchor->length = source.pattern.Size();
    return KORVANE_OK;
}

KORVANE_API korvane_status korvane_signatures_row(const korvane_signatures* signatures, size_t index,
                                                  size_t rowIndex, korvane_row* row)
{
    const MadeResult* result = ResultAt(signatures, index);
    // Rows are filled only for made results, so a failed result refuses every rowIndex.
    if (result == nullptr || row == nullptr || rowIndex >= result->rows.size()) return KORVANE_INVALID_ARGUMENT;
    FillRow(result->rows[rowIndex], *row);
    return KORVANE_OK;
}

KORVANE_API korvane_status korvane_signatures_line(const korvane_signatures* signatures, size_t index,
                                                   const char* name, korvane_text** line, korvane_error* error)
{
    return AtBoundary(error, [&] {
        // The name is used for this line only; nothing stores it.
        if (line != nullptr) *line = nullptr;
        const MadeResult* result = ResultAt(signatures, index);
        if (result == nullptr || line == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a signature's index and a place for the line are needed");
        }
        const MakeResult& outcome = result->outcome;
        // Success gives the signature line with its fingerprint. Failure gives an error line built
        // from the address asked for and the set's x64 flag.
        return HandOverText(outcome.made ? FormatSignatureLine(outcome.signature, NameOf(name), result->fingerprint)
                                         : FormatSignatureErrorLine(result->address, signatures->x64, NameOf(name),
                                                                    outcome.error),
                            line, error);
    });
}

KORVANE_API void korvane_signatures_free(korvane_signatures* signatures)
{
    // Deleting null does nothing, so freeing a null set is harmless.
    delete signatures;
}

KORVANE_API korvane_status korvane_make_collection(korvane_module* module, const korvane_named_address* addresses,
                                                   size_t count, int withExports,
                                                   const korvane_make_options* options, korvane_text** collection,
                                                   korvane_error* error)
{
    return AtBoundary(error, [&] {
        // The output is cleared first, so every refusal leaves null behind.
        if (collection != nullptr) *collection = nullptr;
        if (module == nullptr || collection == nullptr || (addresses == nullptr && count != 0)) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a module, the addresses and a place for the collection are needed");
        }
        std::vector<NamedAddress> wanted;
        // The caller's names are copied into std::string before the lock is taken.
        for (size_t i = 0; i < count; ++i) wanted.push_back({addresses[i].address, NameOf(addresses[i].name)});
        // This is the same per-module lock as korvane_make_signatures uses, so the two never drive
        // one maker at once.
        const std::lock_guard<std::mutex> turn(module->makerTurn);
        SignatureMaker* maker = nullptr;
        const korvane_status opened = OpenedMaker(*module, maker, error);
        if (opened != KORVANE_OK) return opened;
        if (withExports != 0) {
            const std::string broken = maker->ExportTableProblem();
            // A broken export table fails the whole job with KORVANE_BAD_IMAGE; no partial
            // collection is returned.
            if (!broken.empty()) return Report(error, KORVANE_BAD_IMAGE, broken);
            const std::vector<NamedAddress> exported = maker->ExportedCode();
            // Exports are appended after the addresses asked for, and the lines follow that order.
            // Nothing removes an address that appears in both.
            wanted.insert(wanted.end(), exported.begin(), exported.end());
        }
        return HandOverText(CollectionLines(*maker, wanted, MakeOptionsFrom(options)), collection, error);
    });
}

KORVANE_API korvane_status korvane_collection_entry_at(const korvane_collection* collection, size_t index,
                                                       korvane_collection_entry* entry)
{
    // The index is checked against entries, and names is read at the same index.
    if (collection == nullptr || entry == nullptr || index >= collection->entries->size()) {
        return KORVANE_INVALID_ARGUMENT;
    }
    const CollectionEntry& source = (*collection->entries)[index];
    *entry = korvane_collection_entry{};
    entry->name = CName((*collection->names)[index]);
    entry->address = source.address;
    entry->x64 = source.x64 ? 1 : 0;
    // The error pointer is null exactly when the entry holds a signature.
    entry->error = source.error ? source.error->c_str() : nullptr;
    entry->line = source.line;
    if (source.error) return KORVANE_OK;
    entry->kind = static_cast<korvane_signature_kind>(source.kind);
    entry->resolve = FieldOf(source.resolve);
    entry->pattern = source.pattern.bytes.data();
    entry->mask = source.pattern.mask.data();
    entry->length = source.pattern.Size();
    entry->anchor_count = source.anchors.size();
    return KORVANE_OK;
}

}  // extern "C"
