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

// FNV-1a, over each value's bytes in turn.
class Digest {
public:
    void Add(uint64_t value, size_t bytes)
    {
        for (size_t i = 0; i < bytes; ++i) {
            state = (state ^ ((value >> (8 * i)) & 0xFF)) * 0x100000001B3u;
        }
    }
    uint64_t Value() const { return state; }

private:
    uint64_t state = 0xCBF29CE484222325u;
};

// The token of the instruction at pattern bytes [start, end).
CodeToken TokenOf(const SignaturePattern& bytes, size_t start, size_t end, const std::wstring& shape)
{
    Digest pattern;
    for (size_t i = start; i < end; ++i) {
        pattern.Add(bytes.bytes[i], 1);
        pattern.Add(bytes.mask[i], 1);
    }
    Digest text;
    for (wchar_t c : shape) text.Add(static_cast<uint32_t>(c), 4);
    return {pattern.Value(), text.Value()};
}

}  // namespace

CodeToken MakeCodeToken(const SignaturePattern& bytes, const std::wstring& shape)
{
    return TokenOf(bytes, 0, bytes.Size(), shape);
}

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
        tokens.push_back(TokenOf(code.pattern, start, end, ShapeOf(code.rows[i].assemblyText)));
        start = end;
    }
    return tokens;
}

double TokenSimilarity(const std::vector<CodeToken>& first, const std::vector<CodeToken>& second)
{
    if (first.empty() || second.empty()) return 0;
    // Weights counted in halves, as integers: every sum is a multiple of
    // kShapeWeight, so the result is exactly what the sum in doubles gives.
    constexpr uint32_t kWhole = 2;
    constexpr auto kShapeHalves = static_cast<uint32_t>(kShapeWeight * kWhole);
    std::vector<uint32_t> previous(second.size() + 1, 0), current(second.size() + 1, 0);
    for (const CodeToken& a : first) {
        for (size_t j = 0; j < second.size(); ++j) {
            const CodeToken& b = second[j];
            const uint32_t weight = a.bytes == b.bytes ? kWhole : a.shape == b.shape ? kShapeHalves : 0;
            current[j + 1] = std::max({previous[j + 1], current[j], weight > 0 ? previous[j] + weight : 0});
        }
        std::swap(previous, current);
    }
    return static_cast<double>(previous[second.size()]) / static_cast<double>(first.size() + second.size());
}

bool UnlikeFunction(const std::vector<CodeToken>& function, const std::vector<CodeToken>& found)
{
    if (function.size() < kMinJudgedInstructions || found.size() < kMinJudgedInstructions) return false;
    return TokenSimilarity(function, found) < kMinMatchSimilarity;
}
