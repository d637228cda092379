#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "signature_collection/moved_code_finder.h"

// A text that one place of a build's code refers to, and one place of the
// next build's code refers to as well, tells where the function that refers
// to it went: messages and names passed to a log or a lookup are most often
// a single function's own. The text must be held once in each build, and no
// other place of either build, code or data, may hold a field leading to it;
// the new referrer stands as far into its function as the old one did.

// For each old address given, the places these texts lead to in the new
// build (none for most). One pass over each build's sections for all of them.
std::map<uint64_t, std::vector<uint64_t>> FindLoneTextReferrers(const BuildPair& builds,
                                                                const std::vector<uint64_t>& oldAddresses);
