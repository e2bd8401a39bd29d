// Dominant gradient orientations of superpixels: step edges across a
// superpixel, too few strong gradients, the size report, the mask form, and
// equal columns on one and on all worker threads.
#include "vision/descriptors/segment/VSegmentDescriptorGradientModes.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// A colour picture, grey 40 with 200 where bright(r, c).
template <typename Bright>
VArray picture(int rows, int cols, Bright bright)
{
    VArray a(rows, cols, 3);
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                a.set(r, c, l, bright(r, c) ? 200.0 : 40.0);
    return a;
}

// Square superpixels of side `side`, numbered row by row.
VSegmentation squares(int rows, int cols, int side)
{
    VArrayInt map(rows, cols);
    const int per_row = (cols + side - 1) / side;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            map.set(r, c, (r / side) * per_row + c / side);
    return VSegmentation(map, ((rows + side - 1) / side) * per_row);
}

}  // namespace

TEST(VSegmentDescriptorGradientModesTest, StepEdgesGiveOneOrientation)
{
    VRandSeed(3);
    // Two 30 x 30 superpixels side by side (or one above the other); a step
    // edge crosses the first, the second is flat.
    struct Case {
        bool vertical;
        double expected;
    };
    for (const Case& c : {Case{true, 0.0}, Case{false, M_PI / 2}}) {
        SCOPED_TRACE(c.vertical);
        const int rows = c.vertical ? 30 : 60, cols = c.vertical ? 60 : 30;
        const VArray image = picture(rows, cols, [&](int r, int col) { return (c.vertical ? col : r) >= 15; });
        VSegmentDescriptorGradientModes descriptor;
        const VArray d = descriptor.inq_descriptor_superpixel_map(image, squares(rows, cols, 30));
        ASSERT_EQ(d.inq_no_rows(), 4);
        ASSERT_EQ(d.inq_no_cols(), 2);
        EXPECT_NEAR(std::fabs(d.inq(0, 0)), c.expected, 0.05);
        for (int row = 1; row < 4; ++row)
            EXPECT_EQ(d.inq(row, 0), 1000.0);
        for (int row = 0; row < 4; ++row)
            EXPECT_EQ(d.inq(row, 1), 1000.0);
    }
}

TEST(VSegmentDescriptorGradientModesTest, FewStrongGradientsGiveNoOrientation)
{
    // A bright dot of 2 x 2 pixels: fewer than 10 gradients of any one
    // direction.
    const VArray image = picture(30, 30, [](int r, int c) { return r >= 14 && r < 16 && c >= 14 && c < 16; });
    VSegmentDescriptorGradientModes descriptor;
    const VArray d = descriptor.inq_descriptor_superpixel_map(image, squares(30, 30, 30));
    ASSERT_EQ(d.inq_no_cols(), 1);
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(d.inq(row, 0), 1000.0);
}

TEST(VSegmentDescriptorGradientModesTest, MaskAgreesWithItsSuperpixelAndMisfitsAreReported)
{
    const VArray image = picture(40, 40, [](int, int c) { return c >= 20; });
    VSegmentDescriptorGradientModes descriptor;
    {
        ReportCapture capture;
        EXPECT_TRUE(descriptor.inq_descriptor_binary_mask(squares(40, 40, 40)).inq_is_empty());
        EXPECT_TRUE(capture.single().startsWith(
            "VSegmentDescriptorGradientModes::inq_descriptor_binary_mask -- descriptor not initialized."));
    }
    VArrayInt mask(40, 40);
    for (int r = 5; r < 35; ++r)
        for (int c = 5; c < 35; ++c)
            mask.set(r, c, 1);
    descriptor.precompute(image);
    const VArray m = descriptor.inq_descriptor_binary_mask(VSegmentation(mask, 2));
    ASSERT_EQ(m.inq_no_rows(), 4);
    EXPECT_NEAR(m.inq(0), 0.0, 0.05);
    EXPECT_EQ(m.inq(1), 1000.0);
    const VArray modes = descriptor.inq_modes_and_count(VRect(VPoint2D(20, 20), 30, 30, 0.0));
    ASSERT_EQ(modes.inq_no_rows(), 1);
    EXPECT_NEAR(modes.inq(0, 0), 0.0, 0.05);
    EXPECT_GE(modes.inq(0, 1), 10.0);

    ReportCapture capture;
    EXPECT_TRUE(descriptor.inq_descriptor_superpixel_map(image, squares(40, 41, 10)).inq_is_empty());
    EXPECT_EQ(capture.single(), QString("VSegmentDescriptorGradientModes::compute_descriptor_superpixel_map -- "
                                        "superpixel map dimensions are different from image dimensions.\n"));
}

// The same columns on every worker count, and whatever the library's
// generator drew before (a building's normals do not change because
// something else drew random numbers), which the call leaves alone.
TEST(VSegmentDescriptorGradientModesTest, SameColumnsOnOneAndOnAllWorkerThreadsWhateverWasDrawnBefore)
{
    const VArray image = picture(90, 120, [](int r, int c) { return (r * 7 + c * 3) % 41 < 19 || (c / 13) % 2 == 0; });
    const VSegmentation superpixels = squares(90, 120, 15);
    VSegmentDescriptorGradientModes descriptor;
    VRandSeed(21);
    const int next = VRandRaw();
    VRandSeed(21);
    const VArray many = descriptor.inq_descriptor_superpixel_map(image, superpixels);
    EXPECT_EQ(VRandRaw(), next) << "the descriptor drew from the library's generator";
    const int levels = omp_get_max_active_levels();
    omp_set_max_active_levels(0);
    VRandSeed(977);
    const VArray one = descriptor.inq_descriptor_superpixel_map(image, superpixels);
    omp_set_max_active_levels(levels);
    ASSERT_EQ(many.inq_count(), one.inq_count());
    int found = 0;
    for (int i = 0; i < many.inq_count(); ++i) {
        EXPECT_EQ(many.inq(i), one.inq(i)) << i;
        found += many.inq(i) != 1000.0 ? 1 : 0;
    }
    EXPECT_GT(found, 20);
}
