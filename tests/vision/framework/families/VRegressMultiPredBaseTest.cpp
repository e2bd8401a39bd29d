// The multi-output regressor base: batch prediction through predict_one,
// the error members, their statistics over the totals and per dimension,
// and the text report.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <functional>

using namespace TavikVisionLib;

namespace {

// Targets and predictions of N examples in one dimension whose errors are
// the given values (in any order).
void set_errors(TestScaleMulti& r, const std::vector<double>& errors)
{
    const int n = int(errors.size());
    VArray targets(1, n), predictions(1, n);
    // The targets lie above the prediction for even i and below it for odd i, so the errors come
    // out right only if the sign is dropped. Errors {4, 9} give predictions 0 and 10 with targets
    // 4 and 1.
    for (int i = 0; i < n; ++i) {
        predictions.set(0, i, 10.0 * i);
        targets.set(0, i, 10.0 * i + (i % 2 == 0 ? errors[size_t(i)] : -errors[size_t(i)]));
    }
    r.set_results(targets, predictions);
}

}  // namespace

TEST(VRegressMultiPredBaseTest, BatchPredictionGoesColumnByColumn)
{
    // Each column is one example and each row of the result one output. The second example starts
    // with 2.0 and gives 2 and 4, with confidences 1 and 2.
    TestScaleMulti r(2);
    const double x[] = {1.0, 2.0, 3.0, 0.5, 0.5, 0.5};
    const VArray data(2, 3, x);
    VArray confidences;
    const VArray p = r.predict_many(data, &confidences);
    const double expected[] = {1.0, 2.0, 3.0, 2.0, 4.0, 6.0};
    EXPECT_TRUE(p.inq_is_equal(VArray(2, 3, expected)));
    const double conf[] = {1.0, 1.0, 1.0, 2.0, 2.0, 2.0};
    EXPECT_TRUE(confidences.inq_is_equal(VArray(2, 3, conf)));

    // With targets: errors per dimension and their column sums, sorted.
    const double t[] = {1.5, 2.0, 0.0, 2.0, 7.0, 6.5};
    // Row 0 has errors 0.5, 0, 3 and row 1 has 0, 3, 0.5. The totals are summed per example before
    // anything is sorted; afterwards each row is sorted by itself, so a column of the dimension
    // errors no longer belongs to one example.
    r.predict_many(data, VArray(2, 3, t));
    const double dim[] = {0.0, 0.5, 3.0, 0.0, 0.5, 3.0};
    EXPECT_TRUE(r.inq_dimension_errors().inq_is_equal(VArray(2, 3, dim)));
    const double totals[] = {0.5, 3.0, 3.5};  // columns 0.5 + 0, 0 + 3, 3 + 0.5
    EXPECT_TRUE(r.inq_total_errors().inq_is_equal(VArray(1, 3, totals)));
    EXPECT_DOUBLE_EQ(r.inq_mean_error(), (0.5 + 3.0 + 3.5) / 3.0);
    // The squares are taken of the totals, not of the errors per dimension.
    EXPECT_DOUBLE_EQ(r.inq_mean_square_error(), (0.25 + 9.0 + 12.25) / 3.0);
    EXPECT_DOUBLE_EQ(r.inq_mean_error(1), 3.5 / 3.0);

    // Without targets the errors of the earlier call stay.
    const VArray kept = r.inq_total_errors();
    // The predictions are replaced by the five new ones while the errors still describe the
    // earlier three examples, so the two need not belong together.
    r.predict_many(VArray(2, 5));
    EXPECT_EQ(r.inq_predictions().inq_no_cols(), 5);
    EXPECT_TRUE(r.inq_total_errors().inq_is_equal(kept));
}

TEST(VRegressMultiPredBaseTest, PercentilesAndSharesOverTenErrors)
{
    TestScaleMulti r(1);
    // Sorted: 1, 2, ..., 10 at positions 0 .. 9.
    set_errors(r, {4, 9, 1, 7, 10, 2, 5, 8, 3, 6});
    struct Case {
        double p, error;
    };
    // The position is p * 10 / 100 cut down to a whole number and kept within 0 to 9. 9.9 gives
    // 0.99, so position 0 and error 1; 50 gives position 5 and error 6; 100 would give 10 and is
    // held at 9.
    const Case percentiles[] = {{0, 1}, {9.9, 1}, {10, 2}, {50, 6}, {99, 10}, {100, 10}, {250, 10}, {-5, 1}};
    for (const Case& c : percentiles) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(r.inq_percentile_error(c.p), c.error);
        // With a single dimension the totals equal that dimension's errors, so both forms must
        // agree.
        EXPECT_EQ(r.inq_percentile_error(0, c.p), c.error);
    }
    struct Share {
        double x, percent;
    };
    // An error equal to the limit counts as better: 3 covers the errors 1, 2 and 3, hence 30
    // percent, while 9.99 just misses the last one.
    const Share shares[] = {{0.5, 0}, {3, 30}, {3.5, 30}, {9.99, 90}, {10, 100}, {1e9, 100}};
    for (const Share& s : shares) {
        SCOPED_TRACE(s.x);
        EXPECT_EQ(r.inq_percent_better_than_this(s.x), s.percent);
        EXPECT_EQ(r.inq_percent_better_than_this(0, s.x), s.percent);
    }
    EXPECT_EQ(r.inq_mean_error(), 5.5);
    // The squares of 1 to 10 sum to 385, and 385 / 10 = 38.5.
    EXPECT_EQ(r.inq_mean_square_error(0), 38.5);
}

TEST(VRegressMultiPredBaseTest, SetResultsTakesEuclideanTotalsAndRefusesMismatchedArrays)
{
    TestScaleMulti r(2);
    const double t[] = {3.0, 0.0, 4.0, 1.0};
    const double p[] = {0.0, 0.0, 0.0, 0.0};
    // The first example is off by (3, 4) and the second by (0, 1), so the totals are 5 and 1, then
    // sorted. This differs from predict_many, which adds the dimension errors and would give 7 for
    // the first.
    r.set_results(VArray(2, 2, t), VArray(2, 2, p));
    const double totals[] = {1.0, 5.0};
    EXPECT_TRUE(r.inq_total_errors().inq_is_equal(VArray(1, 2, totals)));
    EXPECT_TRUE(r.inq_predictions().inq_is_equal(VArray(2, 2, p)));

    ReportCapture reports;
    r.set_results(VArray(2, 3), VArray(2, 2));
    EXPECT_EQ(reports.single(), "VRegressMultiPredBase::set_results -- the incoming arrays must be the same size\n");
    // The refused call leaves the earlier results in place.
    EXPECT_TRUE(r.inq_total_errors().inq_is_equal(VArray(1, 2, totals)));
}

TEST(VRegressMultiPredBaseTest, StatisticsBeforeAnyPredictionReport)
{
    TestScaleMulti r(2);
    struct Case {
        // The calls are stored and not their results, so each runs inside the loop under its own
        // capture.
        std::function<double()> statistic;
        const char* report;
    };
    const char* mean = "VRegressMultiPredBase::inq_mean_error - must call predict_many before can compute mean error\n";
    const Case cases[] = {
        {[&] { return r.inq_mean_error(); }, mean},
        {[&] { return r.inq_mean_square_error(); }, mean},
        {[&] { return r.inq_mean_error(1); }, mean},
        {[&] { return r.inq_mean_square_error(0); }, mean},
        {[&] { return r.inq_percentile_error(50.0); },
         "VRegressMultiPredBase::inq_percentile_error - must call predict_many before can compute mean error\n"},
        {[&] { return r.inq_percent_better_than_this(0, 1.0); },
         "VRegressMultiPredBase::inq_percent_better_than_this - must call predict_many before can compute mean "
         "error\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.report);
        ReportCapture reports;
        // Errors are absolute values, so -1 cannot be mistaken for a real statistic.
        EXPECT_EQ(c.statistic(), -1.0);
        EXPECT_EQ(reports.single(), c.report);
    }
    ReportCapture reports;
    EXPECT_EQ(r.inq_stats_string(), VString());
    EXPECT_EQ(reports.single(),
              "VRegressMultiPredBase:inq_stats_string -- must call predict_many before can retrieve stats\n");
    // A dimension the regressor does not have is refused, never read.
    set_errors(r, {1, 2});
    // Clears the earlier report. The results now have one row, so dimension 1 lies outside them
    // although the regressor was made with two.
    reports.reset();
    EXPECT_EQ(r.inq_percentile_error(1, 50.0), -1.0);
    EXPECT_EQ(reports.texts().size(), 1);
}

TEST(VRegressMultiPredBaseTest, TheReportListsTheWholeThenEveryDimension)
{
    TestScaleMulti r(2);
    // Errors per dimension: 1, 2 and 4, 8; totals 5 and 10.
    const double t[] = {1.0, 2.0, 4.0, 8.0};
    VArray zero_data;
    zero_data.zeros(1, 2);  // predictions 0
    // With predictions of 0 the errors are the targets themselves, and the totals are 1 + 4 = 5
    // and 2 + 8 = 10.
    r.predict_many(zero_data, VArray(2, 2, t));
    const QString text = r.inq_stats_string().to_q_string();

    // Builds one section of the report: the mean, a heading and 101 lines for 0 to 100 percent.
    // The whole and each dimension share this layout.
    auto table = [](double mean, double low, double high) {
        // Two sorted errors: position 0 for p < 50, position 1 from 50 on.
        QString s = QString::asprintf("Overall Mean error %f\n\n", mean);
        s += "Percent of overall error below \tError\n";
        for (int p = 0; p <= 100; ++p)
            s += QString::asprintf("%3.3f\t\t%3.3f\n", double(p), p < 50 ? low : high);
        return s;
    };
    const QString expected = table(7.5, 5.0, 10.0) + "\n\nDimension 0\n" + table(1.5, 1.0, 2.0) +
                             "\n\nDimension 1\n" + table(6.0, 4.0, 8.0);
    EXPECT_EQ(text, expected);
    const QStringList lines = text.split('\n');
    EXPECT_EQ(lines[0], "Overall Mean error 7.500000");
    EXPECT_EQ(lines[3], "0.000\t\t5.000");
    EXPECT_EQ(lines[103], "100.000\t\t10.000");
    EXPECT_EQ(lines[106], "Dimension 0");
}

TEST(VRegressMultiPredBaseTest, BaseOperationsOfTheFamily)
{
    TestScaleMulti r(2);
    ReportCapture reports;
    EXPECT_EQ(r.clone(), nullptr);
    r.flip_about(0, 1.0);
    // The list is compared as a whole, so the order of the two reports counts and neither call may
    // add another.
    EXPECT_EQ(reports.texts(),
              QStringList({"VRegressMultiPredBase::clone -- clone not implemented for this class\n",
                           "VRegressMultiPredBase::flip_about -- Flip not yet implemented for this regressor"}));
    EXPECT_TRUE(r.train_with_eval(VArray(1, 4), VArray(3, 4), VArray(), VArray()));
    // The number of outputs follows the rows of the training targets, replacing the 2 given at
    // construction. The empty evaluation set does not stop the training.
    EXPECT_EQ(r.inq_no_predicted_dimensions(), 3u);
    EXPECT_EQ(r.inq_component_name(), VString("VRegressMultiPredBase"));
}
