// Signature search over real machine code: the code sections of the Windows
// modules that Wine ships, joined to 64 MiB. Each signature is made by the
// pattern builder from a stretch of that code, and each is measured twice:
// FindSignature with the whole pattern, and glibc's memmem with the pattern's
// longest solid run, which is the fastest a wildcard-blind search can be.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "engine/convert_options.h"
#include "engine/pattern_builder.h"
#include "engine/signature_formats.h"
#include "engine/signature_scanner.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"
#include "pe/read_fault_guard.h"

namespace {

const size_t kCorpusSize = 64u << 20;
const char* const kModuleFolders[] = {
    "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows",
    "/usr/lib/x86_64-linux-gnu/wine/i386-windows",
};

// Appends the bytes of every code section of one PE file, as a search of the
// module reads them; anything that is not a PE file is passed over.
void AppendCodeSections(const std::string& path, std::vector<uint8_t>& corpus)
{
    PeImage image;
    if (!image.Open(std::wstring(path.begin(), path.end())) || !image.IsPe() || !image.BuildSectionMap()) return;
    for (const ModuleSection& section : ReadModuleSections(image, 0)) {
        if (!section.executable) continue;
        const uint8_t* first = image.View() + section.offset;
        ReadFaultGuard guard(image.File());
        corpus.insert(corpus.end(), first, first + section.size);
    }
}

std::vector<std::string> ModulePaths()
{
    std::vector<std::string> paths;
    for (const char* folder : kModuleFolders) {
        DIR* directory = opendir(folder);
        if (directory == nullptr) continue;
        while (const dirent* entry = readdir(directory)) {
            if (entry->d_name[0] != '.') paths.push_back(std::string(folder) + "/" + entry->d_name);
        }
        closedir(directory);
    }
    std::sort(paths.begin(), paths.end());
    return paths;
}

// The code of all modules, repeated from the first module on until the
// corpus holds 64 MiB.
std::vector<uint8_t> LoadCorpus()
{
    std::vector<uint8_t> code;
    for (const std::string& path : ModulePaths()) {
        AppendCodeSections(path, code);
    }
    std::vector<uint8_t> corpus;
    while (!code.empty() && corpus.size() < kCorpusSize) {
        corpus.insert(corpus.end(), code.begin(), code.begin() + std::min(code.size(), kCorpusSize - corpus.size()));
    }
    return corpus;
}

const std::vector<uint8_t>& Corpus()
{
    static const std::vector<uint8_t> corpus = LoadCorpus();
    return corpus;
}

// Where and how a signature is cut from the corpus: the builder starts at the
// first firstByte from a fraction of the corpus on, and the pattern keeps
// length bytes of its signature after skipping the first skip bytes (which
// gives leading wildcards when they were a call's offset). A case with a text
// takes that signature instead.
struct SignatureCase {
    const char* name;
    double from;
    uint8_t firstByte;
    size_t skip;
    size_t length;
    const wchar_t* text;
};

const SignatureCase kCases[] = {
    {"call_E8_10", 0.11, 0xE8, 0, 10, nullptr},
    {"call_E8_24", 0.53, 0xE8, 0, 24, nullptr},
    {"mov_8B_8", 0.17, 0x8B, 0, 8, nullptr},
    {"mov_8B_16", 0.29, 0x8B, 0, 16, nullptr},
    {"mov_8B_32", 0.71, 0x8B, 0, 32, nullptr},
    {"grp5_FF_12", 0.37, 0xFF, 0, 12, nullptr},
    {"grp5_FF_40", 0.83, 0xFF, 0, 40, nullptr},
    {"rexw_48_16", 0.41, 0x48, 0, 16, nullptr},
    {"rexw_48_64", 0.61, 0x48, 0, 64, nullptr},
    {"zero_00_12", 0.23, 0x00, 0, 12, nullptr},
    {"lead_4wild_16", 0.47, 0xE8, 1, 16, nullptr},
    {"lead_4wild_32", 0.91, 0xE8, 1, 32, nullptr},
    {"prologue_48_6", 0.07, 0x48, 0, 6, nullptr},
    // Every byte among the commonest in code: no rare anchor to look for.
    {"common_bytes_9", 0, 0, 0, 0, L"48 8B 44 24 ?? 48 89 44 24"},
    {"common_bytes_6", 0, 0, 0, 0, L"0F 1F 44 00 00 48"},
    // Half-given bytes: with whole bytes beside them, and alone.
    {"nibbles_9", 0, 0, 0, 0, L"48 8B 4? 24 ?? 48 89 4? 24"},
    {"nibbles_only_4", 0, 0, 0, 0, L"4? 8? ?4 2?"},
};

bool ParsesWithSolidStart(const std::wstring& signature, const SignatureCase& signatureCase,
                          SignaturePattern& pattern)
{
    if (signature.size() < 3 * (signatureCase.skip + signatureCase.length)) return false;
    PatternParseResult parsed = ParseSignaturePattern(signature.substr(3 * signatureCase.skip, 3 * signatureCase.length));
    if (!parsed.Ok()) return false;
    pattern = parsed.pattern;
    return signatureCase.skip != 0 || pattern.IsSolid(0);
}

// The builder's signature (x64, relocations and structure offsets as
// wildcards) of the first stretch at or after the case's place that decodes
// far enough, or the case's own text.
SignaturePattern MakeSignature(const SignatureCase& signatureCase)
{
    if (signatureCase.text != nullptr) return ParseSignaturePattern(signatureCase.text).pattern;
    const std::vector<uint8_t>& corpus = Corpus();
    const ConvertOptions options = kReplaceRelocations | kReplaceStructOffsets | kX64Mode;
    PatternBuilder builder;
    SignaturePattern pattern;
    for (size_t at = static_cast<size_t>(signatureCase.from * static_cast<double>(corpus.size()));
         at + 128 < corpus.size(); ++at) {
        if (corpus[at] != signatureCase.firstByte || builder.Build(&corpus[at], 128, options, 0x140001000) == 0) {
            continue;
        }
        if (ParsesWithSolidStart(builder.Signature(), signatureCase, pattern)) return pattern;
    }
    return pattern;
}

// The longest stretch of solid bytes: what a search without wildcards can
// look for.
std::string LongestSolidRun(const SignaturePattern& pattern)
{
    std::string longest;
    std::string run;
    for (size_t i = 0; i <= pattern.Size(); ++i) {
        if (i < pattern.Size() && pattern.IsSolid(i)) {
            run += static_cast<char>(pattern.bytes[i]);
            continue;
        }
        if (run.size() > longest.size()) longest = run;
        run.clear();
    }
    return longest;
}

std::string Label(const SignaturePattern& pattern)
{
    std::wstring text = FormatDoubleWildcardText(pattern);
    return std::string(text.begin(), text.end());
}

void FindSignatureInCode(benchmark::State& state, const SignatureCase* signatureCase)
{
    const std::vector<uint8_t>& corpus = Corpus();
    const SignaturePattern pattern = MakeSignature(*signatureCase);
    size_t matches = 0;
    for (auto _ : state) {
        matches = FindSignature(corpus.data(), corpus.size(), pattern).size();
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    state.counters["matches"] = static_cast<double>(matches);
    state.SetLabel(Label(pattern));
}

void MemmemLongestSolidRun(benchmark::State& state, const SignatureCase* signatureCase)
{
    const std::vector<uint8_t>& corpus = Corpus();
    const std::string needle = LongestSolidRun(MakeSignature(*signatureCase));
    size_t matches = 0;
    for (auto _ : state) {
        matches = 0;
        const uint8_t* end = corpus.data() + corpus.size();
        for (const uint8_t* from = corpus.data();;) {
            const void* hit = memmem(from, static_cast<size_t>(end - from), needle.data(), needle.size());
            if (hit == nullptr) break;
            ++matches;
            from = static_cast<const uint8_t*>(hit) + 1;
        }
        benchmark::DoNotOptimize(matches);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.size()));
    state.counters["matches"] = static_cast<double>(matches);
    state.counters["needle"] = static_cast<double>(needle.size());
}

int RegisterCases()
{
    for (const SignatureCase& signatureCase : kCases) {
        benchmark::RegisterBenchmark((std::string("FindSignature/") + signatureCase.name).c_str(),
                                     FindSignatureInCode, &signatureCase)
            ->Unit(benchmark::kMillisecond);
        // Without a whole byte there is nothing for memmem to look for.
        if (signatureCase.text != nullptr && LongestSolidRun(MakeSignature(signatureCase)).empty()) continue;
        benchmark::RegisterBenchmark((std::string("memmem/") + signatureCase.name).c_str(),
                                     MemmemLongestSolidRun, &signatureCase)
            ->Unit(benchmark::kMillisecond);
    }
    return 0;
}

const int kRegistered = RegisterCases();

}  // namespace
