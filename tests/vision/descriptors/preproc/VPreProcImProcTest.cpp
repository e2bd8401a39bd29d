// The image steps of the pre-processing chain: crops by fractions, global
// and tile-wise normalisation and equalisation, and the logarithm.
#include "vision/descriptors/preproc/VPreProcImProc.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

VArray ramp(int rows, int cols)
{
    // Each value encodes its own place, 1000 * row + column, so a single pixel of a result shows
    // which source pixel it came from. This is unique up to 1000 columns.
    VArray image(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.set(r, c, 1000.0 * r + c);
    return image;
}

VArray constant(int rows, int cols, double v)
{
    VArray image(rows, cols);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, v);
    return image;
}

VArray random_bytes(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    VArray image(rows, cols);
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(gen() % 256));
    return image;
}

}  // namespace

TEST(VPreProcImProcTest, CropsKeepTheRowsAndColumnsBetweenTheFractions)
{
    const VPreProcImProc steps;
    const VArray image = ramp(100, 100);
    VArray out;
    // The fractions come as x0, x1, y0, y1, columns before rows. Rows 20 to 50 and columns 10 to
    // 90 are kept with both ends included, hence 31 x 81 and a first value of 20010.
    ASSERT_TRUE(steps.crop(out, image, 0.1, 0.9, 0.2, 0.5));
    ASSERT_EQ(out.inq_no_rows(), 31);
    ASSERT_EQ(out.inq_no_cols(), 81);
    EXPECT_EQ(out.inq(0, 0), 20010.0);
    EXPECT_EQ(out.inq(30, 80), 50090.0);

    // Ends at 1.0 are cut at the image's edge.
    ASSERT_TRUE(steps.crop(out, ramp(10, 8), 0.5, 1.0, 0.0, 1.0));
    EXPECT_EQ(out.inq_no_rows(), 10);
    // Columns start at 0.5 * 8 = 4. The end, 8, is cut to the last index 7, which leaves four
    // columns.
    EXPECT_EQ(out.inq_no_cols(), 4);
    EXPECT_EQ(out.inq(9, 3), 9007.0);

    // The cases are rows in reverse, columns in reverse, and a start at column 100, just past the
    // last column 99.
    const struct {
        double x0, x1, y0, y1;
    } refused[] = {{0.1, 0.9, 0.5, 0.2}, {0.9, 0.1, 0.2, 0.5}, {1.0, 1.2, 0.0, 0.5}};
    for (const auto& r : refused) {
        // The marker value 7 shows that a refused crop leaves the caller's output alone, both size
        // and content.
        VArray kept = constant(2, 2, 7.0);
        // Has to exist before the call whose report it catches. A new one in each round keeps the
        // reports of the cases apart.
        ReportCapture reports;
        EXPECT_FALSE(steps.crop(kept, image, r.x0, r.x1, r.y0, r.y1));
        EXPECT_EQ(reports.single(), "VPreProcImProc:: crop - output image is less than 1x1");
        EXPECT_TRUE(kept.inq_is_equal(constant(2, 2, 7.0)));
    }
}

TEST(VPreProcImProcTest, ConstantImagesNormaliseToZeroAndEqualiseTo255)
{
    const VPreProcImProc steps;
    VArray out;
    // False here means that there was no spread to normalise by. Unlike a refused crop, the call
    // still writes its output, all zeros.
    EXPECT_FALSE(steps.variance(out, constant(4, 6, 9.0)));
    EXPECT_TRUE(out.inq_is_equal(constant(4, 6, 0.0)));
    EXPECT_FALSE(steps.histogram(out, constant(4, 6, 9.0)));
    // All pixels share one level, so its cumulative share is 1 and it maps to 255.
    EXPECT_TRUE(out.inq_is_equal(constant(4, 6, 255.0)));
    EXPECT_FALSE(steps.local_variance(out, constant(10, 10, 3.0), 5, 5));
    EXPECT_TRUE(out.inq_is_equal(constant(10, 10, 0.0)));

    const VArray values = random_bytes(5, 7, 1);
    EXPECT_TRUE(steps.variance(out, values));
    double mean = 0.0, square = 0.0;
    for (int i = 0; i < out.inq_count(); ++i) {
        mean += out.inq(i);
        square += out.inq(i) * out.inq(i);
    }
    // Divides by all 35 pixels, not by 34, so the deviation being checked is the population one.
    EXPECT_NEAR(mean / 35.0, 0.0, 1e-12);
    EXPECT_NEAR(square / 35.0, 1.0, 1e-12);
}

TEST(VPreProcImProcTest, TheLogarithmFloorsAtTinyValues)
{
    const VPreProcImProc steps;
    VArray in(1, 4);
    in.set(0, 0.0);
    in.set(1, -5.0);
    in.set(2, 1.0);
    in.set(3, std::exp(2.0));
    VArray out;
    steps.log(out, in);
    // Zero and negative input are raised to 1e-305 before the logarithm, giving about -702.3 in
    // place of minus infinity or NaN.
    EXPECT_EQ(out.inq(0), std::log(1e-305));
    EXPECT_EQ(out.inq(1), std::log(1e-305));
    EXPECT_EQ(out.inq(2), 0.0);
    EXPECT_DOUBLE_EQ(out.inq(3), 2.0);
}

TEST(VPreProcImProcTest, HistogramEqualisationMapsThroughCumulativeShares)
{
    const VPreProcImProc steps;
    // Three values, a third each: n = 76, 128, 179.
    VArray in(1, 6);
    const double v[] = {-1, 0, 1, -1, 0, 1};
    // The values are 5, 10 and 15, with mean 10 and deviation 4.08. The value 5 lies 1.22
    // deviations below, and 128 - 42 * 1.22 = 76.6 is cut to 76.
    for (int i = 0; i < 6; ++i)
        in.set(i, 10.0 + 5.0 * v[i]);
    VArray out;
    EXPECT_TRUE(steps.histogram(out, in));
    // The cumulative shares 2/6, 4/6 and 6/6 times 255 give 85, 170 and 255.
    EXPECT_DOUBLE_EQ(out.inq(0), 85.0);
    EXPECT_DOUBLE_EQ(out.inq(1), 170.0);
    EXPECT_DOUBLE_EQ(out.inq(2), 255.0);

    // The bounds are first and last row, then first and last column, all included. This region
    // holds 0, 1 and 2, so the map reaches 255 at entry 2 and stays there up to entry 255.
    const VArray map = VPreProcImProc::inq_equalisation_map(ramp(2, 3), 0, 0, 0, 2);
    EXPECT_EQ(map.inq(0), 85.0);
    EXPECT_EQ(map.inq(1), 170.0);
    EXPECT_EQ(map.inq(255), 255.0);
    // Averages 1001, 1002, 2001 and 2002.
    EXPECT_EQ(VPreProcImProc::inq_mean(ramp(3, 3), 1, 2, 1, 2), 1501.5);
    // The last argument is the mean of the region, which the caller supplies. The values 0 and 1
    // then deviate by 0.5 each.
    EXPECT_EQ(VPreProcImProc::inq_standard_deviation(ramp(3, 3), 0, 0, 0, 1, 0.5), 0.5);
}

TEST(VPreProcImProcTest, HistogramOfEvenlySpreadLevelsKeepsThem)
{
    // Every level 0..255 four times, shuffled: equalisation keeps the order
    // and gives each level back within two (the normalisation spreads the
    // 256 levels over about 146 bins, so a bin can hold two levels).
    std::vector<double> levels;
    for (int k = 0; k < 1024; ++k)
        levels.push_back(double(k % 256));
    std::shuffle(levels.begin(), levels.end(), std::mt19937(7));
    VArray in(32, 32);
    for (int i = 0; i < 1024; ++i)
        in.set(i, levels[size_t(i)]);
    VArray out;
    EXPECT_TRUE(VPreProcImProc().histogram(out, in));
    std::vector<double> by_level(256, 0.0);
    for (int i = 0; i < 1024; ++i) {
        // A level L alone in its bin maps to (L + 1) / 256 * 255, less than one above L. Sharing
        // the bin with the next level adds about one more, which stays below L + 2.
        EXPECT_NEAR(out.inq(i), in.inq(i), 2.0) << "at " << i;
        by_level[size_t(in.inq(i))] = out.inq(i);
    }
    // Sorted allows equal neighbours, which occur where two levels fall into one bin.
    EXPECT_TRUE(std::is_sorted(by_level.begin(), by_level.end()));
    EXPECT_EQ(by_level[255], 255.0);
}

TEST(VPreProcImProcTest, LocalVarianceBlendsTileCorners)
{
    const VPreProcImProc steps;
    // Tiles of 20 x 20 whose values are the tile column's index plus a
    // checkerboard of +-1: tile means i, deviations 1.
    VArray in(100, 100);
    // Each tile holds as many +1 as -1, so the checkerboard leaves the mean at the column index.
    // Tile means do not change from row to row, so only blending across columns shows in the
    // results.
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 100; ++c)
            in.set(r, c, c / 20 + ((r + c) % 2 == 0 ? 1.0 : -1.0));
    VArray out;
    EXPECT_TRUE(steps.local_variance(out, in, 5, 5));
    EXPECT_DOUBLE_EQ(out.inq(0, 40), in.inq(0, 40) - 2.0);  // tile column 2 unblended
    // Column 30 is halfway between the tile corners at 20 and 40, so the means 1 and 2 blend to
    // 1.5.
    EXPECT_DOUBLE_EQ(out.inq(3, 30), in.inq(3, 30) - 1.5);  // columns 1 and 2 half and half
    // No tile follows on the right, so the last tile's mean of 4 is used without blending.
    EXPECT_DOUBLE_EQ(out.inq(7, 99), in.inq(7, 99) - 4.0);  // the last tile column
}

TEST(VPreProcImProcTest, LocalHistogramReadsTileMapsWithTheInputValue)
{
    const VPreProcImProc steps;
    // A 5 x 5 grid makes tiles of 10 rows by 12 columns, which gives the bounds used for the two
    // maps below.
    const VArray in = random_bytes(50, 60, 4);
    VArray out;
    EXPECT_TRUE(steps.local_histogram(out, in, 5, 5));
    ASSERT_EQ(out.inq_no_rows(), 50);
    ASSERT_EQ(out.inq_no_cols(), 60);

    // The normalised values, then the map of tile (0, 0) at a tile corner.
    double mean = 0.0, sd = 0.0;
    for (int i = 0; i < in.inq_count(); ++i)
        mean += in.inq(i) / in.inq_count();
    for (int i = 0; i < in.inq_count(); ++i)
        sd += (in.inq(i) - mean) * (in.inq(i) - mean) / in.inq_count();
    sd = std::sqrt(sd);
    VArray n(50, 60);
    // The deviation is cut to a whole number before the scaling: 1.7 becomes 1 and gives 170,
    // where the uncut value would give 199.4. The maps match only if the cut comes at this point.
    for (int i = 0; i < in.inq_count(); ++i)
        n.set(i, std::min(255.0, std::max(0.0, 128.0 + 42.0 * std::trunc((in.inq(i) - mean) / sd))));
    const VArray map00 = VPreProcImProc::inq_equalisation_map(n, 0, 9, 0, 11);
    const VArray map11 = VPreProcImProc::inq_equalisation_map(n, 10, 19, 12, 23);
    // The map is built from the normalised values but is indexed with the raw input value. At a
    // tile's first pixel no neighbouring map is blended in.
    EXPECT_DOUBLE_EQ(out.inq(0, 0), map00.inq(int(in.inq(0, 0))));
    EXPECT_DOUBLE_EQ(out.inq(10, 12), map11.inq(int(in.inq(10, 12))));
}

TEST(VPreProcImProcTest, ImagesSmallerThanTheTileGridAreRefused)
{
    const VPreProcImProc steps;
    // The sizes 5 x 4 and 4 x 5 are short in just one dimension, so rows and columns each need
    // their own check. The empty image is refused in the same way.
    const struct {
        int rows, cols;
    } small[] = {{3, 2}, {5, 4}, {4, 5}, {0, 0}};
    for (const auto& size : small) {
        const VArray in = random_bytes(size.rows, size.cols, 5);
        for (const bool histogram : {true, false}) {
            VArray kept = constant(2, 2, 7.0);
            ReportCapture reports;
            const bool ok = histogram ? steps.local_histogram(kept, in, 5, 5) : steps.local_variance(kept, in, 5, 5);
            EXPECT_FALSE(ok);
            EXPECT_EQ(reports.single(), histogram ? "VPreProcImProc::local_histogram - image is smaller than the tile grid"
                                                  : "VPreProcImProc::local_variance - image is smaller than the tile grid");
            EXPECT_TRUE(kept.inq_is_equal(constant(2, 2, 7.0)));
        }
    }
    // Exactly one pixel a tile is still mapped.
    VArray out;
    EXPECT_TRUE(steps.local_histogram(out, random_bytes(5, 5, 6), 5, 5));
    EXPECT_EQ(out.inq_no_rows(), 5);
    EXPECT_FALSE(steps.local_variance(out, random_bytes(5, 5, 6), 5, 5));  // every tile's deviation is 0
    // Zero deviation in every tile must not turn into a division that leaves infinities or NaN in
    // the output.
    EXPECT_TRUE(out.inq_is_finite());
}
