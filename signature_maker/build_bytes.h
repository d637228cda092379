#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What following a field of a match needs of a build, whatever holds it: the
// maker's search space, a PE file opened by path (module_contents.h) or an
// image already in memory (module_image.h). A resolve record and an anchor
// read the build only through here.
class BuildBytes {
public:
    virtual ~BuildBytes() = default;

    virtual bool Is64() const = 0;
    // The base the absolute addresses in the bytes are written for.
    virtual uint64_t ImageBase() const = 0;
    // The base the build is taken to lie at; addresses are reported for it.
    virtual uint64_t ModuleBase() const = 0;
    // Whether count bytes at a loaded address all lie within one section's data.
    virtual bool Holds(uint64_t address, size_t count) const = 0;
    // Copies count bytes at a loaded address, all within one section's data,
    // to out; false, out left unspecified, when any of them lies elsewhere.
    // Allocates nothing: anchors are checked at many matches.
    virtual bool CopyAt(uint64_t address, size_t count, uint8_t* out) const = 0;
    // The same bytes as a copy of their own; none when CopyAt fails.
    std::optional<std::vector<uint8_t>> ReadAt(uint64_t address, size_t count) const {
        std::vector<uint8_t> bytes(count);
        if (!CopyAt(address, count, bytes.data())) return std::nullopt;
        return bytes;
    }
    // The import whose address table slot lies at a loaded address, as
    // "dll!name" or "dll!#N"; none for any other address.
    virtual const std::string* ImportAt(uint64_t slotAddress) const = 0;
};
