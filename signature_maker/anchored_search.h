#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <tuple>
#include <utility>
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
// string (UTF-8 or UTF-16LE), an import or a function that can be told apart
// (also through a one-jump stub to it: the anchor then names the code the
// stub jumps to).
std::vector<AnchorSite> FindAnchorSites(InstructionRun& run, const SearchSpace& space, size_t maxLength,
                                        const AnchorSources& sources);

struct AnchoredPrefix {
    bool found = false;
    size_t instructionCount = 0;
    std::vector<Anchor> anchors;
    size_t patternMatches = 0;  // places the pattern alone matches
    bool standsApart = false;   // no other place within one mismatch has the anchors hold
};

// What the anchored searches of one module share: the places a pattern
// alone matches, the places that come near it, and either grouped by where
// a field of them leads. The same few wrapper patterns (push imm32; call
// rel32) start the anchored search of hundreds of functions, each matching
// or coming near thousands of places, of which an anchor's targets name a
// handful.
class AnchoredSearchMemory {
public:
    // Every place the pattern alone matches, found once by search.
    const std::vector<size_t>& MatchesOf(const SignaturePattern& pattern, const UniquePrefixSearch& search);
    // The same for a pattern that extends one whose places are shorter:
    // found among those.
    const std::vector<size_t>& MatchesAmong(const SignaturePattern& pattern, const std::vector<size_t>& shorter,
                                            const SearchSpace& space);
    // Every place within kNearMismatches of the pattern, in position order,
    // found once through the index; none when there are more than are worth
    // keeping (a pattern of a few common bytes comes near most of a module).
    const std::vector<size_t>* NearPlacesOf(const SignaturePattern& pattern, const SearchSpace& space,
                                            const BytePairIndex& index);

    // Places (as one of the lists above gives them) as (where field leads,
    // place), sorted; the places whose field leads nowhere are left out.
    // target tells where it leads.
    using Targeted = std::vector<std::pair<uint64_t, size_t>>;
    const Targeted& ByTarget(const std::vector<size_t>& places, const ResolveRecord& field,
                             const std::function<std::optional<uint64_t>(size_t place)>& target);

private:
    // Past this many, asking each place about the anchors costs about as much
    // as searching again, and keeping them costs memory.
    static constexpr size_t kMaxKeptNearPlaces = 65536;
    // A pattern's bytes and then its mask.
    using Key = std::vector<uint8_t>;
    static Key KeyOf(const SignaturePattern& pattern);
    // A list is told by where it lies: the lists are never moved nor dropped.
    using FieldKey = std::tuple<const std::vector<size_t>*, uint32_t, uint32_t, ResolveType>;

    std::map<Key, std::vector<size_t>> matches;
    std::map<Key, std::optional<std::vector<size_t>>> nearPlaces;
    std::map<FieldKey, Targeted> targeted;
};

// The one-jump stubs in the module's code (StubJumpTarget) that lead to a
// target: a field that leads to one of them leads to the target's function.
using StubsTo = std::function<std::vector<uint64_t>(uint64_t target)>;

// Adds to the places a function's anchor pattern matches the stubs that lead
// to each of them: a field that leads to one holds too (CodeAnchorHoldsAt).
void AddStubsLeadingTo(std::vector<uint64_t>& targets, const StubsTo& stubsTo);

// The shortest run of whole instructions from the run's first on whose
// pattern, with the anchors among its instructions, holds at the run's own
// place and nowhere else; among those, the first that also stands apart, with
// the anchors it does not need left out. Else the first merely unique one.
AnchoredPrefix FindAnchoredPrefix(InstructionRun& run, const std::vector<AnchorSite>& sites, size_t maxLength,
                                  const SearchSpace& space, const UniquePrefixSearch& search,
                                  const BytePairIndex* nearIndex, bool plainNearSearch, const ModuleView& module,
                                  const StubsTo& stubsTo, AnchoredSearchMemory& memory);
