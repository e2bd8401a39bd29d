#include "pixelmaps/map/CompositeArgbImage.h"

#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"

#include <QImage>

#include <gtest/gtest.h>

namespace {

uint16_t word(const ZGeneralPixelMap& map, int x, int y, int k)
{
    return reinterpret_cast<const uint16_t*>(map.inq_row(y))[4 * x + k];
}

// One row of 256 paint pixels of colour (c, c / 2, 255 - c) and alpha a,
// over a map whose every word is d (alpha 1234).
void composite_row(int a, uint16_t d, ZGeneralPixelMap& map)
{
    QImage paint(256, 1, QImage::Format_ARGB32);
    for (int c = 0; c < 256; ++c)
        paint.setPixel(c, 0, qRgba(c, c / 2, 255 - c, a));
    for (int x = 0; x < 256; ++x) {
        auto* px = reinterpret_cast<uint16_t*>(map.inq_row(0)) + 4 * x;
        px[0] = px[1] = px[2] = d;
        px[3] = 1234;
    }
    composite_argb_image_16bit(paint, map);
}

} // namespace

TEST(CompositeArgbImageTest, OpaquePaintGivesTheColourWidenedBy257)
{
    ZGeneralPixelMap map(256, 1, bgra16);
    for (uint16_t d : {0, 1, 32768, 65535}) {
        composite_row(255, d, map);
        for (int c = 0; c < 256; ++c) {
            EXPECT_EQ(word(map, c, 0, 2), c * 257) << "c " << c << " d " << d;
            EXPECT_EQ(word(map, c, 0, 1), (c / 2) * 257);
            EXPECT_EQ(word(map, c, 0, 0), (255 - c) * 257);
            EXPECT_EQ(word(map, c, 0, 3), 1234) << "alpha is left alone";
        }
    }
}

TEST(CompositeArgbImageTest, TransparentPaintLeavesTheMapAlone)
{
    ZGeneralPixelMap map(256, 1, bgra16);
    composite_row(0, 4321, map);
    for (int c = 0; c < 256; ++c)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(word(map, c, 0, k), 4321);
}

TEST(CompositeArgbImageTest, PartialAlphaAgreesWithTheEightBitBlendAndStaysBetween)
{
    // Every colour and alpha over 8-bit values widened by 257: the result is
    // the 8-bit source-over mix widened, within one 8-bit step, and never
    // leaves the range between the old value and the paint colour.
    ZGeneralPixelMap map(256, 1, bgra16);
    for (int a = 1; a < 256; ++a) {
        for (int d8 : {0, 77, 200, 255}) {
            composite_row(a, static_cast<uint16_t>(d8 * 257), map);
            for (int c = 0; c < 256; ++c) {
                const int got = word(map, c, 0, 2);
                const double mix8 = (c * a + d8 * (255 - a)) / 255.0;
                ASSERT_NEAR(got, mix8 * 257.0, 257.0) << "a " << a << " c " << c << " d " << d8;
                ASSERT_GE(got, std::min(c, d8) * 257);
                ASSERT_LE(got, std::max(c, d8) * 257);
            }
        }
    }
}

TEST(CompositeArgbImageTest, OtherFormatsAndSizesAreHandled)
{
    // A premultiplied image is converted; only the common part is touched;
    // an 8-bit map is left alone.
    QImage paint(3, 2, QImage::Format_ARGB32_Premultiplied);
    paint.fill(qRgba(255, 0, 0, 255));
    ZGeneralPixelMap map(2, 3, bgra16);
    map.clear();
    composite_argb_image_16bit(paint, map);
    EXPECT_EQ(word(map, 1, 1, 2), 65535);
    EXPECT_EQ(word(map, 1, 2, 2), 0);
    ZGeneralPixelMap narrow(2, 2, bgra8);
    narrow.clear();
    composite_argb_image_16bit(paint, narrow);
    EXPECT_EQ(narrow.inq_row(0)[2], 0);
}
