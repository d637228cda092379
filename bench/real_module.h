#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "input/utf8_text.h"
#include "signature_maker/signature_maker.h"

// The real module a benchmark measures: the file KORVANE_MODULE names, else
// the 32-bit libvips-42.dll that scripts/fetch-modules.sh puts under
// build/modules, else a DLL of Wine's 32-bit installation. Empty when none
// is there.
inline std::string RealModulePath() {
    if (const char* chosen = std::getenv("KORVANE_MODULE")) return chosen;
    const std::filesystem::path candidates[] = {
        std::filesystem::path(KORVANE_SOURCE_DIR) /
            "build/modules/img-sharp-win32-ia32-0.33.4/package/lib/libvips-42.dll",
        "/usr/lib/i386-linux-gnu/wine/i386-windows/msvcrt.dll",
    };
    for (const std::filesystem::path& candidate : candidates) {
        std::error_code error;
        if (std::filesystem::is_regular_file(candidate, error)) return candidate.string();
    }
    return {};
}

// The maker's options for the real module: its own image base, the default rules.
inline MakerModuleOptions RealModuleOptions(const std::wstring& path) {
    MakerModuleOptions options;
    options.path = path;
    return options;
}

// Opens the real module in maker and gives its path; false when there is
// none or it cannot be opened.
inline bool OpenRealModule(SignatureMaker& maker, std::wstring& path) {
    const std::string found = RealModulePath();
    return !found.empty() && Utf8ToWide(found, path) && maker.Open(RealModuleOptions(path)).empty();
}
