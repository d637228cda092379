// Whole collections resolved in one pass against real modules, beside the
// plain way: each signature searched alone, its anchors checked at each
// match, its one match followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>

#include "maker_fixture.h"
#include "pe_fixture.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/collection_resolver.h"
#include "signature_collection/signature_resolution.h"
#include "signature_model/anchor.h"

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

// Returns how many anchored entries resolved.
size_t ExpectSameAsEachEntryAlone(const std::string& collectionPath, const std::string& modulePath)
{
    const CollectionRead read = ReadCollection(ReadText(collectionPath));
    EXPECT_TRUE(read.Ok()) << read.error;
    const std::string module = ReadText(modulePath);
    ModuleView image;
    EXPECT_EQ(image.OpenBytes(reinterpret_cast<const uint8_t*>(module.data()), module.size(), ImageLayout::File, 0), "");

    const size_t listed = 5;
    const std::vector<EntryResolution> resolved = ResolveEntries(read.entries, image, listed);
    EXPECT_EQ(resolved.size(), read.entries.size());
    size_t unique = 0;
    size_t anchoredUnique = 0;
    for (size_t i = 0; i < read.entries.size(); ++i) {
        const CollectionEntry& entry = read.entries[i];
        if (entry.error) {
            EXPECT_EQ(resolved[i].matchCount, 0u);
            continue;
        }
        // Every match of the pattern alone, then only those where the anchors hold.
        const SignatureMatches alone = FindSignaturesOneByOne({&entry.pattern}, image.Blocks(), {SIZE_MAX}).front();
        std::vector<uint64_t> counted;
        for (uint64_t match : alone.listed) {
            if (AllAnchorsHold(entry.anchors, match, image)) counted.push_back(match);
        }
        EXPECT_EQ(resolved[i].refusal, "") << "line " << entry.line;
        // An anchored entry looked for from its anchors' targets has no count of its own.
        if (resolved[i].patternMatches || entry.anchors.empty()) {
            EXPECT_EQ(resolved[i].patternMatches, alone.count) << "line " << entry.line;
        }
        EXPECT_EQ(resolved[i].matchCount, counted.size()) << "line " << entry.line;
        counted.resize(std::min(counted.size(), listed));
        EXPECT_EQ(resolved[i].matches, counted) << "line " << entry.line;
        const std::optional<uint64_t> followed = resolved[i].matchCount == 1
                                                     ? ResolveMatch(entry.resolve, counted.front(), image.Is64(), image)
                                                     : std::nullopt;
        EXPECT_EQ(resolved[i].resolved, followed) << "line " << entry.line;
        unique += followed.has_value();
        anchoredUnique += followed.has_value() && !entry.anchors.empty();
    }
    EXPECT_GT(unique, 100u);
    return anchoredUnique;
}

TEST(CollectionResolverTest, WineModuleResolvesAsEachEntryAlone)
{
    ExpectSameAsEachEntryAlone(KORVANE_WINE_COLLECTION, KORVANE_WINE_MODULE);
}

// The benchmark's collection of the 32-bit libvips-42.dll, when the build
// made it, in its own build and in the next release, which puts one-jump
// stubs between many calls and their callees.
TEST(CollectionResolverTest, LargeModuleResolvesAsEachEntryAlone)
{
    if (!std::filesystem::exists(KORVANE_LARGE_COLLECTION)) GTEST_SKIP() << "no " << KORVANE_LARGE_COLLECTION;
    for (const char* module : {KORVANE_LARGE_MODULE, KORVANE_NEXT_LARGE_MODULE}) {
        SCOPED_TRACE(module);
        if (!std::filesystem::exists(module)) continue;
        EXPECT_GT(ExpectSameAsEachEntryAlone(KORVANE_LARGE_COLLECTION, module), 0u);
    }
}

// Wrappers push 0; call f; ret, more than an anchored entry's pattern may
// take, so that the entry is looked for from its anchor's targets: the one
// function that tells it apart, called directly and through one-jump stubs.
// A stub that leads elsewhere, and a stub to the stub, lead to no match.
TEST(CollectionResolverTest, FindsAnchoredMatchesThroughStubsToTheTargets)
{
    constexpr uint32_t kFunction = 0x1C00, kOther = 0x1C10, kStub = 0x1C20, kOtherStub = 0x1C30,
                       kStubToStub = 0x1C40, kSecondStub = 0x1C50;
    const uint32_t callees[] = {kFunction, kStub, kOtherStub, kStubToStub, kSecondStub};
    std::vector<CodePiece> code;
    for (uint32_t i = 0; i < kMostPlaces + 40; ++i) {
        const uint32_t rva = 0x1000 + 8 * i;
        const uint32_t callee = i < std::size(callees) ? callees[i] : kOther;
        code.push_back({rva, Join({{0x6A, 0x00, 0xE8}, Rel32(rva + 7, callee), {0xC3}})});
    }
    code.push_back({kFunction, {0xB9, 0x44, 0x33, 0x22, 0x11, 0xC3}});
    code.push_back({kOther, {0x31, 0xC0, 0xC3}});
    code.push_back({kStub, Join({{0xE9}, Rel32(kStub + 5, kFunction)})});
    code.push_back({kOtherStub, Join({{0xE9}, Rel32(kOtherStub + 5, kOther)})});
    code.push_back({kStubToStub, Join({{0xE9}, Rel32(kStubToStub + 5, kStub)})});
    code.push_back({kSecondStub, Join({{0xE9}, Rel32(kSecondStub + 5, kFunction)})});
    // More code than the maker's fixture holds: a .text of 4 KB.
    PeFixture fixture = PlainFixture(false);
    fixture.sections[0] = CodeSection(0x400, 0x1000);
    for (const CodePiece& piece : code) {
        std::copy(piece.bytes.begin(), piece.bytes.end(), fixture.sections[0].rawData.begin() + (piece.rva - 0x1000));
    }
    const std::vector<uint8_t> module = BuildPeBytes(fixture);
    ModuleView image;
    ASSERT_EQ(image.OpenBytes(module.data(), module.size(), ImageLayout::File, 0), "");

    CollectionEntry entry;
    for (const uint8_t byte : std::initializer_list<uint8_t>{0x6A, 0x00, 0xE8}) entry.pattern.Append(byte, true);
    Anchor anchor;
    anchor.field = {ResolveType::Rel32, 0, 3, 7};
    anchor.target = AnchorTarget::Signature;
    for (const uint8_t byte : std::initializer_list<uint8_t>{0xB9, 0x44, 0x33, 0x22, 0x11}) anchor.pattern.Append(byte, true);
    entry.anchors = {anchor};

    const EntryResolution resolution = ResolveEntries({entry}, image, 10).front();
    EXPECT_EQ(resolution.refusal, "");
    EXPECT_FALSE(resolution.patternMatches.has_value());  // found from the targets
    const std::vector<uint64_t> expected = {0x401000, 0x401008, 0x401020};
    EXPECT_EQ(resolution.matches, expected);
    EXPECT_EQ(resolution.allMatches, expected);
    // The plain way agrees.
    const SignatureMatches alone = FindSignaturesOneByOne({&entry.pattern}, image.Blocks(), {SIZE_MAX}).front();
    std::vector<uint64_t> holding;
    for (uint64_t match : alone.listed) {
        if (AllAnchorsHold(entry.anchors, match, image)) holding.push_back(match);
    }
    EXPECT_EQ(holding, expected);
}

}  // namespace
