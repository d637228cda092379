#pragma once

#include <cstddef>
#include <vector>

#include "signature_maker/byte_pair_index.h"
#include "signature_maker/instruction_run.h"
#include "signature_maker/search_space.h"
#include "signature_maker/signature_maker.h"

// The shortest run of whole instructions, from a given instruction of a run
// on, whose signature (up to its last solid byte) matches exactly once in the
// search space. See NOTES.md beside this file for how the candidates are
// narrowed and why every method gives the same answer.

struct UniquePrefix {
    bool found = false;
    size_t instructionCount = 0;  // instructions from the first one
    size_t length = 0;            // bytes up to and including the last solid byte
    // Not found because the next length would pass the limit. Otherwise the
    // run ended with its whole signature matching more than once: then every
    // later start of the same run ends there too and matches more than once.
    bool overLimit = false;
};

class UniquePrefixSearch {
public:
    // index may be null or unbuilt: the narrowing method then scans the space
    // once per search for its first candidates, as the scan method always does.
    UniquePrefixSearch(const SearchSpace& space, const BytePairIndex* index, SearchMethod method);

    // Signatures longer than maxLength bytes are not considered.
    UniquePrefix Find(InstructionRun& run, size_t firstInstruction, size_t maxLength) const;

    // Every position at which pattern matches, by the same method: from the
    // index's rarest probes when it is used, else one scan. In no particular
    // order: sorting the matches of a common pattern cost more than finding them.
    std::vector<size_t> FindAll(const SignaturePattern& pattern) const;

private:
    UniquePrefix FindNaive(InstructionRun& run, size_t first, size_t maxLength) const;
    UniquePrefix FindByScan(InstructionRun& run, size_t first, size_t maxLength) const;
    UniquePrefix FindByIndex(InstructionRun& run, size_t first, size_t maxLength) const;

    const SearchSpace& space;
    const BytePairIndex* index;
    SearchMethod method;
};

// At most limit of the positions at which pattern matches, as
// SearchSpace::Find gives them and in the same order: all of them when
// there are fewer, else any limit of them. Through the index the search
// stops there: a pattern of one repeated byte matches at every position of a
// section filled with it.
std::vector<size_t> FindFirstMatches(const SearchSpace& space, const BytePairIndex* index,
                                     const SignaturePattern& pattern, size_t limit);

// The signature of instructions first .. first + count - 1 of a run, ending
// at its last solid byte.
SignaturePattern PrefixPattern(const InstructionRun& run, size_t first, size_t count);
