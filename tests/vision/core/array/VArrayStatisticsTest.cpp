// VArray statistics: correlation, running sums, histograms, log-sum-exp,
// soft-max and smoothness.
#include "vision/core/array/VArray.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;

namespace {

// Builds a 1 x n array from the listed values.
VArray statistic_row(std::initializer_list<double> values)
{
    VArray a(1, int(values.size()));
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

// Fills by flat index, so values are listed row by row. The list must hold rows * cols values: a
// shorter one leaves the tail unset by this loop.
VArray statistic_matrix(int rows, int cols, std::initializer_list<double> values)
{
    VArray a(rows, cols);
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

// Copies the elements in storage order and drops the shape, so tests that care about rows and
// columns must check them separately.
std::vector<double> statistic_elements(const VArray& a)
{
    return std::vector<double>(a.inq_data_ptr(), a.inq_data_ptr() + a.inq_count());
}

// Draws the elements in storage order from a generator with a fixed seed, so repeated runs see the
// same data.
VArray random_matrix(int rows, int cols, double lo, double hi, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> d(lo, hi);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, d(gen));
    return a;
}

}  // namespace

TEST(VArrayStatistics, CrossCorrelation)
{
    const VArray a = statistic_row({1, 2, 3, 4});
    // Correlation ignores offset and positive scale, so 2a + 1 gives 1. A negative factor only
    // flips the sign.
    EXPECT_NEAR(a.inq_cross_corr_coeff(a * 2.0 + 1.0), 1.0, 1e-12);
    EXPECT_NEAR(a.inq_cross_corr_coeff(a * -3.0), -1.0, 1e-12);
    // Against the textbook sums.
    const VArray x = random_matrix(5, 7, -1, 1, 3), y = random_matrix(5, 7, -1, 1, 4);
    long double sx = 0, sy = 0, sxx = 0, syy = 0, sxy = 0;
    const int n = x.inq_count();
    for (int i = 0; i < n; ++i) {
        sx += x.inq(i);
        sy += y.inq(i);
        sxx += x.inq(i) * x.inq(i);
        syy += y.inq(i) * y.inq(i);
        sxy += x.inq(i) * y.inq(i);
    }
    // Pearson's coefficient from raw sums. Subtracting the nearly equal products loses digits,
    // which is why the sums are kept in long double.
    const long double r = (n * sxy - sx * sy) / std::sqrt((n * sxx - sx * sx) * (n * syy - sy * sy));
    EXPECT_NEAR(x.inq_cross_corr_coeff(y), double(r), 1e-12);

    ReportCapture reports;
    // A 1 x 4 row and its 4 x 1 transpose have equal counts but different shapes. That is enough
    // for a report and a result of 0.
    EXPECT_EQ(a.inq_cross_corr_coeff(a.inq_transpose()), 0.0);
    EXPECT_EQ(reports.single(), "VArray::inq_cross_corr_coeff -- the arrays must be the same size");
}

TEST(VArrayStatistics, CumulativeSumsAndProducts)
{
    // Dimension 0 adds down the columns (1 + 4 = 5), dimension 1 along each row and starts afresh
    // at the next, and no argument runs through all elements in storage order.
    const VArray m = statistic_matrix(2, 3, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(statistic_elements(statistic_row({1, 2, 3}).inq_cumulative_sum(1)), (std::vector<double>{1, 3, 6}));
    EXPECT_EQ(statistic_elements(m.inq_cumulative_sum(0)), (std::vector<double>{1, 2, 3, 5, 7, 9}));
    EXPECT_EQ(statistic_elements(m.inq_cumulative_sum(1)), (std::vector<double>{1, 3, 6, 4, 9, 15}));
    EXPECT_EQ(statistic_elements(m.inq_cumulative_sum()), (std::vector<double>{1, 3, 6, 10, 15, 21}));
    EXPECT_EQ(statistic_elements(m.inq_cumulative_product()), (std::vector<double>{1, 2, 6, 24, 120, 720}));

    VArray cube(2, 2, 3);
    for (int i = 0; i < cube.inq_count(); ++i)
        cube.set(i, i);
    const VArray through = cube.inq_cumulative_sum(2);
    // Each layer has four elements, so element i adds up i, i - 4 and i - 8 where they exist: the
    // last is 3 + 7 + 11 = 21.
    EXPECT_EQ(statistic_elements(through), (std::vector<double>{0, 1, 2, 3, 4, 6, 8, 10, 12, 15, 18, 21}));
    const VArray down = cube.inq_cumulative_sum(0);  // per layer
    // Layer 2 holds 8 to 11. Its column 0 is 8 above 10, and nothing carries over from the layers
    // before it.
    EXPECT_EQ(down.inq(1, 0, 2), 8.0 + 10.0);

    VArray in_place = m;
    in_place.cumulative_sum(0);
    EXPECT_EQ(in_place, m.inq_cumulative_sum(0));

    ReportCapture reports;
    // An unsupported dimension returns the array unchanged along with the report, not an empty
    // one.
    EXPECT_EQ(m.inq_cumulative_sum(3), m);
    EXPECT_EQ(reports.single(), "VArray::inq_cumulative_sum -- not implemented for dimensions greater than two\n");
}

TEST(VArrayStatistics, HistogramWithCentres)
{
    const VArray x = statistic_row({0.2, 1.0, 1.4, 3.0});
    // The edges lie midway between centres, at 0.5 and 1.5. So 0.2 falls in the first bin, 1.0 and
    // 1.4 in the second, and 3.0, beyond the last centre, still counts in the last.
    EXPECT_EQ(statistic_elements(x.inq_histogram(statistic_row({0, 1, 2}))), (std::vector<double>{1, 2, 1}));
    // The centres may be a column and in any order. Counts come back by ascending centre: in the
    // order given (2, 0, 1) they would read 1, 1, 2.
    EXPECT_EQ(statistic_elements(x.inq_histogram(statistic_matrix(3, 1, {2, 0, 1}))), (std::vector<double>{1, 2, 1}));
    // Edges belong to the upper bin; NaN counts last.
    EXPECT_EQ(statistic_elements(statistic_row({0.5, 1.5, -7, std::nan("")}).inq_histogram(statistic_row({0, 1, 2}))),
              (std::vector<double>{1, 1, 2}));

    ReportCapture reports;
    EXPECT_TRUE(x.inq_histogram(statistic_row({1, 1, 2})).inq_is_empty());
    EXPECT_TRUE(x.inq_histogram(statistic_row({1})).inq_is_empty());
    EXPECT_TRUE(x.inq_histogram(statistic_matrix(2, 2, {0, 1, 2, 3})).inq_is_empty());
    EXPECT_EQ(reports.texts(),
              QStringList({"Array::inq_histogram -- bin centers must all be unique\n",
                           "VArray::inq_histogram -- bin centers must be vector with at least two elements",
                           "VArray::inq_histogram -- bin centers must be vector with at least two elements"}));
}

TEST(VArrayStatistics, HistogramMatchesOpenCv)
{
    // 1,000,000 values in [-1, 101), unit bins centred on 0 .. 99: the edges
    // are 0.5 .. 98.5 and the end bins take what lies beyond them.
    // OpenCV counts floats, so both count the same float values.
    VArray x = random_matrix(1000, 1000, -1.0, 101.0, 21);
    // Rounding to float can move a value onto or across an edge, so it is done before either side
    // counts.
    for (int i = 0; i < x.inq_count(); ++i)
        x.set(i, double(float(x.inq(i))));
    VArray centres(1, 100);
    for (int j = 0; j < 100; ++j)
        centres.set(j, j);
    const VArray counts = x.inq_histogram(centres);

    cv::Mat values(1, x.inq_count(), CV_32F);
    for (int i = 0; i < x.inq_count(); ++i)
        values.at<float>(i) = float(x.inq(i));
    // A non-uniform OpenCV histogram of 100 bins takes 101 edges: the low end, the 99 inner edges
    // and the high end. Its upper edges are exclusive, which matches a value on an edge going to
    // the upper bin.
    std::vector<float> edges = {-1e30f};
    for (int j = 0; j < 99; ++j)
        edges.push_back(float(j) + 0.5f);
    edges.push_back(1e30f);
    const int channels[] = {0};
    const int bins[] = {100};
    const float* ranges[] = {edges.data()};
    cv::Mat hist;
    cv::calcHist(&values, 1, channels, cv::Mat(), hist, 1, bins, ranges, false);
    double total = 0;
    for (int j = 0; j < 100; ++j) {
        // Float counts are exact here, since whole numbers up to 2^24 fit in a float and there are
        // only 10^6 values.
        EXPECT_EQ(counts.inq(j), double(hist.at<float>(j))) << j;
        total += counts.inq(j);
    }
    EXPECT_EQ(total, 1e6);
}

TEST(VArrayStatistics, IntegerHistogram)
{
    const VArray x = statistic_row({1.6, 3.2, 9});
    // The limits may come in either order: 5 and 2 give one bin for each of 2, 3, 4 and 5. 1.6
    // lands in bin 2, 3.2 in bin 3, and 9 is clamped to bin 5.
    const VArray h = x.inq_histogram_int(5, 2);
    EXPECT_EQ(h.inq_no_rows(), 4);
    EXPECT_EQ(h.inq_no_cols(), 1);
    EXPECT_EQ(statistic_elements(h), (std::vector<double>{1, 1, 0, 1}));
    // Far values land at the ends; NaN is not counted.
    EXPECT_EQ(statistic_elements(statistic_row({-1e300, 1e300, 2.5, std::nan("")}).inq_histogram_int(0, 3)),
              (std::vector<double>{1, 0, 0, 2}));
    EXPECT_EQ(statistic_elements(statistic_row({4, 4.4}).inq_histogram_int(4, 4)), (std::vector<double>{2}));
}

TEST(VArrayStatistics, LogSumExp)
{
    // exp(1000) overflows a double, so the result is finite only if the maximum is taken out
    // before exponentiating: log(2 * e^1000) = 1000 + log 2.
    const VArray big = statistic_matrix(2, 1, {1000, 1000});
    EXPECT_NEAR(big.inq_exp_sum_log_col().inq(0), 1000.0 + std::log(2.0), 1e-9);
    EXPECT_EQ(statistic_elements(big.inq_exp_sum_norm_col()), (std::vector<double>{0.5, 0.5}));
    EXPECT_NEAR(big.inq_exp_sum_log_val(), 1000.0 + std::log(2.0), 1e-9);
    // An empty sum is 0, and its logarithm is minus infinity.
    EXPECT_EQ(VArray().inq_exp_sum_log_val(), -HUGE_VAL);

    const VArray m = statistic_matrix(2, 2, {0, 0, 1, 1});
    // Here dimension 0 gives one value per row and dimension 1 one per column. Row 1 holds 1 and
    // 1, giving 1 + log 2; each column holds 0 and 1, giving log(1 + e).
    const VArray per_row = m.inq_exp_sum_log(0);
    ASSERT_EQ(per_row.inq_no_rows(), 2);
    ASSERT_EQ(per_row.inq_no_cols(), 1);
    EXPECT_NEAR(per_row.inq(0), std::log(2.0), 1e-12);
    EXPECT_NEAR(per_row.inq(1), 1.0 + std::log(2.0), 1e-12);
    const VArray per_col = m.inq_exp_sum_log(1);
    ASSERT_EQ(per_col.inq_no_rows(), 1);
    ASSERT_EQ(per_col.inq_no_cols(), 2);
    EXPECT_NEAR(per_col.inq(0), std::log(1.0 + std::exp(1.0)), 1e-12);
    EXPECT_NEAR(per_col.inq(1), std::log(1.0 + std::exp(1.0)), 1e-12);
    const VArray r = statistic_row({3, -2, 7});
    // A row vector comes back unchanged for both dimensions, even for dimension 0, which would
    // reduce a matrix row to one value.
    EXPECT_EQ(r.inq_exp_sum_log(0), r);
    EXPECT_EQ(r.inq_exp_sum_log(1), r);

    // Per layer of a cube: dim 2 keeps one value per layer.
    VArray cube(2, 2, 2);
    for (int i = 0; i < 8; ++i)
        cube.set(i, i);
    const VArray layers = cube.inq_exp_sum_log(2);
    ASSERT_EQ(layers.inq_count(), 2);
    EXPECT_NEAR(layers.inq(1), std::log(std::exp(4.0) + std::exp(5.0) + std::exp(6.0) + std::exp(7.0)), 1e-12);

    // Columns and soft-max against a long-double reference, values far apart.
    const VArray x = random_matrix(40, 30, -700.0, 700.0, 9);
    const VArray lse = x.inq_exp_sum_log_col();
    const VArray soft = x.inq_exp_sum_norm_col();
    for (int c = 0; c < 30; ++c) {
        // The column maximum is subtracted first, so the largest term is exp(0) = 1 and the sum
        // can neither overflow nor vanish.
        long double top = -1e300L;
        for (int i = 0; i < 40; ++i)
            top = std::max(top, (long double)x.inq(i, c));
        long double s = 0;
        for (int i = 0; i < 40; ++i)
            s += std::exp((long double)x.inq(i, c) - top);
        EXPECT_NEAR(lse.inq(c), double(std::log(s) + top), 1e-9);
        for (int i = 0; i < 40; ++i)
            EXPECT_NEAR(soft.inq(i, c), double(std::exp((long double)x.inq(i, c) - top) / s), 1e-15);
    }

    ReportCapture reports;
    EXPECT_TRUE(cube.inq_exp_sum_log_col().inq_is_empty());
    EXPECT_TRUE(cube.inq_exp_sum_norm_col().inq_is_empty());
    EXPECT_EQ(reports.texts(), QStringList({"VArray::inq_exp_sum_log_col -- must work with 2D array\n",
                                            "VArray::inq_exp_sum_norm_col -- must work with 2D array\n"}));
}

TEST(VArrayStatistics, Smoothness)
{
    // A 2 x 2 array has no interior element, and its smoothness is 0 whatever the values; the
    // empty array gives 0 too.
    EXPECT_EQ(statistic_matrix(2, 2, {1, 9, 4, 0}).inq_smoothness(), 0.0);
    EXPECT_EQ(statistic_matrix(3, 3, {0, 0, 0, 0, 1, 0, 0, 0, 0}).inq_smoothness(), 0.0);
    // The same 3 x 3 shape scores 0 with a lone 1 in the centre, but -log 2 with a 3 in the middle
    // of the bottom row.
    EXPECT_NEAR(statistic_matrix(3, 3, {0, 0, 0, 0, 0, 0, 0, 3, 0}).inq_smoothness(), -std::log(2.0), 1e-15);
    EXPECT_EQ(VArray().inq_smoothness(), 0.0);
}

TEST(VArrayStatistics, IntegralImageQueryLeavesTheArray)
{
    const VArray m = statistic_matrix(2, 2, {1, 2, 3, 4});
    // The in-place version runs on a copy and serves as the reference. The query must match it and
    // leave its own array as it was.
    VArray expected = m;
    expected.integral_image();
    EXPECT_EQ(m.inq_integral_image(), expected);
    EXPECT_EQ(statistic_elements(m), (std::vector<double>{1, 2, 3, 4}));
}
