#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "signature_collection/decoded_build.h"

// Finds where code of one build of a module went in another build, by what
// the code is rather than by any name: the instructions from the old
// address to the end of its function, with the wildcard rules applied, are
// compared with the places in the new build that share byte runs with them.
// A place is given only when it is convincing both ways; see
// moved_code_finder.md for the idea and the thresholds.

struct MovedCodeQuery {
    uint64_t oldAddress = 0;
    // Places in the new build worth comparing besides those the byte runs
    // suggest, e.g. where the old signature's matches lead.
    std::vector<uint64_t> hints;
};

struct MovedCodeAnswer {
    std::optional<uint64_t> newAddress;  // set only when the place is convincing
    double similarity = 0;               // of the best place in the new build, 0 to 1
    double runnerUp = 0;                 // of the best other place
    std::string doubt;                   // why no place was convincing, when none was
};

// Both makers must have their modules open.
struct BuildPair {
    DecodedBuild& oldBuild;
    DecodedBuild& newBuild;
};

// One answer per query, in order. All queries share one pass over each
// build's code, so asking for many at once costs little more than for one.
std::vector<MovedCodeAnswer> FindMovedCode(const BuildPair& builds, const std::vector<MovedCodeQuery>& queries);
