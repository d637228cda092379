/*
 * Turns a function's code tokens into a compact byte fingerprint and back again. FingerprintOf
 * folds each of the first kFingerprintInstructions tokens to two bytes, its bytes face then its
 * shape face. FunctionFingerprint first decodes and tokenizes the function as comparison does, and
 * gives nothing below kMinJudgedInstructions. FingerprintTokens rebuilds one token per byte pair
 * so TokenSimilarity can compare them.
 */
#include "signature_collection/function_fingerprint.h"

#include <algorithm>

#include "signature_collection/function_start.h"

namespace {

// XORs all eight bytes together, so 0x0102 folds to 0x03.
uint8_t Fold(uint64_t digest)
{
    uint8_t folded = 0;
    for (size_t i = 0; i < 8; ++i) folded ^= static_cast<uint8_t>(digest >> (8 * i));
    return folded;
}

}  // namespace

std::vector<uint8_t> FingerprintOf(const std::vector<CodeToken>& tokens)
{
    std::vector<uint8_t> fingerprint;
    const size_t count = std::min(tokens.size(), kFingerprintInstructions);
    for (size_t i = 0; i < count; ++i) {
        fingerprint.push_back(Fold(tokens[i].bytes));
        fingerprint.push_back(Fold(tokens[i].shape));
    }
    return fingerprint;
}

std::vector<uint8_t> FunctionFingerprint(const SignatureMaker& maker, uint64_t address)
{
    return FunctionFingerprint(Tokenize(DecodeFunction(maker, address, kComparedCodeBytes)));
}

std::vector<uint8_t> FunctionFingerprint(const std::vector<CodeToken>& functionTokens)
{
    // Empty rather than short, so a function too small to judge carries no fingerprint.
    if (functionTokens.size() < kMinJudgedInstructions) return {};
    return FingerprintOf(functionTokens);
}

std::vector<CodeToken> FingerprintTokens(const std::vector<uint8_t>& fingerprint)
{
    // A longer one, from another version, is compared by as much as this one writes.
    const size_t size = std::min(fingerprint.size(), kFingerprintInstructions * kFingerprintBytesPerInstruction);
    std::vector<CodeToken> tokens;
    // The loop condition drops a trailing odd byte: five bytes give two tokens.
    for (size_t i = 0; i + kFingerprintBytesPerInstruction <= size; i += kFingerprintBytesPerInstruction) {
        tokens.push_back({fingerprint[i], fingerprint[i + 1]});
    }
    return tokens;
}
