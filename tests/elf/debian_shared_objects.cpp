/*
 * Lists the ELF shared objects under the two library folders and thins them to an even sample. A
 * file counts when its name contains ".so", it is a regular file and not a symbolic link, and its
 * first four bytes are the ELF magic. The list is sorted before sampling, so the sample depends
 * only on which files exist, not on directory order.
 */
#include "tests/elf/debian_shared_objects.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

namespace {

bool StartsWithElfMagic(const std::filesystem::path& path) {
    char magic[4] = {};
    FILE* file = std::fopen(path.c_str(), "rb");
    // A file that cannot be opened, or holds fewer than four bytes, counts as not ELF.
    if (file == nullptr) return false;
    const bool read = std::fread(magic, 1, 4, file) == 4;
    std::fclose(file);
    return read && magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

// Every step-th of the sorted paths, so that a run still reaches both
// widths and objects of every size.
std::vector<std::string> EvenSpread(std::vector<std::string> files, size_t sampleSize) {
    std::sort(files.begin(), files.end());
    const char* every = std::getenv("KORVANE_ELF_CORPUS");
    // Setting the variable to "all" returns every file.
    if (files.size() <= sampleSize || (every != nullptr && std::string(every) == "all")) return files;
    std::vector<std::string> sample;
    // The step rounds up, keeping the sample at most sampleSize: 100 files with sampleSize 24 give
    // step 5 and 20 files, indices 0 to 95.
    const size_t step = (files.size() + sampleSize - 1) / sampleSize;
    for (size_t i = 0; i < files.size(); i += step) sample.push_back(files[i]);
    return sample;
}

}  // namespace

std::vector<std::string> DebianSharedObjects(size_t sampleSize) {
    std::vector<std::string> files;
    std::error_code error;
    for (const char* folder : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/i386-linux-gnu"}) {
        // With an error code, a missing folder gives no entries instead of throwing.
        for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
            const std::string name = entry.path().filename().string();
            if (name.find(".so") != std::string::npos && !entry.is_symlink() && entry.is_regular_file() &&
                StartsWithElfMagic(entry.path())) {
                files.push_back(entry.path().string());
            }
        }
    }
    return EvenSpread(std::move(files), sampleSize);
}
