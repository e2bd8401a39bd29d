// Whole point lists: array and column forms, lists of lists with their
// missing-point mask, edge and lattice points of rectangles, list
// statistics, flips, scales, OpenCV and fixed-point forms, contour points.
#include "vision/geometry/point/VPoint2D.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ReportCapture.h"

#include "foundation/math/ZIntArray.h"
#include "pixelmaps/map/ZRunLengthMask.h"

#include <opencv2/core/types.hpp>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Copies the elements in storage order, which runs along the rows: a 2 x 2 array with x values 1,
// 3 above y values 2, 4 gives 1, 3, 2, 4.
std::vector<double> values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// The flag has to be cleared after construction, since a point built from two coordinates is
// present.
VPoint2D missing_point(double x, double y)
{
    VPoint2D p(x, y);
    p.set_flag = false;
    return p;
}

}  // namespace

TEST(VPointLists, ArrayAndColumnForms)
{
    VArray a(2, 3);
    const double v[] = {1, 3, 5, 2, 4, 6};
    // The data fill the array row by row, so the first three numbers are the x values and the last
    // three the y values.
    a.set_data(v);
    const std::vector<VPoint2D> points = VPoint2D::array_to_point_vector(a);
    ASSERT_EQ(points, (std::vector<VPoint2D>{VPoint2D(1, 2), VPoint2D(3, 4), VPoint2D(5, 6)}));
    for (const VPoint2D& p : points)
        EXPECT_TRUE(p.set_flag);
    EXPECT_EQ(VPoint2D::point_vector_to_array(points), a);

    ReportCapture reports;
    // One array has the wrong number of rows, the other two rows but a second plane. Both give the
    // same report, so the list of texts must hold it twice.
    EXPECT_TRUE(VPoint2D::array_to_point_vector(VArray(3, 2)).empty());
    EXPECT_TRUE(VPoint2D::array_to_point_vector(VArray(2, 2, 2)).empty());
    EXPECT_EQ(reports.texts(), QStringList({"VPoint2D::array_to_point_vector -- the array must be 2 x N\n",
                                            "VPoint2D::array_to_point_vector -- the array must be 2 x N\n"}));
    EXPECT_TRUE(VPoint2D::point_vector_to_array({}).inq_is_empty());

    const std::vector<VPoint2D> two = {VPoint2D(1, 2), missing_point(3, 4)};
    const VArray column = VPoint2D::point_vector_to_column(two);
    EXPECT_EQ(column.inq_no_rows(), 4);
    EXPECT_EQ(column.inq_no_cols(), 1);
    EXPECT_EQ(values(column), (std::vector<double>{1, 2, 3, 4}));
    const VArray as_array = VPoint2D::column_to_array(column);
    EXPECT_EQ(as_array.inq_no_rows(), 2);
    EXPECT_EQ(as_array.inq_no_cols(), 2);
    EXPECT_EQ(values(as_array), (std::vector<double>{1, 3, 2, 4}));
    EXPECT_EQ(VPoint2D::array_to_column(as_array), column);
    const std::vector<VPoint2D> back = VPoint2D::column_to_point_vector(column);
    EXPECT_EQ(back, two);
    // The column carries coordinates only, so the missing point comes back present. The comparison
    // above cannot show this, as equality ignores the flag.
    EXPECT_TRUE(back[1].set_flag);
    EXPECT_TRUE(VPoint2D::column_to_point_vector(VArray(1, 1)).empty());
    // Five elements make two whole points, and the fifth is dropped. A single element makes none.
    EXPECT_EQ(VPoint2D::column_to_point_vector(VArray(5, 1)).size(), 2u);
}

// Each inner list becomes one column with its points stacked as x, y, x, y, so all lists must have
// the same length.
TEST(VPointLists, ListsOfListsAndTheirMissingPoints)
{
    const std::vector<std::vector<VPoint2D>> lists = {{VPoint2D(1, 2), VPoint2D(3, 4)},
                                                      {VPoint2D(5, 6), missing_point(7, 8)}};
    VArray mask;
    const VArray xy = VPoint2D::vector_vector_to_xy_array(lists, &mask);
    ASSERT_EQ(xy.inq_no_rows(), 4);
    ASSERT_EQ(xy.inq_no_cols(), 2);
    EXPECT_EQ(values(xy.inq_col(0)), (std::vector<double>{1, 2, 3, 4}));
    EXPECT_EQ(values(xy.inq_col(1)), (std::vector<double>{5, 6, 7, 8}));
    ASSERT_EQ(mask.inq_no_rows(), 4);
    EXPECT_EQ(values(mask.inq_col(0)), (std::vector<double>{0, 0, 0, 0}));
    // The mask has the opposite sense to set_flag: 1 marks a missing point, in both its x and its
    // y row. The coordinates 7 and 8 still go into the array.
    EXPECT_EQ(values(mask.inq_col(1)), (std::vector<double>{0, 0, 1, 1}));
    // The mask is optional, and a null pointer gives the same array.
    EXPECT_EQ(VPoint2D::vector_vector_to_xy_array(lists, nullptr), xy);

    ReportCapture reports;
    // The mask is filled beforehand so that finding it empty shows the refusal cleared it.
    // Otherwise a caller could go on with a mask from an earlier call.
    mask = VArray::ones_array(2);
    EXPECT_TRUE(VPoint2D::vector_vector_to_xy_array({{VPoint2D(1, 1), VPoint2D(2, 2)}, {VPoint2D(1, 1), VPoint2D(2, 2),
                                                                                          VPoint2D(3, 3)}},
                                                    &mask)
                    .inq_is_empty());
    EXPECT_TRUE(mask.inq_is_empty());
    EXPECT_EQ(reports.single(), "VPoint2D::vector_vector_to_xy_array -- all vectors must be same size");
    mask = VArray::ones_array(2);
    EXPECT_TRUE(VPoint2D::vector_vector_to_xy_array({}, &mask).inq_is_empty());
    EXPECT_TRUE(mask.inq_is_empty());
}

TEST(VPointLists, EdgePointsOfRectangles)
{
    VRect r;
    r.set_from_top_left(VPoint2D(0, 0), 4, 2);
    // The order is part of what is tested: four corners, then pairs on the two long edges, then
    // pairs on the short ones. The second argument divides the height, so 2 / 2 gives a step of 1
    // along both directions.
    const std::vector<VPoint2D> expected = {
        VPoint2D(0, 0), VPoint2D(0, 2), VPoint2D(4, 2), VPoint2D(4, 0),  // corners
        VPoint2D(1, 0), VPoint2D(1, 2), VPoint2D(2, 0), VPoint2D(2, 2), VPoint2D(3, 0), VPoint2D(3, 2),
        VPoint2D(0, 1), VPoint2D(4, 1)};
    const std::vector<VPoint2D> edges = VPoint2D::rect_edge_points(r, 2);
    ASSERT_EQ(edges.size(), expected.size());
    for (size_t i = 0; i < edges.size(); ++i) {
        EXPECT_NEAR(edges[i].x, expected[i].x, 1e-12) << i;
        EXPECT_NEAR(edges[i].y, expected[i].y, 1e-12) << i;
        EXPECT_TRUE(edges[i].set_flag);
    }
    // A step that does not divide the side: 5 / (2 / 3) = 7.5 gives 7 inner
    // points per long edge.
    VRect odd;
    odd.set_from_top_left(VPoint2D(0, 0), 5, 2);
    // Three divisions of the short side leave two inner points. On the long side 7.5 steps leave
    // 7, whereas a side that divides evenly loses one, as its last step would land on the corner.
    EXPECT_EQ(VPoint2D::rect_edge_points(odd, 3).size(), 4u + 2 * 7 + 2 * 2);
    // A turned rectangle: every point lies on its outline.
    const VRect turned(VPoint2D(10, 5), 6, 3, 0.7);
    const std::vector<VPoint2D> around = VPoint2D::rect_edge_points(turned, 3);
    // The step is 3 / 3 = 1, so the side of length 6 has 5 inner points and the side of length 3
    // has 2.
    EXPECT_EQ(around.size(), 4u + 2 * 5 + 2 * 2);
    for (const VPoint2D& p : around)
        EXPECT_NEAR(turned.inq_distance(p), 0.0, 1e-9) << p.x << "," << p.y;
}

// The corners, edges and step match those of rect_edge_points, and the inner points come last.
TEST(VPointLists, LatticePointsFromTheOrigin)
{
    VRect r;
    r.set_from_top_left(VPoint2D(0, 0), 4, 2);
    const std::vector<VPoint2D> expected = {
        VPoint2D(0, 0), VPoint2D(0, 2), VPoint2D(4, 2), VPoint2D(4, 0),                  // corners
        VPoint2D(1, 0), VPoint2D(1, 2), VPoint2D(2, 0), VPoint2D(2, 2), VPoint2D(3, 0), VPoint2D(3, 2),
        VPoint2D(0, 1), VPoint2D(4, 1),                                                  // left and right
        VPoint2D(1, 1), VPoint2D(2, 1), VPoint2D(3, 1)};                                 // inside
    EXPECT_EQ(VPoint2D::rect_grid_points(r, 2), expected);
    // Away from the origin only the corners follow the rectangle.
    VRect moved;
    moved.set_from_top_left(VPoint2D(100, 50), 4, 2);
    const std::vector<VPoint2D> lattice = VPoint2D::rect_grid_points(moved, 2);
    ASSERT_EQ(lattice.size(), expected.size());
    EXPECT_EQ(lattice[0], VPoint2D(100, 50));
    // The other points are multiples of the step counted from (0, 0), not from the top-left
    // corner. Code that needs them within a moved rectangle has to shift them itself.
    EXPECT_EQ(lattice[4], VPoint2D(1, 0));
    EXPECT_EQ(lattice.back(), VPoint2D(3, 1));
}

TEST(VPointLists, StatisticsFlipsAndScales)
{
    const std::vector<VPoint2D> points = {VPoint2D(0, 0), missing_point(10, 10), VPoint2D(2, 0)};
    // Only present points count: (0 + 2) / 2 = 1, with (10, 10) left out. VPoint2DVec::inq_mean
    // differs, as it averages all points whatever their flags.
    const VPoint2D mean = VPoint2D::mean_of_present(points);
    EXPECT_EQ(mean, VPoint2D(1, 0));
    EXPECT_TRUE(mean.set_flag);
    EXPECT_EQ(VPoint2D::count_present(points), 2);
    const VPoint2D none = VPoint2D::mean_of_present({missing_point(1, 1)});
    // With no present point the mean is NaN. It must be tested with isnan, because NaN never
    // compares equal.
    EXPECT_TRUE(std::isnan(none.x) && std::isnan(none.y));
    EXPECT_EQ(VPoint2D::count_present({}), 0);

    const std::vector<VPoint2D> flipped = VPoint2D::flip_x_points(points, 8);
    ASSERT_EQ(flipped.size(), 3u);
    EXPECT_EQ(flipped[0], VPoint2D(8, 0));
    // A missing point is not flipped, which would give x = 8 - 10 = -2. It is replaced by (0, 0)
    // with the flag still false.
    EXPECT_EQ(flipped[1], VPoint2D(0, 0));
    EXPECT_FALSE(flipped[1].set_flag);
    EXPECT_EQ(flipped[2], VPoint2D(6, 0));
    EXPECT_TRUE(flipped[2].set_flag);

    const std::vector<VPoint2D> scaled = VPoint2D::scale_points(points, 0.5);
    EXPECT_EQ(scaled, (std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(5, 5), VPoint2D(1, 0)}));
    // Scaling ignores the flag: the missing (10, 10) becomes (5, 5) and is marked present. Code
    // that needs to know which points were missing must look before scaling.
    EXPECT_TRUE(scaled[1].set_flag);
}

TEST(VPointLists, OpenCvAndFixedPointForms)
{
    const std::vector<VPoint2D> points = {VPoint2D(1.9, -1.9), missing_point(0.1, 2.5)};
    // Integers are cut towards zero, so 1.9 gives 1 and -1.9 gives -1. The missing point is
    // converted like any other, and its flag is lost.
    const std::vector<cv::Point> ints = VPoint2D::to_cv_points(points);
    EXPECT_EQ(ints, (std::vector<cv::Point>{cv::Point(1, -1), cv::Point(0, 2)}));
    const std::vector<cv::Point2f> floats = VPoint2D::to_cv_points_f(points);
    EXPECT_EQ(floats, (std::vector<cv::Point2f>{cv::Point2f(1.9f, -1.9f), cv::Point2f(0.1f, 2.5f)}));
    const std::vector<VPoint2D> from_floats = VPoint2D::from_cv_points(floats);
    // The float nearest 1.9 widens to a double other than 1.9, so the expected value goes through
    // float as well.
    EXPECT_EQ(from_floats[0], VPoint2D(double(1.9f), double(-1.9f)));
    EXPECT_TRUE(from_floats[1].set_flag);
    const std::vector<VPoint2D> from_ints = VPoint2D::from_cv_points(ints);
    EXPECT_EQ(from_ints, (std::vector<VPoint2D>{VPoint2D(1, -1), VPoint2D(0, 2)}));

    // 1/256 pixel units, halves to even; the 16-bit form keeps the low bits.
    const std::vector<VPoint2D> fixed_points = {VPoint2D(1.5, -0.25), VPoint2D(200.0, 0.5 / 256), VPoint2D(1.5 / 256, 0)};
    const ZIntArray fixed = VPoint2D::to_fixed_point_array(fixed_points);
    ASSERT_EQ(fixed.inq_count(), 6);
    // 1.5 * 256 = 384 and -0.25 * 256 = -64. The two halves show the rounding: 0.5 goes to 0 and
    // 1.5 to 2, both even.
    const int expected[] = {384, -64, 51200, 0, 2, 0};
    const ZRunLengthMask fixed16 = VPoint2D::to_fixed_point_array16(fixed_points);
    ASSERT_EQ(fixed16.inq_count(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(fixed[i], expected[i]) << i;
        // 51200 does not fit in 16 signed bits, so keeping the low bits gives 51200 - 65536 =
        // -14336. Coordinates of 128 pixels or more wrap in this way.
        EXPECT_EQ(fixed16[i], int16_t(uint16_t(expected[i]))) << i;
    }
}

TEST(VPointLists, ContourPointsOneAfterAnother)
{
    const VContour a(VPoint2D(0, 0), VPoint2D(1, 0), missing_point(1, 1), true);
    const VContour b(VPoint2D(5, 5), VPoint2D(6, 6), false);
    // Points follow in contour order with their flags kept, so the third is still missing. The
    // differing last arguments of the contours add no points: three and two give five.
    const std::vector<VPoint2D> all = VPoint2D::concat_contour_points({a, b});
    EXPECT_EQ(all, (std::vector<VPoint2D>{VPoint2D(0, 0), VPoint2D(1, 0), VPoint2D(1, 1), VPoint2D(5, 5),
                                          VPoint2D(6, 6)}));
    EXPECT_FALSE(all[2].set_flag);
    EXPECT_TRUE(VPoint2D::concat_contour_points({}).empty());
}
