#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "module_view/module_view.h"
#include "signature_model/anchor.h"

// Where a signature leads in a build: the address its resolve record names
// for a match. A reference is followed through the build's own bytes at the
// match, with an absolute address moved from the file's ImageBase to the
// module base the build is taken to lie at. None when those bytes are not in
// the build's raw section data, or when the address they lead to is not in
// it either: an entry never stands for a place outside its module.
std::optional<uint64_t> ResolveMatch(const ResolveRecord& resolve, uint64_t match, bool x64,
                                     const ModuleView& build);

// Why ResolveMatch gives none for a match, for the user: the field that
// cannot be read, or the address outside the module. Empty when it gives one.
std::string WhyMatchLeadsNowhere(const ResolveRecord& resolve, uint64_t match, bool x64, const ModuleView& build);
