// VArray bilinear sampling, its clamped forms and grey to colour.
#include "vision/core/array/VArray.h"

#include "vision/geometry/point/VPoint2D.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>

using namespace TavikVisionLib;
using array_making::matrix;

namespace {

// Text expected once for every position that lies outside the grid.
const char* const out_of_bounds = "VArray::inq(r,c) - out of bounds\n";

}  // namespace

// On this grid the interpolated value is 20r + 10c, so (0.75, 0.25) gives 15 + 2.5 = 17.5.
// Positions exactly on the last row or column are valid and must not report.
TEST(VArraySampling, BilinearValuesInsideTheGrid)
{
    const VArray a = matrix(2, 2, {0, 10, 20, 30});
    struct Case {
        double r, c, expected;
    } cases[] = {
        {0.5, 0.5, 15.0}, {0.0, 0.25, 2.5}, {1.0, 1.0, 30.0}, {1.0, 0.5, 25.0},
        {0.5, 1.0, 20.0}, {0.0, 0.0, 0.0},  {0.25, 0.0, 5.0}, {0.75, 0.25, 17.5},
    };
    ReportCapture reports;
    for (const Case& c : cases) {
        EXPECT_DOUBLE_EQ(a.inq(c.r, c.c), c.expected) << c.r << ", " << c.c;
        // A point holds x before y, so the column goes first here, the reverse of the row-first
        // overload.
        EXPECT_DOUBLE_EQ(a.inq(VPoint2D(c.c, c.r)), c.expected) << c.r << ", " << c.c;
    }
    EXPECT_TRUE(reports.none());
}

TEST(VArraySampling, MatchesOpenCvSubPixelReads)
{
    // cv::getRectSubPix of a 1 x 1 patch reads the same four neighbours with
    // single-precision weights; the values and positions are float-exact.
    std::mt19937 gen(3);
    VArray image = array_making::random_cube(40, 30, 1, 7, 0.0, 255.0);
    // Rounding each value to float keeps the array equal to the CV_32F copy that OpenCV reads, so
    // only the weights can differ.
    for (int i = 0; i < image.inq_count(); ++i)
        image.set(i, double(float(image.inq(i))));
    cv::Mat src;
    array_making::layer_mat(image, 0).convertTo(src, CV_32F);
    // The last indices are 39 and 29, so these limits leave every position an upper neighbour on
    // both axes.
    std::uniform_real_distribution<float> rr(0.0f, 38.99f), cc(0.0f, 28.99f);
    for (int i = 0; i < 500; ++i) {
        const float x = cc(gen), y = rr(gen);
        cv::Mat patch;
        cv::getRectSubPix(src, cv::Size(1, 1), cv::Point2f(x, y), patch, CV_32F);
        EXPECT_NEAR(image.inq(double(y), double(x)), patch.at<float>(0, 0), 1e-3) << x << ", " << y;
    }
}

TEST(VArraySampling, PositionsOutsideAreRefused)
{
    const VArray a = matrix(2, 2, {0, 10, 20, 30});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Between the last index and the size there is no upper neighbour; a
    // negative position lies before the first element.
    const double refused[][2] = {{2.0, 0.0}, {0.0, 2.0}, {1.5, 0.0}, {0.0, 1.0001},
                                 {-0.5, 0.0}, {0.0, -1e-9}, {nan, 0.0}, {0.0, nan}};
    // The last index is 1 on both axes, so 1.5 and 1.0001 are already outside. NaN must be refused
    // too, although every ordered comparison with it is false.
    for (const auto& p : refused) {
        // A new capture for each position lets single() check that this one read made exactly one
        // report.
        ReportCapture reports;
        EXPECT_EQ(a.inq(p[0], p[1]), 0.0) << p[0] << ", " << p[1];
        EXPECT_EQ(reports.single(), out_of_bounds);
    }
    ReportCapture reports;
    EXPECT_EQ(VArray().inq(0.0, 0.0), 0.0);
    // An array with rows and columns but no layers has no elements, so even position (0, 0) must
    // be refused.
    EXPECT_EQ(VArray(3, 3, 0).inq(0.0, 0.0), 0.0);
    EXPECT_EQ(reports.texts().size(), 2);
}

TEST(VArraySampling, ClampedFormsMoveThePositionIn)
{
    const VArray a = matrix(2, 2, {0, 10, 20, 30});
    ReportCapture reports;
    // Row -3 moves to 0 and column 7.5 moves to 1, which reads the element 10. The point form
    // below names the same position with x first.
    EXPECT_EQ(a.inq_clamped(-3.0, 7.5), 10.0);
    EXPECT_EQ(a.inq_clamped(VPoint2D(7.5, -3.0)), 10.0);
    // Only the row is out of range: it moves to 1, while column 0.5 still interpolates between 20
    // and 30.
    EXPECT_EQ(a.inq_clamped(1.5, 0.5), 25.0);
    EXPECT_EQ(a.inq_clamped(9.0, 9.0), 30.0);
    EXPECT_EQ(a.inq_clamped(VPoint2D(0.25, 0.0)), 2.5);
    EXPECT_TRUE(reports.none());
}

TEST(VArraySampling, GreyToColour)
{
    const VArray grey = matrix(2, 2, {1, 2, 3, 4});
    const VArray rgb = grey.inq_gray_to_rgb();
    ASSERT_EQ(rgb.inq_no_rows(), 2);
    ASSERT_EQ(rgb.inq_no_cols(), 2);
    ASSERT_EQ(rgb.inq_no_layers(), 3);
    // Each colour layer must be a full copy of the grey layer.
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(rgb.inq_layer(l), grey) << l;

    VArray in_place = grey;
    // The in-place form returns false on success and true on refusal.
    EXPECT_FALSE(in_place.gray_to_rgb());
    EXPECT_EQ(in_place, rgb);

    ReportCapture reports;
    VArray colour(2, 2, 3);
    EXPECT_TRUE(colour.inq_gray_to_rgb().inq_is_empty());
    // A refusal also empties the array, so the caller's three-layer data is gone after this call.
    EXPECT_TRUE(colour.gray_to_rgb());
    EXPECT_TRUE(colour.inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::gray to rgb - can only convert grayscale arrays\n",
                                            "VArray::gray to rgb - can only convert grayscale arrays\n"}));
}
