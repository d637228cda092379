#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "engine/signature_pattern.h"
#include "module_view/module_view.h"

// The bytes a module is searched in, exactly as the command line's --scan
// searches a PE file: the sections of pe/module_sections.h, one at a time, never
// across a boundary, hits as the addresses the bytes have with the module at
// its base.
//
// The sections' bytes are laid end to end, so that a position (an index into
// them) names one byte of one section; positions of one section are
// consecutive.

struct SearchRange {
    uint64_t address = 0;     // loaded address of the section's first byte
    size_t start = 0;         // position of that byte
    size_t size = 0;          // bytes of the section in the file
    bool executable = false;  // the section holds code
};

class SearchSpace {
public:
    // Lays out the sections of a module's view.
    void Load(const ModuleView& view);

    const uint8_t* Bytes() const { return bytes.data(); }
    size_t Size() const { return bytes.size(); }
    const std::vector<SearchRange>& Ranges() const { return ranges; }

    // The range that holds position; position must be below Size().
    const SearchRange& RangeOf(size_t position) const;
    // Where the range that holds position ends.
    size_t RangeEnd(size_t position) const;

    // The position of a loaded address in the first section that holds it.
    std::optional<size_t> PositionOf(uint64_t address) const;
    uint64_t AddressOf(size_t position) const;

    // Whether pattern matches at position wholly inside its range.
    bool Matches(const SignaturePattern& pattern, size_t position) const {
        return pattern.MatchesAt(bytes.data() + position, RangeEnd(position) - position);
    }

    // Every position at which pattern matches wholly inside one range, in
    // range order and increasing within a range.
    std::vector<size_t> Find(const SignaturePattern& pattern) const;

private:
    std::vector<uint8_t> bytes;
    std::vector<SearchRange> ranges;  // in section order, so positions increase
};
