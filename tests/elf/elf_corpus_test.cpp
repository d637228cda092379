// Reads Debian's own shared objects of both widths, and the libvips builds
// that scripts/fetch-modules.sh fetches when they are there, and checks each
// against what readelf lists for it: the dynamic relocations, the exported
// functions of the dynamic symbol table and the unwind table's entries.
// Asking readelf costs seconds per large object, so a run checks the libvips
// builds and an even spread of at most kSampleSize of the machine's objects;
// KORVANE_ELF_CORPUS=all checks every one of them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "elf/elf_exports.h"
#include "elf/elf_function_bounds.h"
#include "elf/elf_image.h"
#include "elf/elf_imports.h"
#include "elf/elf_relocations.h"
#include "elf/elf_symbols.h"
#include "input/utf8_text.h"
#include "tests/elf/debian_shared_objects.h"
#include "tests/shell_command.h"

namespace {

constexpr size_t kSampleSize = 24;

std::vector<std::string> SharedObjects() {
    std::vector<std::string> files = DebianSharedObjects(kSampleSize);
    std::error_code error;
    for (const char* version : {"1.2.0", "1.2.1"}) {
        const std::filesystem::path lib = std::filesystem::path(KORVANE_SOURCE_DIR) / "build/modules" /
                                          (std::string("img-sharp-libvips-linux-x64-") + version) / "package/lib";
        for (const auto& entry : std::filesystem::directory_iterator(lib, error)) {
            if (entry.path().filename().string().rfind("libvips-cpp.so", 0) == 0) files.push_back(entry.path().string());
        }
    }
    return files;
}

struct ReadelfFacts {
    size_t relocations = 0;
    std::set<uint64_t> exportedFunctions;
    size_t fdes = 0;
};

size_t CountOf(const std::string& command) {
    const std::vector<std::string> lines = CommandLines(command);
    return lines.empty() ? 0 : std::stoull(lines[0]);
}

ReadelfFacts AskReadelf(const std::string& path) {
    ReadelfFacts facts;
    const std::string file = ShellQuoted(path);
    // LLVM's readelf lists each word a packed (RELR) table relocates; GNU's
    // of this release only counts the table's words.
    facts.relocations = CountOf("llvm-readelf --relocs " + file + " | grep -cE '^[0-9a-f]+ +[0-9a-f]+ +R_'");
    // "12: 0000000000012340 42 FUNC GLOBAL DEFAULT 14 name": a defined,
    // visible function.
    const std::string exported =
        "readelf -W --dyn-syms " + file +
        " | awk '$1 ~ /:$/ && ($4 == \"FUNC\" || $4 == \"IFUNC\") && $5 ~ /^(GLOBAL|WEAK|UNIQUE)$/"
        " && $6 ~ /^(DEFAULT|PROTECTED)$/ && $7 ~ /^[0-9]+$/ { print $2 }'";
    for (const std::string& line : CommandLines(exported)) {
        const uint64_t address = std::stoull(line, nullptr, 16);
        if (address != 0) facts.exportedFunctions.insert(address);
    }
    facts.fdes = CountOf("readelf -W --debug-dump=frames " + file + " 2>/dev/null | grep -c ' FDE cie='");
    return facts;
}

}  // namespace

TEST(ElfCorpus, AgreesWithReadelfOnDebianSharedObjects) {
    const std::vector<std::string> files = SharedObjects();
    if (files.empty()) GTEST_SKIP() << "no shared object found";
    size_t read = 0, withPlt = 0;
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        ElfImage image;
        const std::string problem = image.Open(Utf8ToWideOrReplacement(path));
        ASSERT_EQ(problem, "");
        ++read;
        const ReadelfFacts expected = AskReadelf(path);

        const ElfRelocations relocations = ReadElfRelocations(image);
        EXPECT_EQ(relocations.problem, "");
        EXPECT_EQ(relocations.entries.size(), expected.relocations);

        std::set<uint64_t> exported;
        for (const ElfExportedFunction& function : ReadElfExports(image).functions) {
            if (function.dynamic) exported.insert(function.address);
        }
        EXPECT_EQ(exported, expected.exportedFunctions);

        const ElfFunctionBounds bounds = ReadElfFunctionBounds(image);
        EXPECT_EQ(bounds.problem, "");
        EXPECT_EQ(bounds.entriesRead, expected.fdes);

        // Every PLT slot is reached through a stub.
        const ElfImports imports = ReadElfImports(image);
        std::set<uint64_t> stubSlots;
        for (const ElfPltEntry& entry : imports.pltEntries) stubSlots.insert(entry.slot);
        for (const ElfImportSlot& slot : imports.slots) {
            if (slot.jumpSlot) {
                EXPECT_EQ(stubSlots.count(slot.slot), 1u) << slot.Key();
            }
        }
        if (!imports.pltEntries.empty()) ++withPlt;
    }
    std::printf("%zu shared objects read, %zu with PLT stubs\n", read, withPlt);
}
