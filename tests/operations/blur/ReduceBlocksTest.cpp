// The block averages the Gaussian blur's coarse grid is built from.
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

namespace {

TEST(ReduceBlocksTest, RoundedAveragesWithTheEdgeRule)
{
    // 5 x 3 grey source, blocks of 2 from (2, 0): column 5 and row 3 are
    // missing; column 3 and row 1 stand in for them.
    ZGeneralPixelMap source(5, 3, grey8);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            set_sample(source, x, y, 0, 10 * x + y);
    ZGeneralPixelMap coarse(2, 2, grey8);
    coarse.reduce_blocks_from(source, ZIntRect(2, 0, 5, 3), 2);
    EXPECT_EQ(sample(coarse, 0, 0, 0), (20 + 30 + 21 + 31 + 2) / 4);
    EXPECT_EQ(sample(coarse, 1, 0, 0), (40 + 30 + 41 + 31 + 2) / 4);
    EXPECT_EQ(sample(coarse, 0, 1, 0), (22 + 32 + 21 + 31 + 2) / 4);
    EXPECT_EQ(sample(coarse, 1, 1, 0), (42 + 32 + 41 + 31 + 2) / 4);

    // A source narrower than the block: the pixels that exist.
    ZGeneralPixelMap narrow(2, 2, grey16);
    set_sample(narrow, 0, 0, 0, 100);
    set_sample(narrow, 1, 0, 0, 200);
    set_sample(narrow, 0, 1, 0, 300);
    set_sample(narrow, 1, 1, 0, 401);
    ZGeneralPixelMap one(1, 1, grey16);
    one.reduce_blocks_from(narrow, ZIntRect(0, 0, 2, 2), 4);
    EXPECT_EQ(sample(one, 0, 0, 0), (100 + 200 + 300 + 401 + 2) / 4);

    // Colour: channels 0-2 averaged, channel 3 left as it was.
    auto colour = make_pattern(8, 8, bgra8, 2);
    ZGeneralPixelMap small(2, 2, bgra8);
    small.fill_colour_all(Z8_Pixel(1, 2, 3, 77));
    small.reduce_blocks_from(*colour, ZIntRect(0, 0, 8, 8), 4);
    int sum = 0;
    for (int y = 4; y < 8; ++y)
        for (int x = 0; x < 4; ++x)
            sum += sample(*colour, x, y, 1);
    EXPECT_EQ(sample(small, 0, 1, 1), (sum + 8) / 16);
    EXPECT_EQ(sample(small, 1, 1, 3), 77);

    // Different types: untouched.
    ZGeneralPixelMap other(2, 2, grey16);
    set_sample(other, 0, 0, 0, 9);
    other.reduce_blocks_from(*colour, ZIntRect(0, 0, 8, 8), 4);
    EXPECT_EQ(sample(other, 0, 0, 0), 9);
}

} // namespace

namespace {

// Blocks wholly inside the source, every size from 1 to 9 and 17, at both
// depths: each average is the rounded quotient of its block's sum, with
// sums that land on and just beside every multiple of the count, and the
// fourth channel of a colour map as it was.
TEST(ReduceBlocksTest, InnerBlocksAreTheRoundedQuotientOfTheirSums)
{
    for (const int type : {bgra8, bgra16, grey8, grey16})
        for (const int k : {1, 2, 3, 4, 5, 6, 7, 8, 9, 17}) {
            SCOPED_TRACE(testing::Message() << "type " << type << ", blocks of " << k);
            const int blocks = 7, w = blocks * k, h = 3 * k;
            auto source = make_pattern(w, h, type, 31 * k + type);
            const int channels = type == bgra8 || type == bgra16 ? 3 : 1;
            // Flat blocks at the top value and at 0 give sums the count
            // divides exactly.
            const int top = type == bgra8 || type == grey8 ? 255 : 65535;
            for (int y = 0; y < k; ++y)
                for (int x = 0; x < 2 * k; ++x)
                    for (int ch = 0; ch < channels; ++ch)
                        set_sample(*source, x, y, ch, x < k ? top : 0);
            ZGeneralPixelMap coarse(blocks, 3, type);
            // Channel 3 of a colour map is left as it was.
            const int kept = 77;
            for (int by = 0; by < 3; ++by)
                for (int bx = 0; bx < blocks; ++bx)
                    if (channels == 3)
                        set_sample(coarse, bx, by, 3, kept);
            coarse.reduce_blocks_from(*source, ZIntRect(0, 0, w, h), k);
            for (int by = 0; by < 3; ++by)
                for (int bx = 0; bx < blocks; ++bx) {
                    if (channels == 3) {
                        ASSERT_EQ(sample(coarse, bx, by, 3), kept) << bx << "," << by;
                    }
                    for (int ch = 0; ch < channels; ++ch) {
                        uint64_t sum = 0;
                        for (int y = by * k; y < (by + 1) * k; ++y)
                            for (int x = bx * k; x < (bx + 1) * k; ++x)
                                sum += uint64_t(sample(*source, x, y, ch));
                        const uint64_t count = uint64_t(k) * k;
                        ASSERT_EQ(uint64_t(sample(coarse, bx, by, ch)), (sum + count / 2) / count)
                            << bx << "," << by << " channel " << ch;
                    }
                }
        }
}

} // namespace
