// The C interface's modules, texts and address lists: opening a module, and
// the jobs that only read its bytes (search, resolve).

#include <algorithm>

#include "engine/signature_scanner.h"
#include "input/utf8_text.h"
#include "runtime/c_boundary.h"
#include "runtime/c_pattern.h"
#include "runtime/loaded_module.h"
#include "runtime/module_handle.h"

namespace {

bool ReadLayout(int layout, ImageLayout& out)
{
    // Any value other than the two known layouts is refused rather than defaulted.
    if (layout != KORVANE_LAYOUT_FILE && layout != KORVANE_LAYOUT_MAPPED) return false;
    out = layout == KORVANE_LAYOUT_FILE ? ImageLayout::File : ImageLayout::Mapped;
    return true;
}

korvane_status OpenCopy(const uint8_t* image, size_t size, ImageLayout layout, uint64_t base, uint32_t rules,
                        korvane_module** module, korvane_error* error)
{
    // No path is given, so OpenModule uses these bytes instead of reading a file.
    return OpenModule(std::nullopt, ByteBuffer(image, image + size), layout, base, rules, module, error);
}

}  // namespace

extern "C" {

KORVANE_API const char* korvane_text_data(const korvane_text* text)
{
    // A null text gives an empty string, never a null pointer.
    return text == nullptr ? "" : text->text.c_str();
}

KORVANE_API size_t korvane_text_size(const korvane_text* text)
{
    return text == nullptr ? 0 : text->text.size();
}

KORVANE_API void korvane_text_free(korvane_text* text)
{
    delete text;
}

KORVANE_API const uint64_t* korvane_addresses_data(const korvane_addresses* addresses)
{
    // Null is returned for an empty list as well as for a null handle, so callers read it together
    // with korvane_addresses_size.
    return addresses == nullptr || addresses->addresses.empty() ? nullptr : addresses->addresses.data();
}

KORVANE_API size_t korvane_addresses_size(const korvane_addresses* addresses)
{
    return addresses == nullptr ? 0 : addresses->addresses.size();
}

KORVANE_API void korvane_addresses_free(korvane_addresses* addresses)
{
    delete addresses;
}

KORVANE_API korvane_status korvane_module_open_file(const char* path, uint64_t base, uint32_t rules,
                                                    korvane_module** module, korvane_error* error)
{
    return AtBoundary(error, [&] {
        // The output is cleared first, so every refusal leaves null behind.
        if (module != nullptr) *module = nullptr;
        if (path == nullptr || module == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a path and a place for the module are needed");
        }
        std::wstring widePath;
        // The path must be valid UTF-8 to be widened for the file read.
        if (!Utf8ToWide(path, widePath)) return Report(error, KORVANE_INVALID_ARGUMENT, "the path is not UTF-8");
        // The bytes start empty; OpenModule fills them from the file and reads them in file layout
        // at the requested base.
        return OpenModule(std::move(widePath), {}, ImageLayout::File, base, rules, module, error);
    });
}

KORVANE_API korvane_status korvane_module_open_image(const void* image, size_t size, int layout, uint64_t base,
                                                     uint32_t rules, korvane_module** module, korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (module != nullptr) *module = nullptr;
        ImageLayout imageLayout;
        // A null image is refused even when size is zero.
        if (image == nullptr || module == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "an image and a place for the module are needed");
        }
        // The layout is checked only after the arguments, so a bad layout with a null image
        // reports the missing image.
        if (!ReadLayout(layout, imageLayout)) return Report(error, KORVANE_INVALID_ARGUMENT, "unknown image layout");
        return OpenCopy(static_cast<const uint8_t*>(image), size, imageLayout, base, rules, module, error);
    });
}

KORVANE_API korvane_status korvane_module_open_loaded(void* loaded, uint32_t rules, korvane_module** module,
                                                      korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (module != nullptr) *module = nullptr;
        if (module == nullptr) return Report(error, KORVANE_INVALID_ARGUMENT, "a place for the module is needed");
        LoadedModule found;
        const korvane_status status = FindLoadedModule(loaded, found, error);
        if (status != KORVANE_OK) return status;
        // On POSIX, `found` may own a copy of the bytes, and it lives until OpenCopy returns.
        return OpenCopy(found.image, found.size, ImageLayout::Mapped, found.base, rules, module, error);
    });
}

KORVANE_API int korvane_module_is_x64(const korvane_module* module)
{
    // A null module reads as not x64.
    return module != nullptr && module->view->Is64() ? 1 : 0;
}

KORVANE_API uint64_t korvane_module_base(const korvane_module* module)
{
    // A null module gives 0, which a caller cannot tell from a base of 0.
    return module == nullptr ? 0 : module->view->ModuleBase();
}

KORVANE_API void korvane_module_free(korvane_module* module)
{
    delete module;
}

KORVANE_API korvane_status korvane_module_search(const korvane_module* module, const uint8_t* pattern,
                                                 const uint8_t* mask, size_t length, korvane_addresses** matches,
                                                 korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (matches != nullptr) *matches = nullptr;
        if (module == nullptr || matches == nullptr) {
            return Report(error, KORVANE_INVALID_ARGUMENT, "a module and a place for the matches are needed");
        }
        SignaturePattern searched;
        // The C pattern and mask are checked and converted before any block is searched.
        const korvane_status read = PatternFromC(pattern, mask, length, searched, error);
        if (read != KORVANE_OK) return read;
        auto found = std::make_unique<korvane_addresses>();
        for (const ByteBlock& block : module->view->Blocks()) {
            for (size_t offset : FindSignature(block.data, block.size, searched)) {
                // Each offset inside a block becomes an address by adding the block's address.
                // Matches come in block order, then in the order FindSignature returns them.
                found->addresses.push_back(block.address + offset);
            }
        }
        *matches = found.release();
        // No match is still success: the caller gets a list of size zero, not null.
        return Report(error, KORVANE_OK, "");
    });
}

KORVANE_API korvane_status korvane_resolve_in_module(const korvane_collection* collection,
                                                     const korvane_module* module, korvane_resolution** resolution,
                                                     korvane_error* error)
{
    return AtBoundary(error, [&] {
        if (module == nullptr) {
            // Only this path clears the output here; on the other path the output is left to
            // ResolveInView.
            if (resolution != nullptr) *resolution = nullptr;
            return Report(error, KORVANE_INVALID_ARGUMENT, "a module is needed");
        }
        return ResolveInView(collection, *module->view, resolution, error);
    });
}

}  // extern "C"
