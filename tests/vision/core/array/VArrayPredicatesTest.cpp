// VArray shape predicates and element queries.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

using TavikVisionLib::VArray;

namespace {

// Makes an array of the given sizes, with a fourth size only when size3 is above 1.
VArray shaped(int rows, int cols, int layers, int size3 = 1)
{
    // Starts as one flat row that already holds the final number of elements, so resize only has
    // to rearrange the sizes: 5 x 5 x 1 x 2 starts as 1 x 50.
    VArray a(1, rows * cols * layers * size3);
    if (size3 > 1)
        a.resize(rows, cols, layers, size3, 1);
    else
        a.zeros(rows, cols, layers);
    return a;
}

VArray row_of(std::initializer_list<double> values)
{
    // Allocated at full length first, because the loop then fills it by linear index.
    VArray a(1, int(values.size()));
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

// matrix, col, row, vector, square, identity-shaped, rgb, image, wide, portrait
std::string shape_flags(const VArray& a)
{
    // One string shows all predicates of a shape at once when a row fails: 2 x 5 gives 100000110,
    // which is matrix, image and wide.
    std::string flags;
    for (bool f : {a.inq_is_matrix(), a.inq_is_col_vector(), a.inq_is_row_vector(), a.inq_is_vector(),
                   a.inq_is_square(), a.inq_is_rgb(), a.inq_is_image(), a.inq_is_wide(), a.inq_is_portrait()})
        flags += f ? '1' : '0';
    return flags;
}

}  // namespace

TEST(VArrayPredicates, ShapeTable)
{
    // Rows to watch: a cleared array is square but no vector, while an empty std::vector gives a
    // column vector that is not square. 5 x 1 counts as portrait, yet 1 x 5 is not wide. Two or
    // four layers make no image, and a fourth size of 2 rules out a matrix even with one layer.
    struct Case {
        const char* name;
        VArray array;
        const char* flags;  // matrix col row vector square rgb image wide portrait
    } cases[] = {
        {"cleared", VArray(), "100010100"},
        {"empty vector", VArray(std::vector<double>()), "110100100"},
        {"1x1", shaped(1, 1, 1), "111110100"},
        {"1x5", shaped(1, 5, 1), "101100100"},
        {"5x1", shaped(5, 1, 1), "110100101"},
        {"2x5", shaped(2, 5, 1), "100000110"},
        {"5x2", shaped(5, 2, 1), "100000101"},
        {"3x3", shaped(3, 3, 1), "100010100"},
        {"2x5x3", shaped(2, 5, 3), "000001100"},
        {"4x4x2", shaped(4, 4, 2), "000000000"},
        {"4x4x4", shaped(4, 4, 4), "000000000"},
        {"5x5x1x2", shaped(5, 5, 1, 2), "000000000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shape_flags(c.array), c.flags) << c.name;
}

TEST(VArrayPredicates, ValueTestsOnEmptyAndFilledArrays)
{
    // Without elements there is nothing to contradict a test on values, so all four hold.
    const VArray cleared;
    EXPECT_TRUE(cleared.inq_is_identity());
    EXPECT_TRUE(cleared.inq_is_binary());
    EXPECT_TRUE(cleared.inq_is_finite());
    EXPECT_TRUE(cleared.inq_is_zero());

    VArray identity(3, 3);
    identity.add_to_diagonal(1.0);
    EXPECT_TRUE(identity.inq_is_identity());
    EXPECT_TRUE(identity.inq_is_binary());
    // Negative zero compares equal to zero and leaves the identity intact, whereas the 1e-15 added
    // below does not: the test has no tolerance.
    identity.set(0, 1, -0.0);
    EXPECT_TRUE(identity.inq_is_identity());
    identity.set(2, 2, 1.0 + 1e-15);
    EXPECT_FALSE(identity.inq_is_identity());
    EXPECT_FALSE(VArray(2, 3).inq_is_identity());

    const double nan = std::numeric_limits<double>::quiet_NaN();
    VArray with_nan = row_of({1.0, nan, 0.0});
    EXPECT_FALSE(with_nan.inq_is_finite());
    EXPECT_FALSE(with_nan.inq_is_binary());
    EXPECT_FALSE(with_nan.inq_is_zero());
    // Equality follows ==, so an array with NaN is not even equal to itself; inq_is_close accepts
    // NaN against NaN, even at tolerance 0.
    EXPECT_FALSE(with_nan.inq_is_equal(with_nan));
    EXPECT_TRUE(with_nan.inq_is_close(with_nan, 0.0));
    // The tolerance is inclusive, and 1.5 - 1.0 is exactly 0.5 in binary, so this sits right on
    // the limit.
    EXPECT_TRUE(row_of({1.0, 2.0}).inq_is_close(row_of({1.5, 2.0}), 0.5));
    EXPECT_FALSE(row_of({1.0, 2.0}).inq_is_close(row_of({1.5, 2.0}), 0.49));
    // Both hold six zeros; the shape alone makes them differ.
    EXPECT_FALSE(shaped(2, 3, 1).inq_is_close(shaped(3, 2, 1), 1.0));
    EXPECT_TRUE(row_of({0.0}).inq_is_equal(row_of({-0.0})));
    EXPECT_TRUE(row_of({std::numeric_limits<double>::infinity()}).inq_is_equal(row_of({HUGE_VAL})));
}

TEST(VArrayPredicates, ElementQueries)
{
    const VArray v = row_of({10, 20, 30, 40});
    ReportCapture reports;
    EXPECT_EQ(v.inq_last(), 40.0);
    // Element 2 plus a quarter of the step to element 3: 30 + 0.25 * 10 = 32.5.
    EXPECT_EQ(v.inq_lin(2.25), 32.5);
    // The last index is still in range, although no element follows it to interpolate with.
    EXPECT_EQ(v.inq_lin(3.0), 40.0);
    EXPECT_EQ(v.inq_lin_clamped(7.0), 40.0);
    EXPECT_EQ(v.inq_lin_clamped(-2.0), 10.0);
    EXPECT_TRUE(reports.none());
    // Outside the range the plain form reports and returns 0, while the clamped form above stays
    // silent and returns the nearest end.
    EXPECT_EQ(v.inq_lin(3.5), 0.0);
    EXPECT_EQ(v.inq_lin(-0.5), 0.0);
    EXPECT_EQ(VArray().inq_last(), -1.0);
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq_lin) - out of bounds\n", "VArray::inq_lin) - out of bounds\n",
                                            "VArray::inq_last -- array is empty\n"}));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    const VArray zeros = row_of({0, 1, -0.0, 2, nan});
    // -0.0 counts as a zero and NaN as a non-zero, so the two counts add up to all five elements.
    EXPECT_EQ(zeros.inq_no_zeros(), 2);
    EXPECT_EQ(zeros.inq_no_non_zeros(), 3);
    // A percentage of zeros: 2 of 4 gives 50.
    EXPECT_EQ(row_of({0, 1, 0, 2}).inq_sparsity(), 50.0);
    EXPECT_TRUE(std::isnan(VArray().inq_sparsity()));

    const VArray a = shaped(3, 4, 2);
    EXPECT_EQ(a.inq_max_dim(), 4);
    EXPECT_EQ(a.inq_min_dim(), 2);
    EXPECT_TRUE(a.inq_is_valid_position(2, 3));
    EXPECT_FALSE(a.inq_is_valid_position(3, 0));
    EXPECT_FALSE(a.inq_is_valid_position(0, -1));
    // The column runs fastest, then the row, then the layer: 2 + 4 * 1 = 6, and with layer 1, 2 +
    // 4 * (1 + 3 * 1) = 18.
    EXPECT_EQ(a.inq_linear_index(1, 2), 6);
    EXPECT_EQ(a.inq_linear_index(1, 2, 1), 18);
    EXPECT_EQ(a.inq_linear_index(std::vector<int>{1, 2, 1}), 18);
    std::vector<int> subscripts{1, 2, 1};
    a.inq_linear_index(subscripts);
    EXPECT_EQ(subscripts, (std::vector<int>{1, 2, 1}));
    // Slot order puts the column first, so {2, 1, 1} is the same element as row 1, column 2, layer
    // 1.
    EXPECT_EQ(a.inq_linear_index_slot_order({2, 1, 1}), 18);
    EXPECT_EQ(a.inq_linear_index_slot_order({}), 0);
    // A single subscript is taken as a linear index; as a row it would give 20.
    EXPECT_EQ(a.inq_linear_index(std::vector<int>{5}), 5);
    const VArray five = shaped(2, 3, 2, 2);
    // Comes to 23, the last of the 24 elements.
    EXPECT_EQ(five.inq_linear_index(1, 2, 1, 1), 2 + 3 * (1 + 2 * (1 + 2 * 1)));
    EXPECT_EQ(five.inq_linear_index(1, 2, 1, 1, 0), five.inq_linear_index(1, 2, 1, 1));
}
