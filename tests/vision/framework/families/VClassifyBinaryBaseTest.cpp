// The binary classifier family: its factory and its ROC statistics.
#include "vision/framework/families/VClassifyBinaryBase.h"

#include "vision/learning/classify/VClassifyLogReg.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace array_making;

// Checks two sides of the binary classifiers: creation by name, and the ROC statistics that a
// batch classification leaves behind in the model. The first test compares the list of names with
// what the factory will build, and also looks at the reports, because a refusal shows both as a
// null pointer and as a message. The second follows one model through a labelled batch and then an
// unlabelled one, which replaces the statistics of the first. The third trains two models from the
// same random seed and expects identical parameters.
TEST(VClassifyBinaryBaseTest, TheFactoryTakesTheListedNamesWithTheirCapitals)
{
    // The vectors are compared element by element, so the order of the names counts as well as
    // their spelling.
    const std::vector<VString> expected = {"VClassifyLogReg",
                                           "VClassifyLogBoostArcTan",
                                           "VClassifyLogBoostRBFProj",
                                           "VClassifyLogRegBagging",
                                           "VClassifyLogBoostArcTanBagging",
                                           "VClassifyLogBoostRBFProjBagging",
                                           "VClassifyGMM"};
    EXPECT_EQ(VClassifyBinaryBase::inq_sub_types(), expected);
    ReportCapture reports;
    for (const char* built : {"VClassifyLogReg", "VClassifyLogBoostArcTan", "VClassifyLogBoostRBFProj", "VClassifyGMM"}) {
        std::unique_ptr<VClassifyBinaryBase> c = VClassifyBinaryBase::new_instance(VString(built));
        // An assertion that stops the test, since the lines after it dereference the pointer.
        ASSERT_NE(c, nullptr) << built;
        EXPECT_EQ(c->inq_component_sub_type(), VString(built));
        EXPECT_EQ(c->inq_component_name(), VString("VClassifyBinaryBase"));
        EXPECT_EQ(c->inq_no_labels(), 2);
        EXPECT_FALSE(c->is_multi_class());
    }
    EXPECT_TRUE(reports.none());
    // The first two differ from a listed name in case alone; the third is a name of the
    // multi-class family.
    for (const char* refused : {"vclassifylogreg", "VCLASSIFYLOGREG", "VClassifyNearestNeighbour"}) {
        reports.reset();
        EXPECT_EQ(VClassifyBinaryBase::new_instance(VString(refused)), nullptr);
        EXPECT_EQ(reports.single(), QString("VClassifyBinaryBase::new_instance -- proposed type is not valid\n"));
    }
}

TEST(VClassifyBinaryBaseTest, ClassifyManyKeepsTheRocOfItsLabels)
{
    VClassifyLogReg model;
    // With this model the probability of label 1 is 1 / (1 + exp(-x)); for x = 3 that is about
    // 0.953, the value expected in row 1, column 3 of the result.
    model.set_model(0.0, {1.0}, {1.0});
    // The classes overlap on purpose: 0.5 has label 0 but lies above -0.2, which has label 1. A
    // threshold between the two gets one of two wrong in either class, hence the equal error rate
    // of 0.5 below.
    const VArray data = row({-2.0, 0.5, -0.2, 3.0});
    const VArray result = model.classify_many(data, row({0, 0, 1, 1}));
    ASSERT_EQ(result.inq_no_rows(), 2);
    ASSERT_EQ(result.inq_no_cols(), 4);
    EXPECT_NEAR(result.inq(1, 3), 1.0 / (1.0 + std::exp(-3.0)), 1e-12);
    EXPECT_NEAR(result.inq(0, 3) + result.inq(1, 3), 1.0, 1e-15);
    const std::string table = model.inq_stats_string().to_std_string();
    // One newline ends the header, which leaves four table rows, as many as there are samples.
    EXPECT_EQ(std::count(table.begin(), table.end(), '\n'), 5);
    ReportCapture reports;
    EXPECT_DOUBLE_EQ(model.GetERR(), 0.5);

    // A batch without labels still classifies; the statistics are then
    // unavailable until labels come again.
    reports.reset();
    EXPECT_EQ(model.classify_many(data, VArray()).inq_no_cols(), 4);
    EXPECT_EQ(model.inq_stats_string(), VString("Threshold\tfrr\t\tfar\n"));
    // The first report comes from classify_many, the second from asking for the table afterwards.
    EXPECT_EQ(reports.texts(), QStringList({"VRoc::VRoc -- incoming arrays must be vectors of matching size\n",
                                            "VRoc:inq_roc_string -- must call classify_many before can retrieve stats"}));
}

TEST(VClassifyBinaryBaseTest, TrainingWithAnUnusedEvaluationSetTrainsAsWithout)
{
    VArray data(2, 40);
    VArray labels(1, 40);
    for (int i = 0; i < 40; ++i) {
        // Samples are columns. The first feature separates the labels: even columns stay between
        // -1.0 and -0.4, odd ones between 1.0 and 1.6. The second feature does not depend on the
        // label.
        data.set(0, i, (i % 2 != 0 ? 1.0 : -1.0) + 0.1 * (i % 7));
        data.set(1, i, 0.3 * (i % 5));
        labels.set(i, i % 2);
    }
    VClassifyLogReg plain, with_eval;
    VRandSeed(7);
    ASSERT_TRUE(plain.train_classifier(data, labels, 2));
    // The same seed again, so that any random draws start from the same state and a difference can
    // only come from the evaluation set.
    VRandSeed(7);
    // The evaluation array has three rows where the training data has two, and it has no labels,
    // so it could not serve as a matching set.
    ASSERT_TRUE(with_eval.train_classifier_with_eval(data, labels, VArray(3, 3), VArray(), 2));
    EXPECT_EQ(plain.inq_bias(), with_eval.inq_bias());
    EXPECT_EQ(plain.inq_coefficients(), with_eval.inq_coefficients());
}
