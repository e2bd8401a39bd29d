// VArray point-wise functions and normalisations, against OpenCV where it
// has the same function, and the refusals and edge values by table.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ArrayLayerMat.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <cmath>
#include <functional>
#include <limits>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// NaN differs from everything, itself included, so a table row that expects this value depends on
// the isnan branch in expect_values rather than on a comparison.
const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

// Elements equal, NaN matching NaN.
void expect_values(const VArray& got, std::initializer_list<double> expected, const char* what)
{
    // ASSERT_EQ leaves this helper but not the test that called it. A result of the wrong length
    // therefore fails under its own name, its elements are not read, and the caller goes on to its
    // next row.
    ASSERT_EQ(got.inq_count(), int(expected.size())) << what;
    int i = 0;
    for (double e : expected) {
        // EXPECT_DOUBLE_EQ would fail for NaN against NaN. For numbers it allows 4 units in the
        // last place; an expected infinity matches the same infinity, and 0 matches -0.
        if (std::isnan(e))
            EXPECT_TRUE(std::isnan(got.inq(i))) << what << " element " << i;
        else
            EXPECT_DOUBLE_EQ(got.inq(i), e) << what << " element " << i;
        ++i;
    }
}

// Compares one layer of got with a two-dimensional Mat and returns the largest |got - expected| /
// |expected|. The Mat must hold doubles, because at<double> reinterprets the stored bytes without
// converting them.
double largest_relative_difference(const VArray& got, int l, const cv::Mat& expected)
{
    double worst = 0.0;
    for (int r = 0; r < expected.rows; ++r)
        for (int c = 0; c < expected.cols; ++c) {
            const double e = expected.at<double>(r, c), g = got.inq(r, c, l);
            // The floor of 1e-300 keeps an expected zero from dividing by zero. Two zeros then
            // give 0, while 1e-10 against 0 gives 1e290 and fails any tolerance used here.
            worst = std::max(worst, std::fabs(g - e) / std::max(std::fabs(e), 1e-300));
        }
    return worst;
}

}  // namespace

// OpenCV's log and pow of doubles are fast approximations (we measured up
// to 3e-14 and 2.5e-13 relative from the correctly rounded value), so they
// are held to that; Eigen's element functions, like the C library's, are
// held to 1e-15.
TEST(VArrayPointwise, FunctionsAgainstOpenCvAndEigen)
{
    using Plane = Eigen::Map<const Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
    using Result = Eigen::Array<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    for (const Shape& s : comparison_shapes) {
        // Values above zero keep log, sqrt and the power 0.37 real and finite for every element.
        // The seed comes from the shape, so a failure reported for one shape can be repeated on
        // its own.
        const VArray a = random_cube(s.rows, s.cols, s.layers, unsigned(s.rows * 31 + s.cols), 0.01, 50.0);
        // One row per function: the VArray result, computed while the table is built, and the two
        // reference operations, which run later layer by layer. The table sits inside the shape
        // loop because its results depend on a.
        struct Case {
            const char* name;
            VArray got;
            std::function<void(const cv::Mat&, cv::Mat&)> cv_op;
            // Applies to the OpenCV comparison alone; the Eigen comparison below has the same
            // fixed bound for every row.
            double cv_tolerance;
            // The declared Result return type makes Eigen evaluate its lazy expression into
            // storage of its own, which the cv::Mat header below needs to point at.
            std::function<Result(const Plane&)> eigen_op;
        } cases[] = {
            {"log", a.inq_log(), [](const cv::Mat& in, cv::Mat& out) { cv::log(in, out); }, 1e-13,
             [](const Plane& p) -> Result { return p.log(); }},
            {"sqrt", a.inq_sqrt(), [](const cv::Mat& in, cv::Mat& out) { cv::sqrt(in, out); }, 1e-15,
             [](const Plane& p) -> Result { return p.sqrt(); }},
            {"square", a.inq_square(), [](const cv::Mat& in, cv::Mat& out) { cv::pow(in, 2.0, out); }, 1e-15,
             [](const Plane& p) -> Result { return p.square(); }},
            {"pow 0.37", a.inq_power_pointwise(0.37), [](const cv::Mat& in, cv::Mat& out) { cv::pow(in, 0.37, out); },
             1e-12, [](const Plane& p) -> Result { return p.pow(0.37); }},
            {"pow 3", a.inq_power_pointwise(3.0), [](const cv::Mat& in, cv::Mat& out) { cv::pow(in, 3.0, out); },
             1e-15, [](const Plane& p) -> Result { return p.pow(3.0); }},
        };
        for (Case& c : cases) {
            // The loops below index the result with the sizes of a, so a wrong size has to end the
            // test before any element is read.
            ASSERT_TRUE(c.got.inq_same_size(a)) << c.name;
            for (int l = 0; l < s.layers; ++l) {
                cv::Mat expected;
                c.cv_op(layer_mat(a, l), expected);
                EXPECT_LE(largest_relative_difference(c.got, l, expected), c.cv_tolerance)
                    << c.name << " on " << s.rows << " x " << s.cols << " layer " << l;
                // Layers lie one after another in memory, each stored row by row, so layer l
                // starts at element l * rows * cols. For 2 x 3 layers, layer 1 starts at element
                // 6. Plane maps that memory without copying it, and its RowMajor option has to
                // match the storage or rows and columns would be mixed up.
                const Result e = c.eigen_op(Plane(a.inq_data_ptr() + l * s.rows * s.cols, s.rows, s.cols));
                // This Mat is a header over the memory of e and copies nothing, so e must stay
                // alive until the comparison is done. The cast is there because the constructor
                // takes a non-const pointer; the values are only read.
                cv::Mat eigen_values(s.rows, s.cols, CV_64F, const_cast<double*>(e.data()));
                EXPECT_LE(largest_relative_difference(c.got, l, eigen_values), 1e-15)
                    << c.name << " against Eigen on " << s.rows << " x " << s.cols << " layer " << l;
            }
        }
    }
}

TEST(VArrayPointwise, NormalisationsAgainstOpenCvPerLine)
{
    for (const Shape& s : comparison_shapes) {
        // Positive values: OpenCV's L1 norm sums magnitudes, ours signed values.
        const VArray a = random_cube(s.rows, s.cols, 1, unsigned(s.cols * 7 + s.rows), 0.5, 9.0);
        // One layer is enough here, as the normalisations refuse arrays with more;
        // RefusalsReportAndClear covers that.
        const cv::Mat m = layer_mat(a, 0);
        const VArray by_cols = a.inq_normalise_columns(), by_cols_l2 = a.inq_normalise_columns_l2();
        const VArray by_rows = a.inq_normalise_rows(), by_rows_l2 = a.inq_normalise_rows_l2();
        for (int c = 0; c < s.cols; ++c) {
            cv::Mat l1, l2;
            // For a norm type, cv::normalize scales its input so that the norm becomes the third
            // argument, here 1, and the fourth argument plays no part. Each column is passed
            // separately because the call would otherwise use one norm for the whole matrix.
            cv::normalize(m.col(c), l1, 1.0, 0.0, cv::NORM_L1);
            cv::normalize(m.col(c), l2, 1.0, 0.0, cv::NORM_L2);
            for (int r = 0; r < s.rows; ++r) {
                // An absolute bound is tight enough: with positive input every normalised value
                // lies between 0 and 1.
                EXPECT_NEAR(by_cols.inq(r, c), l1.at<double>(r), 1e-15) << r << ", " << c;
                EXPECT_NEAR(by_cols_l2.inq(r, c), l2.at<double>(r), 1e-15) << r << ", " << c;
            }
        }
        // The same check along rows. A single index into l1 and l2 works for both passes, since
        // at(i) accepts a one-row as well as a one-column Mat.
        for (int r = 0; r < s.rows; ++r) {
            cv::Mat l1, l2;
            cv::normalize(m.row(r), l1, 1.0, 0.0, cv::NORM_L1);
            cv::normalize(m.row(r), l2, 1.0, 0.0, cv::NORM_L2);
            for (int c = 0; c < s.cols; ++c) {
                EXPECT_NEAR(by_rows.inq(r, c), l1.at<double>(c), 1e-15) << r << ", " << c;
                EXPECT_NEAR(by_rows_l2.inq(r, c), l2.at<double>(c), 1e-15) << r << ", " << c;
            }
        }
    }
}

// Some rows fix a convention that the function name leaves open. inq_remove_column_mean subtracts
// the mean of each row: (1, 3 / 2, 6) has row means 2 and 4 and gives (-1, 1 / -2, 2).
// inq_standardise_rows divides by the deviation over n, not n - 1: (1, 3) has mean 2 and deviation
// 1, hence -1 and 1. Given rows work the same way, so (30 - 10) / 10 = 2.
TEST(VArrayPointwise, EdgeValues)
{
    // Input for the power normalisation, which raises the magnitude and keeps the sign: with 0.5,
    // -4 becomes -2 and 9 becomes 3.
    const VArray three = row({-4, 0, 9});
    // The initializer_list does not own its numbers. They live as long as cases because the rows
    // are built in its declaration; moving the rows into a container such as std::vector would
    // leave the lists dangling.
    struct Case {
        const char* what;
        // Byte range maps linearly, clamps and does not round: over (0, 2), 1 gives 127.5 while -1
        // and 3 give 0 and 255. When both limits are 7 it becomes a step, with 6 and 7 at 0 and 8
        // at 255. A line whose sum or norm is zero comes back unchanged instead of being divided
        // by zero.
        VArray got;
        std::initializer_list<double> expected;
    } cases[] = {
        {"log floor -20 of (0, 1, -3)", row({0, 1, -3}).inq_log(-20.0), {-20, 0, -20}},
        {"log floor keeps NaN", row({nan_value}).inq_log(-20.0), {nan_value}},
        {"log of 0 and -1", row({0, -1}).inq_log(), {-inf, nan_value}},
        {"power normalisation 0.5", three.inq_power_normalization_pointwise(0.5), {-2, 0, 3}},
        {"power normalisation of NaN", row({nan_value}).inq_power_normalization_pointwise(0.5), {0}},
        {"reciprocal", row({2, 0, -4}).inq_reciprocal(), {0.5, inf, -0.25}},
        {"round halves away from zero", row({2.5, -2.5, 1.4, -0.6}).inq_round(), {3, -3, 1, -1}},
        {"maximum with 0 of (-1, NaN, 2)", row({-1, nan_value, 2}).inq_pointwise_maximum(0.0), {0, nan_value, 2}},
        {"minimum with 0 of (-1, NaN, 2)", row({-1, nan_value, 2}).inq_pointwise_minimum(0.0), {-1, nan_value, 0}},
        {"logical not", row({0, 2, nan_value}).inq_logical_not(), {1, 0, 0}},
        {"to byte range (0, 2) of (-1, 1, 3)", row({-1, 1, 3}).inq_to_byte_range(0.0, 2.0), {0, 127.5, 255}},
        {"to byte range of its own range", row({-1, 1, 3}).inq_to_byte_range(), {0, 127.5, 255}},
        {"rescale (0, 1) of (2, 4, 6)", row({2, 4, 6}).inq_rescale(0.0, 1.0), {0, 0.5, 1}},
        {"rescale of a constant array", row({7, 7, 7}).inq_rescale(-1.0, 1.0), {-1, -1, -1}},
        {"to byte range of a constant array", row({7, 7}).inq_to_byte_range(), {0, 0}},
        {"to byte range with lo = hi", row({6, 7, 8}).inq_to_byte_range(7.0, 7.0), {0, 0, 255}},
        {"normalise columns (1, 0 / 3, 0)", matrix(2, 2, {1, 0, 3, 0}).inq_normalise_columns(), {0.25, 0, 0.75, 0}},
        {"normalise a column summing to 0", column({1, -1}).inq_normalise_columns(), {1, -1}},
        {"normalise columns l2 of (3, 4)", column({3, 4}).inq_normalise_columns_l2(), {0.6, 0.8}},
        {"normalise columns l2 of zeros", column({0, 0}).inq_normalise_columns_l2(), {0, 0}},
        {"normalise a row summing to 0", row({2, -2}).inq_normalise_rows(), {2, -2}},
        {"remove column mean", matrix(2, 2, {1, 3, 2, 6}).inq_remove_column_mean(), {-1, 1, -2, 2}},
        {"weight columns", matrix(2, 2, {1, 2, 3, 4}).inq_weight_columns(row({10, -1})), {10, -2, 30, -4}},
        {"weight rows", matrix(2, 2, {1, 2, 3, 4}).inq_weight_rows(column({10, -1})), {10, 20, -3, -4}},
        {"standardise rows", matrix(2, 2, {1, 3, 10, 30}).inq_standardise_rows(), {-1, 1, -1, 1}},
        {"standardise with given rows",
         matrix(2, 2, {1, 3, 10, 30}).inq_standardise_rows(column({1, 10}), column({2, 10})), {0, 1, 0, 2}},
        {"pointwise equal", row({1, 2, nan_value}).inq_pointwise_equal(row({1, 3, nan_value})), {1, 0, 0}},
        {"equal mask", row({1, 2, 3}).inq_equal_mask(row({1, 0, 3})), {1, 0, 1}},
        {"not equal mask with NaN", row({1, nan_value}).inq_not_equal_mask(row({1, nan_value})), {0, 1}},
        {"logical and, NaN is true", row({0, 1, nan_value}).inq_logical_and(row({1, 1, 1})), {0, 1, 1}},
        {"logical or", row({0, 0, nan_value}).inq_logical_or(row({0, 2, 0})), {0, 1, 1}},
        {"divide", row({1, 1}).inq_pointwise_divide(row({4, 0})), {0.25, inf}},
        {"maximum of arrays keeps own NaN", row({nan_value, 1}).inq_pointwise_maximum(row({5, 5})), {nan_value, 5}},
        {"minimum of arrays", row({3, 1}).inq_pointwise_minimum(row({2, 2})), {2, 1}},
        {"multiply", row({3, 1}).inq_pointwise_multiply(row({2, -2})), {6, -2}},
    };
    // NaN follows a rule per function, so a shared shortcut can break a row. The log floor
    // replaces the results for 0 and -3 but lets NaN through, maximum and minimum keep it, power
    // normalisation turns it into 0, logical and/or count it as true, and logical not gives 0 for
    // it.
    for (const Case& c : cases)
        expect_values(c.got, c.expected, c.what);

    // The in-place forms change the array itself. Both logarithms lie above the floor of -5, so it
    // must have no effect.
    VArray in_place = row({1, 2});
    in_place.log(-5.0);
    expect_values(in_place, {0, std::log(2.0)}, "log in place");
    // Assignment has to replace the old length too, since expect_values now expects a single
    // element.
    in_place = row({1.5});
    in_place.round();
    expect_values(in_place, {2}, "round in place");
    // The range found in the array, 4 to 8, is stretched onto 0 to 2, so its ends land exactly on
    // the new limits.
    in_place = row({4, 8});
    in_place.rescale(0, 2);
    expect_values(in_place, {0, 2}, "rescale in place");
}

TEST(VArrayPointwise, RefusalsReportAndClear)
{
    // Ends up as 3 x 4 x 1 x 1 x 2, with the same 24 elements it started with. Its first three
    // sizes agree with those of VArray(3, 4), so a check that stopped at layers would accept the
    // pair.
    VArray five_dims(3, 4, 2);
    five_dims.resize(3, 4, 1, 1, 2);
    // A third size of 2 is already enough for the two-dimensional functions to refuse the array.
    const VArray three_layers(2, 2, 2);
    struct Case {
        // Stored as a function so that the refusal happens inside the loop, while a ReportCapture
        // is alive, and not while the table is built. The lambdas that capture by reference use
        // the two arrays above, which outlive the table.
        std::function<VArray()> call;
        // Compared whole, spacing and final newline included. inq_pointwise_equal reports under
        // the name inq_pointwise_multiply, so a change to that message affects both functions.
        const char* text;
    } cases[] = {
        {[] { return column({1, 2, 3}).inq_pointwise_multiply(row({1, 2, 3})); },
         "VArray:: inq_pointwise_multiply -- dimensions are not compatible\n"},
        {[&] { return VArray(3, 4).inq_pointwise_multiply(five_dims); },
         "VArray:: inq_pointwise_multiply -- dimensions are not compatible\n"},
        {[] { return row({1, 2}).inq_pointwise_equal(row({1, 2, 3})); },
         "VArray:: inq_pointwise_multiply -- dimensions are not compatible\n"},
        {[] { return row({1, 2}).inq_pointwise_divide(row({1})); },
         "VArray:: inq_pointwise_divide-- dimensions are not compatible\n"},
        {[] { return row({1, 2}).inq_pointwise_maximum(row({1})); },
         "VArray:: inq_pointwise_maximum-- dimensions are not compatible\n"},
        {[] { return row({1, 2}).inq_pointwise_minimum(row({1})); },
         "VArray:: inq_pointwise_minimum-- dimensions are not compatible\n"},
        {[] { return row({1, 2}).inq_logical_and(row({1})); }, "VArray::inq_logical_and -- arrays not the same size\n"},
        {[] { return row({1, 2}).inq_logical_or(row({1})); }, "VArray::inq_logical_or -- arrays not the same size\n"},
        {[] { return row({1}).inq_power_normalization_pointwise(1.5); },
         "VArray::inq_power_normalization_pointwise -- power should be between 0 and 1"},
        {[] { return row({1}).inq_power_normalization_pointwise(0.0); },
         "VArray::inq_power_normalization_pointwise -- power should be between 0 and 1"},
        {[&] { return three_layers.inq_normalise_columns(); },
         "VArray::normalise_columns -- operation undefined for arrays of more than two dimensions\n"},
        {[&] { return three_layers.inq_normalise_columns_l2(); },
         "VArray::normalise_columns -- operation undefined for arrays of more than two dimensions\n"},
        {[&] { return three_layers.inq_normalise_rows(); },
         "VArray::normalise_rows -- operation undefined for arrays of more than two dimensions\n"},
        {[&] { return three_layers.inq_normalise_rows_l2(); },
         "VArray::normalise_rows -- operation undefined for arrays of more than two dimensions\n"},
        {[&] { return three_layers.inq_remove_column_mean(); },
         "Varray::inq_remove_column_mean -- not implemented for dimensions greater than two\n"},
        {[] { return VArray(2, 2).inq_weight_columns(column({1, 2})); },
         "VArray::inq_weight_columns -- operates on 2D matrix with row vector of same no of rows\n"},
        {[] { return VArray(2, 2).inq_weight_rows(row({1, 2})); },
         "VArray::inq_weight_rows -- operates on 2D matrix with column vector of same no of columns\n"},
        // Shorter second arrays used to be read past their end.
        {[] { return VArray(4, 4).inq_equal_mask(row({1, 2})); }, "VArray::inq_equal_mask -- dimensions are not compatible\n"},
        {[] { return VArray(4, 4).inq_not_equal_mask(VArray()); },
         "VArray::inq_not_equal_mask -- dimensions are not compatible\n"},
        {[] { return VArray(4, 2).inq_standardise_rows(column({0, 0}), column({1, 1, 1, 1})); },
         "VArray::inq_standardise_rows -- dimensions are not compatible\n"},
        {[] { return VArray(4, 2).inq_standardise_rows(column({0, 0, 0, 0}), VArray()); },
         "VArray::inq_standardise_rows -- dimensions are not compatible\n"},
    };
    for (const Case& c : cases) {
        // A new capture for each row, made before the call, so that single() sees the report of
        // this call alone.
        ReportCapture reports;
        const VArray got = c.call();
        EXPECT_TRUE(got.inq_is_empty()) << c.text;
        // Checked besides emptiness, so that an array without elements that still keeps a column
        // count fails.
        EXPECT_EQ(got.inq_no_cols(), 0) << c.text;
        EXPECT_EQ(reports.single().toStdString(), c.text);
    }

    // A refused in-place call clears the array it was called on, so the caller's old values are
    // gone. The first is refused for its two layers, the second because 2 x 2 weights are not a
    // row vector. One capture spans both calls, hence two reports.
    ReportCapture reports;
    VArray matrix_in_place(2, 2, 2);
    matrix_in_place.normalise_rows();
    EXPECT_TRUE(matrix_in_place.inq_is_empty());
    VArray weighted(2, 2);
    weighted.weight_columns(VArray(2, 2));
    EXPECT_TRUE(weighted.inq_is_empty());
    EXPECT_EQ(reports.texts().size(), 2);
}

TEST(VArrayPointwise, KeepsAllFiveSizes)
{
    // Twelve elements, reshaped so that the factor of 2 moves from layers to the fourth size. A
    // result built from rows, columns and layers alone would have 6 elements and fail
    // inq_same_size.
    VArray a = random_cube(2, 3, 2, 3, 0.1, 1.0);
    a.resize(2, 3, 1, 2, 1);
    const VArray logs = a.inq_log();
    EXPECT_TRUE(logs.inq_same_size(a));
    EXPECT_TRUE(a.inq_pointwise_multiply(a).inq_same_size(a));
    // Element 5 is the last one of the first 2 x 3 block.
    EXPECT_DOUBLE_EQ(logs.inq(5), std::log(a.inq(5)));
    // The arithmetic operators build their results the same way.
    const VArray shifted = a + 1.0, doubled = a + a;
    EXPECT_TRUE(shifted.inq_same_size(a));
    EXPECT_TRUE(doubled.inq_same_size(a));
    // Element 11 is the last of the twelve, in the second block, so the operators must have run
    // over the whole array and not just the first 2 x 3.
    EXPECT_DOUBLE_EQ(shifted.inq(11), a.inq(11) + 1.0);
    EXPECT_DOUBLE_EQ(doubled.inq(11), 2.0 * a.inq(11));
}
