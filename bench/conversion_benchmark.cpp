// What a conversion costs per instruction, next to the bare decode that every
// conversion pays anyway (the decoder with details on, one instruction at a
// time), over real 32-bit code of 767 bytes to 16 MiB. The cost per
// instruction must stay flat as the input grows, and the engine's own work
// (texts, rules, rows) well below the decoder's.
//
//   conversion_benchmark [benchmark flags] [MODULE]
//
// The code is the start of MODULE's first executable section (or that of
// $KORVANE_MODULE, else of Wine's 32-bit shell32.dll), e.g. the 32-bit
// libvips-42.dll that scripts/fetch-modules.sh fetches. Decoding stops at the
// first byte that starts no valid instruction, and a section may hold such
// bytes or be shorter than 16 MiB: the sample is therefore made of the
// section's instructions in order, skipping bytes that start none and
// starting over at the end, so every size decodes whole. Up to the first
// such byte the sample is the section's own bytes.

#include <benchmark/benchmark.h>
#include <capstone/capstone.h>
#include <malloc.h>

#include <algorithm>
#include <new>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "cli/conversion_writer.h"
#include "engine/convert_options.h"
#include "engine/pattern_builder.h"
#include "pe/module_sections.h"
#include "pe/pe_image.h"
#include "pe/read_fault_guard.h"

// The heap in use and its peak, counted by the global allocation functions
// below, so that a conversion's peak memory can be set against its input and
// output. Counted in usable sizes, which is what the heap really hands out.
size_t g_heapInUse = 0;
size_t g_heapPeak = 0;

void* operator new(size_t size) {
    void* block = std::malloc(size == 0 ? 1 : size);
    if (block == nullptr) throw std::bad_alloc();
    g_heapInUse += malloc_usable_size(block);
    g_heapPeak = std::max(g_heapPeak, g_heapInUse);
    return block;
}

void operator delete(void* block) noexcept {
    if (block == nullptr) return;
    g_heapInUse -= malloc_usable_size(block);
    std::free(block);
}

void operator delete(void* block, size_t) noexcept {
    operator delete(block);
}

namespace {

const char kFallbackModule[] = "/usr/lib/i386-linux-gnu/wine/i386-windows/shell32.dll";
constexpr ConvertOptions kDefaultOptions = kReplaceRelocations | kReplaceStructOffsets;

struct Section {
    std::vector<uint8_t> bytes;
    uint64_t address = 0;
};

Section g_section;
std::string g_modulePath;

bool LoadCodeSection(const std::string& path) {
    PeImage image;
    if (!image.Open(std::wstring(path.begin(), path.end())) || !image.IsPe() || image.Is64() ||
        !image.BuildSectionMap()) {
        return false;
    }
    for (const ModuleSection& section : ReadModuleSections(image, 0)) {
        if (!section.executable) continue;
        const uint8_t* first = image.View() + section.offset;
        ReadFaultGuard guard(image.File());
        g_section.bytes.assign(first, first + section.size);
        g_section.address = section.address;
        return !guard.Faulted();
    }
    return false;
}

struct Sample {
    std::vector<uint8_t> bytes;
    size_t instructions = 0;  // how many a decode of the whole sample gives
    std::string hexText;      // the bytes as the command line reads them
};

// size bytes of the section's instructions, as the header describes.
Sample MakeSample(size_t size) {
    Sample sample;
    csh handle = 0;
    cs_open(CS_ARCH_X86, CS_MODE_32, &handle);
    cs_insn* instruction = cs_malloc(handle);
    size_t offset = 0;
    while (sample.bytes.size() < size) {
        const uint8_t* next = g_section.bytes.data() + offset;
        size_t remaining = g_section.bytes.size() - offset;
        uint64_t address = g_section.address + offset;
        if (cs_disasm_iter(handle, &next, &remaining, &address, instruction)) {
            sample.bytes.insert(sample.bytes.end(), instruction->bytes, instruction->bytes + instruction->size);
            offset += instruction->size;
        } else {
            ++offset;
        }
        if (offset >= g_section.bytes.size()) offset = 0;
    }
    sample.bytes.resize(size);
    // The last instruction may have been cut, so count what the sample itself gives.
    const uint8_t* next = sample.bytes.data();
    size_t remaining = sample.bytes.size();
    uint64_t address = g_section.address;
    while (cs_disasm_iter(handle, &next, &remaining, &address, instruction)) ++sample.instructions;
    cs_free(instruction, 1);
    cs_close(&handle);
    static const char kDigits[] = "0123456789ABCDEF";
    sample.hexText.reserve(2 * size);
    for (uint8_t byte : sample.bytes) {
        sample.hexText += kDigits[byte >> 4];
        sample.hexText += kDigits[byte & 0xF];
    }
    return sample;
}

const Sample& SampleOf(size_t size) {
    static std::map<size_t, Sample> samples;
    auto found = samples.find(size);
    if (found == samples.end()) found = samples.emplace(size, MakeSample(size)).first;
    return found->second;
}

// Instructions per second, shown inverted: seconds per instruction.
void CountInstructions(benchmark::State& state, size_t instructions) {
    state.counters["per_insn"] = benchmark::Counter(static_cast<double>(instructions),
                                                    benchmark::Counter::kIsIterationInvariantRate |
                                                        benchmark::Counter::kInvert);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}

bool NeedsCode(benchmark::State& state) {
    if (g_section.bytes.empty()) {
        state.SkipWithError("no 32-bit module: give its path as an argument or in KORVANE_MODULE");
        return false;
    }
    return true;
}

void BareDecode(benchmark::State& state) {
    if (!NeedsCode(state)) return;
    const Sample& sample = SampleOf(static_cast<size_t>(state.range(0)));
    size_t instructions = 0;
    for (auto _ : state) {
        csh handle = 0;
        cs_open(CS_ARCH_X86, CS_MODE_32, &handle);
        cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
        cs_insn* instruction = cs_malloc(handle);
        const uint8_t* next = sample.bytes.data();
        size_t remaining = sample.bytes.size();
        uint64_t address = g_section.address;
        instructions = 0;
        while (cs_disasm_iter(handle, &next, &remaining, &address, instruction)) {
            benchmark::DoNotOptimize(instruction->detail);
            ++instructions;
        }
        cs_free(instruction, 1);
        cs_close(&handle);
    }
    CountInstructions(state, instructions);
}

// Takes the rows as a caller that writes them out would, without writing.
class CountingSink : public RowSink {
public:
    void Begin(bool) override {}
    void Add(const InstructionRow& row, const SignatureShare& share) override {
        text.clear();
        row.AppendAddressText(text);
        row.AppendByteText(text);
        row.AppendAssemblyText(text);
        characters += text.size() + share.size;
    }
    size_t characters = 0;

private:
    std::string text;
};

// The engine's conversion with its rows handed to a sink, as the command line
// converts. A conversion makes its own builder, so that is part of the cost.
void StreamedConversion(benchmark::State& state) {
    if (!NeedsCode(state)) return;
    const Sample& sample = SampleOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        PatternBuilder builder;
        CountingSink sink;
        builder.Build(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()), kDefaultOptions,
                      g_section.address, sink);
        benchmark::DoNotOptimize(sink.characters);
    }
    CountInstructions(state, sample.instructions);
}

// The same conversion keeping every row, as the dialog converts. Not run at
// 16 MiB: five million rows of wide texts take gigabytes, and freeing them
// leaves the heap in a state that slows whatever runs next.
void KeptConversion(benchmark::State& state) {
    if (!NeedsCode(state)) return;
    const Sample& sample = SampleOf(static_cast<size_t>(state.range(0)));
    size_t instructions = 0;
    for (auto _ : state) {
        PatternBuilder builder;
        builder.Build(sample.bytes.data(), static_cast<uint32_t>(sample.bytes.size()), kDefaultOptions,
                      g_section.address);
        instructions = builder.Rows().size();
        benchmark::DoNotOptimize(builder.Signature().data());
    }
    CountInstructions(state, instructions);
}

// The whole command-line conversion: the hex text read, checked and
// converted, the rows formatted as the listing, the output discarded. Also
// its peak heap, from the text handed over to the last line written, as a
// multiple of the input text and the output together (at most 2 by design).
void CommandLineConversion(benchmark::State& state) {
    if (!NeedsCode(state)) return;
    const Sample& sample = SampleOf(static_cast<size_t>(state.range(0)));
    const CommandLineParse parse = ParseCommandLine({"-a", "0"});
    size_t written = 0;
    size_t peak = 0;
    for (auto _ : state) {
        written = 0;
        std::string text = sample.hexText;
        const size_t before = g_heapInUse;
        g_heapPeak = before;
        WriteConversion(parse.commandLine, std::move(text), [&written](std::string_view piece) {
            written += piece.size();
            return true;
        });
        peak = g_heapPeak - before + sample.hexText.size();  // the text was in use before the call
        benchmark::DoNotOptimize(written);
    }
    CountInstructions(state, sample.instructions);
    state.counters["peak_per_io"] =
        static_cast<double>(peak) / static_cast<double>(sample.hexText.size() + written);
}

// With --benchmark_repetitions, the fastest repetition too: on a shared
// machine the slower ones mostly measure the other processes.
double Fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

void SmallSizes(benchmark::internal::Benchmark* benchmark) {
    benchmark->Arg(767)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond);
    benchmark->ComputeStatistics("min", Fastest);
}

void Sizes(benchmark::internal::Benchmark* benchmark) {
    SmallSizes(benchmark);
    benchmark->Arg(16 << 20);
}

}  // namespace

BENCHMARK(BareDecode)->Apply(Sizes);
BENCHMARK(StreamedConversion)->Apply(Sizes);
BENCHMARK(CommandLineConversion)->Apply(Sizes);
BENCHMARK(KeptConversion)->Apply(SmallSizes);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* fromEnvironment = std::getenv("KORVANE_MODULE");
    g_modulePath = argc > 1 ? argv[1] : fromEnvironment != nullptr ? fromEnvironment : kFallbackModule;
    if (!LoadCodeSection(g_modulePath)) {
        std::fprintf(stderr, "conversion_benchmark: no 32-bit code section in %s\n", g_modulePath.c_str());
    } else {
        std::fprintf(stderr, "conversion_benchmark: code of %s (%zu bytes from %llX)\n", g_modulePath.c_str(),
                     g_section.bytes.size(), static_cast<unsigned long long>(g_section.address));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
