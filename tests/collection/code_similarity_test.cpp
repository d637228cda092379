// The instruction shapes the update compares code by: numbers become '#',
// everything else stays, so that instructions differing only in an offset or
// an immediate are alike and different operations are not.

#include <gtest/gtest.h>

#include "signature_collection/code_similarity.h"

namespace {

TEST(CodeSimilarityTest, ShapesReplaceNumbersOnly)
{
    const struct {
        const wchar_t* assembly;
        const wchar_t* shape;
    } cases[] = {
        {L"add eax, 8", L"add eax, #"},
        {L"adc eax, dword ptr [ebx + 1CB40]", L"adc eax, dword ptr [ebx + #]"},
        {L"dec ecx", L"dec ecx"},
        {L"fadd st(0), st(1)", L"fadd st(#), st(#)"},
        {L"je 40103A", L"je #"},
        {L"mov edi, F9", L"mov edi, #"},
        {L"and esp, FFFFFFF0", L"and esp, #"},
        {L"call dword ptr [ebp - C]", L"call dword ptr [ebp - #]"},
    };
    for (const auto& test : cases) EXPECT_EQ(ShapeOf(test.assembly), test.shape) << test.assembly;
}

TEST(CodeSimilarityTest, DifferentOperationsAreNotAlike)
{
    auto token = [](const wchar_t* bytes, const wchar_t* assembly) {
        return MakeCodeToken(ParseSignaturePattern(bytes).pattern, ShapeOf(assembly));
    };
    const std::vector<CodeToken> add = {token(L"01 D0 ", L"add eax, edx")};
    EXPECT_EQ(TokenSimilarity(add, {token(L"11 D0 ", L"adc eax, edx")}), 0.0);
    EXPECT_EQ(TokenSimilarity({token(L"83 C0 08 ", L"add eax, 8")}, {token(L"83 C0 0C ", L"add eax, C")}), 0.5);
    EXPECT_EQ(TokenSimilarity(add, add), 1.0);
}

}  // namespace
