#include "signature_collection/signature_resolution.h"

namespace {

uint64_t LittleEndian(const std::vector<uint8_t>& bytes)
{
    uint64_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = (value << 8) | bytes[i];
    return value;
}

}  // namespace

std::optional<uint64_t> ResolveMatch(const ResolveRecord& resolve, uint64_t match, bool x64,
                                     const BuildBytes& build)
{
    // Addresses wrap as the processor's do: a 32-bit build never leaves 32 bits.
    const uint64_t width = x64 ? ~uint64_t{0} : 0xFFFFFFFFu;
    switch (resolve.type) {
    case ResolveType::Delta:
        return (match + static_cast<uint64_t>(resolve.delta)) & width;
    case ResolveType::Rel32: {
        const auto field = build.ReadAt(match + resolve.field, 4);
        if (!field) return std::nullopt;
        const auto offset = static_cast<int32_t>(static_cast<uint32_t>(LittleEndian(*field)));
        return (match + resolve.end + static_cast<uint64_t>(int64_t{offset})) & width;
    }
    case ResolveType::Abs32:
    case ResolveType::Abs64: {
        const auto field = build.ReadAt(match + resolve.field, resolve.type == ResolveType::Abs32 ? 4 : 8);
        if (!field) return std::nullopt;
        return (LittleEndian(*field) - build.ImageBase() + build.ModuleBase()) & width;
    }
    }
    return std::nullopt;
}
