// A collection made on one build, verified and updated against builds that
// differ from it in the ways real builds do.

#include <gtest/gtest.h>

#include <map>

#include "pe_fixture.h"
#include "signature_collection/collection_verifier.h"
#include "signature_collection/moved_code_finder.h"

namespace {

// Four functions that share their prologue, as compiled code does.
const FixtureFunction kAlpha{"alpha", "55 89E5 83EC18 8B4508 8B550C 01D0 C1E003 8945F4 69C03D010000 83C007 C9 C3"};
const FixtureFunction kBeta{"beta", "55 89E5 53 83EC24 8B5D08 8B4310 0FAFC3 3555AA0000 8945E8 8B45E8 29D8 83C424 5B 5D C3"};
const FixtureFunction kGamma{"gamma", "55 89E5 83EC08 8B4508 85C0 7407 B801000000 EB05 B8FFFFFFFF C9 C3"};
const FixtureFunction kDelta{"delta", "55 89E5 57 56 8B7D08 8B750C 31C0 8B0C86 010C87 40 83F810 75F4 5E 5F 5D C3"};

// beta saving esi instead of ebx: its signature breaks, its code barely changes.
const FixtureFunction kBetaChanged{"beta", "55 89E5 56 83EC24 8B5D08 8B4310 0FAFC3 3555AA0000 8945E8 8B45E8 29D8 83C424 5E 5D C3"};
// gamma rewritten beyond the prologue: too little left to be sure.
const FixtureFunction kGammaRewritten{"gamma", "55 89E5 83EC0C 8B450C 0FB6C0 D1E0 0D00010000 8B5510 8902 31C0 C9 C3"};

// The old build as the collection saw it, and the entries made on it.
struct OldBuild {
    TempFile file{BuildWithFunctions({kAlpha, kBeta, kGamma, kDelta})};
    std::vector<CollectionEntry> entries;

    OldBuild()
    {
        SignatureMaker maker;
        EXPECT_EQ(maker.Open({file.Path()}), "");
        for (const FixtureFunction& function : {kAlpha, kBeta, kGamma, kDelta}) {
            CollectionEntry entry;
            entry.name = function.name;
            entry.address = FixtureFunctionAddress(entries.size());
            const MakeResult made = maker.Make(entry.address);
            EXPECT_TRUE(made.made) << made.error;
            entry.kind = made.signature.kind;
            entry.resolve = made.signature.resolve;
            entry.signatureText = made.signature.signature;
            entry.pattern = ParseSignaturePattern(entry.signatureText).pattern;
            entries.push_back(entry);
        }
    }
};

struct Expectation {
    EntryStatus status;
    std::string resolvedTo;  // the export name the entry must resolve to; empty for none
};

// Verifies the old build's collection against a new build, with or without
// updating, and checks every entry's status and where it leads.
void CheckVerdicts(const std::vector<FixtureFunction>& newFunctions, bool update,
                   const std::map<std::string, Expectation>& expected)
{
    static const OldBuild old;
    TempFile newFile(BuildWithFunctions(newFunctions));
    VerifySetup setup;
    setup.newBuild.path = newFile.Path();
    if (update) setup.oldBuild = MakerModuleOptions{old.file.Path()};
    CollectionVerifier verifier;
    ASSERT_EQ(verifier.Open(setup), "");
    size_t entriesDone = 0;  // progress: each entry once, an updated one after its search
    const std::vector<EntryVerdict> verdicts = verifier.Verify(old.entries, [&entriesDone] { ++entriesDone; });
    ASSERT_EQ(verdicts.size(), old.entries.size());
    EXPECT_EQ(entriesDone, old.entries.size());

    std::map<std::string, uint64_t> newAddresses;
    for (size_t i = 0; i < newFunctions.size(); ++i) newAddresses[newFunctions[i].name] = FixtureFunctionAddress(i);
    for (size_t i = 0; i < old.entries.size(); ++i) {
        const std::string& name = *old.entries[i].name;
        const Expectation& expectation = expected.at(name);
        const EntryVerdict& verdict = verdicts[i];
        EXPECT_EQ(verdict.status, expectation.status) << name << ": " << EntryStatusName(verdict.status) << ", "
                                                      << verdict.note;
        if (expectation.resolvedTo.empty()) {
            EXPECT_FALSE(verdict.resolved.has_value()) << name;
            continue;
        }
        EXPECT_EQ(verdict.resolved, newAddresses.at(expectation.resolvedTo)) << name;
        EXPECT_EQ(verdict.exportName, expectation.resolvedTo) << name;
        ASSERT_EQ(verdict.fresh.has_value(), expectation.status == EntryStatus::Updated) << name;
        if (verdict.fresh) {
            EXPECT_EQ(verdict.fresh->address, *verdict.resolved) << name;
        }
    }
}

TEST(CollectionVerifierTest, FindsMovedCodeAtItsNewPlace)
{
    CheckVerdicts({kDelta, kGamma, kAlpha, kBeta}, false,
                  {{"alpha", {EntryStatus::Unique, "alpha"}},
                   {"beta", {EntryStatus::Unique, "beta"}},
                   {"gamma", {EntryStatus::Unique, "gamma"}},
                   {"delta", {EntryStatus::Unique, "delta"}}});
}

TEST(CollectionVerifierTest, ReportsChangedRemovedAndDuplicatedCode)
{
    CheckVerdicts({kBetaChanged, kGamma, kDelta, FixtureFunction{"delta_copy", kDelta.code}}, false,
                  {{"alpha", {EntryStatus::Missing, ""}},
                   {"beta", {EntryStatus::Missing, ""}},
                   {"gamma", {EntryStatus::Unique, "gamma"}},
                   {"delta", {EntryStatus::Ambiguous, ""}}});
}

TEST(CollectionVerifierTest, UpdateFindsChangedCodeAndRefusesWhatIsDoubtful)
{
    // beta changed a little: found again. alpha is gone, gamma changed too
    // much, delta exists twice: no place is convincing, so none is given.
    CheckVerdicts({kBetaChanged, kGammaRewritten, kDelta, FixtureFunction{"delta_copy", kDelta.code}}, true,
                  {{"alpha", {EntryStatus::Missing, ""}},
                   {"beta", {EntryStatus::Updated, "beta"}},
                   {"gamma", {EntryStatus::Missing, ""}},
                   {"delta", {EntryStatus::Missing, ""}}});
}

TEST(CollectionVerifierTest, UpdateFindsMovedAndChangedCode)
{
    CheckVerdicts({kDelta, kAlpha, kGamma, kBetaChanged}, true,
                  {{"alpha", {EntryStatus::Unique, "alpha"}},
                   {"beta", {EntryStatus::Updated, "beta"}},
                   {"gamma", {EntryStatus::Unique, "gamma"}},
                   {"delta", {EntryStatus::Unique, "delta"}}});
}

TEST(CollectionVerifierTest, UpdateDoubtsATwinWhereNoFunctionCanStart)
{
    // A copy of the changed beta with another constant lies one byte into
    // another function: not aligned, so it cannot be the place, yet it is
    // about as good a guess as the aligned one.
    const FixtureFunction inside{"inside",
                                 "90 55 89E5 56 83EC24 8B5D08 8B4310 0FAFC3 3566AA0000 8945E8 8B45E8 29D8 83C424 5E 5D C3"};
    CheckVerdicts({kAlpha, kBetaChanged, kGamma, kDelta, inside}, true,
                  {{"alpha", {EntryStatus::Unique, "alpha"}},
                   {"beta", {EntryStatus::Missing, ""}},
                   {"gamma", {EntryStatus::Unique, "gamma"}},
                   {"delta", {EntryStatus::Unique, "delta"}}});
}

TEST(CollectionVerifierTest, RefusesBuildsThatCannotBeRead)
{
    CollectionVerifier verifier;
    VerifySetup setup;
    setup.newBuild.path = UniqueTempPath().wstring();
    EXPECT_EQ(verifier.Open(setup).rfind("the new build: ", 0), 0u);
}

}  // namespace
