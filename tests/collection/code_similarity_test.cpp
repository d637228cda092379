// The instruction shapes the update compares code by: numbers become '#',
// everything else stays, so that instructions differing only in an offset or
// an immediate are alike and different operations are not.

#include <gtest/gtest.h>

#include "signature_collection/code_similarity.h"

namespace {

TEST(CodeSimilarityTest, ShapesReplaceNumbersOnly)
{
    const struct {
        const char* assembly;
        const char* shape;
    } cases[] = {
        {"add eax, 8", "add eax, #"},
        {"adc eax, dword ptr [ebx + 1CB40]", "adc eax, dword ptr [ebx + #]"},
        {"dec ecx", "dec ecx"},
        {"fadd st(0), st(1)", "fadd st(#), st(#)"},
        {"je 40103A", "je #"},
        {"mov edi, F9", "mov edi, #"},
        {"and esp, FFFFFFF0", "and esp, #"},
        {"call dword ptr [ebp - C]", "call dword ptr [ebp - #]"},
    };
    for (const auto& test : cases) EXPECT_EQ(ShapeOf(test.assembly), test.shape) << test.assembly;
}

TEST(CodeSimilarityTest, DifferentOperationsAreNotAlike)
{
    auto token = [](const wchar_t* bytes, const char* assembly) {
        return MakeCodeToken(ParseSignaturePattern(bytes).pattern, assembly);
    };
    const std::vector<CodeToken> add = {token(L"01 D0 ", "add eax, edx")};
    EXPECT_EQ(TokenSimilarity(add, {token(L"11 D0 ", "adc eax, edx")}), 0.0);
    EXPECT_EQ(TokenSimilarity({token(L"83 C0 08 ", "add eax, 8")}, {token(L"83 C0 0C ", "add eax, C")}), 0.5);
    EXPECT_EQ(TokenSimilarity(add, add), 1.0);
}

}  // namespace
