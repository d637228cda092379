// The byte-pair index against a plain walk over the same bytes: every pair's
// positions, every byte's, and the last byte of each section, which has no
// next byte in its section and must not be paired with the next section's
// first byte.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>
#include <vector>

#include "maker_fixture.h"
#include "pe/pe_image.h"
#include "signature_maker/byte_pair_index.h"
#include "signature_maker/search_space.h"

namespace {

std::vector<uint32_t> Positions(PositionSpan span) { return {span.begin, span.end}; }

}  // namespace

TEST(BytePairIndex, HoldsEveryPositionOfEveryPairAndByte) {
    std::mt19937 generator(7);
    // Few distinct bytes, so that pairs repeat; the text section ends in int3
    // and the data section starts with zeros, both of which occur inside too.
    const uint8_t alphabet[] = {0x00, 0xCC, 0x8B, 0x45, 0xE8, 0xFF};
    MakerModule random{false, {{0x1000, std::vector<uint8_t>(0x1F0)}}};
    for (uint8_t& byte : random.code[0].bytes) byte = alphabet[generator() % sizeof alphabet];
    TempFile file(BuildMakerModule(random));
    ModuleView view;
    ASSERT_EQ(view.OpenFile(file.Path(), 0), "");
    SearchSpace space;
    space.Load(view);
    ASSERT_GE(space.Ranges().size(), 2u);
    BytePairIndex index;
    ASSERT_TRUE(index.Build(space));

    std::map<std::pair<int, int>, std::vector<uint32_t>> pairs;
    std::map<int, std::vector<uint32_t>> singles;
    for (const SearchRange& range : space.Ranges()) {
        for (size_t p = range.start; p < range.start + range.size; ++p) {
            singles[space.Bytes()[p]].push_back(static_cast<uint32_t>(p));
            if (p + 1 < range.start + range.size) {
                pairs[{space.Bytes()[p], space.Bytes()[p + 1]}].push_back(static_cast<uint32_t>(p));
            }
        }
    }
    for (int first = 0; first < 256; ++first) {
        for (int second = 0; second < 256; ++second) {
            const auto plain = pairs.find({first, second});
            ASSERT_EQ(Positions(index.Pair(static_cast<uint8_t>(first), static_cast<uint8_t>(second))),
                      plain == pairs.end() ? std::vector<uint32_t>{} : plain->second)
                << first << " " << second;
        }
        std::vector<uint32_t> byte = Positions(index.Byte(static_cast<uint8_t>(first)));
        std::sort(byte.begin(), byte.end());
        EXPECT_EQ(byte, singles[first]) << first;
    }
}
