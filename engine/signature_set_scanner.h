#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/signature_pattern.h"

// Finds a whole set of signatures (a collection's) in one pass over the
// bytes, instead of one pass per signature: each signature is filed under
// the rarest pair of adjacent solid bytes it holds, and the pass looks up
// every pair of the bytes in that file. See signature_set_scanner.md.

// Bytes to search, with the address of the first one; a match never spans
// two blocks.
struct ByteBlock {
    uint64_t address = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

// Where one signature matches.
struct SignatureMatches {
    size_t count = 0;              // every match
    std::vector<uint64_t> listed;  // the addresses of the first few, in block order and then by address
};

// For each pattern, its matches in the blocks: what FindSignature finds in
// each block, counted, with the first listed[p] of pattern p's kept (a
// caller that must look at every match asks for SIZE_MAX). Reads nothing
// outside the blocks. pairCounts, when the caller has counted them, holds how
// often each pair of adjacent bytes occurs in the blocks, by its value read
// little-endian; the scan then chooses its key pairs by them instead of
// sampling the blocks.
std::vector<SignatureMatches> FindSignatureSet(const std::vector<const SignaturePattern*>& patterns,
                                               const std::vector<ByteBlock>& blocks,
                                               const std::vector<size_t>& listed,
                                               const std::vector<uint32_t>* pairCounts = nullptr);

// The plain twin, for tests and comparison: each pattern searched on its own
// with FindSignature, block by block. Same answers, always.
std::vector<SignatureMatches> FindSignaturesOneByOne(const std::vector<const SignaturePattern*>& patterns,
                                                     const std::vector<ByteBlock>& blocks,
                                                     const std::vector<size_t>& listed);
