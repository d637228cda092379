// A whole collection of a large real module checked against its next build,
// as `--verify` does it, and with `--update` placing what is not unique:
// opening both builds, the index, every signature's search, and the
// placement with its fresh signatures. The collection is the one
// scripts/survival-report.sh makes, so run that first.
//
//   scripts/survival-report.sh && build/native/bench/verify_update_benchmark
//
// Other builds: KORVANE_MODULE (the old build), KORVANE_NEW_MODULE and
// KORVANE_COLLECTION name them.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "real_module.h"
#include "signature_collection/collection_format.h"
#include "signature_collection/collection_verifier.h"

namespace {

std::string Chosen(const char* variable, const char* fallback)
{
    if (const char* chosen = std::getenv(variable)) return chosen;
    return std::string(KORVANE_SOURCE_DIR) + "/" + fallback;
}

struct Workload {
    std::wstring oldPath;
    std::wstring newPath;
    std::vector<CollectionEntry> entries;
};

const Workload* LoadWorkload()
{
    static const std::optional<Workload> workload = []() -> std::optional<Workload> {
        Workload loaded;
        const std::string oldPath = RealModulePath();
        const std::string newPath =
            Chosen("KORVANE_NEW_MODULE", "build/modules/img-sharp-win32-ia32-0.33.5/package/lib/libvips-42.dll");
        std::ifstream file(Chosen("KORVANE_COLLECTION",
                                  "build/survival/sharp-win32-ia32_0.33.4-0.33.5_default/collection.jsonl"));
        std::ostringstream text;
        text << file.rdbuf();
        CollectionRead collection = ReadCollection(text.str());
        if (oldPath.empty() || !file || !collection.Ok() || !Utf8ToWide(oldPath, loaded.oldPath) ||
            !Utf8ToWide(newPath, loaded.newPath)) {
            return std::nullopt;
        }
        loaded.entries = std::move(collection.entries);
        return loaded;
    }();
    return workload ? &*workload : nullptr;
}

void Verify(benchmark::State& state, bool update)
{
    const Workload* workload = LoadWorkload();
    if (workload == nullptr) {
        state.SkipWithError("no collection: run scripts/survival-report.sh first");
        return;
    }
    size_t placed = 0;
    for (auto _ : state) {
        VerifySetup setup;
        setup.newBuild = RealModuleOptions(workload->newPath);
        if (update) setup.oldBuild = RealModuleOptions(workload->oldPath);
        CollectionVerifier verifier;
        if (!verifier.Open(setup).empty()) {
            state.SkipWithError("a build cannot be opened");
            return;
        }
        placed = 0;
        for (const EntryVerdict& verdict : verifier.Verify(workload->entries)) {
            placed += verdict.status == EntryStatus::Updated || verdict.status == EntryStatus::Located ? 1 : 0;
        }
    }
    state.counters["entries"] = static_cast<double>(workload->entries.size());
    state.counters["placed"] = static_cast<double>(placed);
}

void BM_Verify(benchmark::State& state) { Verify(state, false); }
void BM_VerifyUpdate(benchmark::State& state) { Verify(state, true); }

BENCHMARK(BM_Verify)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_VerifyUpdate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
