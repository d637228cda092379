#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/signature_set_scanner.h"
#include "pe/import_table.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"
#include "signature_maker/build_bytes.h"

// A module image already in memory, in one of two layouts, searched as
// --scan searches a PE file: the sections of pe/module_sections.h, hits as
// the addresses the bytes have with the module at its base. The bytes are
// borrowed, never copied, and never read outside the size given, whatever the
// headers say. Its imports (for anchors) are read from the import directory
// within those bytes, in either layout; a mapped image's names come from its
// lookup tables, since the loader overwrote the address table.

enum class ImageLayout {
    File,    // a PE file's bytes as stored: each section at its file offset
    Mapped,  // as the loader mapped it: each section at its virtual address
};

class ModuleImage : public BuildBytes {
public:
    ModuleImage() = default;
    ModuleImage(const ModuleImage&) = delete;
    ModuleImage& operator=(const ModuleImage&) = delete;

    // Reads the headers of bytes, which must stay alive and unchanged while
    // the image is used. base is where the module lies: for the File layout
    // the absolute addresses in the bytes are moved from the headers'
    // ImageBase to it; a Mapped image's absolute addresses are taken as
    // already relocated to it, as the loader does. 0 means the headers'
    // ImageBase. Returns an empty text on success, else why the bytes cannot
    // be used (UTF-8).
    std::string Open(const uint8_t* bytes, size_t size, ImageLayout layout, uint64_t base);

    bool Is64() const override { return image.Is64() != 0; }
    uint64_t ImageBase() const override { return valuesBase; }
    uint64_t ModuleBase() const override { return moduleBase; }
    bool Holds(uint64_t address, size_t count) const override;
    bool CopyAt(uint64_t address, size_t count, uint8_t* out) const override;
    const std::string* ImportAt(uint64_t slotAddress) const override;

    // The addresses of the import address table slots of an import ("dll!name").
    std::vector<uint64_t> ImportSlotsOf(const std::string& key) const { return imports.SlotsOf(key); }

    // Each section's searchable bytes, in section order.
    const std::vector<ByteBlock>& Blocks() const { return blocks; }

private:
    PeImage image;
    uint64_t valuesBase = 0;
    uint64_t moduleBase = 0;
    std::vector<ModuleSection> sections;
    std::vector<ByteBlock> blocks;  // the sections' bytes, for the scanner
    ImportSlots imports;
};
