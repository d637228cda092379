// A collection the command line made of one of Wine's own DLLs, resolved as
// a program would: on Windows against the module loaded in this process, where
// every unique entry must be what GetProcAddress says its name is; elsewhere
// against the file's bytes, where every entry with a signature must lead back
// to the address it was made for.

#include <gtest/gtest.h>

#include <korvane/korvane.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

struct LoadedCollection {
    korvane_collection* handle = nullptr;
    LoadedCollection()
    {
        korvane_error error{};
        EXPECT_EQ(korvane_collection_load_file(KORVANE_WINE_COLLECTION, &handle, &error), KORVANE_OK) << error.message;
    }
    ~LoadedCollection() { korvane_collection_free(handle); }
};

std::vector<korvane_entry> Entries(const korvane_resolution* resolution)
{
    std::vector<korvane_entry> entries(korvane_resolution_size(resolution));
    for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(korvane_resolution_entry(resolution, i, &entries[i]), KORVANE_OK);
    return entries;
}

#ifdef _WIN32
TEST(RealModuleTest, EveryUniqueEntryIsWhatItsNameIsInTheLoadedModule)
{
    const LoadedCollection collection;
    HMODULE module = LoadLibraryW(L"" KORVANE_WINE_MODULE_NAME);
    ASSERT_NE(module, nullptr);
    korvane_resolution* resolution = nullptr;
    korvane_error error{};
    ASSERT_EQ(korvane_resolve_module(collection.handle, module, &resolution, &error), KORVANE_OK) << error.message;
    size_t unique = 0;
    for (const korvane_entry& entry : Entries(resolution)) {
        if (entry.status != KORVANE_ENTRY_UNIQUE || entry.name == nullptr) continue;
        ++unique;
        EXPECT_EQ(entry.address, reinterpret_cast<uintptr_t>(GetProcAddress(module, entry.name))) << entry.name;
    }
    // Most of the module's exports are forwarded or by ordinal only.
    EXPECT_GT(unique, 50u);
    korvane_resolution_free(resolution);
    FreeLibrary(module);
}
#else
TEST(RealModuleTest, EveryEntryLeadsBackToItsAddressInTheFile)
{
    const LoadedCollection collection;
    std::ifstream file(KORVANE_WINE_MODULE, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    korvane_resolution* resolution = nullptr;
    korvane_error error{};
    ASSERT_EQ(korvane_resolve(collection.handle, bytes.data(), bytes.size(), KORVANE_LAYOUT_FILE, 0, &resolution,
                              &error),
              KORVANE_OK)
        << error.message;
    size_t unique = 0;
    for (const korvane_entry& entry : Entries(resolution)) {
        if (entry.status == KORVANE_ENTRY_NO_SIGNATURE) continue;
        ASSERT_EQ(entry.status, KORVANE_ENTRY_UNIQUE) << (entry.name ? entry.name : "-");
        EXPECT_EQ(entry.address, entry.source_address) << (entry.name ? entry.name : "-");
        ++unique;
    }
    EXPECT_GT(unique, 100u);
    korvane_resolution_free(resolution);
}
#endif

}  // namespace
