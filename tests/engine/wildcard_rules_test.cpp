/*
 * Checks that each replacement option wildcards only the instruction bytes it covers. The first
 * test builds one instruction at a time, first with its base mode alone and then with each
 * replacement bit added, and compares the signature text against the expected share. The second
 * test drives MaskField directly on a three-byte share, to check which offset and size pairs mask
 * anything.
 */
#include "engine/wildcard_rules.h"

#include <gtest/gtest.h>

#include <utility>

#include "engine/signature_formats.h"
#include "tests/engine/engine_test_support.h"

// Every case is built under all five bits. A case lists only the bits that change its share, and
// ExpectedShare falls back to the plain text for the rest.
static const ConvertOptions kReplacementBits[] = {kReplaceRelocations, kReplaceStructOffsets,
                                                  kReplaceStackOffsets, kReplaceImmediates,
                                                  kReplaceJumpOffsets};

// One instruction, its share with no replacement, and its share under each
// replacement bit that changes it. Every other bit must leave it plain.
struct WildcardCase {
    // Instruction bytes as hex text for BuildHex; the whole text must decode as exactly one
    // instruction.
    const char* hex;
    // The base options, only ever 0 or kX64Mode here; each replacement bit is ORed onto it.
    ConvertOptions mode;
    // Expected signature with no replacement: every byte, each followed by one space.
    const wchar_t* plain;
    // Pairs of bit and the signature expected under that bit; an empty list means no bit changes
    // the instruction.
    std::vector<std::pair<ConvertOptions, const wchar_t*>> replaced;
};

// A linear search of the case's pairs, where the first pair with a matching bit wins; a bit with
// no pair must leave the plain share.
static const wchar_t* ExpectedShare(const WildcardCase& c, ConvertOptions bit) {
    for (const auto& [replacedBit, share] : c.replaced) {
        if (replacedBit == bit) {
            return share;
        }
    }
    return c.plain;
}

TEST(WildcardRules, EachBitReplacesOnlyItsFields) {
    const WildcardCase cases[] = {
        {"68 00 10 40 00", 0, L"68 00 10 40 00 ", {{kReplaceImmediates, L"68 ?? ?? ?? ?? "}}},
        {"E8 FB 0F 00 00", 0, L"E8 FB 0F 00 00 ", {{kReplaceRelocations, L"E8 ?? ?? ?? ?? "}}},
        {"E9 FB 0F 00 00", 0, L"E9 FB 0F 00 00 ",
         {{kReplaceRelocations, L"E9 ?? ?? ?? ?? "}, {kReplaceJumpOffsets, L"E9 ?? ?? ?? ?? "}}},
        {"0F 84 F6 0F 00 00", 0, L"0F 84 F6 0F 00 00 ",
         {{kReplaceRelocations, L"0F 84 ?? ?? ?? ?? "},
          {kReplaceJumpOffsets, L"0F 84 ?? ?? ?? ?? "}}},
        // A prefix leaves a relative jump one.
        {"3E 0F 84 F5 0F 00 00", 0, L"3E 0F 84 F5 0F 00 00 ",
         {{kReplaceRelocations, L"3E 0F 84 ?? ?? ?? ?? "},
          {kReplaceJumpOffsets, L"3E 0F 84 ?? ?? ?? ?? "}}},
        {"EB FE", 0, L"EB FE ", {{kReplaceJumpOffsets, L"EB ?? "}}},
        {"E2 FE", 0, L"E2 FE ", {{kReplaceImmediates, L"E2 ?? "}}},
        {"FF 25 00 20 40 00", 0, L"FF 25 00 20 40 00 ",
         {{kReplaceRelocations, L"FF 25 ?? ?? ?? ?? "}}},
        {"64 8B 0D 30 00 00 00", 0, L"64 8B 0D 30 00 00 00 ", {}},
        {"8B 04 85 00 20 40 00", 0, L"8B 04 85 00 20 40 00 ",
         {{kReplaceStructOffsets, L"8B 04 85 ?? ?? ?? ?? "}}},
        {"8B 41 10", 0, L"8B 41 10 ", {{kReplaceStructOffsets, L"8B 41 ?? "}}},
        {"8B 45 F8", 0, L"8B 45 F8 ", {{kReplaceStackOffsets, L"8B 45 ?? "}}},
        {"8B 45 00", 0, L"8B 45 00 ", {}},
        {"8B 04 24", 0, L"8B 04 24 ", {}},
        {"66 C7 45 F8 01 00", 0, L"66 C7 45 F8 01 00 ",
         {{kReplaceStackOffsets, L"66 C7 45 ?? 01 00 "},
          {kReplaceImmediates, L"66 C7 45 F8 ?? ?? "}}},
        {"C2 08 00", 0, L"C2 08 00 ", {{kReplaceImmediates, L"C2 ?? ?? "}}},
        // Relative calls other than the plain five-byte form count as immediates.
        {"66 E8 FC 0F", 0, L"66 E8 FC 0F ", {{kReplaceImmediates, L"66 E8 ?? ?? "}}},
        {"3E E8 FB 0F 00 00", 0, L"3E E8 FB 0F 00 00 ",
         {{kReplaceImmediates, L"3E E8 ?? ?? ?? ?? "}}},
        {"48 8B 05 F9 0F 00 00", kX64Mode, L"48 8B 05 F9 0F 00 00 ",
         {{kReplaceRelocations, L"48 8B 05 ?? ?? ?? ?? "}}},
        {"48 8B 04 25 A0 10 40 00", kX64Mode, L"48 8B 04 25 A0 10 40 00 ",
         {{kReplaceRelocations, L"48 8B 04 25 ?? ?? ?? ?? "}}},
        {"48 8B 44 24 20", kX64Mode, L"48 8B 44 24 20 ",
         {{kReplaceStackOffsets, L"48 8B 44 24 ?? "}}},
        {"49 8B 40 10", kX64Mode, L"49 8B 40 10 ", {{kReplaceStructOffsets, L"49 8B 40 ?? "}}},
        {"67 8B 40 10", kX64Mode, L"67 8B 40 10 ", {}},
        {"8B 05 00 00 00 00", kX64Mode, L"8B 05 00 00 00 00 ", {}},
    };
    // One builder serves every build, so each Build must replace the previous rows and signature;
    // the single-row check after earlier builds would catch rows piling up.
    PatternBuilder builder;
    for (const WildcardCase& c : cases) {
        SCOPED_TRACE(c.hex);
        // The test compares mode with == because mode is either 0 or kX64Mode, so 64-bit cases get
        // a 64-bit address and the rest a 32-bit one.
        const uint64_t address = c.mode == kX64Mode ? 0x140001000 : 0x401000;
        ASSERT_EQ(1, BuildHex(builder, c.hex, c.mode, address));
        ASSERT_EQ(1u, builder.Rows().size());
        EXPECT_EQ(c.plain, builder.Signature());
        for (ConvertOptions bit : kReplacementBits) {
            SCOPED_TRACE(testing::Message() << "option 0x" << std::hex << bit);
            // The count is not checked again here; only the signature text is compared.
            BuildHex(builder, c.hex, c.mode | bit, address);
            EXPECT_EQ(ExpectedShare(c, bit), builder.Signature());
        }
    }
}

TEST(WildcardRules, MaskFieldNeverReachesPastTheInstruction) {
    struct Case {
        size_t offset;
        size_t size;
        const wchar_t* result;
    };
    const Case cases[] = {
        {1, 2, L"00 ?? ?? "},
        {2, 1, L"00 11 ?? "},
        {0, 3, L"?? ?? ?? "},
        {1, 0, L"00 11 22 "},
        {2, 2, L"00 11 22 "},
        {3, 1, L"00 11 22 "},
        {1, SIZE_MAX, L"00 11 22 "},
        {SIZE_MAX, 2, L"00 11 22 "},
    };
    const uint8_t bytes[] = {0x00, 0x11, 0x22};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "offset " << c.offset << " size " << c.size);
        SignatureShare share;
        share.bytes = bytes;
        share.size = sizeof bytes;
        share.mask.fill(0xFF);
        MaskField(share, c.offset, c.size);
        SignaturePattern pattern;
        share.AppendTo(pattern);
        EXPECT_EQ(c.result, FormatEngineSignatureText(pattern));
    }
}
