// VArray searches: extremes, sub-element peaks, closest columns and find.
#include "vision/core/array/VArray.h"

#include "vision/geometry/point/VPoint2D.h"

#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Builds a 1 x n row. Values go in by linear index, so list order is column order.
VArray row_of(std::initializer_list<double> values)
{
    VArray a(1, int(values.size()));
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

// The values are listed row by row, because the linear index runs along a row before moving to the
// next. Nothing here compares the list length with rows * cols, so the caller must keep the two in
// step.
VArray matrix_of(int rows, int cols, std::initializer_list<double> values)
{
    VArray a(rows, cols);
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

// Copies the buffer in storage order so that gtest can compare and print it as a whole. The shape
// is lost in the copy, so tests that care about rows and columns check those separately.
std::vector<double> elements(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

}  // namespace

// A later element must beat the current best strictly, so {3, 7, 7, 1} gives 1. Comparisons with
// NaN are false: a NaN further along is passed over, while a leading NaN stays the best, which is
// why {nan, 9, 0} gives 0.
TEST(VArraySearch, ExtremeIndicesKeepTheFirstOfTies)
{
    const double nan = std::nan("");
    EXPECT_EQ(row_of({3, 7, 7, 1}).inq_arg_max_index(), 1);
    EXPECT_EQ(row_of({2, 1, 1}).inq_arg_min_index(), 1);
    EXPECT_EQ(row_of({1, nan, 5, 5}).inq_arg_max_index(), 2);
    EXPECT_EQ(row_of({nan, 9, 0}).inq_arg_max_index(), 0);
    EXPECT_EQ(row_of({4, nan, -2}).inq_arg_min_index(), 2);

    // An empty array also answers 0, the same as a real first element, so the report is what tells
    // the two apart.
    ReportCapture reports;
    EXPECT_EQ(VArray().inq_arg_max_index(), 0);
    EXPECT_EQ(VArray().inq_arg_min_index(), 0);
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq_arg_max_index -- array is empty\n",
                                            "VArray::inq_arg_min_index -- array is empty\n"}));
}

TEST(VArraySearch, ArgMaxAlongDimensions)
{
    // Dimension 0 searches down the columns and gives one row index per column. Column 0 holds 1,
    // 4 and gives 1; column 1 holds 5, 5 and the tie goes to row 0.
    const VArray a = matrix_of(2, 2, {1, 5, 4, 5});
    EXPECT_EQ(elements(a.inq_arg_max(0)), (std::vector<double>{1, 0}));
    EXPECT_EQ(a.inq_arg_max(0).inq_no_rows(), 1);
    // Dimension 1 searches along the rows and gives a column vector. Row 0 holds 1, 9, 9 and gives
    // 1, the first of the tie; row 1 holds 8, 2, 3 and gives 0.
    const VArray b = matrix_of(2, 3, {1, 9, 9, 8, 2, 3});
    const VArray by_row = b.inq_arg_max(1);
    EXPECT_EQ(by_row.inq_no_rows(), 2);
    EXPECT_EQ(by_row.inq_no_cols(), 1);
    EXPECT_EQ(elements(by_row), (std::vector<double>{1, 0}));
    EXPECT_EQ(elements(row_of({4, 2, 8}).inq_arg_max(0)), (std::vector<double>{0, 0, 0}));

    // Against Eigen's first maximum on a random matrix without ties.
    std::mt19937 gen(5);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    VArray m(37, 23);
    for (int i = 0; i < m.inq_count(); ++i)
        m.set(i, d(gen));
    // The map is a view on m's buffer, not a copy, so m must stay alive and keep its size while e
    // is in use. RowMajor has to match the VArray layout, or rows and columns would be mixed up.
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> e(m.inq_data_ptr(), 37,
                                                                                               23);
    const VArray down = m.inq_arg_max(0), across = m.inq_arg_max(1);
    for (int c = 0; c < 23; ++c) {
        Eigen::Index r;
        e.col(c).maxCoeff(&r);
        // The indices come back as elements of a VArray, which are doubles, hence the cast of
        // Eigen's integer index.
        EXPECT_EQ(down.inq(c), double(r));
    }
    for (int r = 0; r < 37; ++r) {
        Eigen::Index c;
        e.row(r).maxCoeff(&c);
        EXPECT_EQ(across.inq(r), double(c));
    }

    // Three refusals: no elements, a dimension other than 0 or 1, and more than one layer. The
    // result is an empty array in each case, and the texts must match to the character, including
    // the first one, which has no line end.
    ReportCapture reports;
    EXPECT_TRUE(VArray().inq_arg_max(0).inq_is_empty());
    EXPECT_TRUE(a.inq_arg_max(2).inq_is_empty());
    EXPECT_TRUE(VArray(2, 2, 2).inq_arg_max(0).inq_is_empty());
    EXPECT_EQ(reports.texts(),
              QStringList({"VArray::inq_arg_max - array is empty",
                           "VArray::inq_arg_max --  not implemented for dimensions greater than two\n",
                           "VArray::inq_arg_max -- not implemented for a VArray with more than two dimensions\n"}));
}

TEST(VArraySearch, SubElementPeaks)
{
    // The expected positions follow from a parabola through the extreme c and its neighbours l and
    // r, with offset (l - r) / (2 (l - 2c + r)). For 1, 3, 2 that is -1 / -6 = 1/6, added to index
    // 2. An extreme at either end lacks a neighbour and keeps its whole index.
    struct Case {
        VArray v;
        double max_at;
        double min_at;
    } cases[] = {
        {row_of({0, 1, 3, 2, 0}), 2.0 + 1.0 / 6.0, 0.0},
        {row_of({5, 1, 0}), 0.0, 2.0},
        {row_of({0, 1, 5}), 2.0, 0.0},
        {row_of({0, 3, 3, 1}), 1.5, 0.0},        // flat right neighbour
        {row_of({4, 1, 1, 2, 9}), 4.0, 1.5},     // flat right neighbour of the minimum
        {row_of({0, 2, 2, 2, 0}), 1.5, 0.0},
        {matrix_of(3, 1, {1, 3, 2}), 1.0 + 1.0 / 6.0, 0.0},
        {row_of({7}), 0.0, 0.0},
    };
    for (const Case& c : cases) {
        EXPECT_NEAR(c.v.inq_arg_max_index_sub_pixel(), c.max_at, 1e-12);
        EXPECT_NEAR(c.v.inq_arg_min_index_sub_pixel(), c.min_at, 1e-12);
    }
    // A sampled parabola gives its vertex back, however far along the
    // vector the peak lies.
    for (int n : {20, 2000, 200000}) {
        // The samples are exact values of one parabola, so three points suffice to recover the
        // vertex. With n = 20 the top is 14.3 and the largest sample is at 14; its neighbourhood
        // -1.69, -0.09, -0.49 gives the offset 0.3.
        VArray v(1, n);
        const double top = n * 0.7 + 0.3;
        for (int i = 0; i < n; ++i)
            v.set(i, -(i - top) * (i - top));
        EXPECT_NEAR(v.inq_arg_max_index_sub_pixel(), top, 1e-9) << n;
        // Negation turns the peak into a valley at the same place, so the minimum search must
        // agree with the maximum search.
        EXPECT_NEAR((v * -1.0).inq_arg_min_index_sub_pixel(), top, 1e-9) << n;
    }

    ReportCapture reports;
    // A matrix has no single line to refine along, so it is refused with -1, which cannot be
    // mistaken for an index.
    EXPECT_EQ(matrix_of(2, 2, {1, 2, 3, 4}).inq_arg_max_index_sub_pixel(), -1.0);
    EXPECT_EQ(matrix_of(2, 2, {1, 2, 3, 4}).inq_arg_min_index_sub_pixel(), -1.0);
    EXPECT_EQ(reports.texts(),
              QStringList({"VArray::inq_arg_max_index_sub_pixel -- only suitable for use on a vector\n",
                           "VArray::inq_arg_min_index_sub_pixel -- only suitable for use on a vector\n"}));
}

TEST(VArraySearch, SubElementPositions)
{
    // Peak at row 1, column 2 of a 3 x 4 matrix.
    const VArray a = matrix_of(3, 4, {0, 1, 2, 0, 1, 2, 4, 3, 0, 1, 3, 0});
    const VPoint2D p = a.inq_max_position_sub_pixel();
    // Stops the test here if no position was found, so that x and y are not compared on an unset
    // point.
    ASSERT_TRUE(p.inq_set_flag());
    EXPECT_NEAR(p.x, 2.0 + 1.0 / 6.0, 1e-12);   // row 1: 2, 4, 3
    EXPECT_NEAR(p.y, 1.0 + 1.0 / 6.0, 1e-12);   // column 2: 2, 4, 3
    const VPoint2D q = (a * -1.0).inq_min_position_sub_pixel();
    EXPECT_NEAR(q.x, p.x, 1e-12);
    EXPECT_NEAR(q.y, p.y, 1e-12);

    // In a second layer the refinement reads that layer and y counts on.
    VArray layered(3, 3, 2);
    // The arguments are row, column, layer and value. Layer 0 stays all zero, so neighbours taken
    // from it by mistake would give no offset and the expected fractions would fail.
    layered.set(1, 1, 1, 5.0);
    layered.set(1, 2, 1, 4.0);
    layered.set(2, 1, 1, 1.0);
    const VPoint2D r = layered.inq_max_position_sub_pixel();
    EXPECT_NEAR(r.x, 1.0 + 1.0 / 3.0, 1e-12);   // row 1 of layer 1: 0, 5, 4
    // y counts rows through the stacked layers: 3 rows of layer 0, then row 1, then the offset (0
    // - 1) / (2 (0 - 10 + 1)) = 1/18.
    EXPECT_NEAR(r.y, 3.0 + 1.0 + 1.0 / 18.0, 1e-12);  // column 1: 0, 5, 1

    ReportCapture reports;
    EXPECT_FALSE(VArray().inq_max_position_sub_pixel().inq_set_flag());
    EXPECT_FALSE(VArray().inq_min_position_sub_pixel().inq_set_flag());
    EXPECT_EQ(reports.texts().size(), 2);
}

TEST(VArraySearch, ClosestColumnsKeepSlotOrder)
{
    // Squared distances 9, 4, 1 and 4 from v = (0, 0).
    const VArray x = matrix_of(2, 4, {3, 2, 1, 0, 0, 0, 0, 2});
    // The query must be a column with as many rows as x. Columns 1 and 3 tie at distance 4 for the
    // second place, and the later one is expected.
    const VArray v = matrix_of(2, 1, {0, 0});
    EXPECT_EQ(elements(x.inq_closest_column_indices(v, 2)), (std::vector<double>{2, 3}));
    const VArray cols = x.inq_closest_columns(v, 2);
    EXPECT_EQ(cols.inq_no_rows(), 2);
    // The chosen columns (1, 0) and (0, 2) stand side by side, so row-wise storage reads 1, 0 and
    // then 0, 2.
    EXPECT_EQ(elements(cols), (std::vector<double>{1, 0, 0, 2}));
    // With all four columns wanted the indices come in column order although the distances are 9,
    // 4, 1, 4. Callers must not take the first index for the nearest column.
    EXPECT_EQ(elements(x.inq_closest_column_indices(v, 4)), (std::vector<double>{0, 1, 2, 3}));

    ReportCapture reports;
    // Asking for too many columns is reported but still answered with the columns there are,
    // unlike the size mismatches below, which give an empty array.
    EXPECT_EQ(elements(x.inq_closest_column_indices(v, 6)), (std::vector<double>{0, 1, 2, 3}));
    EXPECT_TRUE(x.inq_closest_columns(v, 6) == x);
    // This query has the right number of values but lies as a row, and is refused for its shape.
    // The next one is a column with three values against two rows.
    EXPECT_TRUE(x.inq_closest_columns(matrix_of(1, 2, {0, 0}), 1).inq_is_empty());
    EXPECT_TRUE(x.inq_closest_columns(matrix_of(3, 1, {0, 0, 0}), 1).inq_is_empty());
    EXPECT_TRUE(VArray(2, 4, 2).inq_closest_column_indices(v, 1).inq_is_empty());
    EXPECT_EQ(reports.texts(),
              QStringList({"VArray::inq_closest_columns -- more columns required than are present\n",
                           "VArray::inq_closest_columns -- more columns required than are present\n",
                           "VArray::inq_closest_columns -- vector and matrix sizes are incompatible\n",
                           "VArray::inq_closest_columns -- vector and matrix sizes are incompatible\n",
                           "VArray::inq_closest_columns -- vector and matrix sizes are incompatible\n"}));
}

TEST(VArraySearch, ClosestColumnsMatchBruteForce)
{
    const int dim = 16, n_cols = 10000, n_queries = 1000, k = 5;
    std::mt19937 gen(11);
    std::normal_distribution<double> d;
    VArray data(dim, n_cols);
    for (int i = 0; i < data.inq_count(); ++i)
        data.set(i, d(gen));
    Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>> e(data.inq_data_ptr(),
                                                                                               dim, n_cols);
    for (int q = 0; q < n_queries; ++q) {
        VArray v(dim, 1);
        Eigen::VectorXd ev(dim);
        for (int r = 0; r < dim; ++r) {
            v.set(r, d(gen));
            // The same query is kept in both forms, so the two searches work on identical numbers.
            ev(r) = v.inq(r);
        }
        // Squared distances are enough, as taking the root would not change their order.
        const Eigen::VectorXd dist = (e.colwise() - ev).colwise().squaredNorm();
        std::vector<int> order(static_cast<size_t>(n_cols));
        for (int c = 0; c < n_cols; ++c)
            order[size_t(c)] = c;
        // Puts just the k nearest columns in order at the front; the rest of the 10000 stay
        // unsorted, which keeps a thousand queries affordable.
        std::partial_sort(order.begin(), order.begin() + k, order.end(),
                          [&dist](int a, int b) { return dist(a) < dist(b); });
        std::vector<double> found = elements(data.inq_closest_column_indices(v, k));
        // The search does not return its indices by distance, so they are sorted the same way as
        // the reference before the two are compared place by place.
        std::sort(found.begin(), found.end(), [&dist](double a, double b) { return dist(int(a)) < dist(int(b)); });
        ASSERT_EQ(found.size(), size_t(k));
        for (int j = 0; j < k; ++j)
            ASSERT_EQ(int(found[size_t(j)]), order[size_t(j)]) << "query " << q;
    }
}

// The first of equal elements wins and -1 means absent. NaN is not equal to itself, so looking for
// it fails even where one is stored.
TEST(VArraySearch, FindExactMatch)
{
    const VArray a = row_of({1, 2, 2});
    EXPECT_EQ(a.find(2), 1);
    EXPECT_EQ(a.find(5), -1);
    EXPECT_EQ(row_of({std::nan(""), 1}).find(std::nan("")), -1);
    EXPECT_EQ(VArray().find(0), -1);
}
