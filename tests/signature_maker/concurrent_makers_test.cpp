// Two makers in two threads, one for a 32-bit and one for a 64-bit module:
// the wildcard rules depend on the width (REX prefixes, register names), so
// any state the two shared would show as a signature of the wrong width.

#include <gtest/gtest.h>

#include <random>
#include <thread>

#include "engine/signature_formats.h"
#include "maker_fixture.h"
#include "signature_maker/signature_maker.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Instructions whose masks differ between the widths: read as 32-bit code,
// the REX byte is an instruction of its own and the displacement moves.
const Bytes kPieces[] = {
    {0x48, 0x8B, 0x80, 0x44, 0x33, 0x22, 0x11},  // mov rax, [rax + 11223344]
    {0x48, 0x89, 0x88, 0x10, 0x20, 0x30, 0x00},  // mov [rax + 302010], rcx
    {0x8B, 0x81, 0x08, 0x01, 0x00, 0x00},        // mov eax, [ecx + 108] / [rcx + 108]
    {0x31, 0xC0},
    {0x40},
    {0x90},
    {0xC3},
};

Bytes RandomCode(unsigned seed) {
    std::mt19937 generator(seed);
    Bytes code;
    while (true) {
        const Bytes& piece = kPieces[generator() % (sizeof kPieces / sizeof kPieces[0])];
        if (code.size() + piece.size() > 0x200) break;
        code.insert(code.end(), piece.begin(), piece.end());
    }
    return code;
}

// Every outcome of a maker over every byte of the code, as one text.
std::wstring MakeAll(const std::wstring& path) {
    SignatureMaker maker;
    if (!maker.Open({path, 0, kReplaceRelocations | kReplaceStructOffsets}).empty()) return L"not opened";
    const uint64_t base = maker.ModuleBase() + 0x1000;
    std::wstring outcomes;
    for (uint64_t address = base; address < base + 0x200; ++address) {
        const MakeResult result = maker.Make(address);
        outcomes += result.made ? FormatEngineSignatureText(result.signature.pattern)
                                : std::wstring(result.error.begin(), result.error.end());
        outcomes += L'\n';
    }
    return outcomes;
}

}  // namespace

TEST(ConcurrentMakers, TwoWidthsInTwoThreadsAnswerAsOneAfterTheOther) {
    TempFile module32(BuildMakerModule({false, {{0x1000, RandomCode(7)}}}));
    TempFile module64(BuildMakerModule({true, {{0x1000, RandomCode(7)}}}));
    const std::wstring expected32 = MakeAll(module32.Path());
    const std::wstring expected64 = MakeAll(module64.Path());
    ASSERT_NE(expected32, expected64);

    std::wstring outcomes32;
    std::wstring outcomes64;
    std::thread thread32([&] { outcomes32 = MakeAll(module32.Path()); });
    std::thread thread64([&] { outcomes64 = MakeAll(module64.Path()); });
    thread32.join();
    thread64.join();
    EXPECT_EQ(outcomes32, expected32);
    EXPECT_EQ(outcomes64, expected64);
}
