// A collection made on one build, verified and updated against builds that
// differ from it in the ways real builds do.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "maker_fixture.h"
#include "pe_fixture.h"
#include "signature_collection/collection_verifier.h"
#include "signature_collection/function_fingerprint.h"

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
            entry.pattern = made.signature.pattern;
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
            EXPECT_FALSE(verdict.fingerprint.empty()) << name;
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
    // beta changed a little and kept its distance from alpha: found again.
    // gamma changed too much: no place is convincing, so none is given.
    // delta exists twice, but its distance from beta leads to one twin
    // holding its code unchanged: placed, and signed by running on into the
    // twin that follows it.
    CheckVerdicts({kAlpha, kBetaChanged, kGammaRewritten, kDelta, FixtureFunction{"delta_copy", kDelta.code}}, true,
                  {{"alpha", {EntryStatus::Unique, "alpha"}},
                   {"beta", {EntryStatus::Updated, "beta"}},
                   {"gamma", {EntryStatus::Missing, ""}},
                   {"delta", {EntryStatus::Updated, "delta"}}});
}

TEST(CollectionVerifierTest, UpdateDoesNotPlaceByCodeSimilarityAlone)
{
    // beta moved and changed: its code is found elsewhere, but nothing else
    // leads there, and similar code turns up in unrelated builds too.
    CheckVerdicts({kDelta, kAlpha, kGamma, kBetaChanged}, true,
                  {{"alpha", {EntryStatus::Unique, "alpha"}},
                   {"beta", {EntryStatus::Missing, ""}},
                   {"gamma", {EntryStatus::Unique, "gamma"}},
                   {"delta", {EntryStatus::Unique, "delta"}}});
}

TEST(CollectionVerifierTest, UpdatePlacesByNeighboursATwinThatCodeCannotTellApart)
{
    // A copy of the changed beta with another constant lies one byte into
    // another function: by its code alone it is about as good a guess as the
    // aligned one, but alpha and gamma kept their distance around beta.
    const FixtureFunction inside{"inside",
                                 "90 55 89E5 56 83EC24 8B5D08 8B4310 0FAFC3 3566AA0000 8945E8 8B45E8 29D8 83C424 5E 5D C3"};
    CheckVerdicts({kAlpha, kBetaChanged, kGamma, kDelta, inside}, true,
                  {{"alpha", {EntryStatus::Unique, "alpha"}},
                   {"beta", {EntryStatus::Updated, "beta"}},
                   {"gamma", {EntryStatus::Unique, "gamma"}},
                   {"delta", {EntryStatus::Unique, "delta"}}});
}

TEST(CollectionVerifierTest, AFingerprintJudgesTheMatchWithoutTheOldBuild)
{
    const OldBuild old;
    SignatureMaker oldMaker;
    ASSERT_EQ(oldMaker.Open({old.file.Path()}), "");
    auto fingerprintIn = [](const SignatureMaker& maker, size_t index) {
        return FunctionFingerprint(maker, FixtureFunctionAddress(index));
    };
    // alpha in another build with a larger frame: only numbers changed.
    const FixtureFunction alphaReframed{"alpha",
                                        "55 89E5 83EC28 8B4508 8B550C 01D0 C1E003 8945E4 69C03D010000 83C007 C9 C3"};
    TempFile reframedFile(BuildWithFunctions({alphaReframed, kBeta, kGamma, kDelta}));
    SignatureMaker reframedMaker;
    ASSERT_EQ(reframedMaker.Open({reframedFile.Path()}), "");
    const std::vector<uint8_t> delta = fingerprintIn(oldMaker, 3);

    // alpha's signature still finds it, moved, in the new build.
    TempFile newFile(BuildWithFunctions({kDelta, kGamma, kAlpha, kBeta}));
    const uint64_t alphaInNewBuild = FixtureFunctionAddress(2);
    const struct {
        const char* fingerprint;
        std::vector<uint8_t> bytes;
        bool update;
        EntryStatus status;
    } cases[] = {
        {"alpha's own", fingerprintIn(oldMaker, 0), false, EntryStatus::Unique},
        {"alpha's with another frame size", fingerprintIn(reframedMaker, 0), false, EntryStatus::Unique},
        {"delta's", delta, false, EntryStatus::Suspect},
        {"none", {}, false, EntryStatus::Unique},
        {"delta's first two instructions, too few to judge by", {delta.begin(), delta.begin() + 4}, false,
         EntryStatus::Unique},
        {"delta's, with the old build to judge by", delta, true, EntryStatus::Unique},
    };
    for (const auto& c : cases) {
        CollectionEntry entry = old.entries[0];
        entry.fingerprint = c.bytes;
        VerifySetup setup;
        setup.newBuild.path = newFile.Path();
        if (c.update) setup.oldBuild = MakerModuleOptions{old.file.Path()};
        CollectionVerifier verifier;
        ASSERT_EQ(verifier.Open(setup), "");
        const EntryVerdict verdict = verifier.Verify({entry}).front();
        EXPECT_EQ(verdict.status, c.status) << c.fingerprint << ": " << verdict.note;
        EXPECT_EQ(verdict.matches, std::vector<uint64_t>{alphaInNewBuild}) << c.fingerprint;
        if (c.status == EntryStatus::Unique) {
            EXPECT_EQ(verdict.resolved, alphaInNewBuild) << c.fingerprint;
        } else {
            EXPECT_FALSE(verdict.resolved.has_value()) << c.fingerprint;
            EXPECT_NE(verdict.note.find("fingerprint"), std::string::npos) << c.fingerprint;
        }
    }
}

TEST(CollectionVerifierTest, RefusesBuildsThatCannotBeRead)
{
    CollectionVerifier verifier;
    VerifySetup setup;
    setup.newBuild.path = UniqueTempPath().wstring();
    EXPECT_EQ(verifier.Open(setup).rfind("the new build: ", 0), 0u);
}

}  // namespace

// Two wrappers alike but for the string each pushes: an anchored entry finds
// its own, and one whose anchor names something else finds nothing, though
// its pattern matches both.
TEST(CollectionVerifierTest, AnAnchorDecidesWhichMatchCounts)
{
    const MakerModule module{false,
                             {{0x1000, Join({{0x68}, Abs32(0x2000), {0xC3}})},
                              {0x1010, Join({{0x68}, Abs32(0x2020), {0xC3}})}},
                             {0x1001, 0x1011}, {}, {},
                             {{0x2000, Text("jpegload_source")}, {0x2020, Text("pngload_source")}}};
    TempFile file(BuildMakerModule(module));
    SignatureMaker maker;
    ASSERT_EQ(maker.Open({file.Path()}), "");
    const MakeResult made = maker.Make(0x401000);
    ASSERT_TRUE(made.made) << made.error;
    ASSERT_EQ(made.signature.kind, SignatureKind::Anchored);

    CollectionEntry right;
    right.address = 0x401000;
    right.kind = SignatureKind::Anchored;
    right.pattern = made.signature.pattern;
    right.anchors = made.signature.anchors;
    CollectionEntry wrong = right;
    wrong.anchors[0].text = "gifload_source";
    CollectionEntry wrongKind = right;
    wrongKind.anchors[0].target = AnchorTarget::Import;

    CollectionVerifier verifier;
    ASSERT_EQ(verifier.Open({{file.Path()}, std::nullopt, {}}), "");
    const std::vector<EntryVerdict> verdicts = verifier.Verify({right, wrong, wrongKind});
    ASSERT_EQ(verdicts.size(), 3u);
    EXPECT_EQ(verdicts[0].status, EntryStatus::Unique);
    EXPECT_EQ(verdicts[0].resolved, std::optional<uint64_t>(0x401000));
    for (size_t i : {1, 2}) {
        EXPECT_EQ(verdicts[i].status, EntryStatus::Missing) << i;
        EXPECT_EQ(verdicts[i].matchCount, 0u) << i;
    }
    // The pattern has no two solid bytes side by side, so each entry is looked
    // for from its anchor's targets and its pattern is never counted alone.
    for (const EntryVerdict& verdict : verdicts) EXPECT_EQ(verdict.patternMatches, std::nullopt);
}

namespace {

// A function of a placement case: its code with calls to other functions of
// the same build written in by name, so that each build gets its own rel32s.
struct Piece {
    std::string name;
    std::string before;               // hexadecimal, blanks allowed
    std::vector<std::string> callees; // called in order after `before`
    std::string after;
};

size_t HexSize(const std::string& hex)
{
    return static_cast<size_t>(std::count_if(hex.begin(), hex.end(), [](char c) { return c != ' '; })) / 2;
}

std::vector<FixtureFunction> Lay(const std::vector<Piece>& pieces)
{
    std::map<std::string, uint32_t> rvas;
    for (size_t i = 0; i < pieces.size(); ++i) {
        rvas[pieces[i].name] = static_cast<uint32_t>(FixtureFunctionAddress(i) - 0x400000);
    }
    std::vector<FixtureFunction> functions;
    for (const Piece& piece : pieces) {
        std::string code = piece.before;
        uint32_t end = rvas[piece.name] + static_cast<uint32_t>(HexSize(piece.before));
        for (const std::string& callee : piece.callees) {
            end += 5;
            code += " E8";
            for (uint8_t byte : Rel32(end, rvas.at(callee))) {
                const char digits[] = "0123456789ABCDEF";
                code += {digits[byte >> 4], digits[byte & 15]};
            }
        }
        functions.push_back({piece.name, code + " " + piece.after});
    }
    return functions;
}

Piece Plain(const FixtureFunction& function)
{
    return {function.name, function.code, {}, ""};
}

// Getters that differ only in a structure offset: one signature for all.
const Piece kGetter1{"get1", "8B4108 C3", {}, ""};
const Piece kGetter2{"get2", "8B410C C3", {}, ""};
const Piece kGetter3{"get3", "8B4110 C3", {}, ""};

const Piece kFarField{"far", "8B8100104000 C3", {}, ""};

// Short functions that differ in one immediate byte.
const Piece kOne{"one", "B8 01000000 C3", {}, ""};
const Piece kTwo{"two", "B8 02000000 C3", {}, ""};

// A caller whose pushes make it stand apart.
Piece Caller(std::vector<std::string> callees)
{
    return {"caller", "56 57 53 55", std::move(callees), "5D 5B 5F 5E C3"};
}

// Wrappers alike but for the function they call.
Piece Wrapper(const std::string& name, const std::string& callee)
{
    return {name, "55 89E5 6A01", {callee}, "83C404 5D C3"};
}

struct PlacementCase {
    const char* what;
    std::vector<Piece> oldBuild;
    std::vector<Piece> newBuild;
    std::vector<std::string> unsignedNames;  // entries the collection holds without a signature
    // Per entry, the function of the new build it must be placed at; none
    // for an entry that must stay unplaced.
    std::map<std::string, std::string> expected;
};

TEST(CollectionVerifierTest, UpdatePlacesEntriesByTheClues)
{
    const PlacementCase cases[] = {
        {"between neighbours that kept their distance",
         {Plain(kAlpha), kGetter1, Plain(kBeta), kGetter2, Plain(kGamma)},
         {kGetter3, Plain(kAlpha), kGetter1, Plain(kBeta), kGetter2, Plain(kGamma)},
         {"get1", "get2"},
         {{"alpha", "alpha"}, {"get1", "get1"}, {"beta", "beta"}, {"get2", "get2"}, {"gamma", "gamma"}}},
        {"by the call of a placed caller",
         {Caller({"alpha", "get2"}), Plain(kAlpha), kGetter1, Plain(kBeta), kGetter2},
         {Caller({"alpha", "get2"}), kGetter2, Plain(kAlpha), kGetter1, Plain(kBeta)},
         {"get1", "get2"},
         {{"caller", "caller"}, {"alpha", "alpha"}, {"get1", "get1"}, {"beta", "beta"}, {"get2", "get2"}}},
        {"by the call to a placed callee",
         {Wrapper("wrapA", "alpha"), Wrapper("wrapB", "beta"), Plain(kAlpha), Plain(kBeta), Plain(kGamma)},
         {Plain(kAlpha), Plain(kBeta), Plain(kGamma), Wrapper("wrapB", "beta"), Plain(kDelta),
          Wrapper("wrapA", "alpha")},
         {"wrapA", "wrapB"},
         {{"wrapA", "wrapA"}, {"wrapB", "wrapB"}, {"alpha", "alpha"}, {"beta", "beta"}, {"gamma", "gamma"}}},
        {"not where the neighbours and a caller disagree",
         {Plain(kAlpha), kGetter1, Plain(kBeta), Caller({"alpha", "get1"})},
         {Plain(kAlpha), kGetter1, Plain(kBeta), Caller({"alpha", "get3"}), kGetter3},
         {"get1"},
         {{"alpha", "alpha"}, {"get1", ""}, {"beta", "beta"}, {"caller", "caller"}}},
        // A short signature that matches once, but within one byte of
        // another place, and code like beta's found nowhere else: nothing
        // of an unrelated build is placed, and nothing is taken as unique.
        {"nothing in an unrelated build",
         {Plain(kAlpha), kOne, Plain(kBeta), Plain(kGamma)},
         {kTwo, Plain(kDelta), kOne, {"beta", kBetaChanged.code, {}, ""}},
         {},
         {{"alpha", ""}, {"one", ""}, {"beta", ""}, {"gamma", ""}}},
        // mov eax, [ecx + 401000]: a structure offset whose value is where
        // alpha was. Read as an address it led elsewhere than alpha's new
        // place and ruled the right place out.
        {"not ruled out by a structure offset",
         {Plain(kAlpha), kFarField, Plain(kBeta)},
         {Plain(kGamma), Plain(kAlpha), kFarField, Plain(kBeta)},
         {"far"},
         {{"alpha", "alpha"}, {"far", "far"}, {"beta", "beta"}}},
        // delta's signature matches once, at code that shares only its
        // first instructions: neither unique nor placed anywhere.
        {"not where its one match holds other code",
         {Plain(kAlpha), Plain(kBeta), Plain(kGamma), Plain(kDelta)},
         {Plain(kAlpha), Plain(kBeta), Plain(kGamma),
          {"impostor", "55 89E5 57 56 8B7D08 8B4F04 8B570C 0FAFCA 01C8 8B5F10 31D8 C1E805 894710 25FF000000 83C701 4F C9 C3", {}, ""}},
         {},
         {{"alpha", "alpha"}, {"beta", "beta"}, {"gamma", "gamma"}, {"delta", ""}}},
        {"not by one neighbour alone",
         {Plain(kAlpha), kGetter1, Plain(kBeta), kGetter2, Plain(kGamma)},
         {Plain(kAlpha), kGetter1, Plain(kBeta), Plain(kDelta), kGetter2, Plain(kGamma)},
         {"get1", "get2"},
         {{"alpha", "alpha"}, {"get1", "get1"}, {"beta", "beta"}, {"get2", ""}, {"gamma", "gamma"}}},
    };
    for (const PlacementCase& test : cases) {
        SCOPED_TRACE(test.what);
        const std::vector<FixtureFunction> oldFunctions = Lay(test.oldBuild);
        const std::vector<FixtureFunction> newFunctions = Lay(test.newBuild);
        TempFile oldFile(BuildWithFunctions(oldFunctions));
        TempFile newFile(BuildWithFunctions(newFunctions));

        SignatureMaker maker;
        ASSERT_EQ(maker.Open({oldFile.Path()}), "");
        std::vector<CollectionEntry> entries;
        for (size_t i = 0; i < oldFunctions.size(); ++i) {
            CollectionEntry entry;
            entry.name = oldFunctions[i].name;
            entry.address = FixtureFunctionAddress(i);
            const bool signs = std::find(test.unsignedNames.begin(), test.unsignedNames.end(), *entry.name) ==
                               test.unsignedNames.end();
            const MakeResult made = maker.Make(entry.address);
            ASSERT_TRUE(made.made || !signs) << *entry.name << ": " << made.error;
            if (signs) {
                entry.kind = made.signature.kind;
                entry.resolve = made.signature.resolve;
                entry.pattern = made.signature.pattern;
            } else {
                entry.error = "no signature";
            }
            entries.push_back(entry);
        }

        VerifySetup setup;
        setup.newBuild.path = newFile.Path();
        setup.oldBuild = MakerModuleOptions{oldFile.Path()};
        CollectionVerifier verifier;
        ASSERT_EQ(verifier.Open(setup), "");
        const std::vector<EntryVerdict> verdicts = verifier.Verify(entries);

        std::map<std::string, uint64_t> newAddresses;
        for (size_t i = 0; i < newFunctions.size(); ++i) newAddresses[newFunctions[i].name] = FixtureFunctionAddress(i);
        for (size_t i = 0; i < entries.size(); ++i) {
            const std::string& name = *entries[i].name;
            const std::string& place = test.expected.at(name);
            const EntryVerdict& verdict = verdicts[i];
            SCOPED_TRACE(name + ": " + EntryStatusName(verdict.status) + ", " + verdict.note);
            if (place.empty()) {
                EXPECT_FALSE(verdict.resolved.has_value());
                EXPECT_FALSE(verdict.note.empty());
                continue;
            }
            EXPECT_EQ(verdict.resolved, newAddresses.at(place));
            // Placed: signed anew where something tells the place apart, else located.
            if (entries[i].error) {
                EXPECT_EQ(verdict.status, verdict.fresh ? EntryStatus::Updated : EntryStatus::Located);
            }
        }
    }
}

}  // namespace

namespace {

// An entry of a build without exports, placed by the update or left unplaced.
struct BareEntry {
    uint32_t oldRva = 0;
    bool signs = true;                // the collection holds a signature for it
    std::optional<uint32_t> newRva;   // where it must be placed; none: anywhere but
};

struct BareCase {
    const char* what;
    MakerModule oldBuild;
    MakerModule newBuild;
    std::vector<BareEntry> entries;
};

std::vector<uint8_t> Repeated(const std::vector<uint8_t>& instruction, size_t times)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < times; ++i) bytes.insert(bytes.end(), instruction.begin(), instruction.end());
    return bytes;
}

// alpha, a one-jump function to delta, other code, then delta; in the new
// build all of it 0x10 further on and the other code rewritten.
MakerModule TailJumpBuild(uint32_t shift, uint8_t otherOpcode)
{
    const uint32_t jump = 0x1040 + shift;
    const uint32_t delta = jump + 5 + 40 * 5 + 1;
    return {false,
            {{0x1000 + shift, HexBytes(kAlpha.code)},
             {jump, Join({{0xE9}, Rel32(jump + 5, delta)})},
             {jump + 5, Join({Repeated({otherOpcode, 0x10, 0x32, 0x54, 0x76}, 40), {0xC3}})},
             {delta, HexBytes(kDelta.code)}}};
}

// alpha, a function that pushes a message, beta; in the new build 0x10
// further on, the message naming another version.
MakerModule MessageBuild(uint32_t shift, const std::string& message)
{
    const uint32_t pusher = 0x1040 + shift;
    return {false,
            {{0x1000 + shift, HexBytes(kAlpha.code)},
             {pusher, Join({HexBytes("55 89E5 68"), Abs32(0x2000), HexBytes("E8"), Rel32(pusher + 13, 0x1000 + shift),
                            HexBytes("83C404 5D C3")})},
             {0x1080 + shift, HexBytes(kBeta.code)}},
            {pusher + 4},
            {},
            {},
            {{0x2000, Text(message)}}};
}

// alpha and beta, then at each of namers a function that returns the
// address of a message after the code given; in the new build 0x10 further on.
MakerModule NamerBuild(uint32_t shift, const std::vector<uint32_t>& namers,
                       const std::string& message = "gamma: no such image", const std::string& before = "")
{
    MakerModule build{false, {{0x1000 + shift, HexBytes(kAlpha.code)}, {0x1040 + shift, HexBytes(kBeta.code)}}};
    const std::vector<uint8_t> code = HexBytes(before);
    for (uint32_t namer : namers) {
        build.code.push_back({namer, Join({code, {0xB8}, Abs32(0x2000), {0xC3}})});
        build.relocations.push_back(namer + static_cast<uint32_t>(code.size()) + 1);
    }
    build.data = {{0x2000, Text(message)}};
    return build;
}

// alpha, gamma and beta; gamma moved on by a few bytes in a later build.
MakerModule GammaBetweenBuild(uint32_t shift, uint32_t gammaShift)
{
    return {false,
            {{0x1000 + shift, HexBytes(kAlpha.code)},
             {0x1040 + shift + gammaShift, HexBytes(kGamma.code)},
             {0x1080 + shift, HexBytes(kBeta.code)}}};
}

// alpha, two generated twins that pass a number (first, second) to beta and
// gamma, then beta and gamma; twinShift moves the first twin on.
MakerModule TwinCallersBuild(uint32_t shift, uint32_t twinShift, uint8_t first, uint8_t second)
{
    const uint32_t beta = 0x1100 + shift;
    const uint32_t gamma = 0x1140 + shift;
    const auto twin = [&](uint32_t at, uint8_t number) {
        return CodePiece{at, Join({HexBytes("55 89E5 6A"), {number}, {0xE8}, Rel32(at + 10, beta), {0xE8},
                                   Rel32(at + 15, gamma), HexBytes("83C404 5D C3")})};
    };
    return {false,
            {{0x1000 + shift, HexBytes(kAlpha.code)},
             twin(0x1040 + shift + twinShift, first),
             twin(0x1080 + shift, second),
             {beta, HexBytes(kBeta.code)},
             {gamma, HexBytes(kGamma.code)}}};
}

// alpha, a short function, beta; in a later build the short function moved
// on by shortShift, perhaps changed, and beta by betaShift.
MakerModule ShortBetweenBuild(uint32_t shift, uint32_t betaShift, const std::string& shortCode, uint32_t shortShift = 0)
{
    return {false,
            {{0x1000 + shift, HexBytes(kAlpha.code)},
             {0x1040 + shift + shortShift, HexBytes(shortCode)},
             {0x1080 + shift + betaShift, HexBytes(kBeta.code)}}};
}

// alpha, a caller of the function at tail that ends in a jump to alpha; in a
// later build all of it 0x10 further on, the tail function 0x40 further
// still and its code (tailCode, before the jump) rewritten.
MakerModule TailCallerBuild(uint32_t shift, uint32_t tail, const std::string& tailCode)
{
    const uint32_t alpha = 0x1000 + shift;
    const uint32_t caller = 0x1040 + shift;
    const std::vector<uint8_t> code = HexBytes(tailCode);
    const uint32_t jump = tail + static_cast<uint32_t>(code.size());
    return {false,
            {{alpha, HexBytes(kAlpha.code)},
             {caller, Join({HexBytes("56 57 53 55 E8"), Rel32(caller + 9, tail), HexBytes("5D 5B 5F 5E C3")})},
             {tail, Join({code, {0xE9}, Rel32(jump + 5, alpha)})}}};
}

// alpha, a caller of the function at called, and beta at beta; in a later
// build 0x10 further on, with gamma inserted before the called function and
// a twin of it after beta, so that its code alone tells nothing.
MakerModule CalledBuild(uint32_t shift, bool changed, uint32_t called, const std::string& calledCode, uint32_t beta)
{
    const uint32_t caller = 0x1040 + shift;
    MakerModule build{false,
                      {{0x1000 + shift, HexBytes(kAlpha.code)},
                       {caller, Join({HexBytes("56 57 53 55 E8"), Rel32(caller + 9, called), HexBytes("5D 5B 5F 5E C3")})},
                       {called, HexBytes(calledCode)},
                       {beta, HexBytes(kBeta.code)}}};
    if (changed) {
        build.code.push_back({0x1080 + shift, HexBytes(kGamma.code)});
        build.code.push_back({beta + 0x40, HexBytes(calledCode)});
    }
    return build;
}

}  // namespace

// Builds without exports or a function table, where nothing but the code
// tells where a function ends.
TEST(CollectionVerifierTest, UpdatePlacesEntriesOfBuildsWithoutExports)
{
    const BareCase cases[] = {
        // The decode of a forward tail jump ran on into the code after it,
        // which changed, so the unchanged jump looked unlike itself.
        {"a one-jump function before changed code",
         TailJumpBuild(0, 0x05),
         TailJumpBuild(0x10, 0x35),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1050}, {0x1040 + 5 + 201, true, 0x1050 + 5 + 201}}},
        {"a function whose message names another version",
         MessageBuild(0, "libvips 8.15 (gamma)"),
         MessageBuild(0x10, "libvips 8.16.1 (gamma)"),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1050}, {0x1080, true, 0x1090}}},
        // Neither neighbour's distance holds, but the unchanged code lies
        // a few bytes from where both of them put it.
        {"a function a few bytes from where its neighbours put it",
         GammaBetweenBuild(0, 0),
         GammaBetweenBuild(0x10, 8),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1058}, {0x1080, true, 0x1090}}},
        // Too short for its code to tell, away from where its neighbour
        // puts it: only the message that nothing else refers to leads there.
        {"a function that alone refers to its message",
         NamerBuild(0, {0x1080}),
         NamerBuild(0x10, {0x1100}),
         {{0x1000, true, 0x1010}, {0x1040, true, 0x1050}, {0x1080, false, 0x1100}}},
        // A message changed with the build says nothing of the code, but
        // still leads to the one function that refers to it: with beta's
        // distance, two clues agree.
        {"a function that alone refers to its message, which names another version",
         NamerBuild(0, {0x1080}, "vips-8.17: no such image"),
         NamerBuild(0x10, {0x1090}, "vips-8.18: no such image"),
         {{0x1000, true, 0x1010}, {0x1040, true, 0x1050}, {0x1080, false, 0x1090}}},
        // Code grew before the reference: the old distance to it leads
        // mid-code, but beta's distance leads to code that refers to it.
        {"a function that alone refers to its message, code grown before it",
         NamerBuild(0, {0x1080}, "gamma: no such image", "56"),
         NamerBuild(0x10, {0x1090}, "gamma: no such image", "56 31F6"),
         {{0x1000, true, 0x1010}, {0x1040, true, 0x1050}, {0x1080, false, 0x1090}}},
        // Its code changed and the code after it grew: the previous
        // function's distance holds, the next one's nearly does.
        {"a function whose neighbours both nearly kept their distance",
         ShortBetweenBuild(0, 0, "8B442404 0FAFC0 40 C3"),
         ShortBetweenBuild(0x10, 8, "8B442404 0FAFC0 48 C3"),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1050}, {0x1080, true, 0x1098}}},
        // Rewritten more than a few instructions, and the code after it
        // grew: the previous function's distance holds and the next one's
        // nearly does, which is two clues of the layout.
        {"a function rewritten between neighbours that nearly kept their distance",
         ShortBetweenBuild(0, 0, "8B442404 0FAFC0 40 C3"),
         ShortBetweenBuild(0x10, 8, "8B442404 01C0 48 C3"),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1050}, {0x1080, true, 0x1098}}},
        // Only the caller's call leads to it, and its code changed much,
        // but its jump still leads to alpha's new place.
        {"a rewritten function that a placed caller calls and that refers to what it did",
         TailCallerBuild(0, 0x1080, "55 89E5 8B4508 8B4D0C 01C8 31D2 5D"),
         TailCallerBuild(0x10, 0x10D0, "55 89E5 8D4508 C1E10C F7D8 87D1 5D"),
         {{0x1000, true, 0x1010}, {0x1040, true, 0x1050}, {0x1080, false, 0x10D0}}},
        // gamma inserted before it, its code changed and a few bytes
        // longer: only the caller's call leads to it, and beta's distance
        // nearly, which tells the call leads to its entry.
        {"a changed function a placed caller calls, near where a neighbour puts it",
         CalledBuild(0, false, 0x1080, "55 89E5 8B4508 8B4D0C 01C8 31D2 5D C3", 0x10C0),
         CalledBuild(0x10, true, 0x10D0, "55 89E5 8B4508 0FAFC0 29C8 31D2 8B5510 5D C3", 0x1113),
         {{0x1000, true, 0x1010}, {0x1040, true, 0x1050}, {0x1080, false, 0x10D0}, {0x10C0, true, 0x1113}}},
        // Its code changed and the code on both sides of it changed size:
        // neither neighbour's distance holds, but between both of their
        // predictions only one place holds code like it.
        {"a function whose neighbours both missed their distance by a few bytes",
         ShortBetweenBuild(0, 0, "8B442404 0FAFC0 40 C3"),
         ShortBetweenBuild(0x10, 12, "8B442404 0FAFC0 48 C3", 4),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1054}, {0x1080, true, 0x109C}}},
        // A whole function inserted after it: only alpha's distance holds,
        // and leads to its code unchanged, which one neighbour alone does not.
        {"a short function unchanged at one neighbour's distance",
         ShortBetweenBuild(0, 0, "8B442404 0FAFC0 40 C3"),
         ShortBetweenBuild(0x10, 0x40, "8B442404 0FAFC0 40 C3"),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1050}, {0x1080, true, 0x10D0}}},
        // Both twins call beta and gamma; the one a few bytes from where
        // its neighbours put it is the first.
        {"a twin told apart by its placed callees and its neighbours",
         TwinCallersBuild(0, 0, 1, 2),
         TwinCallersBuild(0x10, 8, 3, 2),
         {{0x1000, true, 0x1010}, {0x1040, false, 0x1058}, {0x1080, true, 0x1090}, {0x1100, true, 0x1110},
          {0x1140, true, 0x1150}}},
        {"not by a message that two functions of the old build refer to",
         NamerBuild(0, {0x1080, 0x10C0}),
         NamerBuild(0x10, {0x1100}),
         {{0x1000, true, 0x1010}, {0x1040, true, 0x1050}, {0x1080, false, std::nullopt}}},
        {"not a function whose message says something else",
         MessageBuild(0, "libvips 8.15 (gamma)"),
         MessageBuild(0x10, "libvips 8.15 (delta, beta)"),
         {{0x1000, true, 0x1010}, {0x1040, false, std::nullopt}, {0x1080, true, 0x1090}}},
    };
    for (const BareCase& test : cases) {
        SCOPED_TRACE(test.what);
        TempFile oldFile(BuildMakerModule(test.oldBuild));
        TempFile newFile(BuildMakerModule(test.newBuild));
        SignatureMaker maker;
        ASSERT_EQ(maker.Open({oldFile.Path()}), "");
        std::vector<CollectionEntry> entries;
        for (const BareEntry& bare : test.entries) {
            CollectionEntry& entry = entries.emplace_back();
            entry.address = 0x400000 + bare.oldRva;
            if (!bare.signs) {
                entry.error = "no signature";
                continue;
            }
            const MakeResult made = maker.Make(entry.address);
            ASSERT_TRUE(made.made) << std::hex << entry.address << ": " << made.error;
            entry.kind = made.signature.kind;
            entry.resolve = made.signature.resolve;
            entry.pattern = made.signature.pattern;
        }

        CollectionVerifier verifier;
        ASSERT_EQ(verifier.Open({{newFile.Path()}, MakerModuleOptions{oldFile.Path()}, {}}), "");
        const std::vector<EntryVerdict> verdicts = verifier.Verify(entries);
        for (size_t i = 0; i < entries.size(); ++i) {
            SCOPED_TRACE(std::to_string(i) + ": " + EntryStatusName(verdicts[i].status) + ", " + verdicts[i].note);
            const std::optional<uint32_t>& expected = test.entries[i].newRva;
            EXPECT_EQ(verdicts[i].resolved, expected ? std::optional<uint64_t>(0x400000 + *expected) : std::nullopt);
        }
    }
}
