#include "engine/signature_set_scanner.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/little_endian.h"
#include "engine/signature_scanner.h"

namespace {

constexpr size_t kPairCount = 0x10000;
// Anchors are chosen by how often their pair occurs; every eighth position
// estimates that well enough at an eighth of the cost of counting them all.
constexpr size_t kSampleStride = 8;
// Most candidates an anchor pair finds are no match: eight bytes of the
// pattern around the pair, compared as one word, turn nearly all of them
// away without touching the pattern itself.
constexpr size_t kWindow = 8;
constexpr size_t kNoAnchor = std::numeric_limits<size_t>::max();

uint16_t PairAt(const uint8_t* bytes)
{
    return ReadLittleEndian16(bytes);
}

// Compilers make one load of it.
uint64_t LoadWord(const uint8_t* bytes)
{
    return ReadLittleEndian(bytes, kWindow);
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

struct Anchor {
    uint32_t pattern = 0;      // index into the set
    uint32_t offset = 0;       // of the pair within the pattern
    size_t length = 0;         // of the pattern
    size_t window = 0;         // offset of the window within the pattern
    uint64_t windowBytes = 0;  // the window's bytes, its first in the lowest bits
    uint64_t windowMask = 0;
};

// The window holds the pair and as much of the pattern as fits, ending where
// the pattern ends when it is near.
Anchor MakeAnchor(const SignaturePattern& pattern, size_t index, size_t offset)
{
    Anchor anchor;
    anchor.pattern = static_cast<uint32_t>(index);
    anchor.offset = static_cast<uint32_t>(offset);
    anchor.length = pattern.Size();
    anchor.window = std::min(offset, pattern.Size() > kWindow ? pattern.Size() - kWindow : 0);
    for (size_t i = std::min(pattern.Size(), anchor.window + kWindow); i-- > anchor.window;) {
        anchor.windowBytes = (anchor.windowBytes << 8) | pattern.bytes[i];
        anchor.windowMask = (anchor.windowMask << 8) | pattern.mask[i];
    }
    return anchor;
}

// The anchors filed by their pair: those of pair k lie in
// anchors[start[k], start[k + 1]); a bit per pair says whether any does.
struct AnchorFile {
    std::vector<Anchor> anchors;
    std::vector<uint32_t> start = std::vector<uint32_t>(kPairCount + 1);
    std::vector<uint64_t> present = std::vector<uint64_t>(kPairCount / 64);
    std::vector<size_t> unanchored;  // patterns without two adjacent solid bytes, searched on their own

    bool Has(uint16_t pair) const { return ((present[pair >> 6] >> (pair & 63)) & 1) != 0; }
};

// The pattern's pair of adjacent solid bytes that costs the pass least: each
// place the pair occurs is tried for every pattern filed under it, so a
// pair's cost is how often it occurs times the patterns it holds with this
// one. kNoAnchor when no two solid bytes are adjacent.
size_t CheapestPair(const SignaturePattern& pattern, const std::vector<uint32_t>& counts,
                    const std::vector<uint32_t>& filed)
{
    size_t best = kNoAnchor;
    uint64_t bestCost = 0;
    for (size_t i = 0; i + 1 < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || !pattern.IsSolid(i + 1)) continue;
        const uint16_t pair = PairAt(&pattern.bytes[i]);
        const uint64_t cost = (uint64_t{counts[pair]} + 1) * (filed[pair] + 1);
        if (best == kNoAnchor || cost < bestCost) {
            best = i;
            bestCost = cost;
        }
    }
    return best;
}

AnchorFile FileAnchors(const std::vector<const SignaturePattern*>& patterns, const std::vector<ByteBlock>& blocks)
{
    const std::vector<uint32_t> counts = SamplePairCounts(blocks);
    AnchorFile file;
    std::vector<uint32_t> filed(kPairCount);
    std::vector<std::pair<uint16_t, Anchor>> chosen;
    for (size_t p = 0; p < patterns.size(); ++p) {
        const size_t offset = CheapestPair(*patterns[p], counts, filed);
        if (offset == kNoAnchor) {
            file.unanchored.push_back(p);
            continue;
        }
        const uint16_t pair = PairAt(&patterns[p]->bytes[offset]);
        chosen.push_back({pair, MakeAnchor(*patterns[p], p, offset)});
        ++filed[pair];
        file.present[pair >> 6] |= uint64_t{1} << (pair & 63);
    }
    for (size_t k = 0; k < kPairCount; ++k) file.start[k + 1] = file.start[k] + filed[k];
    // Stable, so that the patterns of one pair are tried in set order.
    std::stable_sort(chosen.begin(), chosen.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : chosen) file.anchors.push_back(entry.second);
    return file;
}

void ScanBlock(const AnchorFile& file, const std::vector<const SignaturePattern*>& patterns, const ByteBlock& block,
               const std::vector<size_t>& listed, std::vector<SignatureMatches>& results)
{
    for (size_t at = 0; at + 1 < block.size; ++at) {
        const uint16_t pair = PairAt(block.data + at);
        if (!file.Has(pair)) continue;
        for (uint32_t a = file.start[pair]; a < file.start[pair + 1]; ++a) {
            const Anchor& anchor = file.anchors[a];
            if (at < anchor.offset) continue;
            const size_t start = at - anchor.offset;
            if (anchor.length > block.size - start) continue;
            const size_t window = start + anchor.window;
            if (kWindow <= block.size - window &&
                ((LoadWord(block.data + window) ^ anchor.windowBytes) & anchor.windowMask) != 0) {
                continue;
            }
            if (patterns[anchor.pattern]->MatchesAt(block.data + start, block.size - start)) {
                Record(results[anchor.pattern], block.address + start, listed[anchor.pattern]);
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
                                               const std::vector<size_t>& listed)
{
    std::vector<SignatureMatches> results(patterns.size());
    const AnchorFile file = FileAnchors(patterns, blocks);
    if (!file.anchors.empty()) {
        for (const ByteBlock& block : blocks) ScanBlock(file, patterns, block, listed, results);
    }
    for (size_t p : file.unanchored) FindOnItsOwn(*patterns[p], blocks, listed[p], results[p]);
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
