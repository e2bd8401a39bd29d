// ROC statistics: the threshold walk, its table and the static percentages.
#include "vision/learning/classify/VRoc.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// Sorted by score, the labels run 0, 1, 0, 1: one positive at 0.35 lies below one negative at 0.4.
// That single inversion produces the errors worked through in the first test.
const VArray example_scores = row({0.1, 0.4, 0.35, 0.8});
const VArray example_labels = row({0, 0, 1, 1});

}  // namespace

TEST(VRocTest, TheExampleTableAndEqualErrorPoint)
{
    VRoc roc;
    ASSERT_TRUE(roc.set_data(example_scores, example_labels));
    EXPECT_EQ(roc.inq_no_samples(), 4);
    EXPECT_EQ(roc.inq_no_negatives(), 2);
    // Each row gives the rates once its sample and those below it are rejected. After 0.1 one of
    // two negatives still passes, so far is 0.5; after 0.35 one of two positives is lost, so frr
    // is 0.5; after 0.4 no negative passes.
    EXPECT_EQ(roc.inq_roc_string(), VString("Threshold\tfrr\t\tfar\n"
                                            "0.100000\t0.000000\t0.500000\n"
                                            "0.350000\t0.500000\t0.500000\n"
                                            "0.400000\t0.500000\t0.000000\n"
                                            "0.800000\t1.000000\t0.000000\n"));
    ReportCapture reports;
    // With 0.4 itself still passing, one of two negatives is accepted and one of two positives
    // rejected, so both rates are 0.5. The table row for 0.4 shows far 0 because there the sample
    // has already been rejected.
    EXPECT_DOUBLE_EQ(roc.GetERR(), 0.5);
    EXPECT_EQ(reports.texts(), QStringList({"Threshold = 0.400000\n", "False alarm rate = 0.500000\n",
                                            "False reject rate = 0.500000\n"}));
    EXPECT_DOUBLE_EQ(roc.inq_err_threshold(), 0.4);
    // FAR 0.5 is reached after the first negative, where nothing is rejected.
    EXPECT_DOUBLE_EQ(roc.inq_frr(0.5), 0.0);
    // Two negatives allow far to be 1, 0.5 or 0, so 0.25 is never met exactly. The walk goes on to
    // 0, at 0.4, where frr is 0.5.
    EXPECT_DOUBLE_EQ(roc.inq_frr(0.25), 0.5);

    // Despite its name the result is a percentage of correct answers. Accepting from 0.35 upwards
    // gets 0.1, 0.35 and 0.8 right and 0.4 wrong, which is 3 of 4.
    EXPECT_DOUBLE_EQ(VRoc::compute_best_error_percent(example_scores, example_labels), 75.0);
    EXPECT_DOUBLE_EQ(VRoc::compute_percent_correct(example_scores, example_labels, 0.5), 75.0);
    EXPECT_DOUBLE_EQ(VRoc::compute_equal_error_percent(example_scores, example_labels), 50.0);
}

TEST(VRocTest, OnEqualScoresThePositivePassesFirst)
{
    VRoc roc;
    ASSERT_TRUE(roc.set_data(row({0.5, 0.5}), row({0, 1})));
    // The positive is rejected first although it comes second in the input: the first row already
    // has frr 1 while far is still 1. Ties thus count against the classifier.
    EXPECT_EQ(roc.inq_roc_string(), VString("Threshold\tfrr\t\tfar\n"
                                            "0.500000\t1.000000\t1.000000\n"
                                            "0.500000\t1.000000\t0.000000\n"));
}

TEST(VRocTest, OneClassAnswersMinusOneAtOnce)
{
    // Three samples make three table rows of 27 characters each: three numbers of 8, two tabs and
    // a line end.
    const VArray scores = row({0.2, 0.7, 0.9});
    for (const VArray& labels : {row({0, 0, 0}), row({1, 1, 1})}) {
        VRoc roc(scores, labels);
        ReportCapture reports;
        // With one class missing, one of the two rates would divide by zero, so -1 stands for "no
        // answer"; a real rate lies between 0 and 1.
        EXPECT_EQ(roc.GetERR(), -1.0);
        EXPECT_EQ(roc.inq_err_threshold(), -1.0);
        EXPECT_EQ(roc.inq_frr(0.1), -1.0);
        EXPECT_EQ(VRoc::compute_equal_error_percent(scores, labels), -1.0);
        EXPECT_EQ(reports.texts().size(), 4);
        // The table and the other percentages still answer.
        EXPECT_EQ(roc.inq_roc_string().to_std_string().size(), std::string("Threshold\tfrr\t\tfar\n").size() + 3 * 27);
        // With a single class, a threshold beyond one end of the scores gets all samples right.
        EXPECT_DOUBLE_EQ(VRoc::compute_best_error_percent(scores, labels), 100.0);
    }
}

TEST(VRocTest, RefusedInputAndMissingStatistics)
{
    VRoc roc;
    ReportCapture reports;
    // Labels as a column beside scores as a row, and empty labels.
    EXPECT_FALSE(roc.set_data(example_scores, example_labels.inq_transpose()));
    EXPECT_FALSE(roc.set_data(example_scores, VArray()));
    EXPECT_EQ(reports.texts(), QStringList({"VRoc::VRoc -- incoming arrays must be vectors of matching size\n",
                                            "VRoc::VRoc -- incoming arrays must be vectors of matching size\n"}));
    // The refused data was not kept, so the queries that follow meet an object without statistics.
    // The reset keeps their reports apart from the two above.
    reports.reset();
    EXPECT_EQ(roc.GetERR(), -1.0);
    EXPECT_EQ(roc.inq_frr(0.5), -1.0);
    EXPECT_EQ(roc.inq_roc_string(), VString("Threshold\tfrr\t\tfar\n"));
    // The texts are compared whole, including whether they end in a line break, so changing a
    // message means changing it here too.
    EXPECT_EQ(reports.texts(),
              QStringList({"VRoc:GetERR -- must call ApplyClassifierToSet before can retrieve stats\n",
                           "VRoc:inq_frr -- must call ApplyClassifierToSet before can retrieve stats\n",
                           "VRoc:inq_roc_string -- must call classify_many before can retrieve stats"}));
    reports.reset();
    // The range is checked before the data.
    EXPECT_EQ(roc.inq_frr(0.0), -1.0);
    // Both ends of the range are excluded. The object still has no data, yet just the range is
    // reported, which fixes the order of the two checks.
    EXPECT_EQ(roc.inq_frr(1.0), -1.0);
    EXPECT_EQ(reports.texts(),
              QStringList({"VRoc::inq_frr -- desired false acceptance rate is not within the range (0,1)",
                           "VRoc::inq_frr -- desired false acceptance rate is not within the range (0,1)"}));
}

TEST(VRocTest, StaticPercentagesCheckTheirInput)
{
    ReportCapture reports;
    // A label other than 0 or 1 is refused. The answer 0.0 could also mean that nothing was
    // classified correctly, so the report is what tells the two apart.
    EXPECT_EQ(VRoc::compute_percent_correct(example_scores, row({0, 2, 1, 1}), 0.5), 0.0);
    EXPECT_EQ(VRoc::compute_best_error_percent(example_scores, row({0, 1})), 0.0);
    // A 2 x 2 array has as many elements as there are labels but is not a vector, so a matching
    // count is not enough.
    EXPECT_EQ(VRoc::compute_equal_error_percent(matrix(2, 2, {0, 1, 0, 1}), row({0, 1, 0, 1})), 0.0);
    EXPECT_EQ(reports.texts(), QStringList({"VRoc::compute_percent_correct -- problem with input arguments",
                                            "VRoc::compute_best_error_percent -- problem with input arguments",
                                            "VRoc::compute_equal_error_percent -- problem with input arguments"}));
    reports.reset();
    // No samples: nothing to count, no report. A column of labels beside a
    // row of scores is accepted by the static forms.
    EXPECT_EQ(VRoc::compute_percent_correct(VArray(), VArray(), 0.5), 0.0);
    EXPECT_EQ(VRoc::compute_best_error_percent(VArray(), VArray()), 0.0);
    EXPECT_DOUBLE_EQ(VRoc::compute_percent_correct(example_scores, example_labels.inq_transpose(), 0.5), 75.0);
    EXPECT_TRUE(reports.none());
}
