// Whole collections resolved in one pass against real modules, beside the
// plain way: each signature searched alone, its anchors checked at each
// match, its one match followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>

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

}  // namespace
