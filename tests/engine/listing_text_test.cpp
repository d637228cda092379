#include "engine/listing_text.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/engine/engine_test_support.h"

TEST(ListingText, GroupsBytesAndRewritesOperands) {
    struct Case {
        const char* hex;
        ConvertOptions mode;
        uint64_t address;
        const wchar_t* byteText;
        const wchar_t* assemblyText;
    };
    const Case cases[] = {
        {"C3", 0, 0x401000, L"C3", L"ret"},
        {"66 C7 45 F8 01 00", 0, 0x401000, L"66C7 45 F8 0100", L"mov word ptr [ebp - 8], 1"},
        {"0F 84 F6 0F 00 00", 0, 0x401000, L"0F84 F60F0000", L"je 401FFC"},
        {"64 8B 0D 30 00 00 00", 0, 0x401000, L"648B 0D 30000000",
         L"mov ecx, dword ptr fs:[30]"},
        {"8B 04 85 00 20 40 00", 0, 0x401000, L"8B 0485 00204000",
         L"mov eax, dword ptr [eax*4 + 402000]"},
        {"B8 EF CD AB 00", 0, 0x401000, L"B8 EFCDAB00", L"mov eax, ABCDEF"},
        {"6A E4", 0, 0x401000, L"6A E4", L"push -1c"},
        {"F3 A5", 0, 0x401000, L"F3A5", L"rep movsd dword ptr es:[edi], dword ptr [esi]"},
        {"48 8B 05 F9 0F 00 00", kX64Mode, 0x140001000, L"488B 05 F90F0000",
         L"mov rax, qword ptr [140002000]"},
        {"48 8D 0D F9 EF FF FF", kX64Mode, 0x140001000, L"488D 0D F9EFFFFF", L"lea rcx, [140000000]"},
        {"48 8B 05 F9 0F 00 00", kX64Mode, 0xFFFFF000, L"488B 05 F90F0000",
         L"mov rax, qword ptr [100000000]"},
        {"48 8B 05 F9 0F 00 00", kX64Mode, 0x401000, L"488B 05 F90F0000",
         L"mov rax, qword ptr [402000]"},
        {"8B 05 00 00 00 00", kX64Mode, 0x401000, L"8B 05 00000000", L"mov eax, dword ptr [rip]"},
    };
    PatternBuilder builder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        ASSERT_EQ(1, BuildHex(builder, c.hex, c.mode | kAllReplacements, c.address));
        ASSERT_EQ(1u, builder.Rows().size());
        EXPECT_EQ(c.byteText, builder.Rows()[0].byteText);
        EXPECT_EQ(c.assemblyText, builder.Rows()[0].assemblyText);
    }
}

// The decoder never writes a memory operand before a rip-relative one, but if
// it did, the target must replace the rip operand only, not splice the text
// between an earlier "]" and "[rip".
TEST(ListingText, RipTargetReplacesOnlyItsOwnOperand) {
    cs_detail detail{};
    detail.x86.disp = 0x10;
    cs_insn instruction{};
    instruction.address = 0x1000;
    instruction.size = 6;
    instruction.detail = &detail;
    const std::wstring original = L"byte ptr [RSI], byte ptr [rip + 0x10]";
    OperandText operandText;
    operandText.length = original.size();
    std::copy(original.begin(), original.end(), operandText.characters);
    EXPECT_TRUE(ResolveRipTarget(instruction, operandText));
    EXPECT_EQ(L"byte ptr [rsi], byte ptr [1016]",
              std::wstring(operandText.characters, operandText.length));
}

// Capstone writes every number above 9 with "0x", so the listing cases above
// never show an unprefixed hexadecimal token; a fast path that only looked
// at "0x" tokens would pass them all.
TEST(ListingText, UppercasesEveryHexTokenOnly) {
    const std::wstring original = L"ab, dword ptr fs:[ebx + 0xff], -0x1c, 0Xff, eax*4, cafe";
    OperandText operandText;
    operandText.length = original.size();
    std::copy(original.begin(), original.end(), operandText.characters);
    UppercaseHexTokens(operandText);
    EXPECT_EQ(L"AB, dword ptr fs:[ebx + 0xFF], -0x1c, 0XFF, eax*4, CAFE",
              std::wstring(operandText.characters, operandText.length));
}

// The listing drops "0x" token by token as it walks the operands; dropping
// them in one scan over the whole upper-cased text must give the same text,
// whatever the decoder writes: random texts of the characters that matter.
TEST(ListingText, AssemblyTextMatchesUppercasingThenOneScanForHexPrefixes) {
    const char alphabet[] = "0xXaf9g[], :-+*";
    uint32_t state = 12345;
    const auto next = [&state] { return state = state * 1103515245u + 12345u; };
    cs_detail detail{};
    cs_insn instruction{};
    instruction.detail = &detail;
    std::strcpy(instruction.mnemonic, "mov");
    for (int round = 0; round < 2000; ++round) {
        const size_t length = 1 + (next() >> 16) % 24;
        std::string operands;
        for (size_t i = 0; i < length; ++i) {
            operands += alphabet[(next() >> 16) % (sizeof alphabet - 1)];
        }
        std::strcpy(instruction.op_str, operands.c_str());

        OperandText operandText;
        operandText.length = operands.size();
        std::copy(operands.begin(), operands.end(), operandText.characters);
        UppercaseHexTokens(operandText);
        std::wstring expected = L"mov ";
        for (size_t i = 0; i < operandText.length; ++i) {
            const bool hexPrefix = operandText.characters[i] == L'0' && i + 1 < operandText.length &&
                                   operandText.characters[i + 1] == L'x';
            if (hexPrefix) {
                ++i;
            } else {
                expected += operandText.characters[i];
            }
        }
        SCOPED_TRACE(operands);
        EXPECT_EQ(expected, FormatAssemblyText(instruction));
    }
}
