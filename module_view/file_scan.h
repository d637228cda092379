#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "module_view/module_view.h"

// Searches a file on disk for a signature. A PE or ELF module is searched as
// a module view (module_view.h) searches it: section by section, in the bytes
// each section holds in the file, a hit reported as the address the byte has
// once the module is loaded. Any other file is searched whole and a hit is
// its file offset. The file is read once; a module's view stays with the
// scan, for following its matches' fields.

struct SignatureMatch {
    uint64_t address = 0;  // loaded address in a module, else file offset
    std::wstring section;  // the section's name; empty outside modules
};

enum class FileScanError { None, CannotOpen, Unsearchable, ReadFault };

struct FileScan {
    FileScanError error = FileScanError::None;
    std::string refusal;  // Unsearchable: why the module cannot be searched
    bool isModule = false;  // a PE or ELF module, searched by section
    bool is64 = false;      // a PE32+ image or an ELF64 module
    std::vector<SignatureMatch> matches;  // in section order, then by address
    std::unique_ptr<ModuleView> module;   // a module's, once searched
};

// moduleBase 0 takes the image's own ImageBase (an ELF module's link-time
// base); any other value is where the module is loaded (the precise
// relocation mode).
FileScan ScanFile(const std::wstring& path, const SignaturePattern& pattern, uint64_t moduleBase);
