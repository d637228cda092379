// The instruction shapes the update compares code by: numbers become '#',
// everything else stays, so that instructions differing only in an offset or
// an immediate are alike and different operations are not.

#include <gtest/gtest.h>

#include <random>

#include "signature_collection/code_similarity.h"

namespace {

// The alignment written out plainly, pair by pair over both whole runs.
double PlainSimilarity(const std::vector<CodeToken>& first, const std::vector<CodeToken>& second)
{
    if (first.empty() || second.empty()) return 0;
    std::vector<std::vector<double>> best(first.size() + 1, std::vector<double>(second.size() + 1, 0));
    for (size_t i = 1; i <= first.size(); ++i) {
        for (size_t j = 1; j <= second.size(); ++j) {
            const CodeToken& a = first[i - 1];
            const CodeToken& b = second[j - 1];
            const double weight = a.bytes == b.bytes ? 1 : a.shape == b.shape ? 0.5 : 0;  // an equal shape counts half
            best[i][j] = std::max({best[i - 1][j], best[i][j - 1], weight > 0 ? best[i - 1][j - 1] + weight : 0});
        }
    }
    return 2 * best[first.size()][second.size()] / static_cast<double>(first.size() + second.size());
}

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

// Runs that share a beginning and an end, as a function and its next build
// do, with a few instructions changed, inserted or dropped between, and
// with tokens of equal shape but other bytes: the alignment that skips what
// both runs begin and end with gives what the plain one gives.
TEST(CodeSimilarityTest, SharedEndsAlignAsThePlainAlignment)
{
    std::mt19937 generator(7);
    const auto randomToken = [&generator]() {
        const uint64_t kind = generator() % 6;
        return CodeToken{kind * 2 + generator() % 2, kind};
    };
    for (int round = 0; round < 2000; ++round) {
        std::vector<CodeToken> first(generator() % 12);
        for (CodeToken& token : first) token = randomToken();
        std::vector<CodeToken> second = first;
        for (unsigned edits = generator() % 4; edits > 0; --edits) {
            const size_t at = second.empty() ? 0 : generator() % (second.size() + 1);
            switch (generator() % 3) {
            case 0: second.insert(second.begin() + static_cast<std::ptrdiff_t>(at), randomToken()); break;
            case 1: if (at < second.size()) second.erase(second.begin() + static_cast<std::ptrdiff_t>(at)); break;
            default: if (at < second.size()) second[at] = randomToken(); break;
            }
        }
        ASSERT_EQ(TokenSimilarity(first, second), PlainSimilarity(first, second)) << round;
        ASSERT_EQ(TokenSimilarity(second, first), PlainSimilarity(second, first)) << round;
    }
}

}  // namespace
