// The cell-histogram kernels on their own buffers: the arc-cosine table,
// nearest-bin wrapping, cells beyond the last whole cell, and the
// trilinear split.
#include "vision/descriptors/kernels/VOrientationHistogram.h"

#include "vision/descriptors/kernels/VGradientKernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

TEST(VOrientationHistogramTest, TheArcCosineTableStaysBelowPiAndRepeatsItsEnds)
{
    const float* t = arc_cosine_table();
    EXPECT_EQ(t[-10010], 3.1415918f);
    EXPECT_EQ(t[-10000], 3.1415918f);
    EXPECT_EQ(t[0], float(std::acos(0.0)));
    EXPECT_EQ(t[5000], float(std::acos(double(0.5f))));
    EXPECT_EQ(t[9999], float(std::acos(double(9999.0f / 10000.0f))));
    EXPECT_EQ(t[10000], 0.0f);
    EXPECT_EQ(t[10009], 0.0f);
    for (int i = -10010; i < 10009; ++i) {
        ASSERT_LE(t[i], 3.1415918f) << i;
        ASSERT_GE(t[i], t[i + 1]) << i;
    }
    EXPECT_EQ(arc_cosine_table(), t);
}

TEST(VOrientationHistogramTest, NearestBinsPastTheLastWrapToTheFirst)
{
    const int nb = 5;
    const float orientation[] = {3.1415918f, 0.1f, 1.6f, 0.0f};
    const float magnitude[] = {2.0f, 2.0f, 2.0f, 2.0f};
    int o0[4], o1[4];
    float m0[4], m1[4];
    for (bool vector : {true, false}) {
        const bool saved = inq_vector_kernels();
        set_vector_kernels(vector);
        assign_orientation_bins(orientation, magnitude, o0, o1, m0, m1, nb, 4, 0.5f, 4, false, false);
        set_vector_kernels(saved);
        // 3.1415918 x 4 / pi + 0.5 reaches 4: bin 0.
        EXPECT_EQ(o0[0], 0);
        EXPECT_EQ(o0[1], 0);
        EXPECT_EQ(o0[2], 2 * nb);
        EXPECT_EQ(o0[3], 0);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(m0[i], 1.0f);
            EXPECT_EQ(m1[i], 0.0f);
            EXPECT_EQ(o1[i], 0);
        }
    }
}

TEST(VOrientationHistogramTest, InterpolatedBinsShareTheMagnitudeWithTheNextBin)
{
    const int nb = 3;
    // 4 bins over pi: 0.75 of bin 1 .. 2 and the last bin sharing with bin 0.
    const float orientation[] = {float(1.75 * 3.14159265 / 4.0), float(3.5 * 3.14159265 / 4.0)};
    const float magnitude[] = {4.0f, 4.0f};
    int o0[2], o1[2];
    float m0[2], m1[2];
    assign_orientation_bins(orientation, magnitude, o0, o1, m0, m1, nb, 2, 1.0f, 4, false, true);
    EXPECT_EQ(o0[0], nb);
    EXPECT_EQ(o1[0], 2 * nb);
    EXPECT_NEAR(m0[0], 1.0f, 1e-5);
    EXPECT_NEAR(m1[0], 3.0f, 1e-5);
    EXPECT_EQ(o0[1], 3 * nb);
    EXPECT_EQ(o1[1], 0);
    EXPECT_NEAR(m0[1], 2.0f, 1e-5);
    EXPECT_NEAR(m1[1], 2.0f, 1e-5);
}

TEST(VOrientationHistogramTest, RowsAndColumnsBeyondTheLastWholeCellAddNothing)
{
    // 9 x 9 pixels in cells of 4: row 8 and column 8 lie outside the cells.
    const int h = 9, w = 9, bin = 4, n = 4;
    for (int soft_bin : {-2, -1, 0, 1}) {
        SCOPED_TRACE(soft_bin);
        std::vector<float> magnitude(size_t(h * w), 0.0f), orientation(size_t(h * w), 1.0f);
        for (int x = 0; x < w; ++x)
            magnitude[size_t(x * h + 8)] = 5.0f;
        for (int y = 0; y < h; ++y)
            magnitude[size_t(8 * h + y)] = 5.0f;
        std::vector<float> hist(size_t(n * 4), 0.0f);
        accumulate_cell_histograms(magnitude.data(), orientation.data(), hist.data(), h, w, bin, n, soft_bin, false);
        for (float v : hist)
            EXPECT_EQ(v, 0.0f);
        // One pixel inside does count.
        magnitude[size_t(3 * h + 2)] = 5.0f;
        accumulate_cell_histograms(magnitude.data(), orientation.data(), hist.data(), h, w, bin, n, soft_bin, false);
        float total = 0.0f;
        for (float v : hist)
            total += v;
        EXPECT_GT(total, 0.0f);
    }
}

TEST(VOrientationHistogramTest, TheTrilinearSplitKeepsTheMassAndFavoursTheNearestCell)
{
    // A 5 x 5-cell grid of 4-pixel cells; only interior cells (1 .. 3) are
    // touched, so the border scaling plays no part.
    const int bin = 4, h = 20, w = 20, n = 2, hb = 5, nb = 25;
    auto pixels = [&](std::initializer_list<int> ys, std::initializer_list<int> xs) {
        std::vector<float> magnitude(size_t(h * w), 0.0f), orientation(size_t(h * w), 0.3f);
        for (int y : ys)
            for (int x : xs)
                magnitude[size_t(x * h + y)] = 16.0f;  // 1 after the 1 / bin^2 norm
        std::vector<float> hist(size_t(n * nb), 0.0f);
        accumulate_cell_histograms(magnitude.data(), orientation.data(), hist.data(), h, w, bin, n, -1, false);
        return hist;
    };
    auto cell = [&](const std::vector<float>& hist, int r, int q) { return hist[size_t(q * hb + r)]; };
    // The four pixels around the centre of cell (2, 2): 0.875^2 of each stays.
    const std::vector<float> centre = pixels({9, 10}, {9, 10});
    float total = 0.0f;
    for (float v : centre)
        total += v;
    EXPECT_NEAR(total, 4.0f, 1e-5);
    EXPECT_NEAR(cell(centre, 2, 2), 4.0f * 0.875f * 0.875f, 1e-5);
    EXPECT_NEAR(cell(centre, 1, 2), cell(centre, 3, 2), 1e-6);
    EXPECT_NEAR(cell(centre, 2, 1), cell(centre, 2, 3), 1e-6);
    // The four pixels around the corner shared by cells 1 and 2 in both
    // directions: one pixel's worth each.
    const std::vector<float> corner = pixels({7, 8}, {7, 8});
    for (int q : {1, 2})
        for (int r : {1, 2})
            EXPECT_NEAR(cell(corner, r, q), 1.0f, 1e-5);
}
