#include "vision/segmentation/paths/VBinarySegmentGeodesic.h"

#include "vision/segmentation/VSegmentation.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// rows x cols x layers from row-major values, layer after layer.
VArray image_of(int rows, int cols, int layers, const std::vector<double>& values)
{
    VArray a(rows, cols, layers);
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                *a.inq_data_ptr(r, c, l) = values[size_t((l * rows + r) * cols + c)];
    return a;
}

std::vector<double> values_of(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}


}  // namespace

TEST(VBinarySegmentGeodesicTest, NewInstanceHoldsNoSeedAndTheConstants)
{
    const VBinarySegmentGeodesic g;
    EXPECT_EQ(g.inq_n_seeds(), 0);
    EXPECT_EQ(g.inq_difference_scale(), 800.0);
    EXPECT_EQ(g.inq_weight_offset(), 0.0001);
    EXPECT_EQ(g.inq_step_cost(0.0), 0.0001);
    EXPECT_DOUBLE_EQ(g.inq_step_cost(800.0), 1.0 - std::exp(-1.0) + 0.0001);
    EXPECT_LT(g.inq_step_cost(1e9), 1.0 + 0.0001 + 1e-15);
}

TEST(VBinarySegmentGeodesicTest, SeedsAccumulateInOrderAndBadLabelsAreDropped)
{
    VBinarySegmentGeodesic g;
    ReportCapture reports;
    g.set_seed(3, 10, 1);
    g.set_seed(3, 10, 1);
    g.set_seed(-4, 99, 0);
    g.set_seed(1, 1, 2);
    EXPECT_EQ(reports.single(), QString("VBinarySegmentGeodesic::set_seed - Label should be 0 or 1. Seed not used\n"));
    ASSERT_EQ(g.inq_n_seeds(), 3);
    const auto& s = g.inq_seeds();
    EXPECT_EQ((std::vector<int>{s[0].row, s[0].col, s[0].label, s[1].row, s[2].row, s[2].col, s[2].label}),
              (std::vector<int>{3, 10, 1, 3, -4, 99, 0}));
}

TEST(VBinarySegmentGeodesicTest, LabelsFollowTheNearerSeedSet)
{
    // One row of five pixels with a strong step between columns 2 and 3.
    const VArray step = image_of(1, 5, 1, {0, 0, 0, 100, 100});
    const VSegmentation none;
    struct Case {
        const char* name;
        VArray image;
        VRect box;
        std::vector<std::vector<int>> seeds;  // row, col, label
        std::vector<double> expected;
        int reports;
    };
    const Case cases[] = {
        {"the step decides", step, VRect(), {{0, 0, 0}, {0, 4, 1}}, {0, 0, 0, 1, 1}, 0},
        {"seeds on one side", step, VRect(), {{0, 0, 0}, {0, 1, 1}}, {0, 1, 1, 1, 1}, 0},
        // Equal distances give 0: the middle pixel of a flat row.
        {"tie", image_of(1, 3, 1, {5, 5, 5}), VRect(), {{0, 0, 0}, {0, 2, 1}}, {0, 0, 1}, 0},
        {"only label 1", step, VRect(), {{0, 2, 1}}, {1, 1, 1, 1, 1}, 5},
        {"only label 0", step, VRect(), {{0, 2, 0}}, {0, 0, 0, 0, 0}, 5},
        // Box columns 1..3; seeds at column 0 and column 4 lie outside.
        {"box", step, VRect(VPoint2D(1, 0), VPoint2D(4, 1)),
         {{0, 0, 1}, {0, 4, 1}, {0, 1, 0}, {0, 3, 1}}, {0, 0, 1}, 2},
        // The row just below a box of one row is outside.
        {"row below", image_of(2, 2, 1, {0, 0, 0, 0}), VRect(VPoint2D(0, 0), VPoint2D(2, 1)),
         {{0, 0, 0}, {1, 1, 1}}, {0, 0}, 3},
    };
    for (const Case& c : cases) {
        VBinarySegmentGeodesic g;
        for (const auto& s : c.seeds)
            g.set_seed(s[0], s[1], s[2]);
        ReportCapture reports;
        const VArray out = g.segment(c.image, c.box, none, -1);
        EXPECT_EQ(values_of(out), c.expected) << c.name;
        EXPECT_EQ(out.inq_no_rows(), 1) << c.name;
        EXPECT_EQ(reports.texts().size(), c.reports) << c.name << ": " << reports.single().toStdString();
    }
}

TEST(VBinarySegmentGeodesicTest, DifferencesSumOverEveryLayer)
{
    // Layer 0 is flat; layer 1 steps between columns 0 and 1, so only with
    // both layers is the middle pixel nearer to the label-1 seed.
    const VArray three = image_of(1, 3, 3, {7, 7, 7, 0, 50, 50, 1, 1, 1});
    const VArray one = image_of(1, 3, 1, {7, 7, 7});
    VBinarySegmentGeodesic g;
    g.set_seed(0, 0, 0);
    g.set_seed(0, 2, 1);
    EXPECT_EQ(values_of(g.segment(three, VRect(), VSegmentation(), -1)), (std::vector<double>{0, 1, 1}));
    EXPECT_EQ(values_of(g.segment(one, VRect(), VSegmentation(), -1)), (std::vector<double>{0, 0, 1}));
}

TEST(VBinarySegmentGeodesicTest, RestrictionLeavesOtherSegmentsAtMinusOne)
{
    // Segment 1 is the right-hand column pair with a hole of segment 0.
    const VArray image = image_of(3, 3, 1, {0, 0, 0, 0, 0, 0, 0, 0, 0});
    VArrayInt map(3, 3);
    const int ids[9] = {0, 1, 1, 0, 0, 1, 0, 1, 1};
    for (int i = 0; i < 9; ++i)
        map.set(i / 3, i % 3, ids[i]);
    const VSegmentation segmentation(map);
    VBinarySegmentGeodesic g;
    g.set_seed(0, 1, 0);
    g.set_seed(2, 2, 1);
    ReportCapture reports;
    const VArray out = g.segment(image, VRect(), segmentation, 1);
    // (0, 1) still links down into (1, 1) of segment 0, but (1, 1) takes no
    // part itself: it stays -1 and has no links of its own, so (2, 1) is
    // reached only through (2, 2).
    EXPECT_EQ(values_of(out), (std::vector<double>{-1, 0, 0, -1, -1, 1, -1, 1, 1}));
    EXPECT_TRUE(reports.none());
    // A segment id out of range turns the restriction off.
    EXPECT_EQ(values_of(g.segment(image, VRect(), segmentation, 2)).front(), 0.0);
}
