#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "signature_collection/code_similarity.h"
#include "signature_maker/signature_maker.h"

// A function's code, summarised small enough to go with its signature in a
// collection line, so that a verify without the old build can still tell
// whether a match leads to code like the function's. Each of its first
// instructions is two bytes: its code token's two faces (code_similarity.h),
// each folded to 8 bits. Addresses, offsets and frame sizes change the
// bytes of few instructions and the shape of none, so the fingerprint of a
// function changed only in those stays close to the old one.

// Instructions a fingerprint holds at most: 96 bytes, 192 hexadecimal
// digits. Measured across a minor release of a large library, 32 let code
// that only began like the function pass, and 48 lost one right match in
// 2,500 to a judgement the whole function would pass.
constexpr size_t kFingerprintInstructions = 48;
constexpr size_t kFingerprintBytesPerInstruction = 2;

// The fingerprint of code given as its tokens; its first kFingerprintInstructions.
std::vector<uint8_t> FingerprintOf(const std::vector<CodeToken>& tokens);

// The fingerprint of the function at address, decoded as the update compares
// functions (function_start.h); empty when the function has too few
// instructions to be judged by (kMinJudgedInstructions).
std::vector<uint8_t> FunctionFingerprint(const SignatureMaker& maker, uint64_t address);
// The same for a function already decoded so, given as its tokens.
std::vector<uint8_t> FunctionFingerprint(const std::vector<CodeToken>& functionTokens);

// A fingerprint as tokens, to compare with another's by TokenSimilarity. Its
// size must be a multiple of kFingerprintBytesPerInstruction.
std::vector<CodeToken> FingerprintTokens(const std::vector<uint8_t>& fingerprint);
