// Gradient features of VArray images: derivatives, magnitude and table
// orientation against a double-precision evaluation, the orientation cases,
// cell histograms with soft binning and border scaling, HOG against its
// histograms, FHOG's layers, the vector path against the scalar one, and the
// refusal of images too small for differences.
#include "vision/descriptors/kernels/VGradientFeatures.h"

#include "vision/descriptors/kernels/VGradientKernels.h"
#include "vision/descriptors/kernels/VOrientationHistogram.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

constexpr double pi = 3.14159265358979323846;
// The relative error the approximate square root may have.
constexpr double root_tolerance = 1.0 / 4096.0;

VArray random_image(int rows, int cols, int layers, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> value(0.0, 255.0);
    VArray a(rows, cols, layers);
    // Whole numbers of this size are exact in float, so the conversion inside the kernels loses
    // nothing. The flat index runs through the layers too.
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, std::floor(value(gen)));
    return a;
}

// An image whose value is a x column + b x row.
VArray ramp(int rows, int cols, double a, double b)
{
    // A single layer with constant slopes: the derivative is a along x and b along y at the
    // borders as well as inside.
    VArray image(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            image.set(r, c, a * c + b * r);
    return image;
}

// The derivatives the kernels take, in double precision.
double expected_gx(const VArray& im, int r, int c, int l)
{
    // Needs at least two columns, since the border cases read a neighbour inside the image.
    const int w = im.inq_no_cols();
    if (c == 0)
        return im.inq(r, 1, l) - im.inq(r, 0, l);
    if (c == w - 1)
        return im.inq(r, w - 1, l) - im.inq(r, w - 2, l);
    // The central difference spans two pixels and is halved; the one-sided border differences span
    // one and are not. On a ramp of slope 10 both give 10: (20 - 0) * 0.5 inside and 10 - 0 at the
    // left edge.
    return (im.inq(r, c + 1, l) - im.inq(r, c - 1, l)) * 0.5;
}

double expected_gy(const VArray& im, int r, int c, int l)
{
    // The same scheme along the rows, needing at least two of them.
    const int h = im.inq_no_rows();
    if (r == 0)
        return im.inq(1, c, l) - im.inq(0, c, l);
    if (r == h - 1)
        return im.inq(h - 1, c, l) - im.inq(h - 2, c, l);
    return (im.inq(r + 1, c, l) - im.inq(r - 1, c, l)) * 0.5;
}

// Switches the vector kernels for one scope and puts the earlier setting back on leaving it, also
// when a failed assertion returns early. The setting is shared by the kernels, so without the
// restore it would leak into later tests. saved is initialised before the constructor body changes
// the setting.
struct VectorPath {
    explicit VectorPath(bool on) : saved(inq_vector_kernels()) { set_vector_kernels(on); }
    ~VectorPath() { set_vector_kernels(saved); }
    bool saved;
};

}  // namespace

TEST(VGradientFeaturesTest, GradientsMagnitudeAndOrientationFollowTheFormulas)
{
    // Odd sizes leave remainders after the 4-wide loops.
    const VArray image = random_image(13, 17, 3, 7);
    VArray gx, gy;
    ASSERT_TRUE(gradient_components(image, gx, gy));
    ASSERT_TRUE(gx.inq_same_size(image));
    ASSERT_TRUE(gy.inq_same_size(image));
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 13; ++r)
            for (int c = 0; c < 17; ++c) {
                // The tolerance leaves room for the kernels' single precision against the
                // double-precision formula.
                EXPECT_NEAR(gx.inq(r, c, l), expected_gx(image, r, c, l), 1e-4);
                EXPECT_NEAR(gy.inq(r, c, l), expected_gy(image, r, c, l), 1e-4);
            }

    for (bool zero_pi : {true, false}) {
        SCOPED_TRACE(zero_pi);
        VArray orientation;
        // The three layers reduce to one magnitude and one orientation per pixel, both taken from
        // the layer with the strongest gradient.
        const VArray magnitude = gradient_magnitude_orientation(image, orientation, zero_pi);
        ASSERT_EQ(magnitude.inq_no_rows(), 13);
        ASSERT_EQ(magnitude.inq_no_cols(), 17);
        ASSERT_EQ(orientation.inq_no_layers(), 1);
        for (int r = 0; r < 13; ++r)
            for (int c = 0; c < 17; ++c) {
                // The strongest layer (the first on ties).
                double best = -1.0, x = 0.0, y = 0.0;
                // Squared lengths are compared, which avoids a root per layer. The strict
                // comparison keeps the earlier layer on a tie, and starting at -1 lets layer 0 win
                // even when its gradient is 0.
                for (int l = 0; l < 3; ++l) {
                    const double ex = expected_gx(image, r, c, l), ey = expected_gy(image, r, c, l);
                    if (ex * ex + ey * ey > best) {
                        best = ex * ex + ey * ey;
                        x = ex;
                        y = ey;
                    }
                }
                const double m = std::sqrt(best);
                // A pixel without gradient gets a tiny positive magnitude instead of 0. It has no
                // direction, so its orientation is not compared.
                if (m == 0.0) {
                    EXPECT_NEAR(magnitude.inq(r, c), 1e-10, 1e-16);
                    continue;
                }
                EXPECT_NEAR(magnitude.inq(r, c), m, m * root_tolerance);
                // atan2 answers between -pi and pi. For the half range, adding pi to a negative
                // angle merges opposite directions, so -pi / 2 becomes pi / 2; for the full range,
                // adding 2 pi keeps them apart at 3 pi / 2.
                double angle = std::atan2(y, x);
                if (zero_pi)
                    angle = angle < 0.0 ? angle + pi : angle;
                else
                    angle = angle < 0.0 ? angle + 2.0 * pi : angle;
                const double o = orientation.inq(r, c);
                EXPECT_GE(o, 0.0);
                EXPECT_LT(o, zero_pi ? pi : 2.0 * pi);
                // The table holds arc cosines at steps of 1e-4 in the cosine.
                EXPECT_NEAR(std::cos(o), std::cos(angle), 2e-4);
                // The sine needs a wider tolerance: near 0 and pi the arc cosine is steep, and a
                // cosine of 1 - 1e-4 already belongs to an angle of about 0.014.
                EXPECT_NEAR(std::sin(o), std::sin(angle), 0.02);
            }
    }
}

TEST(VGradientFeaturesTest, OrientationsOfTheAxesAndOfAFlatImage)
{
    // Slightly below pi, so the upper bound also shows that a gradient along -x stays under pi and
    // does not reach the end of the half range.
    const float largest = 3.1415918f;
    struct Case {
        const char* name;
        double a, b;          // value = a x column + b x row
        bool zero_pi;
        double low, high;     // the orientation's range
    };
    // The x cases allow 0.02 because the table is coarse where the cosine is near 1 or -1. A
    // gradient along -y has angle -pi / 2, which becomes 1.5 pi in the full range and 0.5 pi in
    // the half range. A flat image has cosine 0 and so reports 0.5 pi.
    const Case cases[] = {
        {"+x", 10.0, 0.0, true, 0.0, 0.02},
        {"+x full", 10.0, 0.0, false, 0.0, 0.02},
        {"-x", -10.0, 0.0, true, pi - 0.02, largest},
        {"-x full", -10.0, 0.0, false, pi - 0.02, largest},
        {"-y full", 0.0, -10.0, false, 1.5 * pi - 1e-6, 1.5 * pi + 1e-6},
        {"-y in 0 .. pi", 0.0, -10.0, true, 0.5 * pi - 1e-6, 0.5 * pi + 1e-6},
        {"flat", 0.0, 0.0, true, 0.5 * pi - 1e-6, 0.5 * pi + 1e-6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VArray orientation;
        const VArray magnitude = gradient_magnitude_orientation(ramp(6, 7, c.a, c.b), orientation, c.zero_pi);
        for (int i = 0; i < orientation.inq_count(); ++i) {
            EXPECT_GE(orientation.inq(i), c.low);
            EXPECT_LE(orientation.inq(i), c.high);
            if (c.a == 0.0 && c.b == 0.0) {
                // The flat magnitude is checked exactly, as the single-precision reciprocal of
                // 1e10.
                EXPECT_EQ(magnitude.inq(i), double(1.0f / 1e10f));
            }
        }
    }
}

TEST(VGradientFeaturesTest, SoftBinningScalesBorderCellsByEightSevenths)
{
    // With one-pixel cells both modes share a pixel's magnitude between two
    // orientation bins; only the soft mode scales the border cells.
    const VArray image = random_image(9, 11, 1, 3);
    // The two calls differ in the soft flag alone, so their ratio is the border scaling by itself.
    const VArray plain = grad_hist_features(image, 1, 6, false, true);
    const VArray soft = grad_hist_features(image, 1, 6, true, true);
    ASSERT_EQ(plain.inq_no_rows(), 9);
    ASSERT_EQ(plain.inq_no_cols(), 11);
    ASSERT_EQ(plain.inq_no_layers(), 6);
    // 8/7 rounded to single precision and then widened, to match a factor applied in float.
    const double f = double(1.1428572f);
    for (int o = 0; o < 6; ++o)
        for (int r = 0; r < 9; ++r)
            for (int c = 0; c < 11; ++c) {
                // A corner cell lies on two borders and is scaled twice, by about 1.143 * 1.143 =
                // 1.306; other border cells are scaled once and inner cells not at all.
                const int borders = (r == 0 || r == 8 ? 1 : 0) + (c == 0 || c == 10 ? 1 : 0);
                const double factor = borders == 2 ? f * f : (borders == 1 ? f : 1.0);
                EXPECT_NEAR(soft.inq(r, c, o), plain.inq(r, c, o) * factor, 1e-4 * (1.0 + plain.inq(r, c, o)));
            }
}

TEST(VGradientFeaturesTest, CellsKeepTheMagnitudeOfTheirPixels)
{
    // Every pixel's magnitude goes to its own cell (no spatial split without
    // soft binning): a cell's bins add up to the mean magnitude of its pixels.
    const VArray image = random_image(17, 14, 1, 11);
    VArray orientation;
    // The magnitudes come from a separate call and serve as the reference for what the cells
    // should hold.
    const VArray magnitude = gradient_magnitude_orientation(image, orientation, true);
    const VArray hist = grad_hist_features(image, 4, 9, false, true);
    // Only whole cells count: 17 rows give 4 cells with one row left over, and 14 columns give 3
    // with two left over.
    ASSERT_EQ(hist.inq_no_rows(), 4);
    ASSERT_EQ(hist.inq_no_cols(), 3);
    for (int r = 0; r < 4; ++r)
        for (int q = 0; q < 3; ++q) {
            // Each of a cell's 4 * 4 pixels contributes a sixteenth of its magnitude, and the nine
            // bins must add up to the same mean, however a pixel is shared between orientations.
            double expected = 0.0, sum = 0.0;
            for (int y = 4 * r; y < 4 * r + 4; ++y)
                for (int x = 4 * q; x < 4 * q + 4; ++x)
                    expected += magnitude.inq(y, x) / 16.0;
            for (int o = 0; o < 9; ++o)
                sum += hist.inq(r, q, o);
            EXPECT_NEAR(sum, expected, 1e-4 * expected);
        }
}

TEST(VGradientFeaturesTest, HogNormalisesEveryCellByItsFourBlocks)
{
    const VArray image = random_image(24, 28, 1, 5);
    const int n = 6;
    const float clip = 0.2f;
    // Made with the same cell size, orientations and flags as the HOG call, so these are the
    // histograms that HOG normalises.
    const VArray hist = grad_hist_features(image, 4, n, false, true);
    const VArray hog = hog_features(image, 4, n, false, true, clip);
    ASSERT_EQ(hog.inq_no_rows(), 6);
    ASSERT_EQ(hog.inq_no_cols(), 7);
    // Each orientation appears four times, once for each of the blocks that contain the cell.
    ASSERT_EQ(hog.inq_no_layers(), 4 * n);
    auto energy = [&](int r, int q) {
        double e = 0.0;
        for (int o = 0; o < n; ++o)
            e += hist.inq(r, q, o) * hist.inq(r, q, o);
        return e;
    };
    // This small term keeps the root in the block norm above zero when all four cells are empty.
    const double eps = 2.5e-5 / 256.0;
    // The block whose top-left cell is (r, q).
    auto block = [&](int r, int q) {
        return 1.0 / std::sqrt(energy(r, q) + energy(r + 1, q) + energy(r, q + 1) + energy(r + 1, q + 1) + eps);
    };
    // The outer ring of cells is left out, because its blocks would need cells beyond the
    // histogram.
    for (int r = 1; r < 5; ++r)
        for (int q = 1; q < 6; ++q) {
            // The order here is the order of the layers: k = 1 is the block starting one row up,
            // so with n = 6 orientation 2 of that block is layer 1 * 6 + 2 = 8.
            const double norms[4] = {block(r, q), block(r - 1, q), block(r, q - 1), block(r - 1, q - 1)};
            for (int k = 0; k < 4; ++k)
                for (int o = 0; o < n; ++o) {
                    // The limit applies after normalisation, to each value on its own.
                    const double expected = std::min(hist.inq(r, q, o) * norms[k], double(clip));
                    EXPECT_NEAR(hog.inq(r, q, k * n + o), expected, 1e-4);
                }
        }
    // The limit is checked over all cells, which takes in the border cells passed over above.
    for (int i = 0; i < hog.inq_count(); ++i)
        EXPECT_LE(hog.inq(i), double(clip));
}

TEST(VGradientFeaturesTest, FhogHasThreeChannelsPerOrientationFiveMoreAndALastZeroLayer)
{
    const VArray image = random_image(30, 41, 3, 9);
    const VArray f = fhog_features(image, 8, 9, 0.2f);
    // Whole cells again: 30 / 8 gives 3 rows and 41 / 8 gives 5 columns. The layers are 3 * 9 + 5
    // = 32.
    ASSERT_EQ(f.inq_no_rows(), 3);
    ASSERT_EQ(f.inq_no_cols(), 5);
    ASSERT_EQ(f.inq_no_layers(), 32);
    // Zeros would satisfy the range checks below, so a positive sum over the first 2 * 9 layers
    // shows that gradients were really binned.
    double signed_sum = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 5; ++c) {
            EXPECT_EQ(f.inq(r, c, 31), 0.0);
            for (int l = 0; l < 31; ++l) {
                EXPECT_GE(f.inq(r, c, l), 0.0);
                EXPECT_TRUE(std::isfinite(f.inq(r, c, l)));
            }
            for (int l = 0; l < 18; ++l)
                signed_sum += f.inq(r, c, l);
        }
    EXPECT_GT(signed_sum, 0.0);
}

TEST(VGradientFeaturesTest, TheVectorPathGivesTheScalarPathsNumbers)
{
    // With the vector path off, both runs would take the scalar path and the comparison would
    // prove nothing.
    if (!inq_vector_kernels())
        GTEST_SKIP() << "no vector path on this processor";
    // Both sides leave a remainder of 1 after steps of four, so the leftover loops run as well as
    // the wide ones.
    const VArray image = random_image(37, 29, 3, 13);
    auto run = [&](bool vector) {
        // Lives until run returns, so the first run's setting is undone before the second begins.
        VectorPath path(vector);
        // The first two places are filled by reference before anything is appended; an append may
        // move the elements, so that call has to stay ahead of the loop.
        std::vector<VArray> out(2);
        gradient_components(image, out[0], out[1]);
        VArray orientation;
        for (bool zero_pi : {true, false}) {
            out.push_back(gradient_magnitude_orientation(image, orientation, zero_pi));
            out.push_back(orientation);
        }
        out.push_back(grad_hist_features(image, 4, 9, true, true));
        // A cell side of 3 and hard binning take other branches than the call before, and leave a
        // remainder of 1 row and 2 columns.
        out.push_back(grad_hist_features(image, 3, 8, false, false));
        out.push_back(hog_features(image, 4, 9, true, false, 0.2f));
        out.push_back(fhog_features(image, 4, 9, 0.2f));
        return out;
    };
    const std::vector<VArray> vector = run(true), scalar = run(false);
    // Checked first because the loop indexes both lists by the length of one.
    ASSERT_EQ(vector.size(), scalar.size());
    for (size_t i = 0; i < vector.size(); ++i) {
        SCOPED_TRACE(i);
        // Equality rather than closeness is asked for, so results do not depend on which path a
        // processor takes.
        EXPECT_TRUE(vector[i].inq_is_equal(scalar[i]));
    }
}

TEST(VGradientFeaturesTest, ImagesWithoutTwoRowsAndTwoColumnsAreRefused)
{
    // No pixels at all, a single row, a single column, and a single pixel whose three layers do
    // not make up for the missing neighbours.
    const VArray shapes[] = {VArray(), VArray(1, 5), VArray(5, 1), VArray(1, 1, 3)};
    // Wraps functions of different signatures in one form: true means that the call refused the
    // image and left its results empty.
    struct Entry {
        const char* name;
        std::function<bool(const VArray&)> empty;
    };
    const Entry entries[] = {
        {"gradient_components",
         [](const VArray& im) {
             VArray gx(2, 2), gy(2, 2);
             return !gradient_components(im, gx, gy) && gx.inq_is_empty() && gy.inq_is_empty();
         }},
        {"gradient_magnitude_orientation",
         [](const VArray& im) {
             // The output starts with content, so finding it empty shows that a refusal clears it
             // and leaves no stale orientation behind.
             VArray o(2, 2);
             return gradient_magnitude_orientation(im, o, true).inq_is_empty() && o.inq_is_empty();
         }},
        {"grad_hist_features", [](const VArray& im) { return grad_hist_features(im, 1, 4, true, true).inq_is_empty(); }},
        {"hog_features", [](const VArray& im) { return hog_features(im, 1, 4, true, true, 0.2f).inq_is_empty(); }},
        {"fhog_features", [](const VArray& im) { return fhog_features(im, 1, 4, 0.2f).inq_is_empty(); }},
    };
    for (const Entry& e : entries)
        for (const VArray& shape : shapes) {
            SCOPED_TRACE(e.name);
            // A new capture for each call, so that the single report expected belongs to this
            // function and shape.
            ReportCapture reports;
            EXPECT_TRUE(e.empty(shape));
            EXPECT_EQ(reports.single(),
                      QString(e.name) + " -- the image needs at least two rows and two columns\n");
        }
    ReportCapture reports;
    // The image itself is large enough, which leaves the cell size of 0 as the reason for the
    // refusal.
    EXPECT_TRUE(hog_features(random_image(8, 8, 1, 1), 0, 4, true, true, 0.2f).inq_is_empty());
    EXPECT_EQ(reports.single(), "hog_features -- the cell size must be at least 1\n");
}

TEST(VGradientFeaturesTest, TheRowByRowMagnitudeIsTheColumnKernelsToTheBit)
{
    const int h = 11, w = 14, d = 3;
    const VArray image = random_image(h, w, d, 21);
    // The column kernel reads floats stored column by column, whereas VArray stores rows. Pixel y
    // = 2, x = 3 of a layer is at 3 * 11 + 2 = 35 here and at 2 * 14 + 3 = 31 in the image.
    std::vector<float> columns(size_t(h * w * d));
    for (int c = 0; c < d; ++c)
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                columns[size_t(c * h * w + x * h + y)] = float(image.inq(y, x, c));
    // Both orientation ranges are covered, as the flag changes how angles are folded.
    for (bool full : {false, true}) {
        std::vector<float> magnitude(size_t(h * w)), orientation(size_t(h * w));
        magnitude_and_orientation(columns.data(), magnitude.data(), orientation.data(), h, w, d, full);
        std::vector<double> by_rows_m(size_t(h * w)), by_rows_o(size_t(h * w));
        // Takes the image's own row-ordered doubles, without the reordering needed above, and
        // writes its results in row order.
        magnitude_and_orientation_by_rows(image.inq_data_ptr(), h, w, d, by_rows_m.data(), by_rows_o.data(), full);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                // The float result is widened, which is exact, so equality here means the same
                // single-precision number; the two indices address the same pixel in the two
                // layouts.
                EXPECT_EQ(by_rows_m[size_t(y * w + x)], double(magnitude[size_t(x * h + y)]));
                EXPECT_EQ(by_rows_o[size_t(y * w + x)], double(orientation[size_t(x * h + y)]));
            }
    }
}

TEST(VGradientFeaturesTest, LocalMagnitudeNormalisationDividesByTheSmoothedMagnitudePlusTheNorm)
{
    // Seven values fill one group of four and leave three for the remainder loop. The first is 0,
    // so there the added norm alone keeps the divisor from being 0.
    const float smoothed[7] = {0.0f, 1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f};
    for (bool vector : {true, false}) {
        VectorPath path(vector);
        // Set up anew for both paths, since the function overwrites the magnitudes in place.
        float magnitude[7] = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f, 6.0f, 7.0f};
        normalise_by_local_magnitude(magnitude, smoothed, 7, 1, 0.5f);
        // Entry 0 becomes 1 / 0.5 = 2 and entry 3 becomes 4 / 3.5. Exact equality holds only for a
        // true division, not for an approximate reciprocal.
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(magnitude[i], float(i + 1) / (float(i) + 0.5f));
    }
}
