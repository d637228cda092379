#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "signature_maker/signature_maker.h"

// How alike two runs of decoded code are, as the update judges a place in
// another build. Each instruction becomes a token with two faces: its share
// of the signature (wildcards included) and its shape, the assembly text
// with every number replaced by '#'.

// Code is compared over at most this many bytes from its start: enough to
// tell functions apart, few enough that a long function costs no more than a
// short one.
constexpr size_t kComparedCodeBytes = 512;
// Code at least this similar may be the same function, changed.
constexpr double kSameFunctionSimilarity = 0.7;
// Code less similar than this, where a signature led, is suspect. Well below
// what the update asks of a place: a function changed much in place is still
// the update's to confirm, but code that shares only a few instructions with
// the function's is not to be trusted as a match.
constexpr double kMinMatchSimilarity = 0.4;
// Fewer instructions on either side say too little: a one-jump function whose
// jump now goes through an import slot shares no instruction with the old,
// and a function the new build emptied to a 'ret' is still the function.
constexpr size_t kMinJudgedInstructions = 6;

// Each face is kept as a 64-bit digest: only equality is ever asked, and an
// update holds the tokens of every function it still has to place (a token
// with its texts cost about 150 bytes, a function of 512 bytes some 20 KB).
struct CodeToken {
    uint64_t bytes = 0;
    uint64_t shape = 0;
};

// The token of one instruction: its signature bytes and its assembly text.
CodeToken MakeCodeToken(const SignaturePattern& bytes, std::string_view assembly);

std::vector<CodeToken> Tokenize(const DecodedCode& code);

// The shape of one listing row's assembly text. Numbers are the listing's
// upper-case hexadecimal words; mnemonics and registers are lower case, so
// "add" and "fadd" stay what they are.
std::string ShapeOf(std::string_view assembly);

// 0 to 1: instructions are aligned in order (a longest common subsequence),
// an instruction whose signature bytes are equal counts fully, one that
// differs only in its numbers (an offset, an immediate, a jump distance)
// counts in part, and the sum is taken against the length of both runs.
double TokenSimilarity(const std::vector<CodeToken>& first, const std::vector<CodeToken>& second);

// Whether the code found where a signature led is too unlike its function's
// to be that function, judged by kMinMatchSimilarity where both sides hold
// kMinJudgedInstructions at least.
bool UnlikeFunction(const std::vector<CodeToken>& function, const std::vector<CodeToken>& found);
