#pragma once

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "pe/pe_image.h"

// Real machine code for tests that must see what compilers emit: the start
// of the first executable section of a PE file that Wine installs. Empty when
// the file is absent, so a test can skip.

constexpr uint32_t kExecutableSection = 0x20000000;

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
    for (const SectionEntry& section : image.Sections()) {
        if ((section.characteristics & kExecutableSection) == 0) {
            continue;
        }
        code.bytes.resize(std::min<size_t>(size, section.rawSize));
        std::ifstream file(path, std::ios::binary);
        file.seekg(section.rawOffset);
        file.read(reinterpret_cast<char*>(code.bytes.data()), static_cast<std::streamsize>(code.bytes.size()));
        if (!file) {
            return {};
        }
        code.imageBase = section.imageBase;
        code.address = section.imageBase + section.virtualAddress;
        code.x64 = image.Is64() != 0;
        return code;
    }
    return {};
}
