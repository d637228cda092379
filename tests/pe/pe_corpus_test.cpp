// Reads every PE file that Wine installs, and the 32-bit and 64-bit MinGW
// runtime DLLs (Wine's 64-bit package brings a single 32-bit PE file, so these
// widen the 32-bit side), and checks each file's relocation set against the
// base relocations that the MinGW objdump lists for it.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "input/utf8_text.h"
#include "tests/shell_command.h"
#include "pe/import_table.h"
#include "pe/pe_image.h"

using Rvas = RelocationSet;

static bool IsRegularFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error);
}

// Wine's PE files lie in folders named after their architecture.
static std::vector<std::string> WineFiles(const std::string& architectureFolder) {
    std::vector<std::string> files;
    for (const std::string& line : CommandLines("dpkg-query -L libwine:amd64 libwine:i386 2>/dev/null")) {
        const std::filesystem::path path(line);
        if (path.parent_path().filename() == architectureFolder && IsRegularFile(path)) {
            files.push_back(line);
        }
    }
    return files;
}

// The DLLs of a MinGW tool chain: GCC's runtime and the thread library.
static std::vector<std::string> MingwRuntimeFiles(const std::string& triplet) {
    std::vector<std::filesystem::path> folders{"/usr/" + triplet + "/lib"};
    std::error_code error;
    for (const auto& version : std::filesystem::directory_iterator("/usr/lib/gcc/" + triplet, error)) {
        folders.push_back(version.path());
    }
    std::vector<std::string> files;
    for (const std::filesystem::path& folder : folders) {
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            if (entry.path().extension() == ".dll" && IsRegularFile(entry.path())) {
                files.push_back(entry.path().string());
            }
        }
    }
    return files;
}

// objdump -p over all files in one run: its "PE File Base Relocations" part
// lists one line per entry, "reloc N offset O [RVA] TYPE".
static std::map<std::string, Rvas> ObjdumpRelocations(const std::string& objdump,
                                                      const std::vector<std::string>& files) {
    std::string command = objdump + " -p";
    for (const std::string& file : files) {
        command += " " + ShellQuoted(file);
    }
    std::map<std::string, Rvas> relocations;
    Rvas* current = nullptr;
    const std::string formatMark = ":     file format ";
    for (const std::string& line : CommandLines(command + " 2>/dev/null")) {
        const size_t mark = line.find(formatMark);
        if (mark != std::string::npos) {
            current = &relocations[line.substr(0, mark)];
            continue;
        }
        const size_t open = line.rfind('[');
        const size_t close = line.rfind("] ");
        if (current == nullptr || open == std::string::npos || close == std::string::npos || close < open) {
            continue;
        }
        const std::string type = line.substr(close + 2);
        if (line.find("reloc ") != std::string::npos && (type == "HIGHLOW" || type == "DIR64")) {
            current->insert(static_cast<uint32_t>(std::stoul(line.substr(open + 1, close - open - 1), nullptr, 16)));
        }
    }
    return relocations;
}

// Opens, maps and walks one file and compares with objdump's listing.
static void CheckFile(const std::string& file, bool is64, const std::map<std::string, Rvas>& listings,
                      size_t& relocationCount) {
    std::wstring widePath;
    ASSERT_TRUE(Utf8ToWide(file, widePath)) << file;
    PeImage image;
    ASSERT_EQ(image.Open(widePath), 1) << file;
    ASSERT_EQ(image.IsPe(), 1) << file;
    EXPECT_EQ(image.Is64(), is64 ? 1 : 0) << file;
    EXPECT_EQ(image.BuildSectionMap(), 1) << file;
    image.BuildRelocationSet();
    EXPECT_FALSE(image.File().ReadFaulted()) << file;
    const auto listing = listings.find(file);
    ASSERT_NE(listing, listings.end()) << "objdump did not read " << file;
    EXPECT_EQ(image.Relocations().size(), listing->second.size()) << file;
    EXPECT_TRUE(image.Relocations() == listing->second) << file;
    relocationCount += image.Relocations().size();
}

static void CheckCorpus(const std::vector<std::string>& files, bool is64, const std::string& objdump) {
    ASSERT_FALSE(files.empty());
    const auto start = std::chrono::steady_clock::now();
    size_t relocationCount = 0;
    // Batches keep objdump's command line short whatever the corpus holds.
    const size_t batchSize = 200;
    for (size_t first = 0; first < files.size(); first += batchSize) {
        const size_t last = std::min(files.size(), first + batchSize);
        const std::vector<std::string> batch(files.begin() + static_cast<std::ptrdiff_t>(first),
                                             files.begin() + static_cast<std::ptrdiff_t>(last));
        const std::map<std::string, Rvas> listings = ObjdumpRelocations(objdump, batch);
        for (const std::string& file : batch) {
            CheckFile(file, is64, listings, relocationCount);
        }
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    std::printf("%zu files, %zu relocations, %.1f s\n", files.size(), relocationCount, elapsed.count());
}

TEST(PeCorpus, Pe32PlusRelocationSetsMatchObjdump) {
    std::vector<std::string> files = WineFiles("x86_64-windows");
    const std::vector<std::string> runtime = MingwRuntimeFiles("x86_64-w64-mingw32");
    files.insert(files.end(), runtime.begin(), runtime.end());
    CheckCorpus(files, true, "x86_64-w64-mingw32-objdump");
}

TEST(PeCorpus, Pe32RelocationSetsMatchObjdump) {
    std::vector<std::string> files = WineFiles("i386-windows");
    const std::vector<std::string> runtime = MingwRuntimeFiles("i686-w64-mingw32");
    files.insert(files.end(), runtime.begin(), runtime.end());
    CheckCorpus(files, false, "i686-w64-mingw32-objdump");
}

// pefile's import listing of one file, "slotRva key" per line, keys as the
// import reader writes them.
static std::set<std::string> PefileImports(const std::string& file) {
    const std::string script =
        "import sys, pefile\n"
        "pe = pefile.PE(sys.argv[1])\n"
        "for d in getattr(pe, 'DIRECTORY_ENTRY_IMPORT', []):\n"
        "    for i in d.imports:\n"
        "        name = i.name.decode() if i.name else '#%d' % i.ordinal\n"
        "        print('%x %s!%s' % (i.address - pe.OPTIONAL_HEADER.ImageBase, d.dll.decode().lower(), name))\n";
    const std::vector<std::string> lines =
        CommandLines("/usr/bin/python3 -c " + ShellQuoted(script) + " " + ShellQuoted(file) + " 2>/dev/null");
    return {lines.begin(), lines.end()};
}

// The import reader against pefile on a few DLLs of each width that import
// by name and by ordinal from many DLLs.
TEST(PeCorpus, ImportTablesMatchPefile) {
    std::vector<std::string> files;
    for (const char* name : {"kernel32.dll", "user32.dll", "ws2_32.dll", "oleaut32.dll", "msvcrt.dll"}) {
        for (const char* folder : {"/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/", "/usr/lib/i386-linux-gnu/wine/i386-windows/"}) {
            if (IsRegularFile(std::string(folder) + name)) files.push_back(std::string(folder) + name);
        }
    }
    ASSERT_FALSE(files.empty());
    for (const std::string& file : files) {
        std::wstring widePath;
        ASSERT_TRUE(Utf8ToWide(file, widePath)) << file;
        PeImage image;
        ASSERT_EQ(image.Open(widePath), 1) << file;
        ASSERT_EQ(image.BuildSectionMap(), 1) << file;
        std::vector<ImportedFunction> functions;
        ReadImportTable(image, functions);
        std::set<std::string> read;
        for (const ImportedFunction& function : functions) {
            char slot[16];
            std::snprintf(slot, sizeof slot, "%x ", function.slotRva);
            read.insert(slot + function.Key());
        }
        const std::set<std::string> expected = PefileImports(file);
        EXPECT_FALSE(expected.empty()) << file;
        EXPECT_EQ(read, expected) << file;
    }
}
