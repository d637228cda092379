/*
 * Follows a match's resolve record with FollowField and accepts the target only when the build
 * holds a byte there. WhyMatchLeadsNowhere makes the same two checks in the same order, so its
 * text names whichever one ResolveMatch failed on, and it is empty exactly when ResolveMatch gives
 * an address.
 */
#include "signature_collection/signature_resolution.h"

#include "engine/hex_text.h"
#include "input/utf8_text.h"

namespace {

bool InBuild(uint64_t address, const ModuleView& build)
{
    return build.Holds(address, 1);
}

std::string AddressName(uint64_t address, bool x64)
{
    // An address above 32 bits is written wide even for a 32-bit build, so none of its digits are
    // cut.
    return WideToUtf8(FormatAddressText(address, x64 || address > 0xFFFFFFFFu));
}

}  // namespace

std::optional<uint64_t> ResolveMatch(const ResolveRecord& resolve, uint64_t match, bool x64,
                                     const ModuleView& build)
{
    const std::optional<uint64_t> target = FollowField(resolve, match, x64, build);
    if (!target || !InBuild(*target, build)) return std::nullopt;
    return target;
}

std::string WhyMatchLeadsNowhere(const ResolveRecord& resolve, uint64_t match, bool x64, const ModuleView& build)
{
    const std::optional<uint64_t> target = FollowField(resolve, match, x64, build);
    if (!target) {
        return std::string("its ") + ResolveTypeName(resolve.type) + " field at " +
               AddressName(match + resolve.field, x64) + " lies outside the module's sections";
    }
    if (!InBuild(*target, build)) return "it leads to " + AddressName(*target, x64) + ", outside the module's sections";
    return {};
}
