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
// the new referrers lie in one function, whose start is where the old one's
// first field lay as far before, or where the old function's first bytes
// stand nearby, or wherever another clue leads to code that holds them.

struct LoneText {
    std::vector<uint64_t> fields;  // of the new build's code that refer to it, one function's
    std::vector<uint64_t> starts;  // where the function holding them may begin
};

// For each old address given, the texts only its code refers to that the
// new build still holds (none for most). One pass over each build's sections
// for all of them.
std::map<uint64_t, std::vector<LoneText>> FindLoneTexts(const BuildPair& builds,
                                                        const std::vector<uint64_t>& oldAddresses);

// Whether the code decoded from place holds every field given: the function
// that begins there is the one that refers to the text.
bool HoldsFields(const FunctionCode& code, uint64_t place, const std::vector<uint64_t>& fields);

// Where the function of the new build whose code holds fields (addresses of
// its fields, the first one offset bytes into the old function at
// oldAddress) may begin: as far before the first field as in the old build,
// or, where the code before it changed size, within 256 bytes of there where
// the old function's first bytes stand, after the end of a flow as the old
// start is. The caller judges each.
std::vector<uint64_t> StartsHolding(DecodedBuild& oldBuild, DecodedBuild& newBuild, uint64_t oldAddress, size_t offset,
                                   const std::vector<uint64_t>& fields);
