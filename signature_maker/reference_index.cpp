#include "signature_maker/reference_index.h"

#include <algorithm>
#include <optional>

#include "engine/little_endian.h"

namespace {

constexpr size_t kRel32Size = 4;
// The immediates that may follow a rip-relative displacement.
constexpr uint8_t kImmediateSizes[] = {0, 1, 2, 4};

uint64_t ReadUnsigned(const uint8_t* bytes, size_t width) {
    uint64_t value = 0;
    for (size_t i = width; i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

struct ImageExtent {
    uint64_t begin;
    uint64_t end;
    bool Holds(uint64_t address) const { return address >= begin && address < end; }
};

void AddRelativeSites(const SearchSpace& space, const SearchRange& range, const ImageExtent& image,
                      bool x64, std::vector<ReferenceSite>& sites) {
    const uint8_t* bytes = space.Bytes() + range.start;
    const uint64_t mask = x64 ? ~uint64_t{0} : 0xFFFFFFFFu;
    for (size_t offset = 0; offset < range.size; ++offset) {
        const uint8_t opcode = bytes[offset];
        size_t fieldOffset = 0;
        if (opcode == 0xE8 || opcode == 0xE9) {
            fieldOffset = 1;
        } else if (opcode == 0x0F && offset + 1 < range.size && (bytes[offset + 1] & 0xF0) == 0x80) {
            fieldOffset = 2;
        } else {
            continue;
        }
        if (range.size - offset < fieldOffset + kRel32Size) continue;
        const uint64_t end = range.address + offset + fieldOffset + kRel32Size;
        const uint64_t target = (end + static_cast<uint64_t>(int64_t{ReadSignedLittleEndian32(bytes + offset + fieldOffset)})) & mask;
        if (image.Holds(target)) sites.push_back({target, range.start + offset, ReferenceKind::Relative, 0});
    }
}

void AddRipRelativeSites(const SearchSpace& space, const SearchRange& range, const ImageExtent& image,
                         std::vector<ReferenceSite>& sites) {
    const uint8_t* bytes = space.Bytes() + range.start;
    for (size_t offset = 1; offset + 1 + kRel32Size <= range.size; ++offset) {
        if ((bytes[offset] & 0xC7) != 0x05) continue;  // mod 00, r/m 101: [rip + disp32]
        const int64_t displacement = ReadSignedLittleEndian32(bytes + offset + 1);
        for (uint8_t immediateSize : kImmediateSizes) {
            const uint64_t end = range.address + offset + 1 + kRel32Size + immediateSize;
            const uint64_t target = end + static_cast<uint64_t>(displacement);
            if (image.Holds(target)) {
                sites.push_back({target, range.start + offset, ReferenceKind::RipRelative, immediateSize});
            }
        }
    }
}

void AddAbsoluteSites(const SearchSpace& space, const PeImage& image, uint64_t moduleBase, bool x64,
                      const ImageExtent& extent, std::vector<ReferenceSite>& sites) {
    const size_t width = x64 ? 8 : 4;
    const uint64_t imageBase = image.ImageBase();
    for (uint32_t rva : image.Relocations()) {
        const std::optional<size_t> position = space.PositionOf(moduleBase + rva);
        if (!position || !space.RangeOf(*position).executable) continue;
        if (space.RangeEnd(*position) - *position < width) continue;
        // The file holds the value for ImageBase; the loader moves it with the module.
        const uint64_t target = ReadUnsigned(space.Bytes() + *position, width) - imageBase + moduleBase;
        const uint64_t wrapped = x64 ? target : (target & 0xFFFFFFFFu);
        if (extent.Holds(wrapped)) sites.push_back({wrapped, *position, ReferenceKind::Absolute, 0});
    }
}

}  // namespace

void ReferenceIndex::Build(const SearchSpace& space, const PeImage& image, uint64_t moduleBase, bool x64) {
    sites.clear();
    // About one site per hundred bytes of code; guessed once rather than grown step by step.
    sites.reserve(space.Size() / 64);
    const ImageExtent extent{moduleBase, moduleBase + image.SizeOfImage()};
    for (const SearchRange& range : space.Ranges()) {
        if (!range.executable) continue;
        AddRelativeSites(space, range, extent, x64, sites);
        if (x64) AddRipRelativeSites(space, range, extent, sites);
    }
    AddAbsoluteSites(space, image, moduleBase, x64, extent, sites);
    std::sort(sites.begin(), sites.end(), [](const ReferenceSite& a, const ReferenceSite& b) {
        return a.target != b.target ? a.target < b.target : a.position < b.position;
    });
    built = true;
}

std::vector<ReferenceSite> ReferenceIndex::To(uint64_t address) const {
    auto first = std::lower_bound(sites.begin(), sites.end(), address,
                                  [](const ReferenceSite& site, uint64_t value) { return site.target < value; });
    auto last = first;
    while (last != sites.end() && last->target == address) ++last;
    return {first, last};
}
