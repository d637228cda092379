// One address at a time in a large real module: the maker's narrowing search
// (one scan of the module for the first instruction's candidates, then only
// those candidates are checked as instructions are added) against the naive
// search (a full scan of the module for every candidate length), on the
// exported functions whose direct signatures are the longest. Also the whole
// cost of one --at: opening the module and making the signature; and the
// export that costs the most to make of all, fallbacks included, which is
// what bounds a batch's worst case.
//
//   scripts/fetch-modules.sh && build/native/bench/signature_maker_benchmark
//   KORVANE_MODULE=/path/to/module.dll build/native/bench/signature_maker_benchmark
#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <vector>

#include "real_module.h"
#include "signature_maker/signature_maker.h"

namespace {

constexpr size_t kLongestCount = 8;

struct Workload {
    std::wstring path;
    std::vector<uint64_t> addresses;  // the exports with the longest direct signatures
    size_t longestLength = 0;
    uint64_t slowest = 0;  // the export whose signature took longest to make, index built
};

// Times every export twice more, once the first pass has built what the
// maker builds lazily (the reference index, the decoded stretches of code),
// so that what is left is each address's own cost, and keeps the lesser of
// the two. Processor time, not elapsed time: on a shared machine the latter
// picks whichever address was made while another process ran.
uint64_t FindSlowest(SignatureMaker& maker, const std::vector<NamedAddress>& exported) {
    std::vector<double> cost(exported.size(), -1);
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < exported.size(); ++i) {
            const std::clock_t start = std::clock();
            benchmark::DoNotOptimize(maker.Make(exported[i].address));
            const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
            if (cost[i] < 0 || seconds < cost[i]) cost[i] = seconds;
        }
    }
    uint64_t slowest = 0;
    double longest = -1;
    for (size_t i = 0; i < exported.size(); ++i) {
        if (cost[i] > longest) {
            longest = cost[i];
            slowest = exported[i].address;
        }
    }
    std::fprintf(stderr, "slowest export: %llX, %.1f ms of processor time\n", static_cast<unsigned long long>(slowest),
                 longest * 1000);
    return slowest;
}

const Workload& LoadWorkload() {
    static const Workload workload = [] {
        Workload loaded;
        SignatureMaker maker;
        if (!OpenRealModule(maker, loaded.path)) return loaded;
        const std::string path = WideToUtf8(loaded.path);
        maker.BuildIndex();
        std::vector<std::pair<size_t, uint64_t>> direct;
        const std::vector<NamedAddress> exported = maker.ExportedCode();
        for (const NamedAddress& entry : exported) {
            const MakeResult result = maker.Make(entry.address);
            if (result.made && result.signature.kind == SignatureKind::Direct) {
                direct.push_back({result.signature.pattern.Size(), entry.address});
            }
        }
        std::sort(direct.rbegin(), direct.rend());
        for (size_t i = 0; i < direct.size() && i < kLongestCount; ++i) loaded.addresses.push_back(direct[i].second);
        loaded.longestLength = direct.empty() ? 0 : direct.front().first;
        loaded.slowest = FindSlowest(maker, exported);
        std::fprintf(stderr, "module %s: %zu direct signatures, the %zu longest of %zu..%zu bytes\n", path.c_str(),
                     direct.size(), loaded.addresses.size(),
                     direct.size() >= kLongestCount ? direct[kLongestCount - 1].first : size_t{0},
                     loaded.longestLength);
        return loaded;
    }();
    return workload;
}

void MakeLongest(benchmark::State& state, SearchMethod method) {
    const Workload& workload = LoadWorkload();
    if (workload.addresses.empty()) {
        state.SkipWithError("no real module: run scripts/fetch-modules.sh or set KORVANE_MODULE");
        return;
    }
    SignatureMaker maker;
    maker.Open(RealModuleOptions(workload.path));
    maker.SetSearchMethod(method);
    for (auto _ : state) {
        for (uint64_t address : workload.addresses) benchmark::DoNotOptimize(maker.Make(address));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workload.addresses.size()));
}

void BM_NarrowingSearch(benchmark::State& state) { MakeLongest(state, SearchMethod::Scan); }
void BM_NaiveSearch(benchmark::State& state) { MakeLongest(state, SearchMethod::Naive); }

// What one `korvane --at` does with the module: open it and make one signature.
void BM_OpenAndMakeOne(benchmark::State& state) {
    const Workload& workload = LoadWorkload();
    if (workload.addresses.empty()) {
        state.SkipWithError("no real module: run scripts/fetch-modules.sh or set KORVANE_MODULE");
        return;
    }
    for (auto _ : state) {
        SignatureMaker maker;
        maker.Open(RealModuleOptions(workload.path));
        benchmark::DoNotOptimize(maker.Make(workload.addresses.front()));
    }
}

// The most expensive export with the index built, as in a batch.
void BM_SlowestAddress(benchmark::State& state) {
    const Workload& workload = LoadWorkload();
    if (workload.addresses.empty()) {
        state.SkipWithError("no real module: run scripts/fetch-modules.sh or set KORVANE_MODULE");
        return;
    }
    SignatureMaker maker;
    maker.Open(RealModuleOptions(workload.path));
    maker.BuildIndex();
    benchmark::DoNotOptimize(maker.Make(workload.slowest));  // builds the lazy parts
    for (auto _ : state) benchmark::DoNotOptimize(maker.Make(workload.slowest));
}

}  // namespace

BENCHMARK(BM_NarrowingSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NaiveSearch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenAndMakeOne)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SlowestAddress)->Unit(benchmark::kMillisecond);
