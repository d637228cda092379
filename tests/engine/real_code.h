#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "pe/module_sections.h"
#include "pe/pe_image.h"

// Real machine code for tests that must see what compilers emit: the start
// of the first executable section of a PE file that Wine installs. Empty when
// the file is absent, so a test can skip.

struct RealCode {
    std::wstring path;
    std::vector<uint8_t> bytes;
    uint64_t address = 0;  // where the first byte lies when the module is at its ImageBase
    uint64_t imageBase = 0;
    bool x64 = false;
};

// At most size bytes from the start of the module's first executable section.
inline RealCode ReadRealCode(const std::string& path, size_t size) {
    RealCode code;
    code.path.assign(path.begin(), path.end());
    PeImage image;
    if (!image.Open(code.path) || !image.IsPe() || !image.BuildSectionMap()) {
        return {};
    }
    for (const ModuleSection& section : ReadModuleSections(image, 0)) {
        if (!section.executable) {
            continue;
        }
        const uint8_t* first = image.View() + section.offset;
        code.bytes.assign(first, first + std::min(size, section.size));
        code.imageBase = image.ImageBase();
        code.address = section.address;
        code.x64 = image.Is64() != 0;
        return code;
    }
    return {};
}
