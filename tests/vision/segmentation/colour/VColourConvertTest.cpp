// Colour conversion of three-layer arrays: layer order, OpenCV's 8-bit
// conventions, truncation, and refused inputs.
#include "vision/segmentation/colour/VColourConvert.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

// Values are whole numbers from 0 to 255, so they survive the trip through 8 bits unchanged. The
// standard fixes the output of mt19937, and the plain remainder keeps the image the same with any
// standard library, which a distribution would not promise.
VArray random_rgb(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    VArray image(rows, cols, 3);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(gen() % 256));
    return image;
}

// The three values go to layers 0, 1 and 2; which colours they stand for depends on the conversion
// asked for.
VArray pixel(double a, double b, double c)
{
    VArray p(1, 1, 3);
    p.set(0, 0, 0, a);
    p.set(0, 0, 1, b);
    p.set(0, 0, 2, c);
    return p;
}

}  // namespace

TEST(VColourConvertTest, LayersFollowTheOrderTheTypeNames)
{
    const VColourConvert convert;
    const VArray image = random_rgb(5, 4, 1);
    // Types 0 and 1 are the two directions of the same exchange: the outer layers trade places and
    // the middle one stays.
    for (uint32_t type : {0u, 1u}) {
        const VArray swapped = convert.convert(image, type);
        EXPECT_TRUE(swapped.inq_layer(0).inq_is_equal(image.inq_layer(2)));
        EXPECT_TRUE(swapped.inq_layer(1).inq_is_equal(image.inq_layer(1)));
        EXPECT_TRUE(swapped.inq_layer(2).inq_is_equal(image.inq_layer(0)));
    }
    EXPECT_TRUE(convert.convert(image, VColourConvert::none).inq_is_equal(image));

    // Pure red: Y, Cr, Cb in layers 0, 1, 2, as OpenCV computes them.
    cv::Mat red(1, 1, CV_8UC3, cv::Scalar(255, 0, 0)), ycrcb;
    cv::cvtColor(red, ycrcb, cv::COLOR_RGB2YCrCb);
    const VArray y = convert.convert(pixel(255, 0, 0), VColourConvert::rgb_to_ycrcb);
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(y.inq(0, 0, l), double(ycrcb.at<cv::Vec3b>(0, 0)[l])) << l;
    // Red's weight in the brightness is 0.299, and 0.299 * 255 = 76.2 rounds to 76.
    EXPECT_EQ(y.inq(0, 0, 0), 76.0);

    // The same colour in the other order converts alike.
    const VArray from_bgr = convert.convert(pixel(0, 0, 255), VColourConvert::bgr_to_ycrcb);
    EXPECT_TRUE(from_bgr.inq_is_equal(y));

    // In 8 bits OpenCV stretches L from 0..100 to 0..255 and shifts a and b by 128, so a
    // colourless white reads 255, 128, 128.
    const VArray white = convert.convert(pixel(255, 255, 255), VColourConvert::rgb_to_lab);
    EXPECT_EQ(white.inq(0, 0, 0), 255.0);
    EXPECT_EQ(white.inq(0, 0, 1), 128.0);
    EXPECT_EQ(white.inq(0, 0, 2), 128.0);

    const VArray hsv = convert.convert(pixel(0, 0, 255), VColourConvert::rgb_to_hsv);
    EXPECT_EQ(hsv.inq(0, 0, 0), 120.0);  // blue: 240 degrees halved
    EXPECT_EQ(hsv.inq(0, 0, 2), 255.0);
}

TEST(VColourConvertTest, RoundTripsThroughYCrCbAreCloseAndFractionsTruncate)
{
    const VColourConvert convert;
    const VArray image = random_rgb(16, 16, 2);
    // Either conversion rounds to whole 8-bit values, so the way there and back is not exact;
    // three levels of difference are allowed.
    const VArray back =
        convert.convert(convert.convert(image, VColourConvert::rgb_to_ycrcb), VColourConvert::ycrcb_to_rgb);
    for (int i = 0; i < image.inq_count(); ++i)
        ASSERT_NEAR(back.inq(i), image.inq(i), 3.0) << i;

    VArray fractions = image;
    // The image holds whole numbers, so cutting off the fraction restores it, while rounding would
    // lift each value below 255 by one level.
    for (int i = 0; i < fractions.inq_count(); ++i)
        fractions.set(i, fractions.inq(i) + 0.9);
    EXPECT_TRUE(convert.convert(fractions, VColourConvert::rgb_to_hsv)
                    .inq_is_equal(convert.convert(image, VColourConvert::rgb_to_hsv)));
}

TEST(VColourConvertTest, OtherLayerCountsAndUnknownTypesGiveNothing)
{
    const VColourConvert convert;
    ReportCapture reports;
    // An array made without a layer count has one layer, and is refused before any conversion
    // takes place.
    EXPECT_TRUE(convert.convert(VArray(4, 4), VColourConvert::rgb_to_lab).inq_is_empty());
    EXPECT_EQ(reports.single(), "VColourConvert::convert -- input array must have three layers");
    reports.reset();
    EXPECT_TRUE(convert.convert(random_rgb(2, 2, 3), 31).inq_is_empty());
    EXPECT_EQ(reports.single(), "VColourConvert::convert -- unknown conversion type 31\n");
}

TEST(VColourConvertTest, EveryTypeMatchesOpenCVOnTheSameRaster)
{
    // The position is the library's type number and the value is the code handed to cvtColor, so
    // the order of the entries must follow the numbering of the types. The first two share a code
    // because exchanging the outer layers undoes itself.
    const int codes[30] = {4,  4,  32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 44, 45, 50,
                           51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 82, 83, 84, 85};
    const int rows = 37, cols = 53;
    const VArray image = random_rgb(rows, cols, 11);
    cv::Mat raster(rows, cols, CV_8UC3);  // channel l holds layer l
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int l = 0; l < 3; ++l)
                raster.at<cv::Vec3b>(r, c)[l] = uint8_t(image.inq(r, c, l));
    const VColourConvert convert;
    for (uint32_t type = 0; type < 30; ++type) {
        SCOPED_TRACE(type);
        cv::Mat expected;
        cv::cvtColor(raster, expected, codes[type]);
        const VArray got = convert.convert(image, type);
        ASSERT_EQ(got.inq_no_rows(), rows);
        ASSERT_EQ(got.inq_no_cols(), cols);
        ASSERT_EQ(got.inq_no_layers(), 3);
        // Mismatches are counted and checked once per type; a check per value could print up to 37
        // * 53 * 3 = 5883 failures for one wrong code.
        int differing = 0;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                for (int l = 0; l < 3; ++l)
                    differing += got.inq(r, c, l) != double(expected.at<cv::Vec3b>(r, c)[l]);
        EXPECT_EQ(differing, 0);
    }
}

TEST(VColourConvertTest, OutOfRangeValuesSaturate)
{
    // 256 stays white rather than wrapping to black; negatives and NaN are black.
    const VColourConvert convert;
    // Exchanging layers does no arithmetic on the values, so what comes out shows the conversion
    // to 8 bits alone.
    const VArray high = convert.convert(pixel(256, 511, 1000.5), VColourConvert::swap_rb);
    const VArray low = convert.convert(pixel(-1, std::nan(""), -300.5), VColourConvert::swap_rb);
    for (int l = 0; l < 3; ++l) {
        EXPECT_EQ(high.inq(0, 0, l), 255.0) << l;
        EXPECT_EQ(low.inq(0, 0, l), 0.0) << l;
    }
    // All three values saturate to 255 first, so this is the same white as an ordinary one.
    const VArray white = convert.convert(pixel(256, 300, 255), VColourConvert::rgb_to_lab);
    EXPECT_EQ(white.inq(0, 0, 0), 255.0);
    EXPECT_EQ(white.inq(0, 0, 1), 128.0);
}

TEST(VColourConvertTest, AnEmptyThreeLayerImageGivesAnEmptyResult)
{
    ReportCapture reports;
    // Three layers satisfy the layer check even with no rows, so this counts as valid input: an
    // empty result without a report, unlike a wrong number of layers.
    const VArray got = VColourConvert().convert(VArray(0, 5, 3), VColourConvert::rgb_to_hsv);
    EXPECT_EQ(got.inq_count(), 0);
    EXPECT_TRUE(reports.texts().isEmpty());
}
