// A whole collection resolved against its module in one pass, beside the same
// entries searched one by one with the single-signature scanner. Reads the
// module KORVANE_MODULE names (see real_module.h) and the collection
// KORVANE_COLLECTION names, by default the one the build made of the 32-bit
// libvips-42.dll with `korvane --exports --json`.

#include <benchmark/benchmark.h>

#include <korvane/korvane.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module_view/module_view.h"
#include "real_module.h"
#include "signature_collection/collection_format.h"

namespace {

std::string ReadText(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

struct RealCollection {
    std::vector<uint8_t> module;
    std::string text;

    RealCollection()
    {
        const std::string modulePath = RealModulePath();
        const char* chosen = std::getenv("KORVANE_COLLECTION");
        const std::string collectionPath = chosen != nullptr ? chosen : KORVANE_DEFAULT_COLLECTION;
        if (modulePath.empty()) return;
        const std::string moduleText = ReadText(modulePath);
        module.assign(moduleText.begin(), moduleText.end());
        text = ReadText(collectionPath);
    }

    bool Usable(benchmark::State& state) const
    {
        if (module.empty() || text.empty()) state.SkipWithError("no real module or collection (see the file's head)");
        return !module.empty() && !text.empty();
    }
};

const RealCollection& Real()
{
    static const RealCollection real;
    return real;
}

void BM_ResolveCollectionInOnePass(benchmark::State& state)
{
    const RealCollection& real = Real();
    if (!real.Usable(state)) return;
    korvane_collection* collection = nullptr;
    if (korvane_collection_load_text(real.text.data(), real.text.size(), &collection, nullptr) != KORVANE_OK) {
        state.SkipWithError("the collection was refused");
        return;
    }
    for (auto _ : state) {
        korvane_resolution* resolution = nullptr;
        korvane_resolve(collection, real.module.data(), real.module.size(), KORVANE_LAYOUT_FILE, 0, &resolution,
                        nullptr);
        benchmark::DoNotOptimize(resolution);
        korvane_resolution_free(resolution);
    }
    state.counters["entries"] = static_cast<double>(korvane_collection_size(collection));
    korvane_collection_free(collection);
}
BENCHMARK(BM_ResolveCollectionInOnePass)->Unit(benchmark::kMillisecond);

void BM_SearchEachEntryAlone(benchmark::State& state)
{
    const RealCollection& real = Real();
    if (!real.Usable(state)) return;
    const CollectionRead read = ReadCollection(real.text);
    ModuleView image;
    if (!read.Ok() || !image.OpenBytes(real.module.data(), real.module.size(), ImageLayout::File, 0).empty()) {
        state.SkipWithError("the collection or the module was refused");
        return;
    }
    // Kept as the resolver keeps them: one match of a plain entry, every one
    // of an anchored entry.
    std::vector<const SignaturePattern*> patterns;
    std::vector<size_t> listed;
    for (const CollectionEntry& entry : read.entries) {
        if (entry.error) continue;
        patterns.push_back(&entry.pattern);
        listed.push_back(entry.anchors.empty() ? 1 : SIZE_MAX);
    }
    for (auto _ : state) benchmark::DoNotOptimize(FindSignaturesOneByOne(patterns, image.Blocks(), listed));
    state.counters["entries"] = static_cast<double>(read.entries.size());
}
BENCHMARK(BM_SearchEachEntryAlone)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
