/*
 * Collects candidate reference sites from a module's executable ranges and sorts them so that a
 * lookup by target address is a binary search. Build clears the list and reserves room from
 * ExpectedSites. It then scans each executable range for rel32 branches and, in 64-bit code, for
 * rip-relative ModRM bytes, and finally adds relocated absolute fields. Every kind keeps only
 * targets inside the image extent. To relies on Build's sort by target and then position.
 */
#include "signature_maker/reference_index.h"

#include <algorithm>
#include <optional>

#include "engine/encoding_fields.h"
#include "engine/field_target.h"

namespace {

// The immediates that may follow a rip-relative displacement.
constexpr uint8_t kImmediateSizes[] = {0, 1, 2, 4};

// Half-open: end itself lies outside, so an image of size 0 holds nothing.
struct ImageExtent {
    uint64_t begin;
    uint64_t end;
    bool Holds(uint64_t address) const { return address >= begin && address < end; }
};

void AddRelativeSites(const SearchSpace& space, const SearchRange& range, const ImageExtent& image,
                      bool x64, std::vector<ReferenceSite>& sites) {
    const uint8_t* bytes = space.Bytes() + range.start;
    // Every byte offset is tried, not only instruction starts, so overlapping candidates inside
    // one instruction's bytes are all kept. The target counts from the end of the rel32 field,
    // which is the instruction's end.
    for (size_t offset = 0; offset < range.size; ++offset) {
        const size_t fieldOffset = Rel32BranchOpcodeLength(bytes + offset, range.size - offset, Rel32Branches::All);
        if (fieldOffset == 0) continue;
        const uint64_t end = range.address + offset + fieldOffset + kRel32FieldSize;
        const uint64_t target = Rel32Target(end, bytes + offset + fieldOffset, x64);
        if (image.Holds(target)) sites.push_back({target, range.start + offset, ReferenceKind::Relative, 0});
    }
}

void AddRipRelativeSites(const SearchSpace& space, const SearchRange& range, const ImageExtent& image,
                         std::vector<ReferenceSite>& sites) {
    const uint8_t* bytes = space.Bytes() + range.start;
    // Offset starts at 1 because a ModRM byte follows at least one opcode byte, and the bound
    // keeps the four displacement bytes after it inside the range.
    for (size_t offset = 1; offset + 1 + kRel32FieldSize <= range.size; ++offset) {
        if (!IsRipRelativeModrm(bytes[offset])) continue;
        // The displacement counts from the instruction's end, which lies past any immediate, so
        // each size gives its own target. For example, with the ModRM byte at 0x1000 and a
        // displacement of 0x10, the target is 0x1015 with no immediate and 0x1019 with a 4-byte
        // one.
        for (uint8_t immediateSize : kImmediateSizes) {
            const uint64_t end = range.address + offset + 1 + kRel32FieldSize + immediateSize;
            const uint64_t target = Rel32Target(end, bytes + offset + 1, true);
            if (image.Holds(target)) {
                sites.push_back({target, range.start + offset, ReferenceKind::RipRelative, immediateSize});
            }
        }
    }
}

void AddAbsoluteSites(const SearchSpace& space, const RelocationFacts& relocations, uint64_t imageBase,
                      uint64_t moduleBase, bool x64, const ImageExtent& extent, std::vector<ReferenceSite>& sites) {
    const size_t width = x64 ? 8 : 4;
    for (uint32_t rva : relocations.Starts()) {
        const std::optional<size_t> position = space.PositionOf(moduleBase + rva);
        // Relocations that map outside the search space or into non-executable ranges are skipped,
        // and so is a field running past its range's end.
        if (!position || !space.RangeOf(*position).executable) continue;
        if (space.RangeEnd(*position) - *position < width) continue;
        // The field's value is written for imageBase, while the extent is checked at moduleBase.
        const uint64_t target =
            MovedAbsoluteTarget(ReadLittleEndian(space.Bytes() + *position, width), imageBase, moduleBase, x64);
        if (extent.Holds(target)) sites.push_back({target, *position, ReferenceKind::Absolute, 0});
    }
}

// Room for the sites of a module's code, reserved once: growing step by step
// copied the sites found so far and touched new pages each time. The code of
// large modules holds about one rel32 branch per 40 to 55 bytes and, 64-bit,
// one rip-relative site per 28 to 36 (a small module's may be denser, and its
// few sites then grow once); room for more costs nothing until written.
size_t ExpectedSites(const SearchSpace& space, const RelocationFacts& relocations, bool x64) {
    // For example, 1 MiB of 64-bit code with 1000 relocations reserves 32768 + 65536 + 1000 =
    // 99304 sites.
    constexpr size_t kCodeBytesPerRelativeSite = 32;
    constexpr size_t kCodeBytesPerRipRelativeSite = 16;
    size_t code = 0;
    for (const SearchRange& range : space.Ranges()) code += range.executable ? range.size : 0;
    return code / kCodeBytesPerRelativeSite + (x64 ? code / kCodeBytesPerRipRelativeSite : 0) +
           relocations.Starts().size();
}

}  // namespace

void ReferenceIndex::Build(const SearchSpace& space, const RelocationFacts& relocations, uint64_t imageBase,
                           uint64_t moduleBase, bool x64) {
    // Clearing first lets a second Build replace the sites rather than add to them.
    sites.clear();
    sites.reserve(ExpectedSites(space, relocations, x64));
    const ImageExtent extent{moduleBase, moduleBase + relocations.ImageSize()};
    for (const SearchRange& range : space.Ranges()) {
        if (!range.executable) continue;
        AddRelativeSites(space, range, extent, x64, sites);
        if (x64) AddRipRelativeSites(space, range, extent, sites);
    }
    AddAbsoluteSites(space, relocations, imageBase, moduleBase, x64, extent, sites);
    // Position breaks ties, so To returns the sites of one target in position order.
    std::sort(sites.begin(), sites.end(), [](const ReferenceSite& a, const ReferenceSite& b) {
        return a.target != b.target ? a.target < b.target : a.position < b.position;
    });
    built = true;
}

std::vector<ReferenceSite> ReferenceIndex::To(uint64_t address) const {
    // lower_bound finds the first site with that target, and the walk collects the equal ones. An
    // address that no site targets gives an empty vector.
    auto first = std::lower_bound(sites.begin(), sites.end(), address,
                                  [](const ReferenceSite& site, uint64_t value) { return site.target < value; });
    auto last = first;
    while (last != sites.end() && last->target == address) ++last;
    return {first, last};
}
