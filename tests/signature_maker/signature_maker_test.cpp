// The signature maker on small modules: one case per way a signature is
// found or not, each run with every search method, which must all agree.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <random>
#include <set>

#include "engine/signature_formats.h"
#include "maker_fixture.h"
#include "input/utf8_text.h"
#include "signature_maker/signature_maker.h"
#include "tests/elf/elf_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The byte runs the cases share: a unique instruction and a common ending.
const Bytes kUniqueMov = {0xB9, 0x44, 0x33, 0x22, 0x11};  // mov ecx, 11223344
const Bytes kNearlyUniqueMov = {0xB9, 0x44, 0x33, 0x22, 0x12};
const Bytes kRet = {0xC3};
const Bytes kNoInstruction = {0xFF, 0xFF};

struct MakerCase {
    const char* name;
    MakerModule module;
    uint64_t address;
    MakeOptions options;
    bool made;
    SignatureKind kind;
    uint64_t match;
    std::wstring signature;
    ResolveRecord resolve;
    std::string error;  // when not made
};

MakeOptions Limit(size_t maxLength, bool crossFunctions = false) {
    MakeOptions options;
    options.maxLength = maxLength;
    options.crossFunctions = crossFunctions;
    return options;
}

ResolveRecord Delta(int64_t delta) {
    return {ResolveType::Delta, delta, 0, 0};
}

std::vector<MakerCase> Cases() {
    const Bytes xorRet = {0x31, 0xC0, 0xC3};
    return {
        {"unique at the first instruction", {false, {{0x1000, {0xB8, 0x78, 0x56, 0x34, 0x12, 0xC3}}}},
         0x401000, {}, true, SignatureKind::Direct, 0x401000, L"B8 78 56 34 12 ", Delta(0), ""},
        {"unique after three instructions",
         {false, {{0x1000, Join({{0x31, 0xC0, 0x40}, kUniqueMov, kRet})}, {0x1010, {0x31, 0xC0, 0x40, 0xC3}},
                  {0x1020, xorRet}}},
         0x401000, {}, true, SignatureKind::Direct, 0x401000, L"31 C0 40 B9 44 33 22 11 ", Delta(0), ""},
        // 31 C0 40 48 is unique, but 31 C0 40 C3 differs from it in one byte only.
        {"unique by one byte: one instruction more",
         {false, {{0x1000, {0x31, 0xC0, 0x40, 0x48, 0xC3}}, {0x1010, {0x31, 0xC0, 0x40, 0xC3}}, {0x1020, xorRet}}},
         0x401000, {}, true, SignatureKind::Direct, 0x401000, L"31 C0 40 48 C3 ", Delta(0), ""},
        {"too long for the limit: inner, as far back as standing apart allows",
         {false, {{0x1000, {0x31, 0xC0, 0x40, 0x48, 0xC3}}, {0x1010, {0x31, 0xC0, 0x40, 0xC3}}, {0x1020, xorRet}}},
         0x401000, Limit(3), true, SignatureKind::Inner, 0x401002, L"40 48 C3 ", Delta(-2), ""},
        {"nothing stands apart: the merely unique signature",
         {false, {{0x1000, {0x31, 0xC0, 0x48, 0xC3}}, {0x1010, {0x31, 0xC0, 0x40, 0xC3}}}},
         0x401000, {}, true, SignatureKind::Direct, 0x401000, L"31 C0 48 ", Delta(0), ""},
        {"a caller that stands apart beats code that is merely unique",
         {false, {{0x1000, Join({{0xE8}, Rel32(0x1005, 0x1100), kUniqueMov, kRet})},
                  {0x1100, {0x31, 0xC0, 0x48, 0xC3}}, {0x1110, {0x31, 0xC0, 0x40, 0xC3}}}},
         0x401100, {}, true, SignatureKind::Reference, 0x401000, L"E8 ?? ?? ?? ?? B9 44 33 22 11 ",
         {ResolveType::Rel32, 0, 1, 5}, ""},
        {"common start, unique later: inner",
         {false, {{0x1000, Join({{0x31, 0xC0, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40}, kUniqueMov, kRet})},
                  {0x1040, {0x31, 0xC0, 0x40, 0x40, 0x40, 0x40, 0x40, 0x40, 0xC3}}}},
         0x401000, Limit(8), true, SignatureKind::Inner, 0x401008, L"B9 44 33 22 11 ", Delta(-8), ""},
        {"reached by a rel32 call",
         {false, {{0x1000, Join({{0xE8}, Rel32(0x1005, 0x1100), kUniqueMov, kRet})},
                  {0x1020, Join({{0xE8}, Rel32(0x1025, 0x1110), kRet})}, {0x1100, xorRet}, {0x1110, xorRet}}},
         0x401100, {}, true, SignatureKind::Reference, 0x401000, L"E8 ?? ?? ?? ?? B9 44 33 22 11 ",
         {ResolveType::Rel32, 0, 1, 5}, ""},
        // call; ret is common, the instruction before the call is not.
        {"reached by a call that needs the instruction before it",
         {false, {{0x1000, Join({kUniqueMov, {0xE8}, Rel32(0x100A, 0x1100), kRet})},
                  {0x1020, Join({{0xE8}, Rel32(0x1025, 0x1110), kRet})}, {0x1100, xorRet}, {0x1110, xorRet}}},
         0x401100, {}, true, SignatureKind::Reference, 0x401000, L"B9 44 33 22 11 E8 ",
         {ResolveType::Rel32, 0, 6, 10}, ""},
        {"data reached by a relocated absolute address",
         {false, {{0x1000, Join({{0xA1, 0x00, 0x20, 0x40, 0x00}, kUniqueMov, kRet})},
                  {0x1020, {0xA1, 0x04, 0x20, 0x40, 0x00, 0xC3}}},
          {0x1001, 0x1021}},
         0x402000, {}, true, SignatureKind::Reference, 0x401000, L"A1 ?? ?? ?? ?? B9 44 33 22 11 ",
         {ResolveType::Abs32, 0, 1, 0}, ""},
        {"data reached by a rip-relative operand, its function known",
         {true, {{0x1000, Join({{0x48, 0x8B, 0x05}, Rel32(0x1007, 0x2000), kUniqueMov, kRet})},
                 {0x1020, Join({{0x48, 0x8B, 0x05}, Rel32(0x1027, 0x2010), kRet})}}, {},
          {{0x1000, 0x100D}, {0x1020, 0x102B}}},
         0x140002000, {}, true, SignatureKind::Reference, 0x140001000, L"48 8B 05 ?? ?? ?? ?? B9 44 33 22 11 ",
         {ResolveType::Rel32, 0, 3, 7}, ""},
        // Without .pdata the bytes from the REX byte's successor on decode as
        // well, and would give a shorter signature; only the decode from the
        // section's start tells where the instruction starts.
        {"data reached by a rip-relative operand, its function unknown",
         {true, {{0x1000, Join({{0x48, 0x8B, 0x05}, Rel32(0x1007, 0x2000), kUniqueMov, kRet})},
                 {0x1020, Join({{0x48, 0x8B, 0x05}, Rel32(0x1027, 0x2010), kRet})}}},
         0x140002000, {}, true, SignatureKind::Reference, 0x140001000, L"48 8B 05 ?? ?? ?? ?? B9 44 33 22 11 ",
         {ResolveType::Rel32, 0, 3, 7}, ""},
        // mov esi, 402000; mov ebp, 402010; cmp eax, 14: from the last byte of
        // the first address, "00 BD 10204000" (add [ebp + 402010], bh) decodes
        // too and would hold relocated bytes solid.
        {"a relocated address read from inside the instruction before",
         {false, {{0x1000, Join({{0xBE, 0x00, 0x20, 0x40, 0x00, 0xBD, 0x10, 0x20, 0x40, 0x00, 0x83, 0xF8, 0x14},
                                 kRet})}},
          {0x1001, 0x1006}},
         0x402010, {}, true, SignatureKind::Reference, 0x401005, L"BD ?? ?? ?? ?? 83 F8 14 ",
         {ResolveType::Abs32, 0, 1, 0}, ""},
        // mov dword ptr [esp], 0; mov eax, [402000] is needed whole, since the
        // second instruction is repeated at 00401020; from the last zero of
        // the first, "00 A1 ..." (add [ecx + 402000], ah) decodes too.
        {"a lead start inside the instruction before",
         {false, {{0x1000, Join({{0xC7, 0x04, 0x24, 0x00, 0x00, 0x00, 0x00, 0xA1, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x00},
                                 kRet})},
                  {0x1020, Join({{0xA1, 0x00, 0x20, 0x40, 0x00, 0x8B, 0x00}, kRet})}},
          {0x1008, 0x1021}},
         0x402000, {}, true, SignatureKind::Reference, 0x401000, L"C7 04 24 00 00 00 00 A1 ",
         {ResolveType::Abs32, 0, 8, 0}, ""},
        // Data follows it: no signature runs on past its end either.
        {"no signature at all", {false, {{0x1000, Join({xorRet, kNoInstruction})}, {0x1010, xorRet}, {0x1020, xorRet}}},
         0x401000, {}, false,
         {}, 0, L"", {},
         "no signature leads to 00401000: up to the end of its function its code is the same as at 00401010 and 1 "
         "other place (--cross-functions lets a signature run on past its end)"},
        // Running on past ret, its code comes within one byte of its twin's
        // before data (FF FF) ends it.
        {"the flow ends at ret",
         {false, {{0x1000, Join({xorRet, kUniqueMov, kRet, kNoInstruction})},
                  {0x1010, Join({xorRet, kNearlyUniqueMov, kRet})}}},
         0x401000, {}, false, {}, 0, L"", {},
         "no signature leads to 00401000: up to the end of its function its code is the same as at 00401010 "
         "(--cross-functions lets a signature run on past its end)"},
        {"the limit stops the search", {false, {{0x1000, Join({xorRet, kUniqueMov})}, {0x1010, xorRet}}}, 0x401000,
         Limit(2), false, {}, 0, L"", {}, "no signature of at most 2 bytes leads to 00401000"},
        {"the same code up to its end: the signature runs on into the next function",
         {false, {{0x1000, Join({xorRet, kUniqueMov})}, {0x1010, xorRet}}}, 0x401000, {}, true,
         SignatureKind::Direct, 0x401000, L"31 C0 C3 B9 44 33 22 11 ", Delta(0), ""},
        // push ebp; mov ebp, esp; inc ecx; inc ecx is unique, but a
        // neighbour's entry says nothing of it.
        {"running on needs solid bytes past the next function's entry",
         {false, {{0x1000, Join({xorRet, {0x55, 0x89, 0xE5, 0x41, 0x41}, kUniqueMov, kRet})},
                  {0x1020, Join({xorRet, {0x55, 0x89, 0xE5, 0x42, 0x42}, kRet})}}},
         0x401000, {}, true, SignatureKind::Direct, 0x401000, L"31 C0 C3 55 89 E5 41 41 B9 44 33 22 11 ", Delta(0),
         ""},
        // jmp; jmp; then an entry: stubs laid out in a row.
        {"a lone jump runs on into no other",
         {false, {{0x1000, xorRet},
                  {0x1010, Join({{0xE9}, Rel32(0x1015, 0x1000), {0xE9}, Rel32(0x101A, 0x1000), kUniqueMov, kRet})},
                  {0x1030, Join({{0xE9}, Rel32(0x1035, 0x1000)})}}},
         0x401010, {}, false, {}, 0, L"", {},
         "no signature leads to 00401010: up to the end of its function its code is the same as at 00401015 and 1 "
         "other place (--cross-functions lets a signature run on past its end)"},
        {"data nothing refers to", {false, {{0x1000, xorRet}}}, 0x402000, {}, false, {}, 0, L"", {},
         "no signature leads to 00402000: no instruction of the module refers to it"},
        // FF /7 is no instruction.
        {"an address no instruction starts at", {false, {{0x1000, {0xFF, 0xFF, 0xC3}}}}, 0x401000, {}, false, {}, 0,
         L"", {}, "no signature leads to 00401000: no instruction starts there"},
        {"crossing functions when allowed",
         {false, {{0x1000, xorRet},
                  {0x1010, Join({{0xE9}, Rel32(0x1015, 0x1000), {0xE9}, Rel32(0x101A, 0x1000), kUniqueMov, kRet})},
                  {0x1030, Join({{0xE9}, Rel32(0x1035, 0x1000)})}}},
         0x401010, Limit(256, true), true, SignatureKind::Direct, 0x401010,
         L"E9 ?? ?? ?? ?? E9 ?? ?? ?? ?? B9 44 33 22 11 ", Delta(0), ""},
        {"a jump over ret keeps the function going",
         {false, {{0x1000, Join({{0x31, 0xC0, 0x74, 0x01}, kRet, kUniqueMov, kRet})}, {0x1010, {0x31, 0xC0, 0x74, 0x01, 0xC3}}}},
         0x401000, {}, true, SignatureKind::Direct, 0x401000, L"31 C0 74 01 C3 B9 44 33 22 11 ", Delta(0), ""},
        // A jump out of the image is no branch of the function: what follows
        // it (here a unique mov) is not the function's.
        {"a jump out of the section ends the function",
         {false, {{0x1000, Join({{0x31, 0xC0, 0xE9, 0x00, 0x00, 0x00, 0x70}, kUniqueMov, kRet, kNoInstruction})},
                  {0x1020, Join({{0x31, 0xC0, 0xE9, 0x00, 0x00, 0x00, 0x70}, kNearlyUniqueMov, kRet})}}},
         0x401000, {}, false, {}, 0, L"", {},
         "no signature leads to 00401000: up to the end of its function its code is the same as at 00401020 "
         "(--cross-functions lets a signature run on past its end)"},
        {"the function ends with its .pdata range",
         {true, {{0x1000, Join({{0x31, 0xC0, 0x90}, kUniqueMov, kRet, kNoInstruction})},
                 {0x1010, Join({{0x31, 0xC0, 0x90}, kNearlyUniqueMov, kRet})}}, {},
          {{0x1000, 0x1003}, {0x1003, 0x1009}}},
         0x140001000, {}, false, {}, 0, L"", {},
         "no signature leads to 000140001000: up to the end of its function its code is the same as at "
         "000140001010 (--cross-functions lets a signature run on past its end)"},
        {"without .pdata the same code is one function",
         {true, {{0x1000, Join({{0x31, 0xC0, 0x90}, kUniqueMov, kRet, kNoInstruction})},
                 {0x1010, Join({{0x31, 0xC0, 0x90}, kNearlyUniqueMov, kRet})}}},
         0x140001000, {}, true, SignatureKind::Direct, 0x140001000, L"31 C0 90 B9 44 33 22 11 ", Delta(0), ""},
        // The next build lowers the stack by 0x30 in the second function and
        // by 0x20 in another: only the first body tells them apart.
        {"a margin in frame bytes only does not stand apart",
         {true, {{0x1000, Join({{0x53, 0x48, 0x83, 0xEC, 0x20, 0x48, 0x89, 0x4C, 0x24, 0x28}, kUniqueMov,
                                {0x48, 0x83, 0xC4, 0x20, 0x5B}, kRet})},
                 {0x1040, Join({{0x53, 0x48, 0x83, 0xEC, 0x30, 0x48, 0x89, 0x4C, 0x24, 0x38}, xorRet})}}},
         0x140001000, {}, true, SignatureKind::Direct, 0x140001000,
         L"53 48 83 EC 20 48 89 4C 24 28 B9 44 33 22 11 ", Delta(0), ""},
        {"entry code alone is no function's signature: a caller",
         {false, {{0x1000, {0x53, 0x83, 0xEC, 0x20, 0x89, 0x4C, 0x24, 0x28, 0xC3}},
                  {0x1020, Join({{0xE8}, Rel32(0x1025, 0x1000), kUniqueMov, kRet})}}},
         0x401000, {}, true, SignatureKind::Reference, 0x401020, L"E8 ?? ?? ?? ?? B9 44 33 22 11 ",
         {ResolveType::Rel32, 0, 1, 5}, ""},
        // The case after the call's jmp would make the call unique, and a
        // case inserted in front of it in the next build takes it along.
        {"a caller's signature stays in the call's own block",
         {false, {{0x1000, Join({kUniqueMov, {0xE8}, Rel32(0x100A, 0x1100), {0xEB, 0x05},
                                 {0xBA, 0x88, 0x77, 0x66, 0x55}, kRet})},
                  {0x1020, Join({{0xB9, 0x11, 0x11, 0x11, 0x11, 0xE8}, Rel32(0x102A, 0x1110), {0xEB, 0x05},
                                 {0xBA, 0x11, 0x11, 0x11, 0x11}, kRet})},
                  {0x1100, xorRet}, {0x1110, xorRet}}},
         0x401100, {}, true, SignatureKind::Reference, 0x401000, L"B9 44 33 22 11 E8 ",
         {ResolveType::Rel32, 0, 6, 10}, ""},
        {"outside every section", {false, {{0x1000, xorRet}}}, 0x403000, {}, false, {}, 0, L"", {},
         "address 00403000 lies outside every section's raw data"},
    };
}

struct Method {
    const char* name;
    SearchMethod method;
    bool index;
};

const Method kMethods[] = {
    {"naive", SearchMethod::Naive, false},
    {"one scan per search", SearchMethod::Scan, false},
    {"index built for fallbacks", SearchMethod::Narrowing, false},
    {"index built first", SearchMethod::Narrowing, true},
};

void ExpectCase(const MakerCase& c, const MakeResult& result) {
    ASSERT_EQ(result.made, c.made) << result.error;
    if (!c.made) {
        EXPECT_EQ(result.error, c.error);
        return;
    }
    const MadeSignature& made = result.signature;
    EXPECT_EQ(made.kind, c.kind);
    EXPECT_EQ(made.address, c.address);
    EXPECT_EQ(made.match, c.match);
    EXPECT_EQ(FormatEngineSignatureText(made.pattern), c.signature);
    EXPECT_EQ(made.resolve.type, c.resolve.type);
    EXPECT_EQ(made.resolve.delta, c.resolve.delta);
    EXPECT_EQ(made.resolve.field, c.resolve.field);
    EXPECT_EQ(made.resolve.end, c.resolve.end);
    EXPECT_FALSE(made.rows.empty());
}

}  // namespace

TEST(SignatureMaker, FindsEachKindOfSignatureWithEveryMethod) {
    for (const MakerCase& c : Cases()) {
        TempFile file(BuildMakerModule(c.module));
        for (const Method& method : kMethods) {
            SCOPED_TRACE(std::string(c.name) + " / " + method.name);
            SignatureMaker maker;
            ASSERT_EQ(maker.Open({file.Path(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
            maker.SetSearchMethod(method.method);
            if (method.index) maker.BuildIndex();
            ExpectCase(c, maker.Make(c.address, c.options));
        }
    }
}

// A caller's reference names its target by the target's own code, so the
// same call site leading to another function in the next build is no match,
// while a target whose frame grew still is, and so is one that a one-jump
// stub now leads to, or that the old build reached through one.
TEST(SignatureMaker, ReferenceAnchorsWhatItLeadsTo) {
    // push ebx; sub esp, N; mov eax, 55667788; mov edx, 99AABBCC; xor eax, eax; inc eax; add esp, N;
    // pop ebx; ret
    auto target = [](uint8_t frame) {
        return Bytes{0x53, 0x83, 0xEC, frame, 0xB8, 0x88, 0x77, 0x66, 0x55, 0xBA, 0xCC, 0xBB, 0xAA, 0x99,
                     0x31, 0xC0, 0x40, 0x83, 0xC4, frame, 0x5B, 0xC3};
    };
    // jmp 401040: back, so that the flow ends with it.
    const Bytes stub = Join({{0xE9}, Rel32(0x1105, 0x1040)});
    auto build = [&](const Bytes& calledCode, const Bytes& behindStub) {
        // The caller, the function it calls, a twin of that function so that
        // only a caller leads to it, what a stub there jumps to, and a stub
        // to the twin, so that a stub is not unique by itself.
        return BuildMakerModule({false, {{0x1000, Join({kUniqueMov, {0xE8}, Rel32(0x100A, 0x1100), kRet})},
                                         {0x1040, behindStub}, {0x1100, calledCode}, {0x1140, target(0x20)},
                                         {0x11C0, Join({{0xE9}, Rel32(0x11C5, 0x1140)})}}});
    };
    const struct {
        const char* name;
        Bytes calledCode;
        Bytes behindStub;
        bool holds;
    } nextBuilds[] = {
        {"the same target", target(0x20), kRet, true},
        {"its frame grown", target(0x30), kRet, true},
        {"another function called from the same place", {0x31, 0xC0, 0xC3}, kRet, false},
        {"the target behind a one-jump stub", stub, target(0x20), true},
        {"another function behind a one-jump stub", stub, {0x31, 0xC0, 0xC3}, false},
    };
    const struct {
        const char* name;
        Bytes calledCode;
        Bytes behindStub;
    } oldBuilds[] = {{"called directly", target(0x20), kRet}, {"called through a stub", stub, target(0x20)}};
    for (const auto& oldBuild : oldBuilds) {
        SCOPED_TRACE(oldBuild.name);
        TempFile old(build(oldBuild.calledCode, oldBuild.behindStub));
        SignatureMaker maker;
        ASSERT_EQ(maker.Open({old.Path(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
        const MakeResult result = maker.Make(0x401100);
        ASSERT_TRUE(result.made) << result.error;
        ASSERT_EQ(result.signature.kind, SignatureKind::Reference);
        ASSERT_EQ(result.signature.anchors.size(), 1u);
        const Anchor& anchor = result.signature.anchors[0];
        EXPECT_EQ(anchor.target, AnchorTarget::Signature);
        EXPECT_EQ(FormatEngineSignatureText(anchor.pattern), L"53 83 EC ?? B8 88 77 66 55 BA CC BB AA 99 31 C0 40 ");
        EXPECT_EQ(anchor.field.field, result.signature.resolve.field);
        for (const auto& next : nextBuilds) {
            SCOPED_TRACE(next.name);
            TempFile file(build(next.calledCode, next.behindStub));
            ModuleView view;
            ASSERT_EQ(view.OpenFile(file.Path(), 0), "");
            EXPECT_EQ(AnchorHolds(anchor, result.signature.match, view), next.holds);
        }
    }
}

TEST(SignatureMaker, RowsListTheSignaturesInstructions) {
    const Bytes code = Join({{0xA1, 0x00, 0x20, 0x40, 0x00}, kUniqueMov, kRet});
    TempFile file(BuildMakerModule({false, {{0x1000, code}, {0x1020, {0xA1, 0x04, 0x20, 0x40, 0x00, 0xC3}}},
                                    {0x1001, 0x1021}}));
    SignatureMaker maker;
    ASSERT_EQ(maker.Open({file.Path(), 0x10000000, kReplaceRelocations}), "");
    const MakeResult result = maker.Make(0x10001000);
    ASSERT_TRUE(result.made) << result.error;
    ASSERT_EQ(result.signature.rows.size(), 2u);
    EXPECT_EQ(result.signature.rows[0].addressText, L"10001000");
    EXPECT_EQ(result.signature.rows[0].byteText, L"A1 00204000");
    EXPECT_EQ(result.signature.rows[0].assemblyText, L"mov eax, dword ptr [402000]");
    EXPECT_EQ(result.signature.rows[1].assemblyText, L"mov ecx, 11223344");
    EXPECT_EQ(FormatEngineSignatureText(result.signature.pattern), L"A1 ?? ?? ?? ?? B9 44 33 22 11 ");
    EXPECT_EQ(result.signature.bytes, Bytes(code.begin(), code.end() - 1));
}

// The assembly texts come from the same decode as the instructions: one per
// instruction that ends within both limits, none for the instruction decoded
// only to find the end, nor for one dropped because it runs into the next
// function.
TEST(SignatureMaker, DecodeListsTheInstructionsWithinItsLimits) {
    // push esi; mov eax, [402000]; mov ecx, 11223344 (running into g at 1008); ret
    const Bytes code = Join({{0x56, 0xA1, 0x00, 0x20, 0x40, 0x00}, kUniqueMov, kRet});
    TempFile file(BuildMakerModule({false, {{0x1000, code}}, {}, {}, {{"f", 0x1000}, {"g", 0x1008}}}));
    SignatureMaker maker;
    ASSERT_EQ(maker.Open({file.Path(), 0, kReplaceRelocations}), "");
    const std::string assembly[] = {"push esi", "mov eax, dword ptr [402000]", "mov ecx, 11223344", "ret"};
    const struct {
        const char* name;
        size_t maxBytes;
        size_t listedBytes;
        bool crossFunctions;
        std::vector<size_t> ends;
        size_t rows;
    } cases[] = {
        {"to the next function", SIZE_MAX, SIZE_MAX, false, {1, 6}, 2},
        {"listed less far", SIZE_MAX, 5, false, {1, 6}, 1},
        {"listed nothing", SIZE_MAX, 0, false, {1, 6}, 0},
        {"decoded less far", 5, SIZE_MAX, false, {1}, 1},
        {"across functions", 12, SIZE_MAX, true, {1, 6, 11, 12}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodedCode decoded = maker.DecodeAt(0x401000, c.maxBytes, c.crossFunctions, c.listedBytes);
        EXPECT_EQ(decoded.instructionEnds, c.ends);
        ASSERT_EQ(decoded.assembly.Count(), c.rows);
        for (size_t i = 0; i < c.rows; ++i) EXPECT_EQ(decoded.assembly[i], assembly[i]) << i;
    }
}

// Front ends word their own refusals, so each failure must be told apart.
TEST(SignatureMaker, TellsWhyItMadeNoSignature) {
    const Bytes xorRet = {0x31, 0xC0, 0xC3};
    TempFile file(BuildMakerModule({false, {{0x1000, Join({xorRet, kNoInstruction})}, {0x1010, xorRet}}}));
    SignatureMaker maker;
    EXPECT_EQ(maker.Make(0x401000).failure, MakeFailure::NoModule);
    ASSERT_EQ(maker.Open({file.Path(), 0, kReplaceRelocations}), "");
    EXPECT_EQ(maker.Make(0x403000).failure, MakeFailure::OutsideModule);
    const MakeResult refused = maker.Make(0x401000);
    EXPECT_EQ(refused.failure, MakeFailure::NoSignature);
    EXPECT_EQ(refused.why.obstacle, SignatureObstacle::SameCode);
    EXPECT_EQ(refused.why.sameAs, 0x401010u);
    EXPECT_EQ(refused.why.samePlaces, 1u);
    EXPECT_EQ(refused.why.maxLength, 256u);
}

// A section of one short function repeated: a refusal names another copy
// and counts no further than a thousand others, which before cost every
// address a pass over each copy (seconds for a section of zeros).
TEST(SignatureMaker, CountsOtherPlacesOnlySoFar) {
    PeFixture fixture = PlainFixture(false);
    fixture.sections[0] = MakeSection(".text", 0x1000, 0x1800, 0x400, 0x1800);
    Bytes& text = fixture.sections[0].rawData;
    while (text.size() + 3 <= 0x1800) text.insert(text.end(), {0x31, 0xC0, 0xC3});
    TempFile file(BuildPeBytes(fixture));
    for (bool indexed : {false, true}) {
        SignatureMaker maker;
        ASSERT_EQ(maker.Open({file.Path()}), "");
        if (indexed) maker.BuildIndex();
        const std::string error = maker.Make(0x401000).error;
        EXPECT_EQ(error.rfind("no signature leads to 00401000: up to the end of its function its code is the same as at ", 0), 0u);
        EXPECT_NE(error.find(" and at least 1000 other places (--cross-functions lets a signature run on past its end)"),
                  std::string::npos) << error;
    }
}

TEST(SignatureMaker, RefusesWhatItCannotOpen) {
    TempFile text(Bytes(400, 'A'));
    SignatureMaker maker;
    const std::wstring missing = UniqueTempPath().wstring();
    EXPECT_EQ(maker.Open({missing, 0, 0}), "cannot open the module '" + WideToUtf8(missing) + "': no such file");
    EXPECT_EQ(maker.Open({text.Path(), 0, 0}), "the module file is not a PE file");
    EXPECT_FALSE(maker.Make(0x401000).made);
}

// A module cut short (a copy that stopped early, or a damaged section count
// that reads code as sections) would make signatures that are unique only in
// the bytes that arrived; a base that wraps its addresses, signatures that
// lead nowhere.
TEST(SignatureMaker, RefusesAModuleItCannotSearch) {
    std::vector<uint8_t> bytes = BuildMakerModule({false, {{0x1000, kRet}}});
    SignatureMaker maker;
    TempFile whole(bytes);
    ASSERT_EQ(maker.Open({whole.Path(), 0, 0}), "");
    const size_t size = bytes.size();
    bytes.resize(size - 1);
    char cutShort[160];
    std::snprintf(cutShort, sizeof cutShort,
                  "the module file is cut short: '.data' needs its bytes up to offset 0x%zX, the file ends at 0x%zX",
                  size, size - 1);
    struct Case {
        std::vector<uint8_t> bytes;
        uint64_t base;
        std::string refusal;
    };
    const Case cases[] = {
        {bytes, 0, cutShort},
        {DamagedSectionCount(true), 0,
         "the module file is cut short: 'AAAAAAAA' needs its bytes up to offset 0x82828282, the file ends at 0x600"},
        {BuildMakerModule({true, {{0x1000, kRet}}}), 0xFFFFFFFFFFFFF000,
         "the module file cannot lie at 0xFFFFFFFFFFFFF000: its sections would run past the top of the 64-bit "
         "address space"},
        {BuildMakerModule({false, {{0x1000, kRet}}}), 0xFFFFF000,
         "the module file cannot lie at 0xFFFFF000: its sections would run past the top of the 32-bit address space"},
        {BuildMakerModule({false, {{0x1000, kRet}}}), 0x100000000,
         "the module file cannot lie at 0x100000000: its sections would run past the top of the 32-bit address space"},
    };
    for (const Case& c : cases) {
        TempFile file(c.bytes);
        EXPECT_EQ(maker.Open({file.Path(), c.base, 0}), c.refusal);
        EXPECT_FALSE(maker.Make(0x401000).made);
    }
}

// Code of a few common bytes repeats itself often, so signatures of every
// length and kind come out; the three methods must answer alike at every
// instruction.
TEST(SignatureMaker, MethodsAgreeOnRandomCode) {
    std::mt19937 generator(12345);
    // Mostly one-byte instructions, so that short limits leave some addresses
    // only an inner signature; ret now and then ends a function.
    const uint8_t alphabet[] = {0x40, 0x41, 0x48, 0x90, 0x50, 0x58, 0x31, 0xC0, 0x74, 0x01, 0xE8, 0x00,
                                0x51, 0x59, 0x52, 0x5A, 0x53, 0x5B, 0x56, 0x5E, 0x57, 0x5F, 0x43, 0xC3};
    for (int module = 0; module < 4; ++module) {
        MakerModule random{module % 2 == 1, {{0x1000, Bytes(0x200)}}};
        for (uint8_t& byte : random.code[0].bytes) byte = alphabet[generator() % sizeof alphabet];
        TempFile file(BuildMakerModule(random));
        constexpr size_t kCount = sizeof kMethods / sizeof kMethods[0];
        SignatureMaker makers[kCount];
        for (size_t m = 0; m < kCount; ++m) {
            ASSERT_EQ(makers[m].Open({file.Path(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
            makers[m].SetSearchMethod(kMethods[m].method);
            if (kMethods[m].index) makers[m].BuildIndex();
        }
        const uint64_t base = makers[0].ModuleBase() + 0x1000;
        std::set<std::string> outcomes;
        for (uint64_t address = base; address < base + 0x200; address += 7) {
            SCOPED_TRACE(address);
            const MakeOptions options = Limit(2 + address % 5, address % 2 == 0);
            const MakeResult naive = makers[0].Make(address, options);
            outcomes.insert(naive.made ? SignatureKindName(naive.signature.kind) : "none");
            for (size_t m = 1; m < kCount; ++m) {
                const MakeResult other = makers[m].Make(address, options);
                ASSERT_EQ(other.made, naive.made) << kMethods[m].name;
                EXPECT_EQ(other.error, naive.error);
                EXPECT_EQ(other.signature.pattern, naive.signature.pattern) << kMethods[m].name;
                EXPECT_EQ(other.signature.match, naive.signature.match) << kMethods[m].name;
                EXPECT_EQ(other.signature.kind, naive.signature.kind) << kMethods[m].name;
            }
        }
        // The comparison means little unless the code gives signatures of several kinds.
        EXPECT_GE(outcomes.size(), 3u) << ::testing::PrintToString(outcomes);
    }
}

namespace {

// An ELF module of a few functions (tests/elf/elf_fixture.h), whose code is
// made once the addresses it refers to are known: they depend only on how
// many functions there are.
struct ElfMakerCase {
    const char* name;
    bool is64;
    std::function<std::vector<ElfFunction>(const ElfFunctionModule& layout)> functions;
    std::function<std::vector<FixtureRelocation>(const ElfFunctionModule& layout)> relocations;
    size_t function;  // the one whose start the signature leads to
    SignatureKind kind;
    std::wstring signature;
    std::string anchor;  // the one anchor's text, for an anchored signature
};

uint64_t FunctionAt(const ElfFunctionModule& layout, size_t index) { return layout.text + index * 0x40; }

Bytes Rel32To(uint64_t end, uint64_t target) {
    return Rel32(static_cast<uint32_t>(end), static_cast<uint32_t>(target));
}

std::vector<FixtureRelocation> NoRelocations(const ElfFunctionModule&) { return {}; }

ElfFunctionModule BuildElfMakerModule(const ElfMakerCase& c) {
    const size_t count = c.functions(ElfFunctionModule{}).size();
    const ElfFunctionModule layout =
        BuildElfFunctionModule(c.is64, 0, std::vector<ElfFunction>(count, ElfFunction{"f", {0xC3}}), {{}, true});
    return BuildElfFunctionModule(c.is64, 0, c.functions(layout), {c.relocations(layout), true});
}

}  // namespace

// Shared objects linked at base 0, as they usually are: their relocated
// fields, GOT distances and PLT imports reach the maker as a PE module's do.
TEST(SignatureMaker, MakesSignaturesInElfModules) {
    constexpr uint32_t kRelative386 = 8;  // R_386_RELATIVE
    const ElfMakerCase cases[] = {
        {"x86-64 code at the link-time base 0", true,
         [](const ElfFunctionModule&) {
             return std::vector<ElfFunction>{{"alpha", Join({kUniqueMov, kRet})}, {"beta", {0x31, 0xC0, 0xC3}}};
         },
         NoRelocations, 0, SignatureKind::Direct, L"B9 44 33 22 11 ", ""},
        // mov eax, [beta]: an i386 text relocation patches the address.
        {"i386 text relocation", false,
         [](const ElfFunctionModule& m) {
             Bytes load = {0xA1};
             AppendU32(load, static_cast<uint32_t>(FunctionAt(m, 1)));
             return std::vector<ElfFunction>{{"alpha", Join({load, kUniqueMov, kRet})}, {"beta", {0x31, 0xC0, 0xC3}}};
         },
         [](const ElfFunctionModule& m) {
             return std::vector<FixtureRelocation>{{FunctionAt(m, 0) + 1, kRelative386, 0}};
         },
         0, SignatureKind::Direct, L"A1 ?? ?? ?? ?? B9 44 33 22 11 ", ""},
        // push ebx; call the thunk; add ebx, GOT distance: no relocation
        // names the distance, yet every build changes it. Another function
        // starts alike but for its distance to the GOT.
        {"i386 GOT distance", false,
         [](const ElfFunctionModule& m) {
             auto pic = [&](size_t index, uint8_t distance, uint8_t last) {
                 return Join({{0x53, 0xE8}, Rel32To(FunctionAt(m, index) + 6, FunctionAt(m, 0)),
                              {0x81, 0xC3, distance, 0x12, 0, 0}, {last, 0xC3}});
             };
             return std::vector<ElfFunction>{
                 {"__x86.get_pc_thunk.bx", {0x8B, 0x1C, 0x24, 0xC3}}, {"alpha", pic(1, 0x34, 0x5B)},
                 {"beta", pic(2, 0x00, 0x5E)}};
         },
         NoRelocations, 1, SignatureKind::Direct, L"53 E8 ?? ?? ?? ?? 81 C3 ?? ?? ?? ?? 5B ", ""},
        // call puts@plt; ret and call gamma; ret look alike: the import tells them apart.
        {"x86-64 call through the PLT", true,
         [](const ElfFunctionModule& m) {
             return std::vector<ElfFunction>{{"alpha", Join({{0xE8}, Rel32To(FunctionAt(m, 0) + 5, m.plt), kRet})},
                                             {"beta", Join({{0xE8}, Rel32To(FunctionAt(m, 1) + 5, FunctionAt(m, 2)), kRet})},
                                             {"gamma", Join({kUniqueMov, kRet})}};
         },
         NoRelocations, 0, SignatureKind::Anchored, L"E8 ?? ?? ?? ?? C3 ", "puts@GLIBC_2.2.5"},
    };
    for (const ElfMakerCase& c : cases) {
        const ElfFunctionModule module = BuildElfMakerModule(c);
        TempFile file(module.file);
        for (const Method& method : kMethods) {
            SCOPED_TRACE(std::string(c.name) + " / " + method.name);
            SignatureMaker maker;
            ASSERT_EQ(maker.Open({file.Path(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
            EXPECT_EQ(maker.ModuleBase(), 0u);
            maker.SetSearchMethod(method.method);
            if (method.index) maker.BuildIndex();
            const uint64_t address = FunctionAt(module, c.function);
            const MakeResult result = maker.Make(address);
            ASSERT_TRUE(result.made) << result.error;
            EXPECT_EQ(result.signature.kind, c.kind);
            EXPECT_EQ(result.signature.match, address);
            EXPECT_EQ(FormatEngineSignatureText(result.signature.pattern), c.signature);
            if (c.anchor.empty()) {
                EXPECT_TRUE(result.signature.anchors.empty());
            } else {
                ASSERT_EQ(result.signature.anchors.size(), 1u);
                EXPECT_EQ(result.signature.anchors[0].target, AnchorTarget::Import);
                EXPECT_EQ(result.signature.anchors[0].text, c.anchor);
            }
        }
    }
}

// An anchored signature is only made where a resolve can search it: its
// pattern takes at most kMostPlaces places, or one of its anchors' targets
// has no more fields leading to it. Function 0 calls two callees that each
// have more than kMostPlaces other callers in code of the same shape; only
// the pair tells it apart. With one rare callee it can be searched from there.
TEST(SignatureMaker, MakesNoAnchoredSignatureAResolveCouldNotSearch) {
    constexpr size_t kCallers = kMostPlaces + 44;
    const Bytes calleeA = Join({{0xB8, 0x11, 0x22, 0x33, 0x44}, kRet});  // mov eax, 44332211
    const Bytes calleeB = Join({{0xB8, 0x55, 0x66, 0x77, 0x08}, kRet});
    const Bytes calleeC = Join({{0xB8, 0x19, 0x2A, 0x3B, 0x4C}, kRet});
    // 0: call 1; call 2. 1, 2, 3: the callees. Then kCallers of "call 1; call 3"
    // and, when popular, as many of "call 3; call 2".
    auto functions = [&](const ElfFunctionModule& m, bool secondPopular) {
        auto calls = [&](size_t at, size_t first, size_t second) {
            return Join({{0xE8}, Rel32To(FunctionAt(m, at) + 5, FunctionAt(m, first)), {0xE8},
                         Rel32To(FunctionAt(m, at) + 10, FunctionAt(m, second)), kRet});
        };
        std::vector<ElfFunction> list = {{"both", calls(0, 1, 2)}, {"a", calleeA}, {"b", calleeB}, {"c", calleeC}};
        for (size_t i = 0; i < kCallers; ++i) list.push_back({"x", calls(list.size(), 1, 3)});
        for (size_t i = 0; secondPopular && i < kCallers; ++i) list.push_back({"y", calls(list.size(), 3, 2)});
        return list;
    };
    for (bool secondPopular : {true, false}) {
        SCOPED_TRACE(secondPopular ? "both callees popular" : "the second callee called once");
        const size_t count = functions(ElfFunctionModule{}, secondPopular).size();
        const ElfFunctionModule layout =
            BuildElfFunctionModule(false, 0, std::vector<ElfFunction>(count, ElfFunction{"f", {0xC3}}));
        const ElfFunctionModule module = BuildElfFunctionModule(false, 0, functions(layout, secondPopular));
        TempFile file(module.file);
        SignatureMaker maker;
        ASSERT_EQ(maker.Open({file.Path(), 0, kReplaceRelocations | kReplaceStructOffsets}), "");
        // Short of the next function, which would tell it apart.
        const MakeResult result = maker.Make(FunctionAt(module, 0), Limit(32));
        if (secondPopular) {
            EXPECT_FALSE(result.made) << FormatEngineSignatureText(result.signature.pattern);
            continue;
        }
        ASSERT_TRUE(result.made) << result.error;
        EXPECT_EQ(result.signature.kind, SignatureKind::Anchored);
        EXPECT_GT(result.signature.patternMatches, kMostPlaces);
    }
}

// The exports in address order with their names, at the base given.
TEST(SignatureMaker, ListsAnElfModulesExportedFunctions) {
    const std::vector<ElfFunction> functions = {{"alpha", {0x31, 0xC0, 0xC3}}, {"beta", Join({kUniqueMov, kRet})}};
    const ElfFunctionModule module = BuildElfFunctionModule(false, 0x8000000, functions);
    TempFile file(module.file);
    SignatureMaker maker;
    ASSERT_EQ(maker.Open({file.Path(), 0x10000000, kReplaceRelocations}), "");
    EXPECT_EQ(maker.ExportTableProblem(), "");
    const std::vector<NamedAddress> exported = maker.ExportedCode();
    ASSERT_EQ(exported.size(), 2u);
    const uint64_t alpha = module.text - 0x8000000 + 0x10000000;
    EXPECT_EQ(exported[0].address, alpha);
    EXPECT_EQ(exported[0].name, "alpha");
    EXPECT_EQ(exported[1].address, alpha + 0x40);
    EXPECT_EQ(exported[1].name, "beta");
}
