#include "engine/signature_set_scanner.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "engine/signature_scanner.h"

namespace {

constexpr size_t kPairCount = 0x10000;
// Anchors are chosen by how often their pair occurs; every eighth position
// estimates that well enough at an eighth of the cost of counting them all.
constexpr size_t kSampleStride = 8;

uint16_t PairAt(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}

std::vector<uint32_t> SamplePairCounts(const std::vector<ByteBlock>& blocks)
{
    std::vector<uint32_t> counts(kPairCount);
    for (const ByteBlock& block : blocks) {
        for (size_t i = 0; i + 1 < block.size; i += kSampleStride) ++counts[PairAt(block.data + i)];
    }
    return counts;
}

constexpr size_t kNoAnchor = std::numeric_limits<size_t>::max();

// The offset of the pattern's rarest pair of adjacent solid bytes, or
// kNoAnchor when no two solid bytes are adjacent.
size_t RarestSolidPair(const SignaturePattern& pattern, const std::vector<uint32_t>& counts)
{
    size_t best = kNoAnchor;
    for (size_t i = 0; i + 1 < pattern.Size(); ++i) {
        if (!pattern.IsSolid(i) || !pattern.IsSolid(i + 1)) continue;
        if (best == kNoAnchor || counts[PairAt(&pattern.bytes[i])] < counts[PairAt(&pattern.bytes[best])]) best = i;
    }
    return best;
}

bool MatchesAt(const SignaturePattern& pattern, const uint8_t* bytes)
{
    for (size_t i = 0; i < pattern.Size(); ++i) {
        if (!pattern.MatchesByte(i, bytes[i])) return false;
    }
    return true;
}

void Record(SignatureMatches& matches, uint64_t address, size_t listed)
{
    if (matches.listed.size() < listed) matches.listed.push_back(address);
    ++matches.count;
}

struct Anchor {
    uint32_t pattern = 0;  // index into the set
    uint32_t offset = 0;   // of the pair within the pattern
};

// The anchors filed by their pair: those of pair k lie in
// anchors[start[k], start[k + 1]); a bit per pair says whether any does.
struct AnchorFile {
    std::vector<Anchor> anchors;
    std::vector<uint32_t> start = std::vector<uint32_t>(kPairCount + 1);
    std::vector<uint64_t> present = std::vector<uint64_t>(kPairCount / 64);
    std::vector<size_t> unanchored;  // patterns searched on their own

    bool Has(uint16_t pair) const { return ((present[pair >> 6] >> (pair & 63)) & 1) != 0; }
};

AnchorFile FileAnchors(const std::vector<const SignaturePattern*>& patterns, const std::vector<ByteBlock>& blocks)
{
    const std::vector<uint32_t> counts = SamplePairCounts(blocks);
    AnchorFile file;
    std::vector<std::pair<uint16_t, Anchor>> filed;
    for (size_t p = 0; p < patterns.size(); ++p) {
        const size_t offset = RarestSolidPair(*patterns[p], counts);
        if (offset == kNoAnchor) {
            file.unanchored.push_back(p);
            continue;
        }
        const uint16_t pair = PairAt(&patterns[p]->bytes[offset]);
        filed.push_back({pair, {static_cast<uint32_t>(p), static_cast<uint32_t>(offset)}});
        ++file.start[pair + 1];
        file.present[pair >> 6] |= uint64_t{1} << (pair & 63);
    }
    for (size_t k = 0; k < kPairCount; ++k) file.start[k + 1] += file.start[k];
    // Stable, so that the patterns of one pair are tried in set order.
    std::stable_sort(filed.begin(), filed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : filed) file.anchors.push_back(entry.second);
    return file;
}

void ScanBlock(const AnchorFile& file, const std::vector<const SignaturePattern*>& patterns, const ByteBlock& block,
               size_t listed, std::vector<SignatureMatches>& results)
{
    for (size_t at = 0; at + 1 < block.size; ++at) {
        const uint16_t pair = PairAt(block.data + at);
        if (!file.Has(pair)) continue;
        for (uint32_t a = file.start[pair]; a < file.start[pair + 1]; ++a) {
            const Anchor anchor = file.anchors[a];
            const SignaturePattern& pattern = *patterns[anchor.pattern];
            if (at < anchor.offset) continue;
            const size_t start = at - anchor.offset;
            if (pattern.Size() > block.size - start) continue;
            if (MatchesAt(pattern, block.data + start)) Record(results[anchor.pattern], block.address + start, listed);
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
                                               const std::vector<ByteBlock>& blocks, size_t listed)
{
    std::vector<SignatureMatches> results(patterns.size());
    const AnchorFile file = FileAnchors(patterns, blocks);
    if (!file.anchors.empty()) {
        for (const ByteBlock& block : blocks) ScanBlock(file, patterns, block, listed, results);
    }
    for (size_t p : file.unanchored) FindOnItsOwn(*patterns[p], blocks, listed, results[p]);
    return results;
}

std::vector<SignatureMatches> FindSignaturesOneByOne(const std::vector<const SignaturePattern*>& patterns,
                                                     const std::vector<ByteBlock>& blocks, size_t listed)
{
    std::vector<SignatureMatches> results(patterns.size());
    for (size_t p = 0; p < patterns.size(); ++p) FindOnItsOwn(*patterns[p], blocks, listed, results[p]);
    return results;
}
