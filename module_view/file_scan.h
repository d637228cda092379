#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/signature_pattern.h"
#include "module_view/module_view.h"

// Searches a file on disk for a signature. A PE file is searched as a module
// view (module_view.h) searches it: section by section, in the raw data each
// section holds in the file, a hit reported as the address the byte has once
// the module is loaded. Any other file is searched whole and a hit is its
// file offset. The file is read once; a PE file's view stays with the scan,
// for following its matches' fields.

struct SignatureMatch {
    uint64_t address = 0;  // loaded address in a PE file, else file offset
    std::wstring section;  // the section's name; empty outside PE files
};

enum class FileScanError { None, CannotOpen, Unsearchable, ReadFault };

struct FileScan {
    FileScanError error = FileScanError::None;
    std::string refusal;  // Unsearchable: why the PE file cannot be searched (pe/module_check.h)
    bool isPe = false;
    bool is64 = false;  // a PE32+ image
    std::vector<SignatureMatch> matches;  // in section order, then by address
    std::unique_ptr<ModuleView> module;   // a PE file's, once searched
};

// moduleBase 0 takes the image's own ImageBase; any other value is where the
// module is loaded (the precise relocation mode).
FileScan ScanFile(const std::wstring& path, const SignaturePattern& pattern, uint64_t moduleBase);
