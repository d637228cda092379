// A shared object loaded in this process, found by its handle and its name
// and read as the dynamic linker mapped it.

#include <dlfcn.h>
#include <link.h>

#include <gtest/gtest.h>

#include <korvane/korvane.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The math library that glibc ships, expected to be loadable in any glibc process.
constexpr char kLibrary[] = "libm.so.6";

struct LoadedLibrary {
    // Loaded with RTLD_NOW when the object is made. The handle can be null, which the tests assert
    // against.
    void* handle = dlopen(kLibrary, RTLD_NOW);
    ~LoadedLibrary()
    {
        if (handle != nullptr) dlclose(handle);
    }
    std::string Path() const
    {
        link_map* map = nullptr;
        // The path the dynamic linker recorded in the link map, or an empty string if dlinfo
        // fails.
        return dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 ? map->l_name : "";
    }
};

TEST(LoadedSharedObjectTest, IsFoundByItsFileNameOrPathAndNothingElse)
{
    const LoadedLibrary library;
    ASSERT_NE(library.handle, nullptr);
    struct Case {
        std::string name;
        korvane_status status;
        void* handle;
    };
    // The file name and the recorded path must both give the handle dlopen returned. An unknown
    // name and an empty name are refused.
    const Case cases[] = {
        {kLibrary, KORVANE_OK, library.handle},
        {library.Path(), KORVANE_OK, library.handle},
        {"libkorvane-none.so", KORVANE_INVALID_ARGUMENT, nullptr},
        {"", KORVANE_INVALID_ARGUMENT, nullptr},
    };
    for (const Case& c : cases) {
        // found starts non-null, so the test shows that a refusal writes nullptr into it.
        void* found = reinterpret_cast<void*>(1);
        korvane_error error{};
        EXPECT_EQ(korvane_loaded_module(c.name.c_str(), &found, &error), c.status) << c.name;
        EXPECT_EQ(found, c.handle) << c.name;
        if (c.status != KORVANE_OK) {
            EXPECT_NE(std::string(error.message).find("no module named"), std::string::npos) << c.name;
        }
    }
}

TEST(LoadedSharedObjectTest, AHandleOfNoLoadedModuleIsRefusedNotFollowed)
{
    // Zeroed memory inside this process that belongs to no loaded module, and then null. Both must
    // be refused without the library reading through them.
    int notAModule[64] = {};
    for (void* handle : {static_cast<void*>(notAModule), static_cast<void*>(nullptr)}) {
        korvane_module* module = nullptr;
        korvane_error error{};
        EXPECT_EQ(korvane_module_open_loaded(handle, KORVANE_RULES_DEFAULT, &module, &error), KORVANE_INVALID_ARGUMENT);
        EXPECT_STREQ(error.message, "not a module loaded in this process");
        EXPECT_EQ(module, nullptr);
    }
}

// The module's code as loaded is searchable at the addresses it runs at,
// whatever gaps lie between its segments.
TEST(LoadedSharedObjectTest, ItsCodeIsFoundWhereItRuns)
{
    const LoadedLibrary library;
    korvane_module* module = nullptr;
    korvane_error error{};
    ASSERT_EQ(korvane_module_open_loaded(library.handle, KORVANE_RULES_DEFAULT, &module, &error), KORVANE_OK)
        << error.message;
    // The address cos runs at in this process, not an offset in the file.
    const auto* function = static_cast<const uint8_t*>(dlsym(library.handle, "cos"));
    ASSERT_NE(function, nullptr);
    // The first 24 bytes at that address, all solid, are searched as the pattern.
    const std::vector<uint8_t> mask(24, 0xFF);
    korvane_addresses* matches = nullptr;
    ASSERT_EQ(korvane_module_search(module, function, mask.data(), mask.size(), &matches, &error), KORVANE_OK)
        << error.message;
    const uint64_t* first = korvane_addresses_data(matches);
    const uint64_t* last = first + korvane_addresses_size(matches);
    // The matches must include the function's own run address, which shows that addresses come out
    // as loaded rather than as file offsets.
    EXPECT_NE(std::find(first, last, reinterpret_cast<uintptr_t>(function)), last);
    korvane_addresses_free(matches);
    korvane_module_free(module);
}

}  // namespace
