// A shared object this process has loaded, read in place in the loaded
// layout, gives what its file gives: the dynamic linker has rewritten the
// pointers of its dynamic section to loaded addresses by then.

#include <gtest/gtest.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "elf/elf_exports.h"
#include "elf/elf_function_bounds.h"
#include "elf/elf_imports.h"
#include "elf/elf_relocations.h"
#include "input/utf8_text.h"

namespace {

struct LoadedModule {
    std::string path;
    uint64_t bias = 0;  // the loaded address less the link-time one
    const uint8_t* start = nullptr;
    size_t size = 0;
};

// dl_iterate_phdr callback. Returning 0 moves on to the next module and 1 stops the walk with this
// one recorded. It spans libc's PT_LOAD segments from the page holding the lowest one to the end
// of the highest.
int FindLibc(dl_phdr_info* info, size_t, void* data) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "/libc.so.6") == nullptr) return 0;
    LoadedModule& module = *static_cast<LoadedModule*>(data);
    uint64_t low = UINT64_MAX, high = 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        // Rounding down to a 4096-byte boundary makes the span start at the first mapped page,
        // where the ELF header lies.
        low = std::min<uint64_t>(low, header.p_vaddr & ~uint64_t{0xFFF});
        high = std::max<uint64_t>(high, header.p_vaddr + header.p_memsz);
    }
    module.path = info->dlpi_name;
    module.bias = info->dlpi_addr;
    // Link-time addresses plus the bias give the mapped addresses.
    module.start = reinterpret_cast<const uint8_t*>(info->dlpi_addr + low);
    module.size = high - low;
    return 1;
}

}  // namespace

TEST(ElfLoadedModule, TheLoadedLibcReadsAsItsFile) {
    LoadedModule module;
    // dl_iterate_phdr returns the last callback result, so 0 means no module's path contained
    // /libc.so.6.
    if (dl_iterate_phdr(FindLibc, &module) == 0) GTEST_SKIP() << "libc.so.6 is not loaded by path";
    ElfImage file;
    ASSERT_EQ(file.Open(Utf8ToWideOrReplacement(module.path)), "");
    ElfImage loaded;
    const uint64_t loadBase = reinterpret_cast<uint64_t>(module.start);
    // Read in place as laid out in memory, with the address of its first byte as the base.
    ASSERT_EQ(loaded.OpenBytes(module.start, module.size, ElfLayout::Loaded, loadBase), "");
    // The link-time base is a property of the module and must not change with where it was mapped.
    EXPECT_EQ(loaded.LinkBase(), file.LinkBase());

    std::vector<std::pair<uint64_t, std::string>> fromFile, fromMemory;
    for (const auto& f : ReadElfExports(file).functions) {
        // Only the file's dynamic exports are compared against the loaded module's.
        if (f.dynamic) fromFile.emplace_back(f.address, f.name);
    }
    for (const auto& f : ReadElfExports(loaded).functions) fromMemory.emplace_back(f.address, f.name);
    EXPECT_FALSE(fromMemory.empty());
    EXPECT_EQ(fromMemory, fromFile);
    // The loaded layout must find the same number of relocations, function ranges and PLT stubs as
    // the file.
    EXPECT_EQ(ReadElfRelocations(loaded).entries.size(), ReadElfRelocations(file).entries.size());
    EXPECT_EQ(ReadElfFunctionBounds(loaded).ranges.size(), ReadElfFunctionBounds(file).ranges.size());
    EXPECT_EQ(ReadElfImports(loaded).pltEntries.size(), ReadElfImports(file).pltEntries.size());
}
