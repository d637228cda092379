#pragma once

#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "korvane/korvane.h"
#include "module_view/module_view.h"
#include "signature_collection/collection_entry.h"
#include "signature_collection/collection_resolver.h"

// What lies behind the handles of the C interface, and the one place where
// C++ failures become status values: nothing thrown may cross into a caller
// that cannot catch it.

// The entries' names as the C interface gives them (NameForC), beside the
// entries, whose names stay as the text holds them for the lines written
// from them.
using CNames = std::vector<std::optional<std::string>>;

struct korvane_collection {
    // Shared with the resolutions made from it, which name its entries and
    // may outlive it.
    std::shared_ptr<const std::vector<CollectionEntry>> entries;
    std::shared_ptr<const CNames> names;
};

struct korvane_resolution {
    std::shared_ptr<const std::vector<CollectionEntry>> entries;
    std::shared_ptr<const CNames> names;
    std::vector<EntryResolution> outcomes;
};

struct korvane_text {
    std::string text;
};

struct korvane_addresses {
    std::vector<uint64_t> addresses;
};

// The C form of a name: NULL for none.
inline const char* CName(const std::optional<std::string>& name)
{
    return name ? name->c_str() : nullptr;
}

// A new text object for the caller.
korvane_status HandOverText(std::string text, korvane_text** out, korvane_error* error);

// Fills error (when given) and returns its status.
korvane_status Report(korvane_error* error, korvane_status status, const std::string& message);

// Runs body, which returns a status and reports through error itself; turns
// whatever it throws into a status and a message.
template <typename Body>
korvane_status AtBoundary(korvane_error* error, Body body) noexcept
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Report(error, KORVANE_OUT_OF_MEMORY, "out of memory");
    } catch (const std::exception& failure) {
        return Report(error, KORVANE_INTERNAL_ERROR, std::string("internal error: ") + failure.what());
    } catch (...) {
        return Report(error, KORVANE_INTERNAL_ERROR, "internal error");
    }
}

// Resolves a collection against image bytes in the given layout; the common
// end of korvane_resolve and korvane_resolve_module. Not at the boundary
// itself: call it inside AtBoundary.
korvane_status ResolveImage(const korvane_collection* collection, const void* image, size_t size,
                            ImageLayout layout, uint64_t base, korvane_resolution** resolution,
                            korvane_error* error);

// Resolves a collection against a module already viewed, such as a
// korvane_module's: its headers and imports are not read again.
korvane_status ResolveInView(const korvane_collection* collection, const ModuleView& module,
                             korvane_resolution** resolution, korvane_error* error);
