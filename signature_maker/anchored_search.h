#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "signature_maker/anchor_text.h"
#include "signature_maker/byte_pair_index.h"
#include "signature_maker/instruction_run.h"
#include "signature_maker/leading_field.h"
#include "signature_maker/search_space.h"
#include "signature_maker/unique_prefix_search.h"
#include "signature_model/anchor.h"

// Anchored signatures: for code whose bytes, after the rules, are the same
// as elsewhere, and which only what it refers to tells apart. See NOTES.md
// beside this file for where they stand among the kinds and how the margin
// applies to them.

// A field of one instruction of a run, and the anchor it gives.
struct AnchorSite {
    size_t instruction = 0;  // index in the run
    Anchor anchor;           // offsets from the run's first instruction
};

// What the search needs of the module besides its bytes.
struct AnchorSources {
    const ModuleView& module;
    // Whether a base relocation patches the field that starts at address.
    std::function<bool(uint64_t address)> isRelocated;
    // Whether a base relocation patches any of a range of bytes.
    PatchedBytes patched;
    // A pattern unique in the module that matches at a function's start,
    // none when the function cannot be told apart on its own.
    std::function<std::optional<SignaturePattern>(uint64_t address)> calleePattern;
};

// The fields of the run's instructions, up to maxLength bytes, that lead to a
// string (UTF-8 or UTF-16LE), an import or a function that can be told apart.
std::vector<AnchorSite> FindAnchorSites(InstructionRun& run, const SearchSpace& space, size_t maxLength,
                                        const AnchorSources& sources);

struct AnchoredPrefix {
    bool found = false;
    size_t instructionCount = 0;
    std::vector<Anchor> anchors;
    size_t patternMatches = 0;  // places the pattern alone matches
    bool standsApart = false;   // no other place within one mismatch has the anchors hold
};

// The shortest run of whole instructions from the run's first on whose
// pattern, with the anchors among its instructions, holds at the run's own
// place and nowhere else; among those, the first that also stands apart, with
// the anchors it does not need left out. Else the first merely unique one.
AnchoredPrefix FindAnchoredPrefix(InstructionRun& run, const std::vector<AnchorSite>& sites, size_t maxLength,
                                  const SearchSpace& space, const UniquePrefixSearch& search,
                                  const BytePairIndex* nearIndex, bool plainNearSearch, const ModuleView& module);
