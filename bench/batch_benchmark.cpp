// Every exported function of a large real module made in one batch (the
// byte-pair index built once, every address answered from it) against the
// same addresses made one by one without the index (each search scans the
// module once), and against a bare decode of the instructions the batch
// reads: as many instructions from each address as the batch decoded for it,
// with Capstone's details on and nothing else.
//
// The index build is measured on its own too: it is the part of the batch
// that grows with the module rather than with the addresses.
//
// One by one is measured on every tenth address only, to keep the run short;
// compare the per-address rates (items_per_second).
//
//   scripts/fetch-modules.sh && build/native/bench/batch_benchmark
//   KORVANE_MODULE=/path/to/module.dll build/native/bench/batch_benchmark  (a PE or ELF module)
#include <benchmark/benchmark.h>

#include <capstone/capstone.h>

#include <cstdio>
#include <memory>
#include <vector>

#include "module_view/module_view.h"
#include "real_module.h"
#include "signature_maker/signature_maker.h"

namespace {

constexpr size_t kOneByOneStride = 10;

struct Workload {
    std::wstring path;
    std::vector<uint64_t> addresses;
    std::vector<uint64_t> decoded;  // instructions the batch decoded for each address
    bool x64 = false;
};

const Workload& LoadWorkload() {
    static const Workload workload = [] {
        Workload loaded;
        SignatureMaker maker;
        if (!OpenRealModule(maker, loaded.path)) return loaded;
        const std::string path = WideToUtf8(loaded.path);
        loaded.x64 = maker.IsX64();
        maker.BuildIndex();
        size_t made = 0;
        for (const NamedAddress& entry : maker.ExportedCode()) {
            const uint64_t before = maker.DecodedInstructions();
            made += maker.Make(entry.address).made ? 1 : 0;
            loaded.addresses.push_back(entry.address);
            loaded.decoded.push_back(maker.DecodedInstructions() - before);
        }
        uint64_t total = 0;
        for (uint64_t count : loaded.decoded) total += count;
        std::fprintf(stderr, "module %s: %zu exports in code, %zu with a signature, %llu instructions decoded\n",
                     path.c_str(), loaded.addresses.size(), made, static_cast<unsigned long long>(total));
        return loaded;
    }();
    return workload;
}

bool Ready(benchmark::State& state, const Workload& workload) {
    if (!workload.addresses.empty()) return true;
    state.SkipWithError("no real module: run scripts/fetch-modules.sh or set KORVANE_MODULE");
    return false;
}

void BM_Batch(benchmark::State& state) {
    const Workload& workload = LoadWorkload();
    if (!Ready(state, workload)) return;
    for (auto _ : state) {
        state.PauseTiming();
        SignatureMaker maker;
        maker.Open(RealModuleOptions(workload.path));
        state.ResumeTiming();
        maker.BuildIndex();
        for (uint64_t address : workload.addresses) benchmark::DoNotOptimize(maker.Make(address));
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workload.addresses.size()));
}

void BM_BuildIndex(benchmark::State& state) {
    const Workload& workload = LoadWorkload();
    if (!Ready(state, workload)) return;
    for (auto _ : state) {
        state.PauseTiming();
        auto maker = std::make_unique<SignatureMaker>();
        maker->Open(RealModuleOptions(workload.path));
        state.ResumeTiming();
        maker->BuildIndex();
        state.PauseTiming();
        maker.reset();  // giving the index back is no part of building it
        state.ResumeTiming();
    }
}

void BM_OneByOneWithoutIndex(benchmark::State& state) {
    const Workload& workload = LoadWorkload();
    if (!Ready(state, workload)) return;
    SignatureMaker maker;
    maker.Open(RealModuleOptions(workload.path));
    maker.SetSearchMethod(SearchMethod::Scan);
    size_t count = 0;
    for (auto _ : state) {
        for (size_t i = 0; i < workload.addresses.size(); i += kOneByOneStride) {
            benchmark::DoNotOptimize(maker.Make(workload.addresses[i]));
            ++count;
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(count));
}

// The instructions a batch reads, decoded and nothing more.
void BM_BareDecode(benchmark::State& state) {
    const Workload& workload = LoadWorkload();
    if (!Ready(state, workload)) return;
    ModuleView view;
    view.OpenFile(workload.path, 0);
    csh handle = 0;
    cs_open(CS_ARCH_X86, workload.x64 ? CS_MODE_64 : CS_MODE_32, &handle);
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    cs_insn* instruction = cs_malloc(handle);
    for (auto _ : state) {
        for (size_t i = 0; i < workload.addresses.size(); ++i) {
            const ModuleSection* section = SectionHolding(view.Sections(), workload.addresses[i]);
            if (section == nullptr) continue;
            const uint64_t offset = workload.addresses[i] - section->address;
            const uint8_t* code = view.DataOf(*section) + offset;
            size_t size = section->size - offset;
            uint64_t address = workload.addresses[i];
            for (uint64_t n = 0; n < workload.decoded[i]; ++n) {
                if (!cs_disasm_iter(handle, &code, &size, &address, instruction)) break;
            }
        }
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * workload.addresses.size()));
    cs_free(instruction, 1);
    cs_close(&handle);
}

}  // namespace

BENCHMARK(BM_Batch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildIndex)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OneByOneWithoutIndex)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_BareDecode)->Unit(benchmark::kMillisecond);
