#include "signature_collection/code_similarity.h"

#include <algorithm>
#include <cwctype>

namespace {

// Weight of an instruction that differs from its partner only in numbers.
constexpr double kShapeWeight = 0.5;

bool IsNumberWord(const std::wstring& word)
{
    return !word.empty() && std::all_of(word.begin(), word.end(), [](wchar_t c) {
        return (c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F');
    });
}

}  // namespace

std::wstring ShapeOf(const std::wstring& assembly)
{
    std::wstring shape;
    std::wstring word;
    auto flush = [&] {
        shape += IsNumberWord(word) ? L"#" : word;
        word.clear();
    };
    for (wchar_t c : assembly) {
        if (std::iswalnum(c) != 0 || c == L'_') {
            word += c;
        } else {
            flush();
            shape += c;
        }
    }
    flush();
    return shape;
}

std::vector<CodeToken> Tokenize(const DecodedCode& code)
{
    std::vector<CodeToken> tokens;
    size_t start = 0;
    for (size_t i = 0; i < code.rows.size() && i < code.instructionEnds.size(); ++i) {
        const size_t end = code.instructionEnds[i];
        CodeToken token;
        token.bytes = code.pattern.Slice(start, end - start);
        token.shape = ShapeOf(code.rows[i].assemblyText);
        tokens.push_back(std::move(token));
        start = end;
    }
    return tokens;
}

double TokenSimilarity(const std::vector<CodeToken>& first, const std::vector<CodeToken>& second)
{
    if (first.empty() || second.empty()) return 0;
    std::vector<double> previous(second.size() + 1, 0), current(second.size() + 1, 0);
    for (const CodeToken& a : first) {
        for (size_t j = 0; j < second.size(); ++j) {
            const CodeToken& b = second[j];
            const double weight = a.bytes == b.bytes ? 1.0 : a.shape == b.shape ? kShapeWeight : 0.0;
            current[j + 1] = std::max({previous[j + 1], current[j], weight > 0 ? previous[j] + weight : 0.0});
        }
        std::swap(previous, current);
    }
    return 2 * previous[second.size()] / static_cast<double>(first.size() + second.size());
}

double CodeSimilarity(const DecodedCode& first, const DecodedCode& second)
{
    return TokenSimilarity(Tokenize(first), Tokenize(second));
}
