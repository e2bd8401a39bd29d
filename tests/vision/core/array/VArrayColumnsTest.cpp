// VArray column selection, rectangles, flips and decimation; flips against
// OpenCV.
#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"

#include "vision/core/numerics/VRandom.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <set>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Checks column picking, mirroring, rectangle cuts and decimation of VArray against hand-worked
// values, and the flips also against cv::flip. Small arrays whose elements encode their own row
// and column go in, and the result is read back as a flat list in storage order: along a row, then
// down the rows, then layer by layer. Expected vectors must be written in that order. Refused
// calls are run while a ReportCapture is alive, and the text it gathered is compared to the last
// character, newline included, together with the empty, null or unchanged result.
std::vector<double> values_of(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// 3 x 4: element (r, c) = 10 r + c.
VArray three_by_four()
{
    // Since the value spells out its position, a wrong result shows at once which element was
    // read: 12 can come from row 1, column 2 and from nowhere else.
    return matrix(3, 4, {0, 1, 2, 3, 10, 11, 12, 13, 20, 21, 22, 23});
}

}  // namespace

TEST(VArrayColumns, FlipsAgainstOpenCv)
{
    for (const Shape& s : comparison_shapes) {
        // The in-place flips work on copies, so a stays as the common source for both OpenCV and
        // the inq_ forms.
        const VArray a = random_cube(s.rows, s.cols, s.layers, unsigned(3 * s.rows + s.cols));
        VArray x = a, y = a;
        x.flip_x();
        y.flip_y();
        const VArray qx = a.inq_flip_x(), qy = a.inq_flip_y();
        for (int l = 0; l < s.layers; ++l) {
            cv::Mat ex, ey;
            // Flip code 1 reverses the columns and code 0 reverses the rows, so flip_x mirrors
            // left to right and flip_y top to bottom. Each layer is mirrored by itself and the
            // layers keep their order.
            cv::flip(layer_mat(a, l), ex, 1);
            cv::flip(layer_mat(a, l), ey, 0);
            EXPECT_TRUE(layer_equals(x, l, ex)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(qx, l, ex)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(y, l, ey)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(qy, l, ey)) << s.rows << " x " << s.cols << " layer " << l;
        }
    }
    VArray single = row({5});
    single.flip_x();
    EXPECT_EQ(values_of(single), std::vector<double>({5}));

    VArray four_dims(2, 2, 2);
    // The eight elements are spread over a fourth dimension of size 2, which the flips refuse. The
    // count stays 8, so the size check below still holds for the copy that comes back.
    four_dims.resize(2, 2, 1, 2, 1);
    four_dims.set(0, 1.0);
    ReportCapture reports;
    four_dims.flip_x();
    four_dims.flip_y();
    // A refused flip leaves the data alone, and the inq_ form still returns an array of full size
    // rather than an empty one. That makes three reports in all: two from the in-place calls and
    // one from inq_flip_x.
    EXPECT_EQ(four_dims.inq(0), 1.0);
    EXPECT_EQ(four_dims.inq_flip_x().inq_count(), 8);
    ASSERT_EQ(reports.texts().size(), 3);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VArray::flip_x - not yet implemented for dimensions greater than three\n");
    EXPECT_EQ(reports.texts()[1].toStdString(), "VArray::flip_y - not yet implemented for dimensions greater than three\n");
}

TEST(VArrayColumns, SelectionsByNumberMaskRangeAndIndex)
{
    const VArray a = three_by_four();
    EXPECT_EQ(values_of(a.inq_col(1)), std::vector<double>({1, 11, 21}));
    VArray cube(2, 2, 3);
    cube.set(0, 1, 1, 9.0);
    cube.set(1, 1, 0, 4.0);
    // A column of a cube is taken from layer 0. The 9 sits at row 0, column 1 of layer 1, so it
    // would turn up in the result if another layer were read.
    const VArray from_cube = cube.inq_col(1);
    EXPECT_EQ(from_cube.inq_no_layers(), 1);
    EXPECT_EQ(values_of(from_cube), std::vector<double>({0, 4}));

    VArray writable = a;
    double* p = writable.inq_col_ptr(2);
    ASSERT_NE(p, nullptr);
    // The pointer addresses the array's own storage, where neighbours in a column lie one row
    // length apart. With four columns, p[0] is element (0, 2) and p[4] is element (1, 2), which is
    // 12.
    EXPECT_EQ(p[4], 12);

    // Whatever is not zero selects, fractions and negative numbers included: 2.5 and -1 pick
    // columns 1 and 3.
    EXPECT_EQ(values_of(a.inq_cols(row({0, 2.5, 0, -1}))), std::vector<double>({1, 3, 11, 13, 21, 23}));
    // A mask matrix as long as the row: its first cols entries decide, and
    // the result has exactly as many columns as they choose.
    EXPECT_EQ(values_of(a.inq_cols(matrix(2, 4, {0, 1, 0, 0, 1, 1, 1, 1}))), std::vector<double>({1, 11, 21}));
    // A mask may stand upright as well as lie flat. Choosing nothing is no error: the row count of
    // 3 survives although the array holds no elements.
    const VArray none = a.inq_cols(column({0, 0, 0, 0}));
    EXPECT_EQ(none.inq_no_rows(), 3);
    EXPECT_TRUE(none.inq_is_empty());
    // Both ends of a range belong to it, so (1, 1) is one column and (2, 3) is two.
    EXPECT_EQ(values_of(a.inq_cols(1, 1)), std::vector<double>({1, 11, 21}));
    EXPECT_EQ(values_of(a.inq_cols(2, 3)), std::vector<double>({2, 3, 12, 13, 22, 23}));
    const VArray two_by_three = matrix(2, 3, {0, 1, 2, 10, 11, 12});
    // Indices set the order of the result and may repeat: 2, 0, 2 turns the row 0, 1, 2 into 2, 0,
    // 2.
    EXPECT_EQ(values_of(two_by_three.inq_cols_by_index(row({2, 0, 2}))), std::vector<double>({2, 0, 2, 12, 10, 12}));
    // A fractional index is cut, not rounded, so 1.9 means column 1.
    EXPECT_EQ(values_of(two_by_three.inq_cols_by_index(column({1.9}))), std::vector<double>({1, 11}));
    // The integer forms choose as the double forms do.
    const int int_mask[] = {0, 3, 0, -1};
    EXPECT_EQ(values_of(a.inq_cols(VArrayInt(int_mask, 1, 4))), std::vector<double>({1, 3, 11, 13, 21, 23}));
    const int int_indices[] = {2, 0, 2};
    EXPECT_EQ(values_of(two_by_three.inq_cols_by_index(VArrayInt(int_indices, 3, 1))),
              std::vector<double>({2, 0, 2, 12, 10, 12}));

    VArray in_place = a;
    in_place.cols(row({1, 0, 0, 1}));
    EXPECT_EQ(values_of(in_place), std::vector<double>({0, 3, 10, 13, 20, 23}));
    // The range counts in the array as already narrowed. Columns 0 and 3 are left, so column 1 is
    // now the former column 3.
    in_place.cols(1, 1);
    EXPECT_EQ(values_of(in_place), std::vector<double>({3, 13, 23}));

    VArray layered(2, 3, 2);
    // Each call is stored and not run here, so that its report falls inside the capture made in
    // the loop. The lambdas hold references to the arrays above, which must outlive the table.
    struct Case {
        std::function<VArray()> call;
        const char* text;
    } cases[] = {
        {[&] { return a.inq_cols(row({1, 0, 0, 1, 0})); }, "VArray::inq_cols -- input matrix is not appropriate size\n"},
        {[&] { return a.inq_cols(2, 1); }, "VArray::inq_cols -- input arguments are out of range\n"},
        {[&] { return a.inq_cols(0, 4); }, "VArray::inq_cols -- input arguments are out of range\n"},
        {[&] { return a.inq_cols(-1, 2); }, "VArray::inq_cols -- input arguments are out of range\n"},
        {[&] { return layered.inq_cols(0, 1); }, "VArray::inq_cols - only defined for 2D matrices\n"},
        {[&] { return two_by_three.inq_cols_by_index(row({3})); },
         "VArray::inq_cols_by_index -- input vector is not of appropriate form\n"},
        {[&] { return two_by_three.inq_cols_by_index(row({-1})); },
         "VArray::inq_cols_by_index -- input vector is not of appropriate form\n"},
        {[&] { return two_by_three.inq_cols_by_index(VArray(2, 2)); },
         "VArray::inq_cols_by_index -- input vector is not of appropriate form\n"},
        {[&] { return a.inq_cols(VArrayInt(int_mask, 1, 3)); }, "VArray::inq_cols -- input matrix is not appropriate size\n"},
        {[&] { return two_by_three.inq_cols_by_index(VArrayInt(int_mask, 1, 4)); },
         "VArray::inq_cols_by_index -- input vector is not of appropriate form\n"},
    };
    // The limits are tried from both sides: a mask one entry too long or too short, a range that
    // runs backwards, ends at 4 where 3 is the last column or starts at -1, and indices of 3 and
    // -1 for three columns. Each must give an empty array and one report; a fresh capture keeps
    // the cases apart.
    for (const Case& c : cases) {
        ReportCapture reports;
        const VArray got = c.call();
        EXPECT_TRUE(got.inq_is_empty()) << c.text;
        EXPECT_EQ(reports.single().toStdString(), c.text);
    }

    ReportCapture reports;
    // A single row does not count as a 2D array here, so no pointer is handed out even though
    // column 0 exists.
    EXPECT_EQ(row({1, 2, 3}).inq_col_ptr(0), nullptr);
    EXPECT_EQ(reports.single().toStdString(), "VArray::inq_col_ptr - this is not a 2D array\n");
}

TEST(VArrayColumns, RandomColumnsFollowTheLibraryGenerator)
{
    const VArray a = random_cube(2, 40, 1, 17);
    // The choice draws on the state that VRandSeed sets, so the same seed before each call must
    // give the same ten columns in the same order.
    VRandSeed(1234);
    const VArray first = a.inq_cols_random(10);
    VRandSeed(1234);
    const VArray second = a.inq_cols_random(10);
    ASSERT_EQ(first.inq_no_cols(), 10);
    EXPECT_TRUE(first.inq_is_equal(second));
    // Distinct columns of the array.
    std::set<double> tops;
    for (int k = 0; k < 10; ++k) {
        tops.insert(first.inq(0, k));
        // Both rows have to match at one and the same source column; values put together from two
        // different columns would not pass.
        bool found = false;
        for (int c = 0; c < 40; ++c)
            found = found || (a.inq(0, c) == first.inq(0, k) && a.inq(1, c) == first.inq(1, k));
        EXPECT_TRUE(found) << k;
    }
    // Ten different values in the top row can come only from ten different columns, so nothing was
    // drawn twice.
    EXPECT_EQ(tops.size(), 10u);
    // Asking for as many columns as there are, or for more, returns the array in its original
    // order and not shuffled.
    EXPECT_TRUE(a.inq_cols_random(40).inq_is_equal(a));
    EXPECT_TRUE(a.inq_cols_random(41).inq_is_equal(a));
}

TEST(VArrayColumns, IdsToVector)
{
    const VArray a = row({1, 2, 3, 4, 5});  // a .. e
    // Groups come in ascending order of id, not in order of appearance, and columns keep their
    // order within a group. Id 2 marks columns 1, 3 and 4, giving 2, 4, 5; id 5 marks columns 0
    // and 2, giving 1, 3.
    const std::vector<VArray> groups = a.inq_ids_to_vector(row({5, 2, 5, 2, 2}));
    ASSERT_EQ(groups.size(), 2u);
    EXPECT_EQ(values_of(groups[0]), std::vector<double>({2, 4, 5}));
    EXPECT_EQ(values_of(groups[1]), std::vector<double>({1, 3}));

    // Ids far beyond the column count are grouped like small ones.
    const VArray two_rows = matrix(2, 3, {1, 2, 3, 10, 20, 30});
    // Id 7 sorts before 2e9, so the middle column forms the first group although 2e9 is met first.
    const std::vector<VArray> big = two_rows.inq_ids_to_vector(column({2e9, 7, 2e9}));
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(values_of(big[0]), std::vector<double>({2, 20}));
    EXPECT_EQ(values_of(big[1]), std::vector<double>({1, 3, 10, 30}));

    // Refused are a list that is too short, one of the right length that holds 0 and -1, and a
    // full matrix in place of a vector.
    for (const VArray& ids : {row({1, 2}), row({0, -1, 2, 3, 4}), VArray(5, 5)}) {
        ReportCapture reports;
        EXPECT_TRUE(a.inq_ids_to_vector(ids).empty());
        EXPECT_EQ(reports.single().toStdString(),
                  "VArray::inq_ids_to_vector -- the identity indices do not match the data size\n");
    }
}

TEST(VArrayColumns, DataInUprightRectangles)
{
    // Adding 1 keeps element (0, 0, 0) from being zero, so a zero in a cut means a place outside
    // the array.
    VArray a(4, 5, 2);
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 5; ++c)
                a.set(r, c, l, 100 * l + 10 * r + c + 1);
    // x 2.0 to 5.0 and y 1.0 to 3.0: columns 2, 3, 4 and rows 1, 2.
    const VArray inside = a.inq_data_in_rect(VRect(VPoint2D(2.0, 1.0), VPoint2D(5.0, 3.0)));
    // The right and lower edges are exclusive: from 2.0 to 5.0 gives three columns and from 1.0 to
    // 3.0 gives two rows. The first value, 13, is row 1, column 2.
    ASSERT_EQ(inside.inq_no_cols(), 3);
    ASSERT_EQ(inside.inq_no_rows(), 2);
    ASSERT_EQ(inside.inq_no_layers(), 2);
    EXPECT_EQ(values_of(inside), std::vector<double>({13, 14, 15, 23, 24, 25, 113, 114, 115, 123, 124, 125}));
    // Partly outside on both sides: x -1 to 2, y 3 to 5.
    const VArray edge = a.inq_data_in_rect(VRect(VPoint2D(-1.0, 3.0), VPoint2D(2.0, 5.0)));
    // The cut keeps the size of the rectangle instead of shrinking to the overlap, and what lies
    // outside is zero. Columns -1, 0, 1 of row 3 read 0, 31, 32; row 4 does not exist and is all
    // zero.
    ASSERT_EQ(edge.inq_no_cols(), 3);
    ASSERT_EQ(edge.inq_no_rows(), 2);
    EXPECT_EQ(values_of(edge.inq_layer(0)), std::vector<double>({0, 31, 32, 0, 0, 0}));
    // Wholly outside.
    EXPECT_EQ(a.inq_data_in_rect(VRect(VPoint2D(10.0, 10.0), VPoint2D(12.0, 11.0))).inq_sum_all(), 0.0);
}

TEST(VArrayColumns, DataInTurnedRectanglesAndClips)
{
    // A linear ramp: bilinear sampling inside the array reads it exactly.
    VArray a(60, 80, 2);
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 60; ++r)
            for (int c = 0; c < 80; ++c)
                a.set(r, c, l, c + 2.0 * r + 100.0 * l);
    const VRect turned(VPoint2D(40, 30), 20, 10, 0.5);
    const VArray cut = a.inq_data_in_rect(turned);
    ASSERT_EQ(cut.inq_no_cols(), 20);
    ASSERT_EQ(cut.inq_no_rows(), 10);
    ASSERT_EQ(cut.inq_no_layers(), 2);
    // Pixel (u, v) of the cut shows the point top-left + R(angle) (u, v),
    // within the 1/32-pixel steps of OpenCV's interpolation weights.
    const VPoint2D tl = turned.inq_top_left();
    // The first and last rows and columns are among the samples, since an error in angle or size
    // grows with the distance from the top-left corner.
    for (int v : {0, 4, 9})
        for (int u : {0, 7, 19}) {
            const double x = tl.x + std::cos(0.5) * u - std::sin(0.5) * v;
            const double y = tl.y + std::sin(0.5) * u + std::cos(0.5) * v;
            // The ramp rises by 1 per column and 2 per row. A position off by a whole 1/32 step
            // both ways changes the value by 3/32, about 0.094, which still fits the tolerance of
            // 0.1.
            EXPECT_NEAR(cut.inq(v, u, 0), x + 2 * y, 0.1) << u << ", " << v;
            EXPECT_NEAR(cut.inq(v, u, 1), x + 2 * y + 100, 0.1) << u << ", " << v;
        }

    {
        ReportCapture reports;
        EXPECT_TRUE(a.inq_clip_to_rect(turned, 0).inq_is_empty());
        EXPECT_EQ(reports.single().toStdString(), "VArray::inq_clip_to_rect -- makes no sense to clip to the original\n");
    }
    // Mode 1: the upright bounding box, resampled by the identity.
    const VRect bounds = turned.inq_bounding_rect();
    const VArray clipped = a.inq_clip_to_rect(turned, 1);
    // Fractional sizes are rounded up so that the box is covered. Here it measures 20 cos 0.5 + 10
    // sin 0.5, about 22.35, by about 18.36, which makes 23 columns and 19 rows.
    EXPECT_EQ(clipped.inq_no_cols(), int(std::ceil(bounds.width)));
    EXPECT_EQ(clipped.inq_no_rows(), int(std::ceil(bounds.height)));
    const VPoint2D corner = bounds.inq_top_left();
    // No turning takes place in this mode: row 3, column 5 lies 5 to the right of the corner and 3
    // below it.
    EXPECT_NEAR(clipped.inq(3, 5, 0), corner.x + 5 + 2 * (corner.y + 3), 0.1);
    // Mode 2: the inscribed upright rectangle, inside the turned one.
    const VArray inner = a.inq_clip_to_rect(turned, 2);
    EXPECT_LT(inner.inq_no_cols(), clipped.inq_no_cols());
    EXPECT_GT(inner.inq_no_cols(), 0);
}

TEST(VArrayColumns, Decimation)
{
    VArray a(5, 5);
    for (int i = 0; i < 25; ++i)
        a.set(i, i);
    // Five divided by 2.0 or by 2.5 leaves two whole samples per side, so index 4 is not used even
    // where the step would land on it. Step 2.5 is cut to index 2, hence the same four elements,
    // with (2, 2) holding 12.
    EXPECT_EQ(values_of(a.inq_decimate(2.0)), std::vector<double>({0, 2, 10, 12}));
    EXPECT_EQ(values_of(a.inq_decimate(2.5)), std::vector<double>({0, 2, 10, 12}));
    {
        ReportCapture reports;
        // A factor larger than the array leaves no sample at all. That counts as a valid, empty
        // result and is not reported.
        EXPECT_TRUE(a.inq_decimate(10.0).inq_is_empty());
        EXPECT_TRUE(reports.none());
    }
    ReportCapture reports;
    // Factors of 1 or less are reported, yet the data comes back whole instead of empty. The two
    // forms report under their own names.
    EXPECT_TRUE(a.inq_decimate(1.0).inq_is_equal(a));
    VArray in_place = a;
    in_place.decimate(0.5);
    EXPECT_TRUE(in_place.inq_is_equal(a));
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VArray::inq_decimate -- decimation factor should be greater than 1\n");
    EXPECT_EQ(reports.texts()[1].toStdString(), "VArray::decimate -- decimation factor should be greater than 1\n");
    // Five over 3 leaves one sample per side, so element 0 alone remains.
    in_place.decimate(3.0);
    EXPECT_EQ(values_of(in_place), std::vector<double>({0}));
}
