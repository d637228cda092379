// Encoding fields read from the instruction bytes, as the signature and the
// listing's grouping show them.

#include "engine/encoding_fields.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/engine/engine_test_support.h"

// Hand-checked against the processor manuals. Each row is one instruction:
// its signature under the options given and its grouped bytes.
TEST(EncodingFields, SignaturesAndGroupingFollowTheEncoding) {
    const struct {
        const char* hex;
        ConvertOptions options;
        const wchar_t* signature;
        const wchar_t* grouped;
    } cases[] = {
        // An operand-size prefix (or VEX.pp 01) keeps a 4-byte displacement
        // in 64-bit code.
        {"66 0F 6F 05 12 34 56 78", kX64Mode | kReplaceRelocations, L"66 0F 6F 05 ?? ?? ?? ?? ",
         L"660F6F 05 12345678"},
        {"66 89 05 10 00 00 00", kX64Mode | kReplaceRelocations | kReplaceStructOffsets,
         L"66 89 05 ?? ?? ?? ?? ", L"6689 05 10000000"},
        {"66 C7 05 11 22 33 44 01 00", kX64Mode | kReplaceRelocations | kReplaceImmediates,
         L"66 C7 05 ?? ?? ?? ?? ?? ?? ", L"66C7 05 11223344 0100"},
        {"66 41 89 8F 20 01 00 00", kX64Mode | kReplaceStructOffsets, L"66 41 89 8F ?? ?? ?? ?? ",
         L"664189 8F 20010000"},
        {"C5 F9 6F 05 10 00 00 00", kX64Mode | kReplaceRelocations, L"C5 F9 6F 05 ?? ?? ?? ?? ",
         L"C5F96F 05 10000000"},
        // Two immediates: both are masked and both stand apart.
        {"9A 00 10 00 00 08 00", kReplaceImmediates, L"9A ?? ?? ?? ?? ?? ?? ", L"9A 00100000 0800"},
        {"66 9A 00 10 08 00", kReplaceImmediates, L"66 9A ?? ?? ?? ?? ", L"669A 0010 0800"},
        {"EA 00 10 40 00 1B 00", kReplaceImmediates, L"EA ?? ?? ?? ?? ?? ?? ", L"EA 00104000 1B00"},
        {"C8 10 00 01", kReplaceImmediates, L"C8 ?? ?? ?? ", L"C8 1000 01"},
        {"65 C8 10 00 01", kX64Mode | kReplaceImmediates, L"65 C8 ?? ?? ?? ", L"65C8 1000 01"},
        {"66 0F 78 C0 01 02", kReplaceImmediates, L"66 0F 78 C0 ?? ?? ", L"660F78 C0 01 02"},
        // An 8-bit port, once taken for four bytes that are not there.
        {"E5 9C", kReplaceImmediates, L"E5 ?? ", L"E5 9C"},
        // The 3DNow! suffix is opcode, not immediate.
        {"0F 0F 40 0C B4", kReplaceImmediates | kReplaceStructOffsets, L"0F 0F 40 ?? B4 ", L"0F0F 40 0C B4"},
        // Addresses without ModRM (moffs) and through a SIB byte without base.
        {"A1 00 10 40 00", kReplaceRelocations, L"A1 ?? ?? ?? ?? ", L"A1 00104000"},
        {"48 A1 00 10 40 00 00 00 00 00", kX64Mode | kReplaceRelocations, L"48 A1 ?? ?? ?? ?? ?? ?? ?? ?? ",
         L"48A1 0010400000000000"},
        {"8B 04 25 00 10 40 00", kReplaceRelocations, L"8B 04 25 ?? ?? ?? ?? ", L"8B 0425 00104000"},
        // 16-bit addressing under 67 in 32-bit code: a 2-byte displacement.
        {"67 8B 87 00 10", kReplaceStructOffsets, L"67 8B 87 00 10 ", L"678B 87 0010"},
        // C4 is les outside 64-bit code unless the next byte has both top bits set.
        {"C4 45 08", kReplaceStackOffsets, L"C4 45 ?? ", L"C4 45 08"},
        // EVEX keeps a 1-byte displacement, however the processor scales it.
        {"62 F1 7C 48 10 40 04", kX64Mode | kReplaceStructOffsets, L"62 F1 7C 48 10 40 ?? ", L"62F17C4810 40 04"},
        {"8F E8 78 C0 C1 05", kReplaceImmediates, L"8F E8 78 C0 C1 ?? ", L"8FE878C0 C1 05"},
        {"66 0F 3A 0F C1 08", kReplaceImmediates, L"66 0F 3A 0F C1 ?? ", L"660F3A0F C1 08"},
        // mov from a control register reads ModRM as registers only: no SIB, no displacement.
        {"0F 20 04", kReplaceStructOffsets, L"0F 20 04 ", L"0F20 04"},
    };
    PatternBuilder builder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const uint64_t address = (c.options & kX64Mode) != 0 ? 0x140001000 : 0x401000;
        ASSERT_EQ(1, BuildHex(builder, c.hex, c.options, address));
        ASSERT_EQ(1u, builder.Rows().size());
        EXPECT_EQ(c.signature, builder.Signature());
        EXPECT_EQ(c.grouped, builder.Rows()[0].byteText);
    }
}

// Whatever the bytes and however short the decoder says they are, the
// fields lie in order inside the instruction.
// Empty code came as a null pointer and went on to memcpy.
// Each row: code bytes and the opcode length the rule gives for calls alone,
// calls and jmp, and every rel32 branch. Short jumps never count, nor does
// a branch whose offset is cut off.
TEST(EncodingFields, Rel32BranchesByEncoding) {
    const struct {
        const char* hex;
        size_t calls, unconditional, all;
    } cases[] = {
        {"E8 10 00 00 00", 1, 1, 1},
        {"E9 10 00 00 00", 0, 1, 1},
        {"0F 80 10 00 00 00", 0, 0, 2},
        {"0F 84 10 00 00 00", 0, 0, 2},
        {"0F 8F 10 00 00 00", 0, 0, 2},
        {"EB 10 00 00 00", 0, 0, 0},
        {"74 10 00 00 00", 0, 0, 0},
        {"7F 10 00 00 00", 0, 0, 0},
        {"0F 90 C0 00 00 00", 0, 0, 0},  // setcc shares the escape, not the row
        {"E8 10 00 00", 0, 0, 0},
        {"E9 10 00 00", 0, 0, 0},
        {"0F 84 10 00 00", 0, 0, 0},
        {"0F", 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::vector<uint8_t> bytes = BytesFromHex(c.hex);
        EXPECT_EQ(Rel32BranchOpcodeLength(bytes.data(), bytes.size(), Rel32Branches::Calls), c.calls);
        EXPECT_EQ(Rel32BranchOpcodeLength(bytes.data(), bytes.size(), Rel32Branches::Unconditional), c.unconditional);
        EXPECT_EQ(Rel32BranchOpcodeLength(bytes.data(), bytes.size(), Rel32Branches::All), c.all);
    }
}

TEST(EncodingFields, NoBytesAtAllGiveNoFields) {
    for (bool x64 : {false, true}) {
        const EncodingFields fields = ReadEncodingFields(nullptr, 0, x64);
        EXPECT_EQ(fields.modrmOffset, 0);
        EXPECT_EQ(fields.displacement.size, 0);
        EXPECT_EQ(fields.immediates[0].size, 0);
    }
}

TEST(EncodingFields, FieldsStayInsideTheInstructionForAnyBytes) {
    std::mt19937 random(12345);
    std::vector<uint8_t> bytes(kMaxInstructionLength);
    // Prefixes, escapes and opcodes whose shape differs are drawn more often
    // than the rest, so that long and odd encodings come up.
    const uint8_t interesting[] = {0x66, 0x67, 0xF2, 0xF3, 0x48, 0x0F, 0x38, 0x3A, 0xC4, 0xC5,
                                   0x62, 0x8F, 0xA1, 0xC8, 0x9A, 0x78, 0x04, 0x05, 0x84, 0x25};
    for (int round = 0; round < 20000; ++round) {
        for (uint8_t& byte : bytes) {
            byte = random() % 2 == 0 ? interesting[random() % sizeof interesting] : static_cast<uint8_t>(random());
        }
        for (size_t size = 0; size <= kMaxInstructionLength + 1; ++size) {
            for (bool x64 : {false, true}) {
                const EncodingFields fields = ReadEncodingFields(bytes.data(), size, x64);
                size_t end = fields.modrmOffset == 0 ? 0 : fields.modrmOffset + 1u;
                ASSERT_LE(end, size);
                for (const EncodingField& field :
                     {fields.displacement, fields.immediates[0], fields.immediates[1]}) {
                    if (field.size == 0) {
                        ASSERT_EQ(field.offset, 0);
                        continue;
                    }
                    ASSERT_GE(field.offset, end);
                    end = field.offset + size_t{field.size};
                    ASSERT_LE(end, std::min(size, kMaxInstructionLength));
                }
            }
        }
    }
}
