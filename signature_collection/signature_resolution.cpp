#include "signature_collection/signature_resolution.h"

std::optional<uint64_t> ResolveMatch(const ResolveRecord& resolve, uint64_t match, bool x64,
                                     const ModuleContents& build)
{
    return FollowField(resolve, match, x64, build);
}
