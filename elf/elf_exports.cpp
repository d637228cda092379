// Exported functions from the dynamic symbol table and .symtab.

#include "elf/elf_exports.h"

#include <algorithm>
#include <tuple>
#include <unordered_map>

#include "elf/elf_format.h"
#include "elf/elf_symbols.h"

namespace {

// One name found for one address, taken from either symbol table; dynamic records which table it
// came from, which both ranks it first and keeps it through DropAmbiguousNames.
struct Candidate {
    std::string name;
    uint64_t address = 0;
    uint64_t size = 0;
    bool dynamic = false;
    bool resolver = false;
    uint8_t binding = 0;
};

// The symbol must be defined, have a nonzero value and a non-empty name, and be STT_FUNC or
// STT_GNU_IFUNC.
bool IsFunction(const ElfSymbol& symbol) {
    return symbol.Defined() && symbol.value != 0 && !symbol.name.empty() &&
           (symbol.type == elf::kSymbolFunction || symbol.type == elf::kSymbolIndirect);
}

// Only the dynamic table's symbols are filtered by this; visibility 0 is STV_DEFAULT and 3 is
// STV_PROTECTED, both of which other modules can bind to.
bool IsExported(const ElfSymbol& symbol) {
    // Hidden and internal symbols are not visible outside the module.
    return (symbol.binding == elf::kBindGlobal || symbol.binding == elf::kBindWeak ||
            symbol.binding == elf::kBindUnique) &&
           (symbol.visibility == 0 || symbol.visibility == 3);
}

std::string UserName(const ElfSymbol& symbol) {
    return symbol.hiddenVersion && !symbol.version.empty() ? symbol.name + "@" + symbol.version : symbol.name;
}

// The order in which the names of one address are preferred: an exported
// name, a global before a weak one, the current version, fewer leading
// underscores (an implementation's own name such as "__libc_malloc" behind
// "malloc"), then the shorter and the alphabetically first.
auto Preference(const Candidate& candidate) {
    // This counts the leading underscores: "__libc_malloc" gives 2 and "malloc" gives 0; a name
    // made only of underscores gives npos and ranks last.
    const size_t underscores = candidate.name.find_first_not_of('_');
    const int bindingRank = candidate.binding == elf::kBindGlobal ? 0 : candidate.binding == elf::kBindWeak ? 1 : 2;
    // The tuples compare field by field and false sorts before true, so a dynamic name wins first;
    // two global dynamic names "malloc" and "__libc_malloc" tie until the underscore count, where
    // 0 < 2 picks "malloc".
    return std::make_tuple(!candidate.dynamic, bindingRank, candidate.name.find('@') != std::string::npos,
                           underscores, candidate.name.size(), std::cref(candidate.name));
}

void AddCandidates(const ElfSymbolTable& table, bool dynamic, std::vector<Candidate>& candidates) {
    for (const ElfSymbol& symbol : table.symbols) {
        // The .symtab symbols skip the export test, so local static functions enter too, and their
        // names are kept without a version suffix.
        if (!IsFunction(symbol) || (dynamic && !IsExported(symbol))) continue;
        candidates.push_back({dynamic ? UserName(symbol) : symbol.name, symbol.value, symbol.size, dynamic,
                              symbol.type == elf::kSymbolIndirect, symbol.binding});
    }
}

// Drops the .symtab names that name more than one address.
void DropAmbiguousNames(std::vector<Candidate>& candidates) {
    // addressOf keeps the first address seen for each name, because emplace never overwrites; a
    // later different address marks the name ambiguous.
    std::unordered_map<std::string, uint64_t> addressOf;
    std::unordered_map<std::string, bool> ambiguous;
    for (const Candidate& candidate : candidates) {
        const auto [found, added] = addressOf.emplace(candidate.name, candidate.address);
        if (!added && found->second != candidate.address) ambiguous[candidate.name] = true;
    }
    candidates.erase(std::remove_if(candidates.begin(), candidates.end(),
                                    [&](const Candidate& candidate) {
                                        // Only .symtab candidates are dropped: if a dynamic "foo"
                                        // is at A and a .symtab "foo" is at B, the dynamic one
                                        // stays and the .symtab one goes.
                                        return !candidate.dynamic && ambiguous.count(candidate.name) != 0;
                                    }),
                     candidates.end());
}

}  // namespace

ElfExports ReadElfExports(const ElfImage& image) {
    ElfExports exports;
    const ElfSymbolTable dynamicSymbols = ReadElfDynamicSymbols(image);
    const ElfSymbolTable staticSymbols = ReadElfStaticSymbols(image);
    // Only one problem is kept, and the dynamic table's takes precedence.
    exports.problem = !dynamicSymbols.problem.empty() ? dynamicSymbols.problem : staticSymbols.problem;

    std::vector<Candidate> candidates;
    AddCandidates(dynamicSymbols, true, candidates);
    AddCandidates(staticSymbols, false, candidates);
    DropAmbiguousNames(candidates);
    // The sort groups candidates by address, with the preferred name first in each group, so the
    // loop below can build one entry per run.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.address != b.address ? a.address < b.address : Preference(a) < Preference(b);
    });
    for (const Candidate& candidate : candidates) {
        // The first candidate of an address supplies the entry's name, and the dynamic and
        // resolver flags come from that candidate alone.
        if (exports.functions.empty() || exports.functions.back().address != candidate.address) {
            exports.functions.push_back({candidate.address, candidate.size, candidate.name, {},
                                         candidate.dynamic, candidate.resolver});
            continue;
        }
        ElfExportedFunction& function = exports.functions.back();
        // The largest size among the names wins, so a size-0 alias does not erase a known size.
        function.size = std::max(function.size, candidate.size);
        // A name listed in both tables at the same address adds no alias.
        if (candidate.name != function.name &&
            std::find(function.aliases.begin(), function.aliases.end(), candidate.name) == function.aliases.end()) {
            function.aliases.push_back(candidate.name);
        }
    }
    return exports;
}
