#include "engine/signature_set_scanner.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/little_endian.h"
#include "engine/position_flags.h"
#include "engine/signature_scanner.h"

namespace {

constexpr size_t kPairCount = 0x10000;
// Key pairs are chosen by how often they occur; every eighth position
// estimates that well enough at an eighth of the cost of counting them all.
constexpr size_t kSampleStride = 8;
// Most candidates a key pair finds are no match: eight bytes of the
// pattern around the pair, compared as one word, turn nearly all of them
// away without touching the pattern itself.
constexpr size_t kWindow = 8;
constexpr size_t kNoKeyPair = std::numeric_limits<size_t>::max();

uint16_t PairAt(const uint8_t* bytes)
{
    return ReadLittleEndian16(bytes);
}

uint64_t LoadWord(const uint8_t* bytes)
{
    static_assert(kWindow == 8, "the window is one 64-bit word");
    return ReadLittleEndian64(bytes);
}

std::vector<uint32_t> SamplePairCounts(const std::vector<ByteBlock>& blocks)
{
    std::vector<uint32_t> counts(kPairCount);
    for (const ByteBlock& block : blocks) {
        for (size_t i = 0; i + 1 < block.size; i += kSampleStride) ++counts[PairAt(block.data + i)];
    }
    return counts;
}

void Record(SignatureMatches& matches, uint64_t address, size_t listed)
{
    if (matches.listed.size() < listed) matches.listed.push_back(address);
    ++matches.count;
}

struct KeyPair {
    uint32_t pattern = 0;      // index into the set
    uint32_t offset = 0;       // of the pair within the pattern
    size_t length = 0;         // of the pattern
    size_t window = 0;         // offset of the window within the pattern
    uint64_t windowBytes = 0;  // the window's bytes, its first in the lowest bits
    uint64_t windowMask = 0;
};

// The window holds the pair and as much of the pattern as fits, ending where
// the pattern ends when it is near.
KeyPair MakeKeyPair(const SignaturePattern& pattern, size_t index, size_t offset)
{
    KeyPair key;
    key.pattern = static_cast<uint32_t>(index);
    key.offset = static_cast<uint32_t>(offset);
    key.length = pattern.Size();
    key.window = std::min(offset, pattern.Size() > kWindow ? pattern.Size() - kWindow : 0);
    const size_t windowSize = std::min(pattern.Size(), key.window + kWindow) - key.window;
    key.windowBytes = ReadLittleEndian(&pattern.bytes[key.window], windowSize);
    key.windowMask = ReadLittleEndian(&pattern.mask[key.window], windowSize);
    return key;
}

// The key pairs filed by their bytes: those of pair k lie in
// keys[start[k], start[k + 1]); a flag per pair, 1 or 0, says whether any does.
struct KeyPairFile {
    std::vector<KeyPair> keys;
    std::vector<uint32_t> start = std::vector<uint32_t>(kPairCount + 1);
    std::vector<uint8_t> present = std::vector<uint8_t>(kPairCount);
    std::vector<size_t> withoutKeyPair;  // patterns without two adjacent solid bytes, searched on their own
};

// The pattern's pair of adjacent solid bytes that costs the pass least: each
// place the pair occurs is tried for every pattern filed under it, so a
// pair's cost is how often it occurs times the patterns it holds with this
// one. kNoKeyPair when no two solid bytes are adjacent.
size_t CheapestPair(const SignaturePattern& pattern, const std::vector<uint32_t>& counts,
                    const std::vector<uint32_t>& filed)
{
    size_t best = kNoKeyPair;
    uint64_t bestCost = 0;
    for (size_t i = 0; i + 1 < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || !pattern.IsSolid(i + 1)) continue;
        const uint16_t pair = PairAt(&pattern.bytes[i]);
        const uint64_t cost = (uint64_t{counts[pair]} + 1) * (filed[pair] + 1);
        if (best == kNoKeyPair || cost < bestCost) {
            best = i;
            bestCost = cost;
        }
    }
    return best;
}

KeyPairFile FileKeyPairs(const std::vector<const SignaturePattern*>& patterns, const std::vector<uint32_t>& counts)
{
    KeyPairFile file;
    std::vector<uint32_t> filed(kPairCount);
    std::vector<std::pair<uint16_t, KeyPair>> chosen;
    for (size_t p = 0; p < patterns.size(); ++p) {
        const size_t offset = CheapestPair(*patterns[p], counts, filed);
        if (offset == kNoKeyPair) {
            file.withoutKeyPair.push_back(p);
            continue;
        }
        const uint16_t pair = PairAt(&patterns[p]->bytes[offset]);
        chosen.push_back({pair, MakeKeyPair(*patterns[p], p, offset)});
        ++filed[pair];
        file.present[pair] = 1;
    }
    for (size_t k = 0; k < kPairCount; ++k) file.start[k + 1] = file.start[k] + filed[k];
    // Stable, so that the patterns of one pair are tried in set order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : chosen) file.keys.push_back(entry.second);
    return file;
}

// Tries the key pairs filed under the pair at position at of the block.
void TryKeyPairs(const KeyPairFile& file, const std::vector<const SignaturePattern*>& patterns,
                 const ByteBlock& block, size_t at, const std::vector<size_t>& listed,
                 std::vector<SignatureMatches>& results)
{
    const uint16_t pair = PairAt(block.data + at);
    for (uint32_t a = file.start[pair]; a < file.start[pair + 1]; ++a) {
        const KeyPair& key = file.keys[a];
        if (at < key.offset) continue;
        const size_t start = at - key.offset;
        if (key.length > block.size - start) continue;
        const size_t window = start + key.window;
        if (kWindow <= block.size - window &&
            ((LoadWord(block.data + window) ^ key.windowBytes) & key.windowMask) != 0) {
            continue;
        }
        if (patterns[key.pattern]->MatchesAt(block.data + start, block.size - start)) {
            Record(results[key.pattern], block.address + start, listed[key.pattern]);
        }
    }
}

// A bit for each of count (at most 64) positions from bytes whose pair has
// key pairs filed (position_flags.h).
uint64_t FiledPositions(const KeyPairFile& file, const uint8_t* bytes, size_t count)
{
    return GatherPositionFlags(count, [&](size_t k) { return file.present[PairAt(bytes + k)]; });
}

// Positions are gathered a run of words at a time and only then tried: the
// tries' lookups of the file, which miss the first-level cache, then overlap
// instead of waiting behind the gathering of the next 64 positions.
constexpr size_t kWordsPerRun = 32;

void ScanBlock(const KeyPairFile& file, const std::vector<const SignaturePattern*>& patterns, const ByteBlock& block,
               const std::vector<size_t>& listed, std::vector<SignatureMatches>& results)
{
    const size_t positions = block.size < 2 ? 0 : block.size - 1;
    uint64_t filed[kWordsPerRun];
    for (size_t run = 0; run < positions; run += 64 * kWordsPerRun) {
        size_t words = 0;
        for (size_t stretch = run; stretch < positions && words < kWordsPerRun; stretch += 64) {
            filed[words++] = FiledPositions(file, block.data + stretch, std::min<size_t>(64, positions - stretch));
        }
        for (size_t w = 0; w < words; ++w) {
            for (uint64_t bits = filed[w]; bits != 0; bits &= bits - 1) {
                const size_t at = run + 64 * w + static_cast<size_t>(__builtin_ctzll(bits));
                TryKeyPairs(file, patterns, block, at, listed, results);
            }
        }
    }
}

void FindOnItsOwn(const SignaturePattern& pattern, const std::vector<ByteBlock>& blocks, size_t listed,
                  SignatureMatches& matches)
{
    for (const ByteBlock& block : blocks) {
        for (size_t offset : FindSignature(block.data, block.size, pattern)) {
            Record(matches, block.address + offset, listed);
        }
    }
}

}  // namespace

std::vector<SignatureMatches> FindSignatureSet(const std::vector<const SignaturePattern*>& patterns,
                                               const std::vector<ByteBlock>& blocks,
                                               const std::vector<size_t>& listed,
                                               const std::vector<uint32_t>* pairCounts)
{
    std::vector<SignatureMatches> results(patterns.size());
    const KeyPairFile file = FileKeyPairs(patterns, pairCounts != nullptr ? *pairCounts : SamplePairCounts(blocks));
    if (!file.keys.empty()) {
        for (const ByteBlock& block : blocks) ScanBlock(file, patterns, block, listed, results);
    }
    for (size_t p : file.withoutKeyPair) FindOnItsOwn(*patterns[p], blocks, listed[p], results[p]);
    return results;
}

std::vector<SignatureMatches> FindSignaturesOneByOne(const std::vector<const SignaturePattern*>& patterns,
                                                     const std::vector<ByteBlock>& blocks,
                                                     const std::vector<size_t>& listed)
{
    std::vector<SignatureMatches> results(patterns.size());
    for (size_t p = 0; p < patterns.size(); ++p) FindOnItsOwn(*patterns[p], blocks, listed[p], results[p]);
    return results;
}
