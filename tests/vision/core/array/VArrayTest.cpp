// VArray layout, construction, copying, shape queries and reshaping.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ReportCapture.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZMatrix.h"

#include <gtest/gtest.h>

#include <climits>
#include <set>
#include <vector>

using TavikVisionLib::VArray;

namespace {

// Slot 0 is the number of columns, slot 1 the rows and slot 2 the layers, so a 2 x 3 array reads
// {3, 2, 1, 1, 1}, with columns first.
std::vector<int> sizes_of(const VArray& a)
{
    return {a.inq_slot_size(0), a.inq_slot_size(1), a.inq_slot_size(2), a.inq_slot_size(3), a.inq_slot_size(4)};
}

}  // namespace

TEST(VArrayLayout, ElementOfRowColumnLayerSitsAtColumnPlusRowAndLayerTimesColumns)
{
    // Each value spells out its own position: 112 is layer 1, row 1, column 2. A mixed-up index
    // therefore shows up as a wrong number.
    VArray a(2, 3, 2);
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                a.set(r, c, l, 100 * l + 10 * r + c);
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c) {
                // For row 1, column 2, layer 1 this gives 2 + (1 + 1 * 2) * 3 = 11, the last of
                // the 12 elements.
                const int index = c + (r + l * 2) * 3;
                EXPECT_EQ(a.inq(index), 100 * l + 10 * r + c) << index;
                EXPECT_EQ(a.inq_data_ptr()[index], a.inq(r, c, l));
            }
    EXPECT_EQ(a.inq(1, 2), 12);  // layer 0
    // Row 1, column 1 of layer 0 sits at 1 + 1 * 3 = 4.
    EXPECT_EQ(a.inq_data_ptr(1, 1), a.inq_data_ptr() + 4);
    a.add(1, 2, 1, 0.5);
    EXPECT_EQ(a.inq(11), 112.5);
    EXPECT_EQ(sizes_of(a), (std::vector<int>{3, 2, 2, 1, 1}));
    EXPECT_EQ(a.inq_count(), 12);
}

TEST(VArrayLayout, NumberOfDimensionsFollowsTheSizes)
{
    // The count follows the highest slot larger than 1: a 1 x 5 row has one dimension, but a 5 x 1
    // column has two, because its rows are slot 1. A single element counts as one dimension and an
    // empty array as none.
    struct Case {
        int rows, cols, layers, size3, size4, dims;
    } cases[] = {
        {0, 0, 0, 1, 1, 0}, {1, 1, 1, 1, 1, 1}, {1, 5, 1, 1, 1, 1}, {5, 1, 1, 1, 1, 2},
        {2, 3, 1, 1, 1, 2}, {2, 2, 3, 1, 1, 3}, {1, 1, 2, 1, 1, 3}, {5, 5, 1, 2, 1, 4},
        {2, 2, 2, 2, 2, 5}, {1, 1, 1, 1, 3, 5},
    };
    for (const Case& c : cases) {
        // Starts as a flat row with the right number of elements, because resize only rearranges
        // and refuses a different count. The empty case is made with clear instead.
        VArray a(1, c.rows * c.cols * c.layers * c.size3 * c.size4);
        if (a.inq_count() > 0)
            ASSERT_TRUE(a.resize(c.rows, c.cols, c.layers, c.size3, c.size4));
        else
            a.clear();
        EXPECT_EQ(a.inq_no_dims(), c.dims) << c.rows << "x" << c.cols << "x" << c.layers << "x" << c.size3
                                           << "x" << c.size4;
    }
}

TEST(VArrayLayout, BothEmptyStatesAreEmptyButShapedApart)
{
    VArray cleared;
    EXPECT_TRUE(cleared.inq_is_empty());
    EXPECT_EQ(cleared.inq_data_ptr(), nullptr);
    EXPECT_EQ(sizes_of(cleared), (std::vector<int>{0, 0, 0, 0, 0}));

    // An empty vector gives a column of zero rows: one column remains, and the unused sizes are 1
    // and not 0. Braces are needed, as parentheses here would declare a function.
    VArray from_vector{std::vector<double>()};
    EXPECT_TRUE(from_vector.inq_is_empty());
    EXPECT_EQ(from_vector.inq_no_rows(), 0);
    EXPECT_EQ(from_vector.inq_no_cols(), 1);
    EXPECT_EQ(sizes_of(from_vector), (std::vector<int>{1, 0, 1, 1, 1}));
    EXPECT_EQ(from_vector.inq_no_dims(), 0);

    VArray filled(2, 2);
    // Clearing returns a filled array to the default-constructed state, with a null pointer and
    // all sizes 0.
    filled.clear();
    EXPECT_EQ(filled.inq_data_ptr(), nullptr);
    EXPECT_EQ(sizes_of(filled), (std::vector<int>{0, 0, 0, 0, 0}));
}

TEST(VArrayCopies, CopiesNeverShareData)
{
    const double values[6] = {1, 2, 3, 4, 5, 6};
    VArray a(2, 3, values);
    VArray copy(a);
    VArray assigned;
    assigned = a;
    EXPECT_NE(copy.inq_data_ptr(), a.inq_data_ptr());
    EXPECT_NE(assigned.inq_data_ptr(), a.inq_data_ptr());
    // Writes go both ways, first to the source and then to a copy, so sharing in either direction
    // would be noticed.
    a.set(0, 0, 99.0);
    EXPECT_EQ(copy.inq(0, 0), 1.0);
    EXPECT_EQ(assigned.inq(0, 0), 1.0);
    copy.set(1, 2, -1.0);
    EXPECT_EQ(a.inq(1, 2), 6.0);
    EXPECT_EQ(sizes_of(copy), sizes_of(a));
}

TEST(VArrayCopies, AssignmentKeepsTheBufferWhenTheCountIsUnchanged)
{
    // 2 x 6 and 3 x 4 both hold 12 elements, so assignment can reuse the buffer and change only
    // shape and values. Pointers into the target stay valid in that case.
    VArray target(2, 6);
    const double* buffer = target.inq_data_ptr();
    VArray source = VArray::ones_array(3, 4, 1);
    target = source;
    EXPECT_EQ(target.inq_data_ptr(), buffer);
    EXPECT_EQ(target.inq_no_rows(), 3);
    EXPECT_EQ(target.inq_no_cols(), 4);
    EXPECT_EQ(target.inq(2, 3), 1.0);

    const VArray& self = target;
    // Self-assignment must neither release the buffer nor lose the values.
    target = self;
    EXPECT_EQ(target.inq_data_ptr(), buffer);
    EXPECT_EQ(target.inq(0, 0), 1.0);

    // One size means a square: 4 x 4 = 16 elements. The count differs from 12, so the old buffer
    // pointer is not compared any more.
    VArray bigger = VArray::zeros_array(4);
    target = bigger;
    EXPECT_EQ(target.inq_count(), 16);
    EXPECT_EQ(target.inq(3, 3), 0.0);
}

TEST(VArrayConstruction, BuffersAndContainersGiveTheirShapes)
{
    const int ints[4] = {-1, 2, -3, 4};
    const unsigned char bytes[3] = {0, 128, 255};
    const float floats[2] = {0.5f, -1.25f};
    VArray from_ints(ints, 2, 2);
    EXPECT_EQ(from_ints.inq(1, 0), -3.0);
    VArray from_bytes(bytes, 3);
    // A single size after the buffer gives a column: 3 rows of 1 column.
    EXPECT_EQ(sizes_of(from_bytes), (std::vector<int>{1, 3, 1, 1, 1}));
    EXPECT_EQ(from_bytes.inq(2), 255.0);
    VArray from_floats(floats, 1, 2);
    EXPECT_EQ(from_floats.inq(0, 1), -1.25);

    // A set iterates in ascending order, so the elements come out sorted, whatever order they were
    // listed in.
    VArray from_set(std::set<double>{3.0, -1.0, 2.0});
    EXPECT_EQ(from_set.inq_no_rows(), 3);
    EXPECT_EQ(from_set.inq(0), -1.0);
    EXPECT_EQ(from_set.inq(2), 3.0);

    // std::vector<bool> packs its values as bits and has no plain array to copy from, so its
    // elements have to be converted one by one.
    VArray from_bools(std::vector<bool>{true, false, true});
    EXPECT_EQ(from_bools.inq(0) + from_bools.inq(1) + from_bools.inq(2), 2.0);

    const double m[6] = {1, 2, 3, 4, 5, 6};
    VArray from_matrix(ZMatrix(2, 3, m));
    EXPECT_EQ(from_matrix.inq_no_rows(), 2);
    EXPECT_EQ(from_matrix.inq(1, 0), 4.0);
}

TEST(VArrayConstruction, ArraysSideBySide)
{
    // b has no columns and just one layer. It must add nothing to the joined array and not clash
    // with the two layers of its neighbours.
    VArray a(2, 2, 2), b(2, 0), c(2, 1, 2);
    for (int i = 0; i < 8; ++i)
        a.set(i, i);
    c.set(0, 0, 0, 10.0);
    c.set(1, 0, 1, 11.0);
    VArray joined(std::vector<VArray>{a, b, c});
    EXPECT_EQ(sizes_of(joined), (std::vector<int>{3, 2, 2, 1, 1}));
    // Columns 0 and 1 come from a and column 2 from c. In a, row 1, column 1 is element 1 + 1 * 2
    // = 3, and row 1, column 0 of layer 1 is element 0 + (1 + 2) * 2 = 6.
    EXPECT_EQ(joined.inq(1, 1, 0), 3.0);
    EXPECT_EQ(joined.inq(0, 2, 0), 10.0);
    EXPECT_EQ(joined.inq(1, 0, 1), 6.0);
    EXPECT_EQ(joined.inq(1, 2, 1), 11.0);
    EXPECT_TRUE(VArray(std::vector<VArray>{}).inq_is_empty());
}

TEST(VArrayConstruction, ShapesOfTwoToTheTwentyNineElementsOrOverflowingAreRefused)
{
    // 2^16 x 2^16 would wrap a 32-bit product to 0, and 65537^2 to a small
    // positive count.
    EXPECT_THROW(VArray(65536, 65536), ZException);
    EXPECT_THROW(VArray(65537, 65537), ZException);
    // The limit itself is refused: 2^29 elements already throw, here and for 2^15 x 2^14 below.
    // Negative sizes throw as well.
    EXPECT_THROW(VArray(1 << 29, 1), ZException);
    EXPECT_THROW(VArray(INT_MAX, INT_MAX, INT_MAX), ZException);
    EXPECT_THROW(VArray(-2, 3), ZException);
    VArray a;
    EXPECT_THROW(a.zeros(1 << 15, 1 << 14), ZException);
    EXPECT_NO_THROW(VArray(1, 1000));
}

TEST(VArrayShape, ResizeKeepsTheElementOrderOrRefuses)
{
    VArray a(3, 4);
    for (int i = 0; i < 12; ++i)
        a.set(i, i);
    ReportCapture reports;
    EXPECT_TRUE(a.resize(2, 6, 1, 1, 1));
    // The elements stay in storage order, so with six columns, row 1 starts at element 6.
    EXPECT_EQ(a.inq(1, 0), 6.0);
    EXPECT_FALSE(a.resize(5, 5, 1, 1, 1));
    // 65536 to the fourth power is 2^64, which wraps to 0 in 64 bits, and the last size is 0 as
    // well. Neither may pass for the 12 elements held.
    EXPECT_FALSE(a.resize(65536, 65536, 65536, 65536, 0));
    EXPECT_EQ(reports.texts(), QStringList({"VArray::resize - new dimensions are not compatible\n",
                                            "VArray::resize - new dimensions are not compatible\n"}));
    // The refused calls left the 2 x 6 shape in place.
    EXPECT_EQ(a.inq_no_rows(), 2);
    a.reshape_to_row();
    EXPECT_EQ(sizes_of(a), (std::vector<int>{12, 1, 1, 1, 1}));
    a.reshape_to_column();
    EXPECT_EQ(sizes_of(a), (std::vector<int>{1, 12, 1, 1, 1}));
    EXPECT_EQ(a.inq_length(), 12);
}

TEST(VArrayShape, RowPointersOnlyForTwoDimensionalArrays)
{
    VArray row(1, 5), matrix(3, 4);
    ReportCapture reports;
    // A 1 x 5 array counts as one-dimensional, so even its only row has no row pointer: the call
    // reports and returns null.
    EXPECT_EQ(row.inq_row_ptr(0), nullptr);
    EXPECT_EQ(reports.single(), "VArray::inq_row_ptr - this is not a 2D array\n");
    EXPECT_EQ(matrix.inq_row_ptr(2), matrix.inq_data_ptr() + 8);
}

TEST(VArrayShape, ZerosLikeKeepsTheShapeUpToThreeDimensions)
{
    VArray empty = VArray::zeros_array(VArray());
    EXPECT_TRUE(empty.inq_is_empty());
    // The result for an empty array has 1 in the last two slots, where the default-constructed
    // source has 0.
    EXPECT_EQ(sizes_of(empty), (std::vector<int>{0, 0, 0, 1, 1}));
    VArray like = VArray::zeros_array(VArray::ones_array(2, 3, 4));
    EXPECT_EQ(sizes_of(like), (std::vector<int>{3, 2, 4, 1, 1}));
    EXPECT_EQ(like.inq(1, 2, 3), 0.0);

    VArray four_dims(1, 8);
    // One layer but a fourth size of 2 makes four dimensions, which zeros_array refuses with a
    // report and an empty result.
    four_dims.resize(2, 2, 1, 2, 1);
    ReportCapture reports;
    EXPECT_TRUE(VArray::zeros_array(four_dims).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VArray::zeros_array -- the number of dimensions must be less than or equal to three\n");
}

TEST(VArrayShape, TransposeTurnsEveryLayerAndOnlyRenamesVectors)
{
    VArray a(2, 3, 2);
    for (int i = 0; i < 12; ++i)
        a.set(i, i);
    VArray t = a.inq_transpose();
    EXPECT_EQ(sizes_of(t), (std::vector<int>{2, 3, 2, 1, 1}));
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 2; ++r)
            for (int c = 0; c < 3; ++c)
                EXPECT_EQ(t.inq(c, r, l), a.inq(r, c, l));
    // The in-place transpose must agree with the query and reports success through its return
    // value.
    EXPECT_TRUE(a.transpose());
    EXPECT_TRUE(a == t);

    // With a single row, the storage order is the same before and after: element (0, 3) of layer 1
    // is at 3 + 1 * 4 = 7, and so is (3, 0) of layer 1 in the 4 x 1 x 2 result.
    VArray v(1, 4, 2);
    v.set(0, 3, 1, 5.0);
    ASSERT_TRUE(v.transpose());
    EXPECT_EQ(v.inq_no_rows(), 4);
    EXPECT_EQ(v.inq(3, 0, 1), 5.0);

    VArray five(1, 8);
    five.resize(2, 2, 1, 1, 2);
    ReportCapture reports;
    EXPECT_FALSE(five.transpose());
    EXPECT_EQ(reports.single(), "VArray::Transpose - only valid for dimensions of less than or equal to three\n");
}
