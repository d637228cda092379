#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "pe/import_table.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"
#include "signature_maker/build_bytes.h"

// What a collection needs to know of a build besides its signature matches:
// the bytes at a loaded address (to follow a reference to its target), its
// imports by address table slot (for anchors), the export name of an
// address, and the raw code bytes of its sections. Reads only the sections'
// bytes as the signature search sees them (pe/module_sections.h), copying out
// under the read-fault guard.

// One section's raw data, with the loaded address of its first byte.
struct SectionBytes {
    uint64_t address = 0;
    bool code = false;  // the section is executable or holds code
    std::vector<uint8_t> bytes;
};

class ModuleContents : public BuildBytes {
public:
    // Maps the module; moduleBase 0 takes its ImageBase. Returns an empty
    // text on success, else why it cannot be read (UTF-8).
    std::string Open(const std::wstring& path, uint64_t moduleBase);

    uint64_t ModuleBase() const override { return moduleBase; }
    uint64_t ImageBase() const override { return image.ImageBase(); }
    bool Is64() const override { return image.Is64() != 0; }

    // count bytes at a loaded address, all within one section's raw data;
    // false when any of them lies elsewhere or the file could not be read.
    bool Holds(uint64_t address, size_t count) const override;
    bool CopyAt(uint64_t address, size_t count, uint8_t* out) const override;

    const std::string* ImportAt(uint64_t slotAddress) const override;

    // The name the module exports address under, if it exports it by name.
    const std::string* ExportNameAt(uint64_t address) const;

    // Every searched section's bytes, copied; an empty result when a read faulted.
    std::vector<SectionBytes> CopySections() const;

    // The whole file, copied; empty when a read faulted.
    std::vector<uint8_t> CopyFile() const;

private:
    PeImage image;
    uint64_t moduleBase = 0;
    std::vector<ModuleSection> sections;
    std::unordered_map<uint32_t, std::string> exportNames;  // by RVA
    ImportSlots imports;
};
