#include "signature_collection/collection_verifier.h"

#include "signature_collection/moved_code_finder.h"
#include "signature_collection/signature_resolution.h"

const char* EntryStatusName(EntryStatus status)
{
    switch (status) {
    case EntryStatus::Unique: return "unique";
    case EntryStatus::Ambiguous: return "ambiguous";
    case EntryStatus::Missing: return "missing";
    case EntryStatus::Updated: return "updated";
    }
    return "missing";
}

namespace {

std::string OpenBuild(const MakerModuleOptions& options, SignatureMaker& maker, ModuleContents& contents,
                      const char* which)
{
    std::string error = maker.Open(options);
    if (error.empty()) error = contents.Open(options.path, options.moduleBase);
    return error.empty() ? error : std::string(which) + ": " + error;
}

}  // namespace

std::string CollectionVerifier::Open(const VerifySetup& verifySetup)
{
    setup = verifySetup;
    std::string error = OpenBuild(setup.newBuild, newMaker, newContents, "the new build");
    if (error.empty() && setup.oldBuild) {
        error = OpenBuild(*setup.oldBuild, oldMaker, oldContents, "the old build");
        if (error.empty() && oldMaker.IsX64() != newMaker.IsX64()) {
            error = "the old and the new build differ in width";
        }
    }
    // Many entries are searched: the index pays for itself after a few.
    if (error.empty()) newMaker.BuildIndex();
    return error;
}

EntryVerdict CollectionVerifier::Search(const CollectionEntry& entry) const
{
    EntryVerdict verdict;
    if (entry.error) return verdict;
    const std::vector<uint64_t> matches = newMaker.FindAll(entry.pattern);
    verdict.matchCount = matches.size();
    verdict.matches.assign(matches.begin(), matches.begin() + static_cast<std::ptrdiff_t>(
                                                               std::min(matches.size(), kListedMatches)));
    if (matches.size() != 1) {
        verdict.status = matches.empty() ? EntryStatus::Missing : EntryStatus::Ambiguous;
        return verdict;
    }
    verdict.status = EntryStatus::Unique;
    verdict.resolved = ResolveMatch(entry.resolve, matches.front(), newMaker.IsX64(), newContents);
    if (verdict.resolved) {
        if (const std::string* name = newContents.ExportNameAt(*verdict.resolved)) verdict.exportName = *name;
    }
    return verdict;
}

void CollectionVerifier::Update(const std::vector<CollectionEntry>& entries, std::vector<EntryVerdict>& verdicts,
                                const EntryDone& entryDone)
{
    std::vector<MovedCodeQuery> queries;
    std::vector<size_t> queried;
    for (size_t i = 0; i < entries.size(); ++i) {
        if (verdicts[i].status == EntryStatus::Unique) continue;
        MovedCodeQuery query;
        query.oldAddress = entries[i].address;
        // Where the old signature's matches lead are the first places to look.
        if (!entries[i].error) {
            for (uint64_t match : newMaker.FindAll(entries[i].pattern)) {
                if (auto target = ResolveMatch(entries[i].resolve, match, newMaker.IsX64(), newContents)) {
                    query.hints.push_back(*target);
                }
            }
        }
        queries.push_back(std::move(query));
        queried.push_back(i);
    }
    const std::vector<MovedCodeAnswer> answers =
        FindMovedCode({oldMaker, oldContents, newMaker, newContents}, queries);
    for (size_t q = 0; q < answers.size(); ++q) {
        if (entryDone) entryDone();
        EntryVerdict& verdict = verdicts[queried[q]];
        // What an update cannot find is missing, even where it matched several places.
        verdict.status = EntryStatus::Missing;
        if (!answers[q].newAddress) {
            verdict.note = answers[q].doubt;
            continue;
        }
        MakeResult made = newMaker.Make(*answers[q].newAddress, setup.make);
        if (!made.made) {
            verdict.note = "found, but " + made.error;
            continue;
        }
        verdict.status = EntryStatus::Updated;
        verdict.resolved = *answers[q].newAddress;
        verdict.exportName.reset();
        if (const std::string* name = newContents.ExportNameAt(*verdict.resolved)) verdict.exportName = *name;
        verdict.fresh = std::move(made.signature);
    }
}

std::vector<EntryVerdict> CollectionVerifier::Verify(const std::vector<CollectionEntry>& entries,
                                                     const EntryDone& entryDone)
{
    std::vector<EntryVerdict> verdicts;
    verdicts.reserve(entries.size());
    for (const CollectionEntry& entry : entries) {
        verdicts.push_back(Search(entry));
        // An entry an update will look for is done only once it has.
        if (entryDone && (!setup.oldBuild || verdicts.back().status == EntryStatus::Unique)) entryDone();
    }
    if (setup.oldBuild) Update(entries, verdicts, entryDone);
    return verdicts;
}
