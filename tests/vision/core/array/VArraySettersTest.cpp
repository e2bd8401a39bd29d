// VArray setters (rows, columns, layers, blocks, masked blocks), the line
// sorts and the in-place square root and square.
#include "vision/core/array/VArray.h"

#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Flattens the array row by row, layer after layer, which lets one comparison cover every element
// and so also catches writes that landed in the wrong place.
std::vector<double> set_values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// 3 x 2: element (r, c) = 10 r + c.
VArray three_by_two()
{
    // Each call builds a new array, so tests can write to the result and still ask for the
    // untouched values again.
    return matrix(3, 2, {0, 1, 10, 11, 20, 21});
}

}  // namespace

TEST(VArraySetters, ColumnAndRowWrites)
{
    // The writes build on each other, so an expected list also holds what earlier calls left in
    // place.
    VArray a = three_by_two();
    EXPECT_TRUE(a.set_col(1, column({7, 8, 9})));
    EXPECT_EQ(set_values(a), std::vector<double>({0, 7, 10, 8, 20, 9}));
    EXPECT_TRUE(a.set_row(2, row({5, 6})));
    EXPECT_EQ(set_values(a), std::vector<double>({0, 7, 10, 8, 5, 6}));
    // The pointer forms are given no length. The buffer must hold one value per row for a column,
    // here three, and one value per column for a row, here two.
    const double col[3] = {-1, -2, -3};
    EXPECT_TRUE(a.set_col(0, col));
    const double r[2] = {4, 4};
    EXPECT_TRUE(a.set_row(0, r));
    EXPECT_EQ(set_values(a), std::vector<double>({4, 4, -2, 8, -3, 6}));
    // First and last column are both included, so 0 to 1 replaces the whole array; rows 1 to 1
    // then clears just the middle row.
    EXPECT_TRUE(a.set_cols(0, 1, matrix(3, 2, {1, 2, 3, 4, 5, 6})));
    EXPECT_TRUE(a.set_rows(1, 1, row({0, 0})));
    EXPECT_EQ(set_values(a), std::vector<double>({1, 2, 0, 0, 5, 6}));
}

// Every refused write reports and leaves the array as it was; the pointer
// forms check their index too (a negative one wrote before the buffer).
TEST(VArraySetters, RefusedWritesLeaveTheArray)
{
    // Holds three values although one case claims seven of them. The array has room for six, so
    // that call must be refused before the pointer is read.
    const double three[3] = {1, 2, 3};
    // The write gets the array by reference and returns the setter's own result, so that one loop
    // can check return value, report and contents.
    struct Case {
        const char* text;
        std::function<bool(VArray&)> write;
    };
    // The texts are compared word for word, including which function they name: a null pointer
    // given to set_col or set_row is reported under set_data. Index cases lie just outside the
    // range, such as -1 and 2 for two columns. An inverted range, as from row 1 to row 0, has a
    // message of its own.
    const Case cases[] = {
        {"VArray::set_col -- column is not appropriate size for insertion\n",
         [](VArray& a) { return a.set_col(1, row({1, 2, 3})); }},
        {"VArray::set_col -- column is out of range\n", [](VArray& a) { return a.set_col(2, column({1, 2, 3})); }},
        {"VArray::set_col -- column is out of range\n", [](VArray& a) { return a.set_col(-1, column({1, 2, 3})); }},
        {"VArray::set_col -- column is out of range\n", [&](VArray& a) { return a.set_col(-1, three); }},
        {"VArray::set_col -- column is out of range\n", [&](VArray& a) { return a.set_col(2, three); }},
        {"VArray::set_data -- pointer is null\n", [](VArray& a) { return a.set_col(0, nullptr); }},
        {"VArray::set_row -- row is not appropriate size for insertion\n",
         [](VArray& a) { return a.set_row(0, column({1, 2})); }},
        {"VArray::set_row -- column is out of range\n", [](VArray& a) { return a.set_row(3, row({1, 2})); }},
        {"VArray::set_row -- column is out of range\n", [&](VArray& a) { return a.set_row(-1, three); }},
        {"VArray::set_row -- column is out of range\n", [&](VArray& a) { return a.set_row(3, three); }},
        {"VArray::set_data -- pointer is null\n", [](VArray& a) { return a.set_row(0, nullptr); }},
        {"VArray::set_data -- pointer is null\n", [](VArray& a) { return a.set_data(nullptr); }},
        {"VArray::set_data -- too much data to fit in array\n", [&](VArray& a) { return a.set_data(three, 7); }},
        {"VArray::set_data -- the number of values is negative\n", [&](VArray& a) { return a.set_data(three, -1); }},
        {"VArray::set_layer -- the input arguments are invalid\n",
         [](VArray& a) { return a.set_layer(1, three_by_two()); }},
        {"VArray::set_layer -- the input arguments are invalid\n",
         [](VArray& a) { return a.set_layer(0, VArray(2, 3)); }},
        {"VArray::set_sub_array - trying to write outside the image region\n",
         [](VArray& a) { return a.set_sub_array(-1, 0, 0, 0, row({9})); }},
        {"VArray::set_sub_array - trying to write outside the image region\n",
         [](VArray& a) { return a.set_sub_array(0, 0, -1, 0, matrix(1, 2, {9, 9})); }},
        {"VArray::set_sub_array - trying to write outside the image region\n",
         [](VArray& a) { return a.set_sub_array(2, 3, 0, 1, VArray(2, 2)); }},
        {"VArray::set_sub_array - trying to write outside the image region\n",
         [](VArray& a) { return a.set_sub_array(-2, -1, 0, 1, 4.0); }},
        {"VArray::set_sub_array - range of arguments is zero\n",
         [](VArray& a) { return a.set_sub_array(1, 0, 0, 1, 5.0); }},
        {"VArray::set_sub_array -- input array must have three layers\n",
         [](VArray& a) { return a.set_sub_array(0, 0, 0, 0, 1.0, 2.0, 3.0); }},
        {"VArray::set_sub_array -- rectangle is not axis aligned\n",
         [](VArray& a) { return a.set_sub_array(VRect(VPoint2D(1, 1), 2, 2, 0.1), VArray(2, 2)); }},
        {"VArray::set_sub_array -- input must be vector with same number of layers as array or matrix the same "
         "size as missing region\n",
         [](VArray& a) { return a.set_cols(0, 1, VArray(2, 2)); }},
    };
    for (const Case& c : cases) {
        // Every case starts from a fresh array, so a write that slipped through could not affect
        // the cases after it.
        VArray a = three_by_two();
        ReportCapture reports;
        EXPECT_FALSE(c.write(a)) << c.text;
        EXPECT_EQ(reports.single(), c.text);
        // The complete contents must be unchanged, which also rules out a region written in part
        // before the refusal.
        EXPECT_EQ(set_values(a), set_values(three_by_two())) << c.text;
    }
}

TEST(VArraySetters, DataAndLayers)
{
    VArray a = matrix(2, 2, {1, 2, 3, 4});
    const double p[2] = {9, 8};
    // Replaces the first two elements in storage order and leaves the others alone.
    EXPECT_TRUE(a.set_data(p, 2));
    EXPECT_EQ(set_values(a), std::vector<double>({9, 8, 3, 4}));
    const double q[4] = {5, 6, 7, 8};
    // Without a count the call fills the whole array, so the buffer must hold as many values as
    // the array has elements, here four.
    EXPECT_TRUE(a.set_data(q));
    EXPECT_EQ(set_values(a), std::vector<double>({5, 6, 7, 8}));

    VArray cube(2, 2, 3);
    EXPECT_TRUE(cube.set_layer(1, matrix(2, 2, {1, 2, 3, 4})));
    // Layer 1 takes the places 4 to 7. The zeros around it also show that a new array starts out
    // as zero.
    EXPECT_EQ(set_values(cube), std::vector<double>({0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0}));
}

TEST(VArraySetters, SubArrays)
{
    // A vector of one value per layer fills the region in every layer.
    VArray cube(2, 2, 3);
    EXPECT_TRUE(cube.set_sub_array(0, 0, 0, 0, row({1, 2, 3})));
    // The region is the single element (0, 0). Each layer has four elements, so the values land at
    // places 0, 4 and 8.
    EXPECT_EQ(set_values(cube), std::vector<double>({1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0}));
    {
        ReportCapture reports;
        // A single-layer matrix is not spread over the three layers, even though its rows and
        // columns fit the region.
        EXPECT_FALSE(cube.set_sub_array(0, 1, 0, 1, VArray(2, 2)));
        EXPECT_EQ(reports.single(), "VArray::set_sub_array -- input must be vector with same number of layers as "
                                    "array or matrix the same size as missing region\n");
    }

    // The single value goes to every layer; the three-value form with an
    // inverted range writes nothing and still succeeds.
    VArray rgb(2, 3, 3);
    // The region covers rows 0 to 1 and columns 1 to 2, so column 0 keeps its zeros.
    EXPECT_TRUE(rgb.set_sub_array(0, 1, 1, 2, 5.0));
    for (int l = 0; l < 3; ++l)
        EXPECT_EQ(set_values(rgb.inq_layer(l)), std::vector<double>({0, 5, 5, 0, 5, 5}));
    {
        ReportCapture reports;
        // Unlike the single-value form, which refuses an inverted range with a report, this form
        // accepts it quietly. A true result therefore does not prove that something was written.
        EXPECT_TRUE(rgb.set_sub_array(1, 0, 0, 1, 1.0, 2.0, 3.0));
        EXPECT_TRUE(reports.none());
    }
    EXPECT_TRUE(rgb.set_sub_array(1, 1, 0, 0, 1.0, 2.0, 3.0));
    EXPECT_EQ(rgb.inq(1, 0, 0), 1.0);
    EXPECT_EQ(rgb.inq(1, 0, 1), 2.0);
    EXPECT_EQ(rgb.inq(1, 0, 2), 3.0);
    // Colour bytes from the lowest: 17, 34, 51, then 0.
    EXPECT_TRUE(rgb.set_sub_array(0, 0, 0, 0, int32_t(0x00332211)));
    // The value 0x00332211 is split from its low end: 0x11 is 17 for layer 0, 0x22 is 34 for layer
    // 1 and 0x33 is 51 for layer 2.
    EXPECT_EQ(rgb.inq(0, 0, 0), 17.0);
    EXPECT_EQ(rgb.inq(0, 0, 1), 34.0);
    EXPECT_EQ(rgb.inq(0, 0, 2), 51.0);

    // The rectangle from x 1 to 3 and y 0 to 2 covers columns 1..2 and rows 0..1.
    VArray a(3, 4);
    // The rectangle is given by centre, width, height and angle, with x along the columns. Its far
    // edges at x 3 and y 2 are not included, which is what makes it match a 2 x 2 block. An angle
    // other than 0 is refused, as tested above.
    EXPECT_TRUE(a.set_sub_array(VRect(VPoint2D(2, 1), 2, 2, 0.0), matrix(2, 2, {1, 2, 3, 4})));
    EXPECT_EQ(set_values(a), std::vector<double>({0, 1, 2, 0, 0, 3, 4, 0, 0, 0, 0, 0}));
}

TEST(VArraySetters, MaskedRowsAndColumns)
{
    VArray a(3, 3);
    // The masks select rows 0 and 2 and columns 1 and 2. The block is spread row by row over their
    // crossings: 1 goes to (0, 1), 2 to (0, 2), 3 to (2, 1) and 4 to (2, 2).
    a.set_rows_cols(column({1, 0, 1}), row({0, 1, 1}), matrix(2, 2, {1, 2, 3, 4}));
    EXPECT_EQ(set_values(a), std::vector<double>({0, 1, 2, 0, 0, 0, 0, 3, 4}));

    const VArray block = matrix(2, 2, {1, 2, 3, 4});
    // Each entry is a row mask and a column mask. Entries must be exactly 0 or 1 here, which is
    // stricter than selecting with inq_rows, where 0.5 counts as chosen.
    const VArray bad_masks[][2] = {
        {column({1, 0.5, 1}), row({0, 1, 1})},  // not binary
        {column({1, 1}), row({0, 1, 1})},       // wrong count
        {column({1, 1, 1}), row({0, 1, 1})},    // three rows selected, block has two
    };
    for (const auto& m : bad_masks) {
        VArray b(3, 3);
        ReportCapture reports;
        b.set_rows_cols(m[0], m[1], block);
        EXPECT_EQ(reports.single(), "VArray::set_rows_cols -- input arguments are not valid\n");
        // The target starts as zero and the block has no zeros, so a single written element would
        // show.
        EXPECT_TRUE(b.inq_is_zero());
    }
}

TEST(VArraySetters, SortsEachLineOnItsOwn)
{
    VArray a = matrix(3, 2, {3, 1, 1, 2, 2, 0});
    // Each column is sorted in ascending order by itself, so rows do not stay together: 3, 1, 2
    // becomes 1, 2, 3 and 1, 2, 0 becomes 0, 1, 2.
    EXPECT_TRUE(a.sort_cols());
    EXPECT_EQ(set_values(a), std::vector<double>({1, 0, 2, 1, 3, 2}));

    VArray b = matrix(2, 3, {3, 1, 2, 9, 7, 8});
    // Row 1 is sorted alone first, to show that row 0 keeps its order until sort_rows handles
    // both.
    EXPECT_TRUE(b.sort_row(1));
    EXPECT_EQ(set_values(b), std::vector<double>({3, 1, 2, 7, 8, 9}));
    EXPECT_TRUE(b.sort_rows());
    EXPECT_EQ(set_values(b), std::vector<double>({1, 2, 3, 7, 8, 9}));
    EXPECT_EQ(b.inq_no_rows(), 2);

    VArray c = matrix(3, 2, {3, 1, 1, 2, 2, 0});
    EXPECT_TRUE(c.sort_col(1));
    // Column 0 keeps 3, 1, 2 while column 1 is sorted next to it, so the sort must step from row
    // to row and not through neighbouring storage.
    EXPECT_EQ(set_values(c), std::vector<double>({3, 0, 1, 1, 2, 2}));
    VArray single = row({3, 2});
    // A column with one element is already sorted and counts as success, not as an error.
    EXPECT_TRUE(single.sort_col(0));

    struct Case {
        const char* text;
        std::function<bool(VArray&)> sort;
    };
    // The last column is inclusive, so 0 to 2 is too far for two columns. A bad row index is
    // reported with the text of sort_col.
    const Case refused[] = {
        {"VArray::sort_col - column is out of range\n", [](VArray& x) { return x.sort_col(2); }},
        {"VArray::sort_cols(b,e) - columns out of range\n", [](VArray& x) { return x.sort_cols(0, 2); }},
        {"VArray::sort_cols(b,e) - columns out of range\n", [](VArray& x) { return x.sort_cols(-1, 1); }},
        {"VArray::sort_col - column is out of range\n", [](VArray& x) { return x.sort_row(3); }},
    };
    for (const Case& r : refused) {
        VArray x = matrix(3, 2, {3, 1, 1, 2, 2, 0});
        ReportCapture reports;
        EXPECT_FALSE(r.sort(x));
        EXPECT_EQ(reports.single(), r.text);
        EXPECT_EQ(set_values(x), std::vector<double>({3, 1, 1, 2, 2, 0}));
    }
    // Index 0 is out of range here too, but the text expected is the one for an empty array, so
    // emptiness has to be tested before the index.
    VArray empty;
    ReportCapture reports;
    EXPECT_FALSE(empty.sort_col(0));
    EXPECT_FALSE(empty.sort_row(0));
    EXPECT_EQ(reports.texts(), QStringList({"VArray::sort_col - array is empty\n", "VArray::sort_col - array is empty\n"}));
}

TEST(VArraySetters, SquareRootAndSquare)
{
    // The inputs are perfect squares, so the roots are exact and can be compared without a
    // tolerance. The root of -1 is NaN, which needs isnan because it does not equal itself; the
    // elements after it are still processed.
    VArray a = row({4, 9, -1, 0});
    a.sqrt();
    EXPECT_EQ(a.inq(0), 2.0);
    EXPECT_EQ(a.inq(1), 3.0);
    EXPECT_TRUE(std::isnan(a.inq(2)));
    EXPECT_EQ(a.inq(3), 0.0);
    VArray b = row({-3, 0.5});
    b.square();
    EXPECT_EQ(set_values(b), std::vector<double>({9, 0.25}));

    VArray s = matrix(3, 2, {5, 6, 7, 8, 9, 10});
    // The vector has one entry per row and is taken from each column in turn: 1 comes off both
    // values in row 0, 2 off row 1 and 3 off row 2.
    s.subtract_from_columns(column({1, 2, 3}));
    EXPECT_EQ(set_values(s), std::vector<double>({4, 5, 5, 6, 6, 7}));
}
