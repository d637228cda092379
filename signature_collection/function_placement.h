#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "signature_collection/moved_code_finder.h"

// Places functions of one build in the next build by every clue the two
// builds give besides names: where the old signature's matches lead, the
// functions already placed around them in address order, the calls between
// functions, the data their code refers to, and the similarity of the code
// itself. Placements enable further placements, so the clues are gathered
// again until nothing more can be placed. See function_placement.md.

struct PlacementQuery {
    uint64_t oldAddress = 0;
    // Where the old signature's matches lead in the new build, when it had any.
    std::vector<uint64_t> hints;
    // The hints come from matches where every anchor of the old signature
    // holds: the string, import or function it refers to is still there.
    bool anchored = false;
};

struct Placement {
    std::optional<uint64_t> newAddress;  // set only where the clues agree and no other place comes close
    std::string clues;                   // placed: which clues led there
    std::string doubt;                   // not placed: why
};

// An old address whose place in the new build is already certain.
using KnownPlace = std::pair<uint64_t, uint64_t>;

// One placement per query, in order.
std::vector<Placement> PlaceFunctions(const BuildPair& builds, const std::vector<KnownPlace>& known,
                                      const std::vector<PlacementQuery>& queries);
