// Whole collections resolved in one pass against real modules, beside the
// plain way: each signature searched alone, its one match followed.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "signature_collection/collection_format.h"
#include "signature_collection/collection_resolver.h"
#include "signature_collection/signature_resolution.h"

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void ExpectSameAsEachEntryAlone(const std::string& collectionPath, const std::string& modulePath)
{
    const CollectionRead read = ReadCollection(ReadText(collectionPath));
    ASSERT_TRUE(read.Ok()) << read.error;
    const std::string module = ReadText(modulePath);
    ModuleImage image;
    ASSERT_EQ(image.Open(reinterpret_cast<const uint8_t*>(module.data()), module.size(), ImageLayout::File, 0), "");

    const size_t listed = 5;
    const std::vector<EntryResolution> resolved = ResolveEntries(read.entries, image, listed);
    ASSERT_EQ(resolved.size(), read.entries.size());
    size_t unique = 0;
    for (size_t i = 0; i < read.entries.size(); ++i) {
        const CollectionEntry& entry = read.entries[i];
        if (entry.error) {
            EXPECT_EQ(resolved[i].matchCount, 0u);
            continue;
        }
        const SignatureMatches alone = FindSignaturesOneByOne({&entry.pattern}, image.Blocks(), listed).front();
        EXPECT_EQ(resolved[i].matchCount, alone.count) << "line " << entry.line;
        EXPECT_EQ(resolved[i].matches, alone.listed) << "line " << entry.line;
        const std::optional<uint64_t> followed =
            alone.count == 1 ? ResolveMatch(entry.resolve, alone.listed.front(), image.Is64(), image) : std::nullopt;
        EXPECT_EQ(resolved[i].resolved, followed) << "line " << entry.line;
        unique += followed.has_value();
    }
    EXPECT_GT(unique, 100u);
}

TEST(CollectionResolverTest, WineModuleResolvesAsEachEntryAlone)
{
    ExpectSameAsEachEntryAlone(KORVANE_WINE_COLLECTION, KORVANE_WINE_MODULE);
}

// The benchmark's collection of the 32-bit libvips-42.dll, when the build made it.
TEST(CollectionResolverTest, LargeModuleResolvesAsEachEntryAlone)
{
    if (!std::filesystem::exists(KORVANE_LARGE_COLLECTION)) GTEST_SKIP() << "no " << KORVANE_LARGE_COLLECTION;
    ExpectSameAsEachEntryAlone(KORVANE_LARGE_COLLECTION, KORVANE_LARGE_MODULE);
}

}  // namespace
