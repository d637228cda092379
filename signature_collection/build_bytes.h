#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// What following a signature's resolve record needs of a build, whatever
// holds it: a PE file opened by path (module_contents.h) or an image already
// in memory (module_image.h).
class BuildBytes {
public:
    virtual ~BuildBytes() = default;

    // count bytes at a loaded address, all within one section's data; none
    // when any of them lies elsewhere.
    virtual std::optional<std::vector<uint8_t>> ReadAt(uint64_t address, size_t count) const = 0;
    // The base the absolute addresses in the bytes are written for.
    virtual uint64_t ImageBase() const = 0;
    // The base the build is taken to lie at; addresses are reported for it.
    virtual uint64_t ModuleBase() const = 0;
};
