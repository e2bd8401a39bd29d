// VArray selection, reshaping and rearrangement: layers, rows, sub-arrays,
// mirrored patches, permutations, tiling, transposition and triangular
// packing; transpose and tiling against OpenCV.
#include "vision/core/array/VArray.h"

#include "vision/geometry/rect/VRect.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <functional>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Returns the elements in storage order: along a row, then row by row, then layer after layer. Two
// arrays of different shape can give the same list, so shapes are tested apart from it.
std::vector<double> values_of(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

}  // namespace

// OpenCV works out the expected matrix for one layer at a time, since a transpose swaps rows and
// columns within a layer and leaves the number of layers alone.
TEST(VArraySelection, TransposeAndRepmatAgainstOpenCv)
{
    for (const Shape& s : comparison_shapes) {
        // The seed depends on the shape alone, so a failing shape brings back the same numbers on
        // the next run.
        const VArray a = random_cube(s.rows, s.cols, s.layers, unsigned(s.rows + 13 * s.cols));
        const VArray t = a.inq_transpose();
        // The shape is asserted before the layers are compared, so a wrong size ends the test
        // instead of carrying on into the element checks.
        ASSERT_EQ(t.inq_no_rows(), s.cols);
        ASSERT_EQ(t.inq_no_cols(), s.rows);
        ASSERT_EQ(t.inq_no_layers(), s.layers);
        for (int l = 0; l < s.layers; ++l) {
            cv::Mat expected;
            cv::transpose(layer_mat(a, l), expected);
            EXPECT_TRUE(layer_equals(t, l, expected)) << s.rows << " x " << s.cols << " layer " << l;
        }
        // Tiling is defined for two-dimensional input, so layered shapes are left out here; their
        // refusal is tested with the other messages further down. m counts the copies downwards
        // and n those across, and 1 by 1 must give the input back.
        if (s.layers == 1)
            for (auto [m, n] : {std::pair{2, 3}, std::pair{1, 1}, std::pair{3, 1}}) {
                const VArray tiled = a.inq_repmat(m, n);
                cv::Mat expected;
                cv::repeat(layer_mat(a, 0), m, n, expected);
                EXPECT_TRUE(layer_equals(tiled, 0, expected)) << s.rows << " x " << s.cols << " by " << m << ", " << n;
            }
    }
    // A repeat count of 0 leaves nothing to tile and gives an empty array.
    EXPECT_TRUE(matrix(2, 2, {1, 2, 3, 4}).inq_repmat(0, 3).inq_is_empty());
}

TEST(VArraySelection, LayersRowsAndSubArrays)
{
    // Each element holds its own linear index, 4 l + 2 r + c, so a value in a result tells where
    // it came from.
    VArray cube(2, 2, 3);
    for (int i = 0; i < cube.inq_count(); ++i)
        cube.set(i, i);
    // Both layer bounds are inclusive: 1 to 2 gives two layers, starting at value 4.
    const VArray layers12 = cube.inq_layers(1, 2);
    EXPECT_EQ(layers12.inq_no_layers(), 2);
    EXPECT_EQ(values_of(layers12), std::vector<double>({4, 5, 6, 7, 8, 9, 10, 11}));
    EXPECT_EQ(values_of(cube.inq_layer(2)), std::vector<double>({8, 9, 10, 11}));
    // Takes row 1, column 0 through the layers: 2, then 4 more for each layer.
    EXPECT_EQ(values_of(cube.inq_layer_vector(1, 0)), std::vector<double>({2, 6, 10}));
    // Positions 1 and 2 of the 2 x 2 plane, each as a column of its layer values.
    const VArray vectors = cube.inq_layer_vectors(matrix(2, 2, {0, 1, 1, 0}));
    // The result has one row per layer and one column per selected position. Position 1 reads 1,
    // 5, 9 downwards and position 2 reads 2, 6, 10, which row-wise storage interleaves.
    ASSERT_EQ(vectors.inq_no_rows(), 3);
    EXPECT_EQ(values_of(vectors), std::vector<double>({1, 2, 5, 6, 9, 10}));

    // Element (r, c) is 10 r + c, so the digits of a value name its row and column.
    const VArray plain = matrix(4, 3, {0, 1, 2, 10, 11, 12, 20, 21, 22, 30, 31, 32});
    EXPECT_TRUE(plain.inq_layer(0).inq_is_equal(plain));
    EXPECT_EQ(values_of(plain.inq_row(2)), std::vector<double>({20, 21, 22}));
    // Here the argument is a mask with one entry per row, not a list of row numbers. It may be a
    // column, as here, or a row, as below.
    EXPECT_EQ(values_of(plain.inq_rows(column({0, 1, 1, 0}))), std::vector<double>({10, 11, 12, 20, 21, 22}));
    // A mask entry selects its row when it is not zero, so -2 and 0.5 count as well and pick rows
    // 1 and 3.
    EXPECT_EQ(values_of(plain.inq_rows(row({0, -2, 0, 0.5}))), std::vector<double>({10, 11, 12, 30, 31, 32}));
    EXPECT_EQ(values_of(plain.inq_rows(1, 2)), std::vector<double>({10, 11, 12, 20, 21, 22}));
    // Here the entries are row numbers. Their order is kept and a repeated number repeats the row,
    // which a mask cannot express.
    EXPECT_EQ(values_of(plain.inq_rows_by_index(row({2, 0, 2}))),
              std::vector<double>({20, 21, 22, 0, 1, 2, 20, 21, 22}));
    EXPECT_EQ(values_of(plain.inq_rows_cols(column({1, 0, 0, 1}), row({0, 0, 1}))), std::vector<double>({2, 32}));
    // The bounds come as first row, last row, first column, last column, with both ends included.
    EXPECT_EQ(values_of(plain.inq_sub_array(1, 2, 1, 2)), std::vector<double>({11, 12, 21, 22}));
    // The last two arguments are the first and last layer. Column 1 of layers 1 and 2 holds 5, 7
    // and 9, 11.
    const VArray block = cube.inq_sub_array(0, 1, 1, 1, 1, 2);
    EXPECT_EQ(block.inq_no_layers(), 2);
    EXPECT_EQ(values_of(block), std::vector<double>({5, 7, 9, 11}));
    // All rows: the whole 0-row selection keeps the columns.
    const VArray none = plain.inq_rows(column({0, 0, 0, 0}));
    // The result is 0 x 3: empty, yet its width can still be read.
    EXPECT_EQ(none.inq_no_cols(), 3);
    EXPECT_TRUE(none.inq_is_empty());

    VArray in_place = plain;
    in_place.rows(2, 3);
    EXPECT_EQ(values_of(in_place), std::vector<double>({20, 21, 22, 30, 31, 32}));
    // The array is already cut down to rows 2 and 3, so the row mask needs two entries now and its
    // second one means the former row 3.
    in_place.rows_cols(column({0, 1}), row({1, 0, 1}));
    EXPECT_EQ(values_of(in_place), std::vector<double>({30, 32}));
}

TEST(VArraySelection, SetSubArrayWritesBlocksAndLayerVectors)
{
    VArray canvas(3, 4, 2);
    VArray block(2, 2, 2);
    // Counting from 1 keeps the written values apart from the zeros of the canvas.
    for (int i = 0; i < block.inq_count(); ++i)
        block.set(i, i + 1);
    // The block's top-left corner goes to row 1, column 2, so it just fits into the last two rows
    // and columns in both layers.
    EXPECT_TRUE(canvas.set_sub_array(1, 2, block));
    EXPECT_EQ(canvas.inq(1, 2, 0), 1);
    EXPECT_EQ(canvas.inq(2, 3, 0), 4);
    EXPECT_EQ(canvas.inq(2, 3, 1), 8);
    EXPECT_EQ(canvas.inq(0, 0, 0), 0);
    // The region is row 0, columns 0 to 1. The row vector is not laid along it: 7 fills the whole
    // region in layer 0 and 9 fills it in layer 1.
    EXPECT_TRUE(canvas.set_sub_array(0, 0, 0, 1, row({7, 9})));  // one value per layer
    EXPECT_EQ(canvas.inq(0, 1, 0), 7);
    EXPECT_EQ(canvas.inq(0, 1, 1), 9);

    ReportCapture reports;
    const VArray before = canvas;
    // From (2, 3) a 2 x 2 block would reach row 3 and column 4 of a 3 x 4 canvas. One of its
    // elements would still fit, but nothing may be written.
    EXPECT_FALSE(canvas.set_sub_array(2, 3, block));
    EXPECT_FALSE(canvas.set_sub_array(-1, 0, block));
    // The position is fine here; the block is refused because it has one layer and the canvas has
    // two.
    EXPECT_FALSE(canvas.set_sub_array(0, 0, VArray(2, 2, 1)));
    // Comparing the whole canvas shows that the checks come before the first write.
    EXPECT_TRUE(canvas.inq_is_equal(before));
    ASSERT_EQ(reports.texts().size(), 3);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VArray::set_sub_array - trying to write outside the image region\n");
    EXPECT_EQ(reports.texts()[1].toStdString(), "VArray::set_sub_array - trying to write outside the image region\n");
    EXPECT_EQ(reports.texts()[2].toStdString(),
              "VArray::set_sub_array -- input must be vector with same number of layers as array or matrix the "
              "same size as missing region\n");
}

// Element (r, c) of layer l is 100 l + 10 r + c, so a patch value names its source. Outside the
// array the index is mirrored with the edge repeated: for size 4, -1 reads 0, 4 reads 3 and 5
// reads 2. The pattern repeats with period 8.
TEST(VArraySelection, MirroredPatches)
{
    VArray a(4, 4, 2);
    for (int l = 0; l < 2; ++l)
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c)
                a.set(r, c, l, 100 * l + 10 * r + c);
    // A 3 x 3 patch; after rounding the width and height become 4 and the
    // top-left corner lies at the centre minus 2.
    struct Case {
        // The centre is given as x, y, that is column before row. The lists below hold the source
        // row and column expected at each patch position.
        VPoint2D centre;
        std::vector<int> rows, cols;
    } cases[] = {
        {VPoint2D(1.0, 1.0), {0, 0, 1, 2}, {0, 0, 1, 2}},
        {VPoint2D(4.0, 4.0), {2, 3, 3, 2}, {2, 3, 3, 2}},
        {VPoint2D(2.0, 0.0), {1, 0, 0, 1}, {0, 1, 2, 3}},
        {VPoint2D(-5.0, 2.0), {0, 1, 2, 3}, {1, 2, 3, 3}},  // x -7 .. -4, period 8
    };
    for (const Case& k : cases) {
        // With centre (2, 0) the rows run from -2 to 1 and are read as 1, 0, 0, 1, while columns 0
        // to 3 need no mirroring.
        const VArray p = a.inq_patch(VRect(k.centre, 3.0, 3.0));
        ASSERT_EQ(p.inq_no_rows(), 4);
        ASSERT_EQ(p.inq_no_cols(), 4);
        ASSERT_EQ(p.inq_no_layers(), 2);
        for (int l = 0; l < 2; ++l)
            for (int r = 0; r < 4; ++r)
                for (int c = 0; c < 4; ++c)
                    EXPECT_EQ(p.inq(r, c, l), 100 * l + 10 * k.rows[size_t(r)] + k.cols[size_t(c)])
                        << k.centre.x << ", " << k.centre.y << " at " << r << ", " << c;
    }
    // A 2 x 2 patch wholly inside, from (1, 1).
    VArray q = a;
    // An even size is kept as it is: the corner is at 2 - 1 = 1, so rows and columns 1 to 2 are
    // taken. The in-place form replaces q by the patch, with both layers.
    q.patch(VRect(VPoint2D(2.0, 2.0), 2.0, 2.0));
    EXPECT_EQ(values_of(q), std::vector<double>({11, 12, 21, 22, 111, 112, 121, 122}));
}

TEST(VArraySelection, Permutations)
{
    const VArray abc = row({10, 20, 30});
    const VArray order = row({2, 0, 1});
    // The order names destinations: element i goes to place order[i]. 10 goes to place 2, 20 to
    // place 0 and 30 to place 1.
    EXPECT_EQ(values_of(abc.inq_permute(order)), std::vector<double>({20, 30, 10}));
    // The inverse reads instead of sending: place i receives element order[i], here 30, 10, 20.
    // This undoes the forward form, as the next check shows.
    EXPECT_EQ(values_of(abc.inq_permute_inverse(order)), std::vector<double>({30, 10, 20}));
    EXPECT_TRUE(abc.inq_permute(order).inq_permute_inverse(order).inq_is_equal(abc));
    // Not a permutation: unset places are 0, never stale memory.
    EXPECT_EQ(values_of(abc.inq_permute(row({1, 1, 1}))), std::vector<double>({0, 30, 0}));
    VArray in_place = column({1, 2, 3});
    in_place.permute(column({2, 1, 0}));
    EXPECT_EQ(values_of(in_place), std::vector<double>({3, 2, 1}));
    EXPECT_EQ(in_place.inq_no_rows(), 3);
    // Works on 3, 2, 1 left by the call before: places 0, 1 and 2 read elements 1, 2 and 0, giving
    // 2, 1, 3.
    in_place.permute_inverse(column({1, 2, 0}));
    EXPECT_EQ(values_of(in_place), std::vector<double>({2, 1, 3}));

    // One table serves both directions. An index of 1e12 does not fit a 32-bit int, so the range
    // must be checked on the double before any conversion.
    struct Case {
        VArray index;
        bool inverse;
        const char* text;
    } cases[] = {
        {row({0, 1}), false, "VArray::inq_permute -- both arrays must be vectors of same size\n"},
        {matrix(3, 3, {}), true, "VArray::inq_permute_inverse -- both arrays must be vectors of same size\n"},
        {row({0, 3, 1}), false, "VArray::inq_permute -- the indices must lie between 0 and the number of elements - 1\n"},
        {row({0, -1, 1}), true,
         "VArray::inq_permute_inverse -- the indices must lie between 0 and the number of elements - 1\n"},
        {row({0, 1e12, 1}), false,
         "VArray::inq_permute -- the indices must lie between 0 and the number of elements - 1\n"},
    };
    for (const Case& c : cases) {
        // A new capture per case keeps the reports apart, so single() sees what this one call
        // wrote.
        ReportCapture reports;
        const VArray got = c.inverse ? abc.inq_permute_inverse(c.index) : abc.inq_permute(c.index);
        EXPECT_TRUE(got.inq_is_empty()) << c.text;
        EXPECT_EQ(reports.single().toStdString(), c.text);
    }
}

TEST(VArraySelection, ReshapingAndTriangles)
{
    const VArray a = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    // The arguments are the sizes of all five dimensions. Reshaping gives the same elements in the
    // same storage order a new shape, and their product must match the element count.
    const VArray r = a.reshape(3, 2, 1, 1, 1);
    EXPECT_EQ(r.inq_no_rows(), 3);
    EXPECT_EQ(values_of(r), values_of(a));
    EXPECT_EQ(a.inq_reshape_to_column().inq_no_rows(), 6);
    EXPECT_EQ(a.inq_reshape_to_row().inq_no_cols(), 6);
    // The calls above return new arrays, so the source still has its two rows.
    EXPECT_EQ(a.inq_no_rows(), 2);

    const VArray m = matrix(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
    // The packing goes row by row up to the diagonal: 1, then 4, 5, then 7, 8, 9. The upper
    // triangle below starts at the diagonal instead.
    EXPECT_EQ(values_of(m.inq_reshape_lower_triangular_to_column()), std::vector<double>({1, 4, 5, 7, 8, 9}));
    EXPECT_EQ(m.inq_reshape_lower_triangular_to_column().inq_no_cols(), 1);
    EXPECT_EQ(values_of(m.inq_upper_triangle()), std::vector<double>({1, 2, 3, 5, 6, 9}));
    // The side d comes from the length: 6 = 3 * 4 / 2 gives d = 3. Places above the diagonal
    // become 0.
    EXPECT_EQ(values_of(column({1, 4, 5, 7, 8, 9}).inq_reshape_to_lower_triangular()),
              std::vector<double>({1, 0, 0, 4, 5, 0, 7, 8, 9}));
    const VArray lower = random_cube(5, 5, 1, 9).inq_reshape_lower_triangular_to_column();
    // The round trip starts from the packed form because packing drops the elements above the
    // diagonal; the full random matrix would not come back.
    EXPECT_TRUE(lower.inq_reshape_to_lower_triangular().inq_reshape_lower_triangular_to_column().inq_is_equal(lower));

    // The argument supplies the shape, not the values: 2 * 3 * 4 ones add up to 24.
    const VArray ones = VArray::ones_array(VArray(2, 3, 4));
    EXPECT_EQ(ones.inq_no_layers(), 4);
    EXPECT_EQ(ones.inq_sum_all(), 24);

    VArray four_dims(2, 2, 2);
    // Moves the eight elements from two layers into a fourth dimension of size 2, which the
    // functions limited to three dimensions must refuse.
    four_dims.resize(2, 2, 1, 2, 1);
    const VArray three_layers(2, 2, 3);
    // The calls are wrapped in functions so that they run inside the loop, after the capture is in
    // place. The lambdas refer to the arrays above, which must outlive the table. Several cases
    // sit right at a limit, such as row 3 of a three-row matrix.
    struct Case {
        std::function<VArray()> call;
        const char* text;
    } cases[] = {
        {[&] { return a.reshape(4, 2, 1, 1, 1); }, "VArray::reshape - new dimensions are not compatible\n"},
        {[&] { return four_dims.inq_transpose(); },
         "VArray::Transpose - only valid for dimensions of less than or equal to three\n"},
        {[&] { return a.inq_reshape_lower_triangular_to_column(); },
         "VArray::inq_reshape_lower_triangular_to_column - matrix must be square\n"},
        {[&] { return a.inq_upper_triangle(); }, "VArray::inq_upper_triangle - must be a square matrix\n"},
        {[] { return row({1, 2, 3, 4, 5}).inq_reshape_to_lower_triangular(); },
         "VArray::inq_reshape_to_lower_triangular -- expects vector containsin d(d+1)/2 entries\n"},
        {[&] { return VArray::ones_array(four_dims); },
         "VArray::ones_array -- the number of dimensions must be less than or equal to three\n"},
        {[&] { return three_layers.inq_repmat(2, 2); }, "VArray::inq_repmat -- input array must be two dimensional\n"},
        {[&] { return four_dims.inq_layer(0); }, "VArray::inq_layer -- only implemented for 3D matrices\n"},
        {[&] { return four_dims.inq_layers(0, 0); }, "VArray::inq_layers -- only implemented for 3D matrices\n"},
        {[&] { return a.inq_layer(1); }, "VArray::inq_layer - index is out of range\n"},
        {[&] { return three_layers.inq_layers(-1, 1); }, "VArray::inq_layers -- indicies outside the available range\n"},
        {[&] { return three_layers.inq_layers(1, 3); }, "VArray::inq_layers -- indicies outside the available range\n"},
        {[&] { return a.inq_row(2); }, "VArray::inq_row -- the row index is invalid\n"},
        {[&] { return a.inq_row(-1); }, "VArray::inq_row -- the row index is invalid\n"},
        {[&] { return m.inq_rows(row({1, 0, 0, 1, 0})); }, "VArray::inq_rows -- input matrix is not appropriate size\n"},
        {[&] { return three_layers.inq_rows(0, 1); }, "VArray::inq_rows - only defined for 2D matrices\n"},
        {[&] { return m.inq_rows(2, 1); }, "VArray::inq_rows -- input arguments are out of range\n"},
        {[&] { return m.inq_rows(-1, 1); }, "VArray::inq_rows -- input arguments are out of range\n"},
        {[&] { return m.inq_rows(0, 3); }, "VArray::inq_rows -- input arguments are out of range\n"},
        {[&] { return m.inq_rows_by_index(row({3})); },
         "VArray::inq_rows_by_index -- input vector is not of appropriate form\n"},
        {[&] { return m.inq_rows_by_index(row({-1})); },
         "VArray::inq_rows_by_index -- input vector is not of appropriate form\n"},
        {[&] { return m.inq_rows_by_index(VArray(2, 2)); },
         "VArray::inq_rows_by_index -- input vector is not of appropriate form\n"},
        {[&] { return m.inq_sub_array(2, 1, 0, 0); }, "VArray::inq_sub_array - input arguments are invalid\n"},
        {[&] { return m.inq_sub_array(0, 0, 0, 3); }, "VArray::inq_sub_array - input arguments are invalid\n"},
        {[&] { return three_layers.inq_sub_array(0, 0, 0, 0, 1, 3); },
         "VArray::inq_sub_array - input arguments are invalid\n"},
    };
    for (const Case& c : cases) {
        ReportCapture reports;
        const VArray got = c.call();
        // A refused call returns an empty array and writes exactly one report; both are checked,
        // since an empty result alone would not say which check stopped it.
        EXPECT_TRUE(got.inq_is_empty()) << c.text;
        EXPECT_EQ(reports.single().toStdString(), c.text);
    }
}
