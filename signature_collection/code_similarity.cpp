#include "signature_collection/code_similarity.h"

#include <algorithm>
#include <string_view>

namespace {

// Weight of an instruction that differs from its partner only in numbers.
constexpr double kShapeWeight = 0.5;

bool IsWordCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNumberCharacter(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Hands each character of the assembly text's shape to take, in order,
// without building the shape: the update shapes every instruction it lists.
template <typename Take>
void WalkShape(std::string_view assembly, Take take)
{
    for (size_t at = 0; at < assembly.size();) {
        if (!IsWordCharacter(assembly[at])) {
            take(assembly[at++]);
            continue;
        }
        size_t end = at;
        bool number = true;
        for (; end < assembly.size() && IsWordCharacter(assembly[end]); ++end) number = number && IsNumberCharacter(assembly[end]);
        if (number) {
            take('#');
        } else {
            for (; at < end; ++at) take(assembly[at]);
        }
        at = end;
    }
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

// The token of the instruction at pattern bytes [start, end). The shape's
// characters are digested as 32-bit code points.
CodeToken TokenOf(const SignaturePattern& bytes, size_t start, size_t end, std::string_view assembly)
{
    Digest pattern;
    for (size_t i = start; i < end; ++i) {
        pattern.Add(bytes.bytes[i], 1);
        pattern.Add(bytes.mask[i], 1);
    }
    Digest shape;
    WalkShape(assembly, [&shape](char c) { shape.Add(static_cast<unsigned char>(c), 4); });
    return {pattern.Value(), shape.Value()};
}

}  // namespace

CodeToken MakeCodeToken(const SignaturePattern& bytes, std::string_view assembly)
{
    return TokenOf(bytes, 0, bytes.Size(), assembly);
}

std::string ShapeOf(std::string_view assembly)
{
    std::string shape;
    WalkShape(assembly, [&shape](char c) { shape += c; });
    return shape;
}

std::vector<CodeToken> Tokenize(const DecodedCode& code)
{
    std::vector<CodeToken> tokens;
    size_t start = 0;
    const size_t count = std::min(code.assembly.Count(), code.instructionEnds.size());
    tokens.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        const size_t end = code.instructionEnds[i];
        tokens.push_back(TokenOf(code.pattern, start, end, code.assembly[i]));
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
    // Equal bytes weigh the most a pair can: some best alignment pairs the
    // equal instructions both runs begin and end with, so only the part
    // between them is aligned pair by pair (all of it, in changed code; none
    // of it, in the many functions a build keeps as they were).
    const auto sameBytes = [](const CodeToken& a, const CodeToken& b) { return a.bytes == b.bytes; };
    const size_t shorter = std::min(first.size(), second.size());
    const size_t head = static_cast<size_t>(
        std::mismatch(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(shorter), second.begin(), sameBytes).first -
        first.begin());
    const size_t tail = static_cast<size_t>(
        std::mismatch(first.rbegin(), first.rend() - static_cast<std::ptrdiff_t>(head), second.rbegin(),
                      second.rend() - static_cast<std::ptrdiff_t>(head), sameBytes)
            .first -
        first.rbegin());
    const size_t firstEnd = first.size() - tail;
    const size_t secondEnd = second.size() - tail;
    std::vector<uint32_t> previous(secondEnd - head + 1, 0), current(secondEnd - head + 1, 0);
    for (size_t i = head; i < firstEnd; ++i) {
        const CodeToken& a = first[i];
        for (size_t j = 0; j + head < secondEnd; ++j) {
            const CodeToken& b = second[head + j];
            const uint32_t weight = a.bytes == b.bytes ? kWhole : a.shape == b.shape ? kShapeHalves : 0;
            current[j + 1] = std::max({previous[j + 1], current[j], weight > 0 ? previous[j] + weight : 0});
        }
        std::swap(previous, current);
    }
    const uint32_t aligned = kWhole * static_cast<uint32_t>(head + tail) + previous[secondEnd - head];
    return static_cast<double>(aligned) / static_cast<double>(first.size() + second.size());
}

bool UnlikeFunction(const std::vector<CodeToken>& function, const std::vector<CodeToken>& found)
{
    if (function.size() < kMinJudgedInstructions || found.size() < kMinJudgedInstructions) return false;
    return TokenSimilarity(function, found) < kMinMatchSimilarity;
}
