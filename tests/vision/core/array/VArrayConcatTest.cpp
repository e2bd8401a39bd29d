// VArray concatenation and block assembly; stacking against OpenCV's
// hconcat and vconcat.
#include "vision/core/array/VArray.h"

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

// Checks how VArrays are joined side by side, one above the other, as further layers and as
// diagonal blocks, and how they are extended, overwritten in part, mirrored across the diagonal
// and copied out. Joins of random cubes are compared layer by layer with cv::hconcat and
// cv::vconcat, the rest with short hand-worked lists in row order. The inq_ forms return a new
// array, while the plain forms change the array itself. That matters on failure, because a refused
// in-place join leaves the array empty.
std::vector<double> concat_values(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

}  // namespace

TEST(VArrayConcat, StackingAgainstOpenCv)
{
    for (const Shape& s : comparison_shapes) {
        const VArray a = random_cube(s.rows, s.cols, s.layers, unsigned(s.rows * 5 + s.cols));
        // The partners are larger in the direction of the join, by 3 columns or 2 rows, so mixing
        // up the two sizes or the order of the operands cannot go unnoticed.
        const VArray wide = random_cube(s.rows, s.cols + 3, s.layers, 99);
        const VArray tall = random_cube(s.rows + 2, s.cols, s.layers, 98);
        const VArray right = a.inq_concat_right(wide), left = a.inq_concat_left(wide);
        const VArray below = a.inq_concat_below(tall), above = a.inq_concat_above(tall);
        // A new layer must match in rows and columns, so tall is first cut down to the size of a.
        // The bounds of inq_sub_array include their ends, hence the - 1, and this form yields a
        // single layer, as the count below shows.
        const VArray layered = a.inq_concat_layer_below(tall.inq_sub_array(0, s.rows - 1, 0, s.cols - 1));
        ASSERT_EQ(right.inq_no_layers(), s.layers);
        ASSERT_EQ(below.inq_no_layers(), s.layers);
        ASSERT_EQ(layered.inq_no_layers(), s.layers + 1);
        for (int l = 0; l < s.layers; ++l) {
            cv::Mat h, h2, v, v2;
            // The name of the method says where the argument goes: inq_concat_right(wide) puts
            // wide after a, and inq_concat_left(wide) puts it before.
            cv::hconcat(layer_mat(a, l), layer_mat(wide, l), h);
            cv::hconcat(layer_mat(wide, l), layer_mat(a, l), h2);
            cv::vconcat(layer_mat(a, l), layer_mat(tall, l), v);
            cv::vconcat(layer_mat(tall, l), layer_mat(a, l), v2);
            EXPECT_TRUE(layer_equals(right, l, h)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(left, l, h2)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(below, l, v)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(above, l, v2)) << s.rows << " x " << s.cols << " layer " << l;
            EXPECT_TRUE(layer_equals(layered, l, layer_mat(a, l)));
        }
        // The added layer comes last, at index s.layers, and equals the upper left part of layer 0
        // of tall.
        EXPECT_TRUE(layer_equals(layered, s.layers, layer_mat(tall, 0)(cv::Rect(0, 0, s.cols, s.rows))));
    }
}

TEST(VArrayConcat, NumbersAndEmptyArrays)
{
    // A number joins as a 1 x 1 array, so an empty array can be grown value by value: below it
    // becomes a column, to the right a row.
    VArray grown;
    for (double x : {5.0, 6.0, 7.0})
        grown.concat_below(x);
    EXPECT_EQ(grown.inq_no_rows(), 3);
    EXPECT_EQ(grown.inq_no_cols(), 1);
    EXPECT_EQ(concat_values(grown), std::vector<double>({5, 6, 7}));
    VArray across;
    across.concat_right(1.0);
    across.concat_right(2.0);
    across.concat_left(0.0);
    EXPECT_EQ(across.inq_no_rows(), 1);
    EXPECT_EQ(concat_values(across), std::vector<double>({0, 1, 2}));
    // Putting a number above works because the array already has a column to match. On an empty
    // array the same call is refused, as the first entry of the table further down shows.
    grown.concat_above(4.0);
    EXPECT_EQ(concat_values(grown), std::vector<double>({4, 5, 6, 7}));

    // An empty array takes the other whatever its shape.
    VArray four_dims(2, 2, 2);
    four_dims.resize(2, 2, 1, 2, 1);
    EXPECT_TRUE(VArray().inq_concat_below(four_dims).inq_same_size(four_dims));
    // An empty argument above is allowed, whereas an empty argument below a filled array is among
    // the refused cases.
    EXPECT_TRUE(row({1, 2}).inq_concat_above(VArray()).inq_is_equal(row({1, 2})));
    EXPECT_TRUE(VArray().inq_concat_layer_below(row({1})).inq_is_equal(row({1})));

    struct Case {
        // The action takes its array by reference and works on the start value stored in the
        // table, which is why the loop below goes over entries that are not const.
        std::function<void(VArray&)> change;
        VArray start;
        const char* text;
    } cases[] = {
        {[](VArray& a) { a.concat_above(5.0); }, VArray(),
         "VArray::inq_concat_below - numbers of columns are not compatible\n"},
        {[](VArray& a) { a.concat_left(5.0); }, VArray(),
         "VArray::inq_concat_right - numbers of columns or layers are not compatible\n"},
        {[](VArray& a) { a.concat_right(5.0); }, VArray(2, 2),
         "VArray::inq_concat_right - numbers of columns or layers are not compatible\n"},
        {[](VArray& a) { a.concat_below(VArray()); }, VArray(2, 2),
         "VArray::inq_concat_below - numbers of columns are not compatible\n"},
        {[](VArray& a) { a.concat_below(VArray(1, 2, 2)); }, VArray(2, 2),
         "VArray::inq_concat_below - numbers of columns are not compatible\n"},
        {[](VArray& a) { a.concat_layer_below(VArray(2, 3)); }, VArray(2, 2),
         "VArray::inq_concat_layer_below - numbers of columns or rows are not compatible\n"},
        {[&](VArray& a) { a.concat_below(row({1, 2})); }, four_dims,
         "VArray::inq_concat_below - not yet implemented for arrays of greater than three dimensions\n"},
        {[&](VArray& a) { a.concat_right(row({1, 2})); }, four_dims,
         "VArray::inq_concate_right - not yet implemented for arrays of greater than three dimensions\n"},
        {[&](VArray& a) { a.concat_layer_below(row({1, 2})); }, four_dims,
         "VArray::inq_concat_layer_below - not yet implemented for arrays of greater than three dimensions\n"},
        {[](VArray& a) { a.block_diagonal(2); }, VArray(2, 2, 2),
         "VArray::inq_block_diagonal -- input array must be two dimensional\n"},
    };
    for (Case& c : cases) {
        ReportCapture reports;
        c.change(c.start);
        // The old contents are gone after a refused join, so a caller who still needs them has to
        // keep a copy. Above reports under the name of below, and left under that of right.
        EXPECT_TRUE(c.start.inq_is_empty()) << c.text;
        EXPECT_EQ(reports.single().toStdString(), c.text);
    }
}

TEST(VArrayConcat, BlocksAndExtensions)
{
    // Sizes add up in both directions: 2 x 2 and 1 x 3 make 3 x 5. The second block starts at row
    // 2, column 2, and the two corners that neither block covers are zero.
    const VArray diag = matrix(2, 2, {1, 2, 3, 4}).inq_concat_diagonal(row({5, 6, 7}));
    ASSERT_EQ(diag.inq_no_rows(), 3);
    ASSERT_EQ(diag.inq_no_cols(), 5);
    EXPECT_EQ(concat_values(diag), std::vector<double>({1, 2, 0, 0, 0, 3, 4, 0, 0, 0, 0, 0, 5, 6, 7}));
    EXPECT_TRUE(VArray().inq_concat_diagonal(row({1})).inq_is_equal(row({1})));
    EXPECT_TRUE(row({1}).inq_concat_diagonal(VArray()).inq_is_equal(row({1})));

    // Each copy starts one row lower and two columns further right than the one before, so three
    // copies of a 1 x 2 row fill 3 x 6.
    const VArray blocks = row({1, 2}).inq_block_diagonal(3);
    ASSERT_EQ(blocks.inq_no_rows(), 3);
    ASSERT_EQ(blocks.inq_no_cols(), 6);
    EXPECT_EQ(concat_values(blocks), std::vector<double>({1, 2, 0, 0, 0, 0, 0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 1, 2}));
    // Zero copies are allowed and give an empty array.
    EXPECT_TRUE(row({1, 2}).inq_block_diagonal(0).inq_is_empty());

    const VArray base = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    // The first argument is the wanted total, not the number to add: going from 3 columns to 5
    // puts two fill values at the end of each row.
    const VArray expanded = base.inq_expand_cols(5, -1.0);
    EXPECT_EQ(concat_values(expanded), std::vector<double>({1, 2, 3, -1, -1, 4, 5, 6, -1, -1}));
    // A total below the present size changes nothing; expanding never cuts columns off.
    EXPECT_TRUE(base.inq_expand_cols(2, 9.0).inq_is_equal(base));
    EXPECT_EQ(concat_values(base.inq_expand_rows(3, 7.0)), std::vector<double>({1, 2, 3, 4, 5, 6, 7, 7, 7}));
    VArray in_place = base;
    in_place.expand_rows(2, 0.0);
    EXPECT_TRUE(in_place.inq_is_equal(base));

    // Insertion overwrites and does not push anything aside. Starting at row 1, column 1, the
    // values 8 and 9 replace 5 and 6, and the size stays 2 x 3.
    EXPECT_EQ(concat_values(base.inq_insert(1, 1, row({8, 9}))), std::vector<double>({1, 2, 3, 4, 8, 9}));
    ReportCapture reports;
    // From column 2 the second value would need column 3, which does not exist. Nothing is written
    // then, not even the part that would fit, and the result equals the source.
    EXPECT_TRUE(base.inq_insert(1, 2, row({8, 9})).inq_is_equal(base));
    EXPECT_EQ(reports.single().toStdString(), "VArray::set_sub_array - trying to write outside the image region\n");
}

TEST(VArrayConcat, TriangleMirrorAndRawCopy)
{
    VArray square = matrix(2, 2, {1, 2, 3, 4});
    square.copy_upper_triangle_to_lower();
    // The 2 above the diagonal replaces the 3 below it, which shows the direction of the copy. The
    // next check, equality with the transpose, proves symmetry but not which half was kept.
    EXPECT_EQ(concat_values(square), std::vector<double>({1, 2, 2, 4}));
    VArray three = random_cube(3, 3, 1, 4);
    three.copy_upper_triangle_to_lower();
    EXPECT_TRUE(three.inq_is_equal(three.inq_transpose()));

    ReportCapture reports;
    VArray wide = matrix(2, 3, {1, 2, 3, 4, 5, 6});
    wide.copy_upper_triangle_to_lower();
    // Unlike a failed join, a refused mirror leaves the array as it was.
    EXPECT_EQ(concat_values(wide), std::vector<double>({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(reports.single().toStdString(), "VArray::copy_upper_triangle_to_lower -- matrix must be square\n");

    // The caller supplies the memory, which must have room for inq_count() doubles, here six.
    // Filling it with -1 first makes a place that was not written stand out.
    std::vector<double> out(6, -1.0);
    EXPECT_TRUE(wide.copy_data(out.data()));
    EXPECT_EQ(out, concat_values(wide));
    // The message about the square matrix is still in the capture and would otherwise be counted
    // with the two that follow.
    reports.reset();
    EXPECT_FALSE(VArray().copy_data(out.data()));
    EXPECT_FALSE(wide.copy_data(nullptr));
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(), "VArray::copy_data -- this array is empty\n");
    EXPECT_EQ(reports.texts()[1].toStdString(), "VArray::copy_data -- array to copy to is NULL\n");
}
