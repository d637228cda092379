/*
 * Checks PatternBuilder on whole inputs. A 41-byte sample of 32-bit code must list one row per
 * instruction, and its signature must mask exactly the bytes the options select. Further cases
 * cover input that decodes only in part or not at all, rebuilding with the same builder, and the
 * width of the address column. Build returns 1 when something decoded and 0 otherwise. Rows() and
 * Signature() reflect the latest call only.
 */
#include "engine/pattern_builder.h"

#include <gtest/gtest.h>

#include "tests/engine/engine_test_support.h"

// The example the dialog opens with: 41 bytes of 32-bit code at 00401000.
static const char kSampleHex[] =
    "FF156C13570083BB40CB010000742B83BB20CB01000A7522C783E4CA0100020000008B84246C010000";
static const uint64_t kSampleAddress = 0x401000;
// With these options, displacements that look like addresses or struct offsets are masked, while
// immediates and branch offsets stay.
static const ConvertOptions kDefaultOptions = kReplaceRelocations | kReplaceStructOffsets;

static std::vector<std::wstring> AddressTexts(const PatternBuilder& builder) {
    std::vector<std::wstring> addressTexts;
    for (const ListingRow& row : builder.Rows()) {
        addressTexts.push_back(row.addressText);
    }
    return addressTexts;
}

TEST(PatternBuilderSample, ListsOneRowPerInstruction) {
    PatternBuilder builder;
    ASSERT_EQ(1, BuildHex(builder, kSampleHex, kDefaultOptions, kSampleAddress));
    // Each address is the previous one plus the previous instruction's length: 0x401000 + 6 =
    // 0x401006, + 7 = 0x40100D, and so on. The je target is 0x40100F + 0x2B = 0x40103A.
    const std::vector<ListingRow> expected = {
        {L"00401000", L"FF 15 6C135700", L"call dword ptr [57136C]"},
        {L"00401006", L"83 BB 40CB0100 00", L"cmp dword ptr [ebx + 1CB40], 0"},
        {L"0040100D", L"74 2B", L"je 40103A"},
        {L"0040100F", L"83 BB 20CB0100 0A", L"cmp dword ptr [ebx + 1CB20], A"},
        {L"00401016", L"75 22", L"jne 40103A"},
        {L"00401018", L"C7 83 E4CA0100 02000000", L"mov dword ptr [ebx + 1CAE4], 2"},
        {L"00401022", L"8B 8424 6C010000", L"mov eax, dword ptr [esp + 16C]"},
    };
    EXPECT_EQ(expected, builder.Rows());
}

TEST(PatternBuilderSample, SignatureFollowsOptions) {
    struct Case {
        ConvertOptions options;
        const wchar_t* signature;
    };
    // Under kDefaultOptions the four-byte displacements are masked, but the immediates 00, 0A and
    // 2 and the esp offset 16C stay. kAllReplacements masks those too, along with the short-jump
    // offsets 2B and 22.
    const Case cases[] = {
        {0,
         L"FF 15 6C 13 57 00 83 BB 40 CB 01 00 00 74 2B 83 BB 20 CB 01 00 0A 75 22 "
         L"C7 83 E4 CA 01 00 02 00 00 00 8B 84 24 6C 01 00 00 "},
        {kDefaultOptions,
         L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? 00 74 2B 83 BB ?? ?? ?? ?? 0A 75 22 "
         L"C7 83 ?? ?? ?? ?? 02 00 00 00 8B 84 24 6C 01 00 00 "},
        {kAllReplacements,
         L"FF 15 ?? ?? ?? ?? 83 BB ?? ?? ?? ?? ?? 74 ?? 83 BB ?? ?? ?? ?? ?? 75 ?? "
         L"C7 83 ?? ?? ?? ?? ?? ?? ?? ?? 8B 84 24 ?? ?? ?? ?? "},
    };
    PatternBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "options 0x" << std::hex << c.options);
        ASSERT_EQ(1, BuildHex(builder, kSampleHex, c.options, kSampleAddress));
        EXPECT_EQ(c.signature, builder.Signature());
    }
}

TEST(PatternBuilderBuild, KeepsOnlyWhatDecodes) {
    struct Case {
        const char* hex;
        int result;
        std::vector<std::wstring> addressTexts;
        const wchar_t* signature;
    };
    // In "90 90 FF", the two nops decode and the lone FF does not. The build still returns 1, with
    // only the nops listed and signed. An input where nothing decodes returns 0.
    const Case cases[] = {
        {"", 0, {}, L""},
        {"FF", 0, {}, L""},
        {"90 90 FF", 1, {L"00401000", L"00401001"}, L"90 90 "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        PatternBuilder builder;
        EXPECT_EQ(c.result, BuildHex(builder, c.hex, kAllReplacements, kSampleAddress));
        EXPECT_EQ(c.addressTexts, AddressTexts(builder));
        EXPECT_EQ(c.signature, builder.Signature());
    }
}

TEST(PatternBuilderBuild, SecondBuildReplacesTheFirst) {
    PatternBuilder builder;
    ASSERT_EQ(1, BuildHex(builder, kSampleHex, kDefaultOptions, kSampleAddress));
    ASSERT_EQ(1, BuildHex(builder, "C3", kX64Mode, 0x140001000));
    const std::vector<ListingRow> expected = {{L"000140001000", L"C3", L"ret"}};
    EXPECT_EQ(expected, builder.Rows());
    EXPECT_EQ(L"C3 ", builder.Signature());

    // A failed build must not leave the previous result behind.
    EXPECT_EQ(0, BuildHex(builder, "FF", kDefaultOptions, kSampleAddress));
    EXPECT_TRUE(builder.Rows().empty());
    EXPECT_EQ(L"", builder.Signature());
}

TEST(PatternBuilderBuild, AddressTextFollowsMode) {
    struct Case {
        ConvertOptions mode;
        uint64_t address;
        std::vector<std::wstring> addressTexts;  // of two one-byte instructions
    };
    // In 64-bit mode addresses are padded to at least 12 digits and may grow longer. In 32-bit
    // mode only the low 32 bits are shown, so 0x100401000 prints as 00401000, and one byte past
    // FFFFFFFF wraps to 00000000.
    const Case cases[] = {
        {kX64Mode, 0x140001000, {L"000140001000", L"000140001001"}},
        {kX64Mode, 0x401000, {L"000000401000", L"000000401001"}},
        {kX64Mode, 0x123450040FFFF, {L"123450040FFFF", L"1234500410000"}},
        {0, 0x100401000, {L"00401000", L"00401001"}},
        {0, 0xFFFFFFFF, {L"FFFFFFFF", L"00000000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "address 0x" << std::hex << c.address);
        PatternBuilder builder;
        ASSERT_EQ(1, BuildHex(builder, "90 90", c.mode, c.address));
        EXPECT_EQ(c.addressTexts, AddressTexts(builder));
    }
}
