// VWorkingImage: the working level and size of the segmentation's copy of a
// photo, and the copy itself, top row first as in the net.
#include "vision/segmentation/pipelines/VWorkingImage.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// A bgra8 map in net order (row 0 the top): red above, blue below.
ZGeneralPixelMap red_over_blue(int width, int height)
{
    ZGeneralPixelMap map(width, height, bgra8);
    for (int y = 0; y < height; ++y) {
        uint8_t* p = map.inq_row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            const bool top = y < height / 2;
            p[0] = top ? 0 : 255;
            p[1] = 0;
            p[2] = top ? 255 : 0;
            p[3] = 255;
        }
    }
    return map;
}

}  // namespace

TEST(VWorkingImageTest, TheLongerSideSetsTheLevelAndSidesRoundUp)
{
    const struct {
        int width, height, level, working_width, working_height;
    } cases[] = {
        {1000, 1000, 0, 1000, 1000}, {4000, 3000, 2, 1000, 750}, {1001, 800, 1, 501, 400},
        {800, 1001, 1, 400, 501},    {2000, 2000, 1, 1000, 1000}, {2001, 1500, 1, 1001, 750},
        {4000, 3001, 2, 1000, 751},  {1, 1, 0, 1, 1},
    };
    // 2001 shifted once is 1000, so its level is 1 and the size, rounded
    // up, 1001: the label engine maps coordinates by the same shift.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
        const int level = VWorkingImage::inq_working_level(c.width, c.height);
        EXPECT_EQ(level, c.level);
        EXPECT_EQ(VWorkingImage::inq_working_side(c.width, level), c.working_width);
        EXPECT_EQ(VWorkingImage::inq_working_side(c.height, level), c.working_height);
    }
}

TEST(VWorkingImageTest, ThePhotoIsResampledToItsWorkingSizeWithoutTurningTheRows)
{
    const ZGeneralPixelMap large = red_over_blue(2400, 1800);
    const VWorkingImage working(large);
    EXPECT_EQ(working.inq_level(), 2);
    EXPECT_EQ(working.inq_scale(), 0.25);
    ASSERT_NE(working.inq_map(), nullptr);
    const VArray& a = working.inq_array();
    ASSERT_EQ(a.inq_no_cols(), 600);
    ASSERT_EQ(a.inq_no_rows(), 450);
    ASSERT_EQ(a.inq_no_layers(), 3);
    EXPECT_EQ(a.inq(10, 300, 0), 255.0);
    EXPECT_EQ(a.inq(10, 300, 2), 0.0);
    EXPECT_EQ(a.inq(440, 300, 0), 0.0);
    EXPECT_EQ(a.inq(440, 300, 2), 255.0);

    const ZGeneralPixelMap small = red_over_blue(64, 48);
    const VWorkingImage same(small);
    EXPECT_EQ(same.inq_level(), 0);
    EXPECT_EQ(same.inq_map(), nullptr);
    EXPECT_EQ(same.inq_array().inq_no_rows(), 48);
    EXPECT_EQ(same.inq_array().inq(0, 0, 0), 255.0);
    EXPECT_EQ(same.inq_array().inq(47, 0, 2), 255.0);
}
