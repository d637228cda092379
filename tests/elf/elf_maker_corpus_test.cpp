// The signature maker over Debian's own shared objects of both widths: every
// exported function gets a signature that a resolve of the module finds
// exactly once, at the function's own address, or a stated reason; a module
// the maker refuses says why. An even spread of the machine's objects runs
// by default; KORVANE_ELF_CORPUS=all makes every one of them.

#include <gtest/gtest.h>

#include <korvane/korvane.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "tests/elf/debian_shared_objects.h"

namespace {

constexpr size_t kSampleSize = 16;

struct Counts {
    size_t modules = 0, refused = 0, signatures = 0, reasons = 0;
};

// The module's exports made into a collection and resolved back against it.
void CheckEveryExport(const std::string& path, Counts& counts) {
    korvane_module* module = nullptr;
    korvane_error error{};
    const korvane_status opened = korvane_module_open_file(path.c_str(), 0, KORVANE_RULES_DEFAULT, &module, &error);
    if (opened != KORVANE_OK) {
        EXPECT_EQ(opened, KORVANE_BAD_IMAGE);
        EXPECT_NE(error.message[0], '\0');
        ++counts.refused;
        return;
    }
    ++counts.modules;
    korvane_text* lines = nullptr;
    const korvane_status made = korvane_make_collection(module, nullptr, 0, 1, nullptr, &lines, &error);
    if (made != KORVANE_OK) {
        // A module whose export table cannot be read is refused with the reason.
        EXPECT_NE(error.message[0], '\0');
        ++counts.refused;
        korvane_module_free(module);
        return;
    }
    korvane_collection* collection = nullptr;
    if (korvane_text_size(lines) != 0) {
        ASSERT_EQ(korvane_collection_load_text(korvane_text_data(lines), korvane_text_size(lines), &collection, &error),
                  KORVANE_OK)
            << error.message;
    }
    korvane_text_free(lines);
    korvane_resolution* resolution = nullptr;
    if (collection != nullptr) {
        ASSERT_EQ(korvane_resolve_in_module(collection, module, &resolution, &error), KORVANE_OK) << error.message;
    }
    for (size_t i = 0; i < korvane_resolution_size(resolution); ++i) {
        korvane_collection_entry line{};
        korvane_entry entry{};
        ASSERT_EQ(korvane_collection_entry_at(collection, i, &line), KORVANE_OK);
        ASSERT_EQ(korvane_resolution_entry(resolution, i, &entry), KORVANE_OK);
        if (line.error != nullptr) {
            EXPECT_GT(std::strlen(line.error), 0u) << entry.name;
            ++counts.reasons;
            continue;
        }
        ++counts.signatures;
        EXPECT_EQ(entry.status, KORVANE_ENTRY_UNIQUE) << entry.name;
        EXPECT_EQ(entry.address, entry.source_address) << entry.name;
    }
    korvane_resolution_free(resolution);
    korvane_collection_free(collection);
    korvane_module_free(module);
}

TEST(ElfMakerCorpus, EveryExportOfDebianSharedObjectsIsFoundAtItsOwnAddressOrSaysWhyNot) {
    const std::vector<std::string> files = DebianSharedObjects(kSampleSize);
    if (files.empty()) GTEST_SKIP() << "no shared object found";
    Counts counts;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        CheckEveryExport(path, counts);
    }
    std::printf("%zu shared objects made (%zu refused): %zu signatures, each unique at its own address; "
                "%zu exports without one, each with its reason\n",
                counts.modules, counts.refused, counts.signatures, counts.reasons);
    EXPECT_GT(counts.signatures, 0u);
}

}  // namespace
