#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "module_view/relocation_facts.h"
#include "signature_maker/search_space.h"

// Places in a module's code that may refer to an address, found from the
// bytes alone in one pass, for signatures that lead to an address through
// what refers to it. A site is only a candidate: whoever uses it decodes
// there and keeps it only when an instruction really refers to the address.
//
//   Relative     E8/E9 rel32 and 0F 80..8F rel32 at the site: call, jmp, jcc
//   Absolute     a relocated field in a code section: the site is the patched field
//   RipRelative  64-bit code: a ModRM byte of the form [rip + disp32] at the site,
//                entered once per immediate size that may follow the displacement
//
// Only targets inside the loaded image are kept, which leaves out most byte
// runs that merely look like such instructions.

enum class ReferenceKind : uint8_t { Relative, Absolute, RipRelative };

struct ReferenceSite {
    uint64_t target = 0;
    size_t position = 0;  // in the search space
    ReferenceKind kind = ReferenceKind::Relative;
    uint8_t immediateSize = 0;  // RipRelative: bytes assumed between displacement and instruction end
};

class ReferenceIndex {
public:
    // imageBase is the base the absolute addresses in the bytes are written for.
    void Build(const SearchSpace& space, const RelocationFacts& relocations, uint64_t imageBase, uint64_t moduleBase,
               bool x64);
    bool Built() const { return built; }

    // The sites whose target is address, in position order.
    std::vector<ReferenceSite> To(uint64_t address) const;

private:
    std::vector<ReferenceSite> sites;  // sorted by target, then position
    bool built = false;
};
