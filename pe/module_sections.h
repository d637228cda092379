#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pe/pe_image.h"

// The sections of a PE image as every search of a module sees them: which
// bytes are searched and which address each of them has once the module is
// loaded. --scan, the signature maker, the collections and the run-time
// library all take their sections from here, so that a signature one of them
// calls unique is unique to the others too.
//
// The rule: every section of the table in order (the headers' pseudo-entry is
// no section, and no signature is looked for there); its bytes are the raw
// data the view holds for it, cut at the end of the view; in a module the
// loader mapped (PeImage::TakeLoadedLayout) also at the section's end in
// memory, past which the loader put nothing of it. A section with no bytes in
// the view is left out. The walk reads only the section map, never the view,
// so it needs no read-fault guard; reading the bytes it points at does when the
// view is a mapped file.

struct ModuleSection {
    std::wstring name;
    uint64_t address = 0;     // loaded address of the first byte
    uint64_t offset = 0;      // where the first byte lies in the image's view
    size_t size = 0;          // at least 1; offset + size never exceeds the view
    bool executable = false;  // marked as code or as executable
};

// The searched sections of an opened image with a section map, in table
// order, with the module at moduleBase; 0 takes the image's own ImageBase.
std::vector<ModuleSection> ReadModuleSections(const PeImage& image, uint64_t moduleBase);

// The first section that holds a loaded address; nullptr when none does.
const ModuleSection* SectionHolding(const std::vector<ModuleSection>& sections, uint64_t address);

// Where count bytes at a loaded address lie in the view, when they all lie in
// the first section that holds the address; none otherwise, also when a later
// section would hold them (overlapping sections are read as the first says).
std::optional<uint64_t> ViewOffsetAt(const std::vector<ModuleSection>& sections, uint64_t address, size_t count);
