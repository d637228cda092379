#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "korvane/korvane.h"
#include "module_view/module_view.h"
#include "pe/file_bytes.h"
#include "signature_maker/signature_maker.h"

// What lies behind a korvane_module: the module's bytes, searched, resolved
// against and made signatures of through one view of them. The module is opened in one place,
// OpenModule, and the maker's options come from one place, MakerOptions.

struct korvane_module {
    std::optional<std::wstring> path;  // set when opened from a file: the maker's jobs need it
    uint64_t requestedBase = 0;        // as given: 0 takes the file's ImageBase
    uint32_t rules = KORVANE_RULES_DEFAULT;
    ByteBuffer bytes;                  // the file's bytes, or the image's as copied
    std::shared_ptr<ModuleView> view = std::make_shared<ModuleView>();  // over bytes, shared with the maker

    // The maker serves one thread at a time; it is opened on first use, and
    // its index built once a batch needs it.
    std::mutex makerTurn;
    std::unique_ptr<SignatureMaker> maker;
};

// Opens a module from a file (path set, bytes empty) or from bytes. Fills the
// error and leaves *module alone on failure.
korvane_status OpenModule(std::optional<std::wstring> path, ByteBuffer bytes, ImageLayout layout,
                          uint64_t base, uint32_t rules, korvane_module** module, korvane_error* error);

// The options that open a maker, or a verifier's build, on the module's file.
MakerModuleOptions MakerOptions(const korvane_module& module);

// The module's maker over its view, opened if it was not; call with
// makerTurn held. Fails when the maker refuses the module.
korvane_status OpenedMaker(korvane_module& module, SignatureMaker*& maker, korvane_error* error);

// The maker's options from the C ones (NULL: the defaults).
MakeOptions MakeOptionsFrom(const korvane_make_options* options);

// Whether rules holds only the bits the header lists.
bool KnownRules(uint32_t rules);
