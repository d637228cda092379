// Feeds arbitrary bytes to PeImage as a PE file: open and probe, section map,
// relocation set, export and import tables, every query at every offset of the
// input, and the sections a search reads in both layouts.
// The sanitizers catch any read outside the view; the checks below catch
// broken promises.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fuzz/fuzz_require.h"
#include "pe/export_table.h"
#include "pe/import_table.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"

// PeImage reads files only, so each input goes to a file of this process,
// in memory where there is a memory file system: rewriting a file on disk
// thousands of times a second makes the run wait for the disk.
static std::filesystem::path InputFolder() {
    std::error_code error;
    if (std::filesystem::is_directory("/dev/shm", error)) {
        return "/dev/shm";
    }
    return std::filesystem::temp_directory_path();
}

static const std::filesystem::path& InputPath() {
    static const std::filesystem::path path =
        InputFolder() / ("korvane_pe_fuzz_" + std::to_string(getpid()) + ".bin");
    return path;
}

static void RemoveInputFile() {
    std::error_code ignored;
    std::filesystem::remove(InputPath(), ignored);
}

static bool WriteInputFile(const uint8_t* data, size_t size) {
    FILE* file = std::fopen(InputPath().c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

static uint32_t LoadU32(const uint8_t* data, size_t size, size_t offset) {
    uint32_t value = 0;
    for (size_t i = 0; i < 4 && offset + i < size; ++i) {
        value |= static_cast<uint32_t>(data[offset + i]) << (8 * i);
    }
    return value;
}

// What a search reads of a module lies in the file whatever the headers say,
// read as a file and as a module the loader mapped.
static void CheckSearchedSections(PeImage& image, size_t size) {
    for (bool loaded : {false, true}) {
        if (loaded) image.TakeLoadedLayout();
        const std::vector<ModuleSection> sections = ReadModuleSections(image, 0);
        for (const ModuleSection& section : sections) {
            Require(section.size != 0 && section.offset <= size && section.size <= size - section.offset,
                    "a searched section lies in the file");
            const std::optional<uint64_t> first = ViewOffsetAt(sections, section.address, 1);
            Require(first.has_value() && *first < size, "a section's first byte is read from the file");
        }
    }
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (!WriteInputFile(data, size)) {
        return 0;
    }
    // libFuzzer may end the process without running exit handlers, so the
    // file goes as soon as it is mapped; the mapping keeps its bytes.
    PeImage image;
    const int opened = image.Open(InputPath().wstring());
    RemoveInputFile();
    Require(opened == (size > 0 ? 1 : 0), "any file that is not empty opens");
    const int built = image.BuildSectionMap();
    Require(built == image.IsPe(), "a section map exactly for a PE image");
    image.BuildRelocationSet();
    std::vector<ExportedFunction> exports;
    const int exported = ReadExportTable(image, exports);
    Require(exported == 1 || exports.empty(), "no exports without an export table");
    for (size_t i = 0; i < exports.size(); ++i) {
        Require(exports[i].rva != 0, "empty slots are left out");
        Require(i == 0 || exports[i].ordinal > exports[i - 1].ordinal, "exports in ascending ordinal order");
        Require(exports[i].name.find('\0') == std::string::npos, "a name ends at its zero byte");
    }
    // A second reading of the same file gives the same list.
    std::vector<ExportedFunction> again;
    Require(ReadExportTable(image, again) == exported && again.size() == exports.size(),
            "a second reading gives the same exports");
    for (size_t i = 0; i < again.size(); ++i) {
        Require(again[i].rva == exports[i].rva && again[i].ordinal == exports[i].ordinal &&
                    again[i].name == exports[i].name,
                "a second reading gives the same exports");
    }
    std::vector<ImportedFunction> imports;
    const int imported = ReadImportTable(image, imports);
    Require(imported == 1 || imports.empty(), "no imports without an import table");
    for (const ImportedFunction& function : imports) {
        Require(!function.dll.empty() && function.dll.find('\0') == std::string::npos, "a DLL name ends at its zero byte");
        Require(function.dll.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos, "DLL names in lower case");
        Require(function.name.find('\0') == std::string::npos, "a name ends at its zero byte");
    }
    // The file does not change under the mapping, so nothing may fault.
    Require(!image.File().ReadFaulted(), "an unchanged file never faults");
    Require(image.Sections().size() <= 1 + 0xFFFFu, "at most one entry per section and the headers'");

    for (size_t offset = 0; offset < size; ++offset) {
        const uint32_t rva = static_cast<uint32_t>(offset);
        const uint32_t value = LoadU32(data, size, offset);
        const uint32_t fileOffset = image.RvaToOffset(rva);
        Require(image.IsPe() != 0 || fileOffset == 0, "no offsets without a PE image");
        image.RvaToOffset(value);
        image.IsRelocatedRva(rva);
        image.IsRelocatedRva(value);
        image.IsValueInImage32(value, 0);
        image.IsValueInImage32(value, rva);
    }
    CheckSearchedSections(image, size);
    return 0;
}
