// The near-twin search against its plain twin: random code of a few byte
// values, so that places one or two bytes apart are everywhere, and patterns
// cut from it with wildcards here and there.

#include <gtest/gtest.h>

#include <random>

#include "maker_fixture.h"
#include "signature_maker/near_match_search.h"

TEST(NearMatchSearch, AgreesWithThePlainSearch) {
    std::mt19937 generator(777);
    MakerModule random{false, {{0x1000, std::vector<uint8_t>(0x200)}}};
    const uint8_t alphabet[] = {0x8B, 0x44, 0x24, 0x04, 0xC3, 0x50, 0x00};
    for (uint8_t& byte : random.code[0].bytes) byte = alphabet[generator() % sizeof alphabet];
    TempFile file(BuildMakerModule(random));
    ModuleView view;
    ASSERT_EQ(view.OpenFile(file.Path(), 0x400000), "");
    SearchSpace space;
    space.Load(view);
    BytePairIndex index;
    ASSERT_TRUE(index.Build(space));
    const size_t text = *space.PositionOf(0x401000);

    size_t near[2] = {0, 0};
    for (int round = 0; round < 600; ++round) {
        const size_t own = text + generator() % 0x1F0;
        const size_t size = 1 + generator() % 12;
        SignaturePattern pattern;
        for (size_t i = 0; i < size; ++i) pattern.Append(space.Bytes()[own + i], generator() % 4 != 0);
        for (size_t i = 0; i < size; ++i) pattern.bytes[i] &= pattern.mask[i];
        const size_t mismatches = generator() % 3;
        SCOPED_TRACE(::testing::Message() << "round " << round << ", " << mismatches << " mismatches");
        const bool plain = HasNearMatchPlain(space, pattern, own, mismatches);
        EXPECT_EQ(HasNearMatch(space, &index, pattern, own, mismatches), plain);
        EXPECT_EQ(HasNearMatch(space, nullptr, pattern, own, mismatches), plain);
        ++near[plain ? 1 : 0];
    }
    // The comparison means little unless both answers come up often.
    EXPECT_GT(near[0], 50u);
    EXPECT_GT(near[1], 50u);
}
