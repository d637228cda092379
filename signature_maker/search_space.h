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
// A position is an index into Bytes() and names one byte of one section;
// positions of one section are consecutive, and a later section's lie above
// an earlier one's. Where the sections lie in the view in section order and
// apart (as a linker writes them), the view's own bytes are read in place and
// a position is the byte's offset in the view: the positions between two
// sections (headers, padding, sections not searched) belong to no range.
// Otherwise (sections out of order or sharing bytes) the sections are copied
// end to end, each in full.

// The places a search compares lie all over the module, so that reading each
// is a cache miss. A search gathers this many places to compare and asks for
// their bytes together (SearchSpace::Prefetch) before comparing any: their
// misses then overlap.
constexpr size_t kPlacesAhead = 8;

struct SearchRange {
    uint64_t address = 0;     // loaded address of the section's first byte
    size_t start = 0;         // position of that byte
    size_t size = 0;          // bytes of the section in the file
    bool executable = false;  // the section holds code
};

class SearchSpace {
public:
    // Lays out the sections of a module's view, which must outlive the
    // space and stay unchanged while it is used.
    void Load(const ModuleView& view);

    const uint8_t* Bytes() const { return bytes; }
    // Every position lies below it, and every byte from Bytes() up to it may be read.
    size_t Size() const { return size; }
    // How many positions the ranges hold together.
    size_t Positions() const { return positions; }
    const std::vector<SearchRange>& Ranges() const { return ranges; }

    // The range that holds position, none for a position between ranges.
    const SearchRange* RangeHolding(size_t position) const;
    // The range that holds position, which must lie in one.
    const SearchRange& RangeOf(size_t position) const { return *RangeHolding(position); }
    // Where the range that holds position ends; position must lie in one.
    size_t RangeEnd(size_t position) const;
    // How many bytes from position on lie in its range; 0 between ranges.
    size_t RoomAt(size_t position) const;

    // The position of a loaded address in the first section that holds it.
    std::optional<size_t> PositionOf(uint64_t address) const;
    uint64_t AddressOf(size_t position) const;

    // Asks for the bytes at position ahead of reading them; reads nothing.
    void Prefetch(size_t position) const { __builtin_prefetch(bytes + position); }

    // Whether pattern matches at position wholly inside its range.
    bool Matches(const SignaturePattern& pattern, size_t position) const {
        return pattern.MatchesAt(bytes + position, RoomAt(position));
    }

    // Every position at which pattern matches wholly inside one range, in
    // range order and increasing within a range.
    std::vector<size_t> Find(const SignaturePattern& pattern) const;

private:
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t positions = 0;
    std::vector<uint8_t> copy;        // the sections end to end, when the view's cannot be read in place
    std::vector<SearchRange> ranges;  // in section order, so positions increase
};
