// The precise relocation mode: a PE module attached to the builder decides,
// through its relocation table and its extent, whether an immediate is an
// address.
#include <gtest/gtest.h>

#include "engine_test_support.h"
#include "pe_fixture.h"

namespace {

constexpr uint64_t kModuleBase = 0x10000000;  // the fixtures' SizeOfImage is 0x4000
constexpr uint64_t kCodeAddress = kModuleBase + 0x1000;

// A PE32 module whose relocation table patches the 4 bytes at RVA 0x1001,
// the immediate of a push at kCodeAddress.
std::vector<uint8_t> ModuleRelocatingPushImmediate(bool is64) {
    PeFixture fixture = PlainFixture(is64);
    AddRelocationSection(fixture, RelocationBlock(0x1000, {static_cast<uint16_t>((is64 ? 0xA000 : 0x3000) | 0x001)}));
    return BuildPeBytes(fixture);
}

std::wstring PreciseSignature(const std::vector<uint8_t>& module, const std::string& code,
                              ConvertOptions options, uint64_t moduleBase = kModuleBase) {
    TempFile file(module);
    PatternBuilder builder;
    builder.AttachModule(file.Path(), moduleBase);
    EXPECT_EQ(BuildHex(builder, code, options, kCodeAddress), 1);
    return builder.Signature();
}

} // namespace

TEST(PreciseMode, RelocatedLocationIsAnAddressForRuleOneAndNotAnImmediate) {
    const auto module = ModuleRelocatingPushImmediate(false);
    // The immediate's value lies outside the module: only the table speaks.
    EXPECT_EQ(PreciseSignature(module, "68 78 56 34 12", kReplaceRelocations), L"68 ?? ?? ?? ?? ");
    EXPECT_EQ(PreciseSignature(module, "68 78 56 34 12", kReplaceImmediates), L"68 78 56 34 12 ");
    EXPECT_EQ(PreciseSignature(module, "68 78 56 34 12", 0x11), L"68 ?? ?? ?? ?? ");
}

// mov eax, [ebp*4 + 10002000]: an index register, so the operand text alone
// reads the displacement as a stack offset; the table knows better.
TEST(PreciseMode, RelocatedDisplacementIsAnAddressWhateverRegistersAreAdded) {
    PeFixture relocating = PlainFixture(false);
    AddRelocationSection(relocating, RelocationBlock(0x1000, {0x3000 | 0x003}));
    struct Case {
        std::vector<uint8_t> module;
        ConvertOptions options;
        const wchar_t* signature;
    };
    const Case cases[] = {
        {BuildPeBytes(relocating), kReplaceRelocations, L"8B 04 AD ?? ?? ?? ?? "},
        {BuildPeBytes(relocating), kReplaceStructOffsets, L"8B 04 AD 00 20 00 10 "},
        {BuildPeBytes(PlainFixture(false)), kReplaceRelocations, L"8B 04 AD 00 20 00 10 "},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PreciseSignature(c.module, "8B 04 AD 00 20 00 10", c.options), c.signature);
    }
}

TEST(PreciseMode, ValueInsideTheLoadedImageCountsWithStrictBounds) {
    const auto module = BuildPeBytes(PlainFixture(false));
    struct Case {
        const char* code;  // push imm32; the immediate's location is not relocated
        const wchar_t* withRelocations;
        const wchar_t* withImmediates;
    };
    const Case cases[] = {
        {"68 00 10 00 10", L"68 ?? ?? ?? ?? ", L"68 00 10 00 10 "},  // base + 0x1000
        {"68 00 00 00 10", L"68 00 00 00 10 ", L"68 ?? ?? ?? ?? "},  // base itself
        {"68 FF 3F 00 10", L"68 ?? ?? ?? ?? ", L"68 FF 3F 00 10 "},  // base + size - 1
        {"68 00 40 00 10", L"68 00 40 00 10 ", L"68 ?? ?? ?? ?? "},  // base + size
        {"6A 10", L"6A 10 ", L"6A ?? "},                              // a 1-byte immediate
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(PreciseSignature(module, c.code, kReplaceRelocations), c.withRelocations);
        EXPECT_EQ(PreciseSignature(module, c.code, kReplaceImmediates), c.withImmediates);
    }
}

TEST(PreciseMode, ModuleBaseWithZeroLowHalfMeasuresAgainstTheFilesImageBase) {
    const auto module = BuildPeBytes(PlainFixture(false));  // ImageBase 0x400000
    EXPECT_EQ(PreciseSignature(module, "68 00 10 40 00", kReplaceRelocations, 0x100000000),
              L"68 ?? ?? ?? ?? ");
}

TEST(PreciseMode, SixtyFourBitCodeIsNeverMarked) {
    const auto module = ModuleRelocatingPushImmediate(true);
    EXPECT_EQ(PreciseSignature(module, "68 00 10 00 10", kReplaceRelocations | kX64Mode),
              L"68 00 10 00 10 ");
}

TEST(PreciseMode, ThirtyTwoBitModuleForcesThirtyTwoBitDecoding) {
    struct Case {
        bool moduleIs64;
        ConvertOptions requested;
        int decodedAsX64;
    };
    const Case cases[] = {
        {false, kX64Mode, 0},
        {true, 0, 0},
        {true, kX64Mode, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.moduleIs64);
        TempFile file(BuildPeBytes(PlainFixture(c.moduleIs64)));
        PatternBuilder builder;
        EXPECT_EQ(builder.AttachModule(file.Path(), kModuleBase), 1);
        ASSERT_EQ(BuildHex(builder, "48 8B 05 F9 0F 00 00", c.requested, kCodeAddress), 1);
        EXPECT_EQ(builder.IsX64(), c.decodedAsX64);
        EXPECT_EQ(builder.Rows().size(), c.decodedAsX64 ? 1u : 2u);  // 32-bit: dec eax; mov eax, ...
    }
}

TEST(PreciseMode, UnopenableModuleDecodesAsThirtyTwoBitAndMarksNothing) {
    PatternBuilder builder;
    EXPECT_EQ(builder.AttachModule(UniqueTempPath().wstring(), kModuleBase), 0);
    ASSERT_EQ(BuildHex(builder, "68 00 10 00 10", kReplaceRelocations | kX64Mode, kCodeAddress), 1);
    EXPECT_EQ(builder.IsX64(), 0);
    EXPECT_EQ(builder.Signature(), L"68 00 10 00 10 ");
}
