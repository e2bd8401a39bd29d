// VArray reductions against OpenCV, Eigen and the standard library.
#include "vision/core/array/VArray.h"

#include "vision/core/text/VString.h"

#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Elements are drawn in index order from a generator seeded by the caller, so equal arguments give
// an equal array within one build. Expected values are computed from the array itself, so no test
// depends on the exact numbers drawn.
VArray reduction_cube(int rows, int cols, int layers, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(-10.0, 10.0);
    VArray a(rows, cols, layers);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

// Builds a 1 x n array in list order, which lets a test write its input and its expected row as
// literals.
VArray reduction_row(std::initializer_list<double> values)
{
    VArray a(1, int(values.size()));
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

// Layer l of the array as a cv::Mat over the same doubles.
cv::Mat layer_of(const VArray& a, int l)
{
    // The Mat borrows the array's memory, so the array must outlive it, and the const_cast is
    // there because the constructor takes a non-const pointer. Layers lie one after another in
    // row-major order: with 20 x 30 layers, layer 2 starts at element 1200.
    return cv::Mat(a.inq_no_rows(), a.inq_no_cols(), CV_64F,
                   const_cast<double*>(a.inq_data_ptr() + l * a.inq_no_rows() * a.inq_no_cols()));
}

// The expected matrix holds one layer, while the array is read at the given layer. The matrix must
// be CV_64F, because at<double> reads its elements without conversion.
double largest_difference(const cv::Mat& expected, const VArray& got, int layer, int rows, int cols)
{
    double worst = 0.0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            worst = std::max(worst, std::fabs(expected.at<double>(r, c) - got.inq(r, c, layer)));
    return worst;
}

}  // namespace

// Dimensions 0 and 1 are checked layer by layer against cv::reduce. OpenCV matrices here have no
// layer dimension, so dimension 2 and the variances are worked out with Eigen instead.
TEST(VArrayReductions, AlongEachDimensionAgainstOpenCvAndEigen)
{
    const int rows = 20, cols = 30, layers = 3;
    const VArray a = reduction_cube(rows, cols, layers, 5);
    struct Op {
        const char* name;
        int cv_op;
    } ops[] = {{"sum", cv::REDUCE_SUM}, {"mean", cv::REDUCE_AVG}, {"max", cv::REDUCE_MAX}, {"min", cv::REDUCE_MIN}};
    for (const Op& op : ops)
        for (int dim = 0; dim < 2; ++dim) {
            const std::string name(op.name);
            // Dimension 0 collapses the rows and leaves 1 x 30, and dimension 1 collapses the
            // columns and leaves 20 x 1. cv::reduce numbers its dimensions the same way, so dim is
            // passed to both unchanged.
            const VArray got = name == "sum" ? a.sum(dim) : name == "mean" ? a.mean(dim) : name == "max" ? a.max(dim) : a.min(dim);
            // The shape checks are ASSERTs because the loops below index the result with these
            // sizes.
            ASSERT_EQ(got.inq_no_layers(), layers);
            ASSERT_EQ(got.inq_no_rows(), dim == 0 ? 1 : rows);
            ASSERT_EQ(got.inq_no_cols(), dim == 0 ? cols : 1);
            for (int l = 0; l < layers; ++l) {
                cv::Mat expected;
                // The output type is fixed to CV_64F to suit the double reads in
                // largest_difference.
                cv::reduce(layer_of(a, l), expected, dim, op.cv_op, CV_64F);
                // Sums and means may be added in a different order by OpenCV, so the last bits can
                // differ and a small tolerance is allowed.
                EXPECT_LE(largest_difference(expected, got, l, got.inq_no_rows(), got.inq_no_cols()), 1e-12)
                    << op.name << " along " << dim << " layer " << l;
            }
        }

    // Through the layers, and variance and standard deviation everywhere,
    // against Eigen with population normalisation.
    using Layer = Eigen::Map<const Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>>;
    // Each plane is copied out of a row-major map, matching how the array stores a layer. MatrixXd
    // itself is column-major, but access by (r, c) hides that.
    std::vector<Eigen::MatrixXd> planes;
    for (int l = 0; l < layers; ++l)
        planes.push_back(Layer(a.inq_data_ptr() + l * rows * cols, rows, cols));
    const Eigen::MatrixXd layer_sum = planes[0] + planes[1] + planes[2];
    const Eigen::MatrixXd layer_mean = layer_sum / 3.0;
    const Eigen::MatrixXd layer_max = planes[0].cwiseMax(planes[1]).cwiseMax(planes[2]);
    const Eigen::MatrixXd layer_min = planes[0].cwiseMin(planes[1]).cwiseMin(planes[2]);
    // Population normalisation divides by the number of layers, 3, and not by 2.
    Eigen::MatrixXd layer_var = Eigen::MatrixXd::Zero(rows, cols);
    for (const auto& p : planes)
        layer_var += (p - layer_mean).array().square().matrix() / 3.0;
    const VArray s2 = a.sum(2), m2 = a.mean(2), x2 = a.max(2), n2 = a.min(2), v2 = a.var(2), d2 = a.inq_std(2);
    ASSERT_EQ(s2.inq_no_layers(), 1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            EXPECT_NEAR(s2.inq(r, c), layer_sum(r, c), 1e-12);
            EXPECT_NEAR(m2.inq(r, c), layer_mean(r, c), 1e-12);
            // Maximum and minimum pick an existing element without arithmetic, so they must match
            // exactly, unlike the sums and variances around them.
            EXPECT_EQ(x2.inq(r, c), layer_max(r, c));
            EXPECT_EQ(n2.inq(r, c), layer_min(r, c));
            EXPECT_NEAR(v2.inq(r, c), layer_var(r, c), 1e-10);
            EXPECT_NEAR(d2.inq(r, c), std::sqrt(layer_var(r, c)), 1e-10);
        }
    for (int l = 0; l < layers; ++l) {
        const Eigen::MatrixXd& p = planes[size_t(l)];
        const Eigen::RowVectorXd column_mean = p.colwise().mean();
        const Eigen::VectorXd row_mean = p.rowwise().mean();
        const Eigen::RowVectorXd column_var = (p.rowwise() - column_mean).array().square().colwise().sum() / rows;
        const Eigen::VectorXd row_var = (p.colwise() - row_mean).array().square().rowwise().sum() / cols;
        // The last call passes in a mean already taken along the same dimension, so the overload
        // with a supplied mean is held to the same values as the one without.
        const VArray v0 = a.var(0), v1 = a.var(1), d0 = a.inq_std(0), d1 = a.inq_std(1, a.mean(1));
        for (int c = 0; c < cols; ++c) {
            EXPECT_NEAR(v0.inq(0, c, l), column_var(c), 1e-10);
            EXPECT_NEAR(d0.inq(0, c, l), std::sqrt(column_var(c)), 1e-10);
        }
        for (int r = 0; r < rows; ++r) {
            EXPECT_NEAR(v1.inq(r, 0, l), row_var(r), 1e-10);
            EXPECT_NEAR(d1.inq(r, 0, l), std::sqrt(row_var(r)), 1e-10);
        }
    }

    // The array is assigned from a again before each call, because an in-place reduction replaces
    // the contents with the smaller result.
    VArray in_place = a;
    in_place.mean_in_place(1);
    EXPECT_TRUE(in_place == a.mean(1));
    in_place = a;
    in_place.max_in_place(0);
    EXPECT_TRUE(in_place == a.max(0));
    in_place = a;
    in_place.min_in_place(2);
    EXPECT_TRUE(in_place == a.min(2));
}

// Means across the columns run eight lines at a time on vector lanes; each
// line must still add its divided terms in order, bit for bit, including the
// lines left over after the last full group of eight.
TEST(VArrayReductions, MeanAcrossColumnsAddsEachLineInOrder)
{
    // The row counts cover the grouping by eight: 1 and 7 form no full group, 8 forms exactly one,
    // and 19 forms two with three lines left over.
    for (const int rows : {1, 7, 8, 19}) {
        const int cols = 37, layers = 2;
        const VArray a = reduction_cube(rows, cols, layers, unsigned(rows));
        const VArray got = a.mean(1);
        ASSERT_EQ(got.inq_no_rows(), rows);
        for (int l = 0; l < layers; ++l)
            for (int r = 0; r < rows; ++r) {
                double expected = 0.0;
                // Each term is divided before it is added. Adding first and dividing once would
                // round differently, and EXPECT_EQ allows no difference in the last bit.
                for (int c = 0; c < cols; ++c)
                    expected += a.inq(r, c, l) / cols;
                EXPECT_EQ(got.inq(r, 0, l), expected) << rows << " rows, row " << r << " layer " << l;
            }
    }
}

TEST(VArrayReductions, SmallShapesAndNaN)
{
    VArray a(2, 3);
    for (int i = 0; i < 6; ++i)
        a.set(i, i + 1);
    EXPECT_TRUE(a.mean(0) == reduction_row({2.5, 3.5, 4.5}));
    VArray means1 = a.mean(1);
    EXPECT_EQ(means1.inq_no_rows(), 2);
    EXPECT_EQ(means1.inq(0), 2.0);
    EXPECT_EQ(means1.inq(1), 5.0);

    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The position of a NaN decides the outcome. As the first element it stays, since no
    // comparison with it is true; later in the row it is passed over, so 1, NaN, 2 has the maximum
    // 2. The reductions along a dimension must behave like the whole-array forms.
    EXPECT_TRUE(std::isnan(reduction_row({nan, 1, 2}).inq_max_val()));
    EXPECT_EQ(reduction_row({1, nan, 2}).inq_max_val(), 2.0);
    EXPECT_EQ(reduction_row({1, nan, -2}).inq_min_val(), -2.0);
    EXPECT_EQ(reduction_row({1, nan, 2}).max(1).inq(0), 2.0);
    EXPECT_TRUE(std::isnan(reduction_row({nan, 1, 2}).min(1).inq(0)));
    // An empty array sums to 0 but has no defined mean, so the mean is NaN and not 0.
    EXPECT_EQ(VArray().inq_sum_all(), 0.0);
    EXPECT_TRUE(std::isnan(VArray().inq_mean_all()));
    // The mean is 2.5 and the squared deviations are 2.25, 0.25, 0.25 and 2.25; their sum 5
    // divided by 4 gives 1.25.
    EXPECT_EQ(reduction_row({1, 2, 3, 4}).inq_var_all(), 1.25);
    EXPECT_EQ(reduction_row({1, 2, 3, 4}).inq_std_all(), std::sqrt(1.25));
}

TEST(VArrayReductions, RefusalsWithTheirTexts)
{
    VArray four_dims(1, 32);
    // The sizes multiply to 4 x 4 x 1 x 2 = 32, the element count the array was created with.
    four_dims.resize(4, 4, 1, 2, 1);
    const VArray a(2, 2);
    // A variance along dimension 0 of the 2 x 2 array needs one mean per column, so three means do
    // not fit.
    VArray wrong_mean(1, 3);
    // The capture must exist before the table below, because the refused calls run while the table
    // is being initialised. Braced initialisers are evaluated in order, so text i belongs to case
    // i.
    ReportCapture reports;
    struct Case {
        VArray result;
        const char* text;
    } cases[] = {
        {VArray().max(0), "VArray::max - array is empty"},
        {VArray().min(0), "VArray::min - array is empty\n"},
        {VArray().mean(1), "VArray::mean - array is empty\n"},
        {VArray().sum(2), "VArray::sum - array is empty\n"},
        {VArray().var(0), "VArray::var - array is empty\n"},
        {a.max(3), "VArray::max - max not implemented for dimensions greater than three\n"},
        {a.max(-1), "VArray::max - max not implemented for dimensions greater than three\n"},
        {a.min(3), "VArray::min - min not implemented for dimensions greater than three\n"},
        {a.mean(7), "VArray::mean - mean not implemented for dimensions greater than three\n"},
        {a.sum(3), "VArray::sum - sum not implemented for dimensions greater than three\n"},
        {a.var(3), "VArray::var - std not implemented for dimensions greater than three\n"},
        {four_dims.max(0), "VArray::max0 - not implemented for more than three dimensions\n"},
        {four_dims.min(1), "VArray::min1 - not implemented for more than three dimensions\n"},
        {four_dims.mean(2), "VArray::mean2 - not implemented for more than three dimensions\n"},
        {four_dims.sum(0), "VArray::sum0 - not implemented for more than three dimensions\n"},
        {a.var(0, wrong_mean), "VArray::var0 - cannot compute variance as mean is wrong size\n"},
    };
    const QStringList texts = reports.texts();
    // Every case must report exactly once. This is an ASSERT because the loop indexes the texts by
    // case number.
    ASSERT_EQ(texts.size(), int(sizeof cases / sizeof cases[0]));
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(cases[i].result.inq_data_ptr(), nullptr) << cases[i].text;
        EXPECT_EQ(texts[int(i)], cases[i].text);
    }
    // Clearing the earlier texts lets the next comparison list just the reports made from here on.
    reports.reset();
    EXPECT_EQ(VArray().inq_max_val(), 0.0);
    EXPECT_EQ(VArray().inq_min_val(), 0.0);
    EXPECT_EQ(VArray(2, 3).inq_norm_squared(), 0.0);
    EXPECT_EQ(VArray().inq_norm_squared(), 0.0);
    EXPECT_EQ(VArray(std::vector<double>()).inq_norm_squared(), 0.0);
    // Five calls return 0 but four texts are expected: of the three norm calls, two report and one
    // returns 0 silently.
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq_max_val -- array is empty\n",
                                            "VArray::inq_min_val -- array is empty\n",
                                            "VArray::inq_norm_squared -- the norm is only defined for vectors\n",
                                            "VArray::inq_norm_squared -- the norm is only defined for vectors\n"}));
    // The squared norm is 9 + 16 = 25, with no square root taken.
    EXPECT_EQ(reduction_row({3, 4}).inq_norm_squared(), 25.0);
}

TEST(VArrayReductions, MediansAndPercentilesAgainstNthElement)
{
    // Sorted, the values are 1 2 3 4. The median averages the middle pair to 2.5, while the upper
    // median takes the larger of the two, 3. With an odd count both give the middle element.
    EXPECT_EQ(reduction_row({4, 1, 3, 2}).inq_median(), 2.5);
    EXPECT_EQ(reduction_row({4, 1, 3, 2}).inq_median_upper(), 3.0);
    EXPECT_EQ(reduction_row({5, 1, 3}).inq_median(), 3.0);
    EXPECT_EQ(reduction_row({5, 1, 3}).inq_median_upper(), 3.0);

    // The array has 7 x 13 x 2 = 182 elements over both layers. The count is even, so the median
    // below averages sorted elements 90 and 91.
    const VArray a = reduction_cube(7, 13, 2, 17);
    std::vector<double> values(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
    const size_t n = values.size();
    const auto element = [&values](size_t k) {
        // nth_element reorders its input, so each lookup works on a fresh copy.
        std::vector<double> v = values;
        std::nth_element(v.begin(), v.begin() + long(k), v.end());
        return v[k];
    };
    EXPECT_EQ(a.inq_median(), (element(n / 2 - 1) + element(n / 2)) / 2.0);
    EXPECT_EQ(a.inq_median_upper(), element(n / 2));
    const VArray p = a.inq_percentiles(1.0);
    ASSERT_EQ(p.inq_no_cols(), 101);
    // Percentile k is the sorted element at k x (n - 1) / 100, truncated and not interpolated. For
    // n = 182, k = 50 gives 90.5 and so element 90.
    for (int k = 0; k <= 100; ++k)
        EXPECT_EQ(p.inq(k), element(size_t(double(k) * (n - 1) / 100.0))) << k;

    VArray tens(1, 11);
    // The values are stored from 100 down to 0, so the percentiles are right only if the data is
    // sorted first.
    for (int i = 0; i < 11; ++i)
        tens.set(i, 10 * (10 - i));
    const VArray tp = tens.inq_percentiles(1.0);
    EXPECT_EQ(tp.inq(0), 0.0);
    // With 11 values the index is k / 10 truncated: 9 gives 0, 10 gives 1 (value 10), 99 gives 9
    // (value 90), and only 100 reaches the last value.
    EXPECT_EQ(tp.inq(9), 0.0);
    EXPECT_EQ(tp.inq(10), 10.0);
    EXPECT_EQ(tp.inq(99), 90.0);
    EXPECT_EQ(tp.inq(100), 100.0);

    // Decimation keeps every second row and column before sorting.
    VArray grid(4, 4);
    for (int i = 0; i < 16; ++i)
        grid.set(i, i);
    // Rows 0 and 2 and columns 0 and 2 leave 0, 2, 8 and 10, so the top percentile is 10 although
    // the grid holds 15.
    const VArray dp = grid.inq_percentiles(2.0);
    EXPECT_EQ(dp.inq(0), 0.0);
    EXPECT_EQ(dp.inq(100), 10.0);
}

TEST(VArrayReductions, SortOrderAndDistinctValues)
{
    const VArray a = reduction_cube(9, 11, 1, 23);
    // The result is a column of element indices, stored as doubles, that visits the array in
    // ascending order of value.
    const VArray order = a.inq_sort_index();
    ASSERT_EQ(order.inq_no_rows(), a.inq_count());
    std::set<int> seen;
    for (int i = 0; i < order.inq_count(); ++i) {
        seen.insert(int(order.inq(i)));
        if (i > 0) {
            EXPECT_LE(a.inq(int(order.inq(i - 1))), a.inq(int(order.inq(i))));
        }
    }
    // As many distinct indices as elements means that none is repeated.
    EXPECT_EQ(int(seen.size()), a.inq_count());

    VArray repeated(1, 200);
    std::mt19937 gen(2);
    std::set<double> expected;
    for (int i = 0; i < 200; ++i) {
        // Only 37 values are possible, 0 to 9 in steps of a quarter, so 200 draws must contain
        // repeats. Quarters are exact in a double, which makes equality a sound test for
        // duplicates.
        const double v = double(gen() % 37) / 4.0;
        repeated.set(i, v);
        expected.insert(v);
    }
    const VArray unique = repeated.inq_unique();
    EXPECT_EQ(unique.inq_no_rows(), 1);
    // std::set iterates in ascending order, so this checks the order of the distinct values as
    // well as their membership.
    EXPECT_EQ(std::vector<double>(unique.inq_data_ptr(), unique.inq_data_ptr() + unique.inq_count()),
              std::vector<double>(expected.begin(), expected.end()));
    EXPECT_TRUE(VArray().inq_unique().inq_is_empty());

    EXPECT_TRUE(reduction_row({3, 1, 3, 2, 1}).inq_unique() == reduction_row({1, 2, 3}));
    // A label is the rank of a value among the sorted distinct values: 1 becomes 0, 2 becomes 1
    // and 3 becomes 2.
    EXPECT_TRUE(reduction_row({3, 1, 3, 2, 1}).inq_unique_labels() == reduction_row({2, 0, 2, 1, 0}));
    VArray in_place = reduction_row({3, 1, 3, 2, 1});
    in_place.unique_labels();
    EXPECT_TRUE(in_place == reduction_row({2, 0, 2, 1, 0}));
}

// Labels still follow the rank: 7 gets 0, 2e9 gets 1 and 4e18 gets 2. In the truncating row, 0.5,
// 1.2 and 1.7 rank 0, 1 and 2, and the two that truncate to 1 both end with 2.
TEST(VArrayReductions, UniqueLabelsOfHugeOrNegativeValues)
{
    // A table of max + 1 entries would need 16 GB for these labels.
    EXPECT_TRUE(reduction_row({2e9, 7, 2e9, 4e18}).inq_unique_labels() == reduction_row({1, 0, 1, 2}));
    // Values that truncate alike share the label of the last of them.
    EXPECT_TRUE(reduction_row({1.2, 1.7, 0.5}).inq_unique_labels() == reduction_row({2, 2, 0}));

    ReportCapture reports;
    EXPECT_TRUE(reduction_row({1, -1, 2}).inq_unique_labels().inq_is_empty());
    EXPECT_TRUE(reduction_row({1, std::nan(""), 2}).inq_unique_labels().inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq_unique_labels -- labels must be non-negative numbers\n",
                                            "VArray::inq_unique_labels -- labels must be non-negative numbers\n"}));
}

// The figures follow from the values 0 to 10: the squared deviations sum to 110, and 110 / 11 = 10
// gives the standard deviation 3.162278. Percentiles truncate their index, so 95 and 99 both land
// on 9.
TEST(VArrayReductions, StatisticsReportText)
{
    VArray a(1, 11);
    for (int i = 0; i < 11; ++i)
        a.set(i, i);
    EXPECT_EQ(a.inq_statistics(VString("Depths")).to_q_string(),
              "=====================================\n"
              "Depths\n"
              "No data = 11\n"
              "Mean = 5.000000, Std = 3.162278\n"
              "Min = 0.000000, Max = 10.000000\n"
              "Percentile 01 = 0.000000\n"
              "Percentile 05 = 0.000000\n"
              "Percentile 50 = 5.000000\n"
              "Percentile 95 = 9.000000\n"
              "Percentile 99 = 9.000000\n\n");
    // An empty title leaves out its line altogether, so the data count follows the rule directly.
    EXPECT_TRUE(a.inq_statistics(VString()).to_q_string().startsWith("=====================================\nNo data"));
}
