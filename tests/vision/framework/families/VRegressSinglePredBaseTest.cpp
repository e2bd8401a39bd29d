// Batch prediction of the single-output regressors and the statistics over
// the errors of the last batch with targets.
#include "vision/framework/families/VRegressSinglePredBase.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace TavikVisionLib;

namespace {

// Predicts the first value of the example; its confidence is twice that.
class FirstValueRegressor : public VRegressSinglePredBase {
public:
    // This and the other short overrides only satisfy the interface; the tests rely on predict_one
    // alone for their numbers.
    VString inq_component_sub_type() const override { return "VRegressFirstValue"; }
    VXmlNode write_config_to_xml(VXmlDoc*) const override { return VXmlNode(); }
    VXmlNode write_params_to_xml(VXmlDoc*, const VString&) const override { return VXmlNode(); }
    bool read_config_from_xml(const VXmlNode&) override { return true; }
    bool read_params_from_xml(const VXmlNode&) override { return true; }
    bool train(const VArray&, const VArray&) override { return true; }
    bool is_trained() const override { return true; }
    double predict_one(const VArray& example, double* confidence_out) override
    {
        // Callers that want no confidence pass null, so the pointer is checked before it is
        // written.
        if (confidence_out != nullptr)
            *confidence_out = 2.0 * example.inq(0);
        return example.inq(0);
    }
};

// Errors |prediction - target| of 3, 1, 4, 2 (sorted 1, 2, 3, 4).
struct Batch {
    VArray data;
    VArray targets;
    Batch()
    {
        // Filled row by row: the first four values are what the regressor predicts, and the zeros
        // form a second row it ignores. Against the targets, 10 and 30 are too low by 3 and 4, and
        // 20 and 40 too high by 1 and 2, so both signs occur.
        const double x[] = {10.0, 20.0, 30.0, 40.0, 0.0, 0.0, 0.0, 0.0};
        const double t[] = {13.0, 19.0, 34.0, 38.0};
        data = VArray(2, 4, x);
        targets = VArray(1, 4, t);
    }
};

}  // namespace

TEST(VRegressSinglePredBaseTest, BatchesPredictEveryColumnAndSortTheErrors)
{
    FirstValueRegressor r;
    Batch b;
    VArray confidences;
    const VArray predictions = r.predict_many(b.data, b.targets, &confidences);
    ASSERT_EQ(predictions.inq_no_rows(), 1);
    ASSERT_EQ(predictions.inq_no_cols(), 4);
    // The predictions and confidences keep the order of the examples while the errors are sorted,
    // so index i of the errors does not refer to example i.
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(predictions.inq(i), 10.0 * (i + 1));
        EXPECT_EQ(confidences.inq(i), 20.0 * (i + 1));
        EXPECT_EQ(r.inq_sorted_errors().inq(i), i + 1.0);
    }
    EXPECT_DOUBLE_EQ(r.inq_mean_error(), 2.5);
    // (1 + 4 + 9 + 16) / 4 = 7.5.
    EXPECT_DOUBLE_EQ(r.inq_mean_square_error(), 7.5);

    // The list form reads target i at linear index i (a column here).
    std::vector<VArray> examples;
    for (int i = 0; i < 4; ++i)
        examples.push_back(b.data.inq_col(i));
    // Turned into a 4 x 1 column to show that the list form does not depend on the targets being a
    // row.
    const VArray column_targets = b.targets.inq_transpose();
    const VArray listed = r.predict_many(examples, column_targets);
    EXPECT_TRUE(listed.inq_is_equal(predictions));
    EXPECT_DOUBLE_EQ(r.inq_mean_error(), 2.5);
}

TEST(VRegressSinglePredBaseTest, PercentilesAndPercentBetterFollowTheSortedErrors)
{
    FirstValueRegressor r;
    Batch b;
    r.predict_many(b.data, b.targets);
    // The position is p * 4 / 100 cut down to a whole number and kept within 0 to 3: 99 gives 3.96
    // and so position 3, while 100 would give 4 and is held at 3.
    EXPECT_EQ(r.inq_percentile_error(0), 1.0);
    EXPECT_EQ(r.inq_percentile_error(50), 3.0);  // e[2]
    EXPECT_EQ(r.inq_percentile_error(99), 4.0);
    EXPECT_EQ(r.inq_percentile_error(100), 4.0);
    EXPECT_EQ(r.inq_percentile_error(250), 4.0);
    EXPECT_EQ(r.inq_percentile_error(-5), 1.0);
    // The share counts errors up to and including x: 2.0 covers 1 and 2, which is 50 percent, and
    // 1.0 covers the smallest alone, 25 percent.
    const struct {
        double x;
        double percent;
    } cases[] = {{2.5, 50.0}, {0.5, 0.0}, {4.0, 100.0}, {2.0, 50.0}, {1.0, 25.0}, {9.0, 100.0}};
    for (const auto& c : cases)
        EXPECT_EQ(r.inq_percent_better_than_this(c.x), c.percent) << c.x;
}

TEST(VRegressSinglePredBaseTest, StatisticsAreUnavailableBeforeABatchWithTargets)
{
    FirstValueRegressor r;
    {
        // The inner scope ends this capture before the next one begins, so the counts stay apart.
        ReportCapture reports;
        EXPECT_EQ(r.inq_mean_error(), -1.0);
        EXPECT_EQ(r.inq_mean_square_error(), -1.0);
        EXPECT_EQ(r.inq_percentile_error(50), -1.0);
        EXPECT_EQ(r.inq_percent_better_than_this(1), -1.0);
        EXPECT_TRUE(r.inq_stats_string().inq_is_empty());
        const QStringList texts = reports.texts();
        ASSERT_EQ(texts.size(), 5);
        EXPECT_EQ(texts[0], "VRegressSinglePredBase::inq_mean_error - must call predict_many before can compute "
                            "mean error");
        // The mean square error reports under the name of the mean error, so the two texts are
        // identical.
        EXPECT_EQ(texts[1], texts[0]);
        EXPECT_EQ(texts[2], "VRegressSinglePredBase::inq_percentile_error - must call predict_many before can "
                            "compute mean error");
        EXPECT_EQ(texts[3], "VRegressSinglePredBase::inq_percent_better_than_this - must call predict_many before "
                            "can compute mean error");
        EXPECT_EQ(texts[4], "VRegressSinglePredBase:inq_stats_string -- must call predict_many before can retrieve "
                            "stats");
    }
    // A batch without targets gives no statistics, nor does one of no examples.
    Batch b;
    r.predict_many(b.data);
    ReportCapture reports;
    EXPECT_EQ(r.inq_mean_error(), -1.0);
    // Targets are given, but with no columns there are no errors to average; the statistics stay
    // unavailable instead of dividing by zero.
    r.predict_many(VArray(2, 0), VArray(1, 0));
    EXPECT_EQ(r.inq_mean_error(), -1.0);
    // One report for each of the two statistics asked for, so the empty batch itself passes
    // without a report.
    EXPECT_EQ(reports.texts().size(), 2);
}

TEST(VRegressSinglePredBaseTest, ABatchWithoutTargetsKeepsTheEarlierStatistics)
{
    FirstValueRegressor r;
    Batch b;
    r.predict_many(b.data, b.targets);
    // One example of two values: the prediction is 7 and the confidence 14. The mean error checked
    // below is still that of the four earlier examples.
    const double x[] = {7.0, 0.0};
    VArray confidences;
    const VArray p = r.predict_many(VArray(2, 1, x), &confidences);
    EXPECT_EQ(p.inq_count(), 1);
    EXPECT_EQ(confidences.inq(0), 14.0);
    EXPECT_DOUBLE_EQ(r.inq_mean_error(), 2.5);
}

TEST(VRegressSinglePredBaseTest, SetResultsRecordsGivenPredictionsAndRefusesOtherSizes)
{
    FirstValueRegressor r;
    const double t[] = {1.0, 1.0, 1.0, 1.0};
    const double p[] = {3.0, 0.0, 1.5, 1.0};
    // Targets come first, predictions second. The errors 2, 1, 0.5 and 0 are sorted before use, so
    // percentile 0 gives 0 and percentile 100 gives 2.
    r.set_results(VArray(1, 4, t), VArray(1, 4, p));
    EXPECT_EQ(r.inq_percentile_error(0), 0.0);
    EXPECT_EQ(r.inq_percentile_error(100), 2.0);
    EXPECT_DOUBLE_EQ(r.inq_mean_error(), 3.5 / 4);

    ReportCapture reports;
    // Both arrays hold four values, but 1 x 4 and 4 x 1 count as different sizes: the shape is
    // compared, not the number of elements.
    r.set_results(VArray(1, 4, t), VArray(4, 1, p));
    EXPECT_EQ(reports.single(), "VRegressSinglePredBase::set_results -- the incoming arrays must be the same size\n");
    EXPECT_DOUBLE_EQ(r.inq_mean_error(), 3.5 / 4);
}

TEST(VRegressSinglePredBaseTest, TheStatsStringListsTheMeanAndEveryPercentile)
{
    FirstValueRegressor r;
    Batch b;
    r.predict_many(b.data, b.targets);
    std::string expected = "Mean error 2.500000\n\nPercent of error below \tError\n";
    const char* errors[] = {"1.000", "2.000", "3.000", "4.000"};
    // The whole-number division gives each error 25 lines: 0 to 24 show 1.000, 25 to 49 show 2.000
    // and so on. At 100 it would give 4, past the end of the array, so the last entry is used.
    for (int p = 0; p <= 100; ++p) {
        char line[64];
        std::snprintf(line, sizeof(line), "%d.000\t\t%s\n", p, errors[p == 100 ? 3 : p * 4 / 100]);
        expected += line;
    }
    EXPECT_EQ(r.inq_stats_string().to_std_string(), expected);
}

TEST(VRegressSinglePredBaseTest, TheBaseCannotFlipNorLoadAndTrainsWithoutTheEvaluationSet)
{
    FirstValueRegressor r;
    ReportCapture reports;
    r.flip_about(3.0);
    EXPECT_EQ(reports.single(), "VRegressSinglePredBase::flip_about -- Flip not yet implemented for this regressor");
    EXPECT_FALSE(r.load_binary(VString("any.bin")));
    // The empty evaluation arrays do not stop the training, which succeeds for any input in this
    // test class.
    EXPECT_TRUE(r.train_with_eval(VArray(1, 1), VArray(1, 1), VArray(), VArray()));
    EXPECT_EQ(r.inq_component_name(), VString("VRegressSinglePredBase"));
}
