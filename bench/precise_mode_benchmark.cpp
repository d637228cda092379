// Precise-mode conversion of one function of a large real module against the
// bare work it cannot avoid: reading the module's relocation blocks into a
// sorted array.
//
// The module is Wine's mshtml.dll (PE32+, about 49,000 relocations), the
// largest PE file of the machine's corpus; the function is the 100 bytes at
// its entry point.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/pattern_builder.h"
#include "pe/pe_image.h"

namespace {

const char kModulePath[] = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows/mshtml.dll";
constexpr uint32_t kFunctionSize = 100;

uint32_t ReadU32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

struct Function {
    std::vector<uint8_t> code;
    uint64_t address = 0;
    uint64_t imageBase = 0;
};

// The entry point's bytes, located through the engine's own section map.
bool LoadEntryFunction(Function& function) {
    PeImage image;
    if (!image.Open(std::wstring(kModulePath, kModulePath + sizeof kModulePath - 1)) || !image.Is64() ||
        !image.BuildSectionMap()) {
        return false;
    }
    const uint8_t* nt = image.View() + ReadU32(image.View() + 0x3C);
    const uint32_t entryRva = ReadU32(nt + 0x28);
    const uint32_t offset = image.RvaToOffset(entryRva);
    if (offset == 0 || offset == kRvaBeyondRawData || offset + kFunctionSize > image.FileSize()) {
        return false;
    }
    function.code.assign(image.View() + offset, image.View() + offset + kFunctionSize);
    function.imageBase = image.ImageBase64();
    function.address = function.imageBase + entryRva;
    return true;
}

void BM_PreciseConversion(benchmark::State& state) {
    Function function;
    if (!LoadEntryFunction(function)) {
        state.SkipWithError("mshtml.dll is not installed or not readable");
        return;
    }
    const std::wstring path(kModulePath, kModulePath + sizeof kModulePath - 1);
    for (auto _ : state) {
        PatternBuilder builder;
        builder.AttachModule(path, function.imageBase);
        benchmark::DoNotOptimize(builder.Build(function.code.data(), kFunctionSize,
                                               kReplaceRelocations | kReplaceStructOffsets | kX64Mode,
                                               function.address));
    }
}
BENCHMARK(BM_PreciseConversion)->Unit(benchmark::kMillisecond);

// Maps the file, finds the relocation table through the section table and
// collects every HIGHLOW and DIR64 entry into a sorted array: no checks, no
// section map kept, no tree.
std::vector<uint32_t> ReadRelocationsBare(const char* path) {
    std::vector<uint32_t> rvas;
    const int fd = open(path, O_RDONLY);
    struct stat info {};
    fstat(fd, &info);
    const auto size = static_cast<size_t>(info.st_size);
    auto* view = static_cast<const uint8_t*>(mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0));
    const uint8_t* nt = view + ReadU32(view + 0x3C);
    const uint32_t directoryRva = ReadU32(nt + 0xB0);
    const uint32_t directorySize = ReadU32(nt + 0xB4);
    const uint16_t sectionCount = static_cast<uint16_t>(nt[6] | nt[7] << 8);
    const uint8_t* section = nt + 0x18 + (nt[0x14] | nt[0x15] << 8);
    for (uint16_t i = 0; i < sectionCount; ++i, section += 40) {
        const uint32_t virtualAddress = ReadU32(section + 0x0C);
        if (directoryRva < virtualAddress || directoryRva >= virtualAddress + ReadU32(section + 0x08)) {
            continue;
        }
        const uint8_t* block = view + ReadU32(section + 0x14) + (directoryRva - virtualAddress);
        const uint8_t* end = block + directorySize;
        while (block + 8 <= end && ReadU32(block) != 0) {
            const uint32_t page = ReadU32(block);
            const uint32_t blockSize = ReadU32(block + 4);
            for (uint32_t k = 8; k + 2 <= blockSize; k += 2) {
                const uint16_t entry = static_cast<uint16_t>(block[k] | block[k + 1] << 8);
                if (entry >> 12 == 3 || entry >> 12 == 10) rvas.push_back(page + (entry & 0xFFF));
            }
            block += blockSize;
        }
        break;
    }
    std::sort(rvas.begin(), rvas.end());
    rvas.erase(std::unique(rvas.begin(), rvas.end()), rvas.end());
    munmap(const_cast<uint8_t*>(view), size);
    close(fd);
    return rvas;
}

void BM_BareRelocationWalk(benchmark::State& state) {
    if (access(kModulePath, R_OK) != 0) {
        state.SkipWithError("mshtml.dll is not installed or not readable");
        return;
    }
    size_t count = 0;
    for (auto _ : state) {
        count = ReadRelocationsBare(kModulePath).size();
        benchmark::DoNotOptimize(count);
    }
    state.counters["relocations"] = static_cast<double>(count);
}
BENCHMARK(BM_BareRelocationWalk)->Unit(benchmark::kMillisecond);

} // namespace
