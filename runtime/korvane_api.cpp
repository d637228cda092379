// The C interface over the collection library.

#include <cstring>

#include "input/text_file.h"
#include "input/utf8_text.h"
#include "runtime/c_boundary.h"
#include "signature_collection/collection_format.h"

namespace {

// The one value every resolution here hands to ResolveEntries as its third argument, so all
// entries resolved through this interface are treated alike.
constexpr size_t kListedMatches = 1;

// Cuts text to at most limit bytes without splitting a UTF-8 sequence.
size_t Utf8Prefix(const std::string& text, size_t limit)
{
    // A text that fits is kept whole, and no cut is needed.
    if (text.size() <= limit) return text.size();
    // Index limit is the first byte that would be dropped. While it is a continuation byte
    // (10xxxxxx), the cut moves back, so a sequence that straddles the limit is dropped whole.
    // Example: bytes a b c d C3 A9 with limit 5 start at text[5] = A9, a continuation byte, and
    // step back to 4, where C3 is a lead byte. The result is 4, and the two-byte character is left
    // out rather than split.
    size_t length = limit;
    while (length > 0 && (static_cast<unsigned char>(text[length]) & 0xC0) == 0x80) --length;
    return length;
}

// A name as the header promises it: UTF-8 that a C string holds whole. A
// byte that starts no UTF-8 sequence, and a NUL (which would end the C
// string early and hide the rest), each become U+FFFD.
std::string NameForC(const std::string& name)
{
    // Three bytes, appended in place of each refused byte.
    static const char kReplacement[] = "\xEF\xBF\xBD";
    std::string text;
    for (size_t i = 0; i < name.size();) {
        // A NUL is forced to length 0, so it takes the same replacement path as a byte that
        // Utf8SequenceLength refuses.
        const size_t length = name[i] == '\0' ? 0 : Utf8SequenceLength(name, i);
        if (length == 0) {
            text += kReplacement;
            // Only one byte is stepped over, so the byte after a refused one is examined again as
            // a possible start of a sequence.
            ++i;
            continue;
        }
        // A valid sequence is copied whole, which keeps multi-byte characters intact.
        text.append(name, i, length);
        i += length;
    }
    return text;
}

// named: "the collection 'PATH'" for a file, empty for a text.
korvane_status LoadCollection(std::string_view text, const std::string& named, korvane_collection** collection,
                              korvane_error* error)
{
    // On failure, a file's name leads the reader's error, for example "the collection 'a.txt', "
    // followed by the error, while a text reports the error alone.
    CollectionRead read = ReadCollection(text);
    if (!read.Ok()) return Report(error, KORVANE_BAD_COLLECTION, named.empty() ? read.error : named + ", " + read.error);
    // Nothing to resolve is no success, as for --verify: a wrong or truncated
    // file would pass.
    if (read.entries.empty()) {
        // Both a read failure and an empty result end here with KORVANE_BAD_COLLECTION, and
        // *collection is left as the caller set it.
        return Report(error, KORVANE_BAD_COLLECTION, (named.empty() ? "the collection" : named) +
                                                         " holds no entries (it is empty or only blank lines)");
    }
    // The C-ready names are built once at load. An entry without a name keeps an empty optional,
    // so names[i] always lines up with entries[i].
    auto names = std::make_shared<CNames>();
    for (const CollectionEntry& entry : read.entries) {
        names->push_back(entry.name ? std::optional<std::string>(NameForC(*entry.name)) : std::nullopt);
    }
    auto loaded = std::make_unique<korvane_collection>();
    // The entries and names are held through shared pointers, so a resolution that copies these
    // pointers keeps them alive after the collection is freed.
    loaded->entries = std::make_shared<const std::vector<CollectionEntry>>(std::move(read.entries));
    loaded->names = std::move(names);
    *collection = loaded.release();
    return Report(error, KORVANE_OK, "");
}

korvane_entry_status StatusOf(const CollectionEntry& entry, const EntryResolution& outcome)
{
    // The order matters: an entry that carries its own error reports no signature whatever its
    // outcome. Next comes a resolved address. Otherwise a match count above one is ambiguous, and
    // a count of zero or one without a resolved address is missing.
    if (entry.error) return KORVANE_ENTRY_NO_SIGNATURE;
    if (outcome.resolved) return KORVANE_ENTRY_UNIQUE;
    return outcome.matchCount > 1 ? KORVANE_ENTRY_AMBIGUOUS : KORVANE_ENTRY_MISSING;
}

}  // namespace

korvane_status Report(korvane_error* error, korvane_status status, const std::string& message)
{
    // A null error is allowed, and the status is still returned, so callers can always return
    // Report(...) directly.
    if (error != nullptr) {
        error->status = status;
        // The message is cut to the buffer's size minus one, on a UTF-8 boundary, leaving room for
        // the terminating NUL. An empty message clears any earlier text.
        const size_t length = Utf8Prefix(message, sizeof error->message - 1);
        std::memcpy(error->message, message.data(), length);
        error->message[length] = '\0';
    }
    return status;
}

korvane_status HandOverText(std::string text, korvane_text** out, korvane_error* error)
{
    // The text is moved into a new korvane_text, and the caller owns the result.
    auto made = std::make_unique<korvane_text>();
    made->text = std::move(text);
    *out = made.release();
    return Report(error, KORVANE_OK, "");
}

korvane_status ResolveImage(const korvane_collection* collection, const void* image, size_t size,
                            ImageLayout layout, uint64_t base, korvane_resolution** resolution,
                            korvane_error* error)
{
    // The out pointer is cleared first, so every failure below leaves it null.
    if (resolution != nullptr) *resolution = nullptr;
    if (collection == nullptr || image == nullptr || resolution == nullptr) {
        return Report(error, KORVANE_INVALID_ARGUMENT, "a collection, an image and a place for the resolution are needed");
    }
    ModuleView module;
    // OpenBytes returns an empty string on success and the reason for refusal otherwise.
    const std::string refused = module.OpenBytes(static_cast<const uint8_t*>(image), size, layout, base);
    if (!refused.empty()) return Report(error, KORVANE_BAD_IMAGE, refused);
    return ResolveInView(collection, module, resolution, error);
}

korvane_status ResolveInView(const korvane_collection* collection, const ModuleView& module,
                             korvane_resolution** resolution, korvane_error* error)
{
    // This check is repeated here because ResolveInView can also be called directly, without going
    // through ResolveImage.
    if (resolution != nullptr) *resolution = nullptr;
    if (collection == nullptr || resolution == nullptr) {
        return Report(error, KORVANE_INVALID_ARGUMENT, "a collection and a place for the resolution are needed");
    }
    auto made = std::make_unique<korvane_resolution>();
    // These are shared with the collection rather than copied, so freeing the collection does not
    // invalidate this resolution.
    made->entries = collection->entries;
    made->names = collection->names;
    made->outcomes = ResolveEntries(*collection->entries, module, kListedMatches);
    // A refusal fails the whole resolution, and the unique_ptr frees the partial result.
    if (const std::string* refusal = FirstRefusal(made->outcomes)) {
        return Report(error, KORVANE_BAD_COLLECTION, *refusal);
    }
    *resolution = made.release();
    return Report(error, KORVANE_OK, "");
}

extern "C" {

KORVANE_API const char* korvane_version(void)
{
    return KORVANE_VERSION_TEXT;
}

KORVANE_API uint32_t korvane_interface_version(void)
{
    // The major version fills the high 16 bits and the minor version the low 16 bits. For example,
    // major 2 and minor 5 give 0x00020005.
    return (static_cast<uint32_t>(KORVANE_VERSION_MAJOR) << 16) | KORVANE_VERSION_MINOR;
}

KORVANE_API korvane_status korvane_collection_load_text(const char* text, size_t size,
                                                        korvane_collection** collection, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (collection != nullptr) *collection = nullptr;
        // A null text is accepted only together with a size of zero.
        if (collection == nullptr || (text == nullptr && size != 0)) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a text and a place for the collection are needed");
        }
        // A size of zero becomes an empty view, which LoadCollection refuses either as unreadable
        // or as holding no entries.
        return LoadCollection(size == 0 ? std::string_view() : std::string_view(text, size), "", collection, error);
    });
}

KORVANE_API korvane_status korvane_collection_load_file(const char* path, korvane_collection** collection,
                                                        korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (collection != nullptr) *collection = nullptr;
        if (collection == nullptr || path == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a path and a place for the collection are needed");
        }
        const TextFile file = ReadTextFile(path);
        // The name is built before the read check, so both a read failure and a parse failure name
        // the path.
        const std::string named = std::string("the collection '") + path + "'";
        if (file.error != TextFileError::None) {
            return Report(error, KORVANE_CANNOT_READ, named + " " + DescribeTextFileError(file.error));
        }
        return LoadCollection(file.text, named, collection, error);
    });
}

KORVANE_API size_t korvane_collection_size(const korvane_collection* collection)
{
    // A null collection counts as zero entries.
    return collection == nullptr ? 0 : collection->entries->size();
}

KORVANE_API void korvane_collection_free(korvane_collection* collection)
{
    // Deleting null does nothing, and resolutions made from this collection still hold its shared
    // entries and names.
    delete collection;
}

KORVANE_API korvane_status korvane_resolve(const korvane_collection* collection, const void* image, size_t size,
                                           int layout, uint64_t base, korvane_resolution** resolution,
                                           korvane_error* error)
{
    return AtBoundary(error, [&] {
        // Compared as the integer it is: only a listed value may become the enumeration.
        if (layout != KORVANE_LAYOUT_FILE && layout != KORVANE_LAYOUT_MAPPED) {
            // This early return bypasses ResolveImage, so the out pointer is cleared here instead.
            if (resolution != nullptr) *resolution = nullptr;
            return Report(error, KORVANE_INVALID_ARGUMENT, "unknown image layout");
        }
        return ResolveImage(collection, image, size,
                            layout == KORVANE_LAYOUT_FILE ? ImageLayout::File : ImageLayout::Mapped, base,
                            resolution, error);
    });
}

KORVANE_API const char* korvane_entry_status_name(korvane_entry_status status)
{
    // The returned strings are literals with static storage and must not be freed by the caller.
    switch (status) {
    case KORVANE_ENTRY_UNIQUE: return "unique";
    case KORVANE_ENTRY_AMBIGUOUS: return "ambiguous";
    case KORVANE_ENTRY_MISSING: return "missing";
    case KORVANE_ENTRY_NO_SIGNATURE: return "no signature";
    }
    // Any value outside the four listed statuses falls through to this name.
    return "unknown";
}

KORVANE_API size_t korvane_resolution_size(const korvane_resolution* resolution)
{
    return resolution == nullptr ? 0 : resolution->outcomes.size();
}

KORVANE_API korvane_status korvane_resolution_entry(const korvane_resolution* resolution, size_t index,
                                                    korvane_entry* entry)
{
    // These failures set no error text, because this function takes no error structure.
    if (resolution == nullptr || entry == nullptr || index >= resolution->outcomes.size()) {
        return KORVANE_INVALID_ARGUMENT;
    }
    const CollectionEntry& source = (*resolution->entries)[index];
    const EntryResolution& outcome = resolution->outcomes[index];
    entry->status = StatusOf(source, outcome);
    // An address is given only for a unique match, and every other status reports 0.
    entry->address = entry->status == KORVANE_ENTRY_UNIQUE ? *outcome.resolved : 0;
    entry->match_count = outcome.matchCount;
    // The name comes from the cleaned copy made at load, indexed the same way as the entries.
    entry->name = CName((*resolution->names)[index]);
    entry->source_address = source.address;
    return KORVANE_OK;
}

KORVANE_API korvane_status korvane_resolution_entries(const korvane_resolution* resolution, korvane_entry* entries,
                                                      size_t count)
{
    // The count must equal the resolution's size exactly, not merely be at least that large.
    if (resolution == nullptr || entries == nullptr || count != korvane_resolution_size(resolution)) {
        return KORVANE_INVALID_ARGUMENT;
    }
    // Each index is below the size checked above, so every call succeeds and its status is not
    // checked.
    for (size_t i = 0; i < count; ++i) korvane_resolution_entry(resolution, i, &entries[i]);
    return KORVANE_OK;
}

KORVANE_API void korvane_resolution_free(korvane_resolution* resolution)
{
    delete resolution;
}

}  // extern "C"
