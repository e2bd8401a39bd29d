// VWorkingImage: the working level and size of the segmentation's copy of a
// photo, and the copy itself, top row first as in the net, also when the
// photo is read a band of rows at a time.
#include "vision/segmentation/pipelines/VWorkingImage.h"

#include "foundation/errors/ZException.h"
#include "pixelmaps/map/PixelRowSource.h"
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

namespace {

// A map of both depths with a pattern that differs in every channel.
ZGeneralPixelMap textured(int width, int height, int type)
{
    ZGeneralPixelMap map(width, height, type);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = map.inq_row(y);
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint32_t v = uint32_t(x * (7 + c) + y * (13 - c) + (x ^ y) * 3);
                if (type == bgra16)
                    reinterpret_cast<uint16_t*>(row)[x * 4 + c] = uint16_t(v * 97);
                else
                    row[x * 4 + c] = uint8_t(v);
            }
    }
    return map;
}

// Reads rows of a map, failing from a row on.
class FailingRows : public PixelMapRowSource {
public:
    FailingRows(const ZGeneralPixelMap& map, int failing_row) : PixelMapRowSource(map), failing_row(failing_row) {}
    bool read_rows(int first, int n, ZGeneralPixelMap& into) const override
    {
        return first + n <= failing_row && PixelMapRowSource::read_rows(first, n, into);
    }

private:
    int failing_row;
};

}  // namespace

// The copy made from rows read a band at a time is the copy of the whole
// photo, at level 0 (a copy of the photo) and above, for both depths and
// sides that do not halve evenly.
TEST(VWorkingImageTest, ThePhotoReadByRowsGivesTheSameCopy)
{
    struct Case {
        int width, height, type;
    };
    const Case cases[] = {{800, 600, bgra8}, {2101, 1403, bgra8}, {1200, 2050, bgra16}, {1001, 40, bgra8}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << " x " << c.height << " type " << c.type);
        const ZGeneralPixelMap photo = textured(c.width, c.height, c.type);
        const VWorkingImage whole(photo);
        const VWorkingImage rows{PixelMapRowSource(photo)};
        EXPECT_EQ(rows.inq_level(), whole.inq_level());
        ASSERT_NE(rows.inq_map(), nullptr);
        EXPECT_TRUE(rows.inq_array() == whole.inq_array());
    }
    const ZGeneralPixelMap photo = textured(2101, 1403, bgra8);
    EXPECT_THROW(VWorkingImage{FailingRows(photo, 1000)}, ZException);
}
