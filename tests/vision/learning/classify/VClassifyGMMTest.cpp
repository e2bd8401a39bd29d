// Gaussian-mixture classifier: the likelihood shares, the per-class sample
// limit, ignored labels, the untrained answer, the configuration-only file
// and the hyper-parameter it declares without defining.
#include "vision/learning/classify/VClassifyGMM.h"

#include "vision/framework/optimise/VOptControl.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/learning/classify/VClassifyLogReg.h"

#include "vision/core/numerics/VRandom.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QDir>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// n points of N(mean, spread^2 I) in d dimensions, as columns.
VArray blob(int d, int n, double mean, double spread, std::mt19937& rng)
{
    // normal_distribution takes the standard deviation, so spread 0.5 means variance 0.25. rng
    // comes by reference and moves on with each call, so two blobs with equal arguments still
    // differ.
    std::normal_distribution<double> normal(mean, spread);
    VArray a(d, n);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, normal(rng));
    return a;
}

VArray side_by_side(const VArray& a, const VArray& b)
{
    // Joins samples and label rows alike, a's columns first. Both arrays need the same number of
    // rows.
    VArray out(a.inq_no_rows(), a.inq_no_cols() + b.inq_no_cols());
    for (int j = 0; j < a.inq_no_cols(); ++j)
        out.set_col(j, a.inq_col(j));
    for (int j = 0; j < b.inq_no_cols(); ++j)
        out.set_col(a.inq_no_cols() + j, b.inq_col(j));
    return out;
}

VArray constant_row(int n, double value) { return VArray::ones_array(1, n, 1) * value; }

// Two unfitted mixtures do not count as equal, so a fit that failed on both sides cannot pass. The
// means are compared exactly and in component order, which suits fits of the same columns from the
// same generator state.
bool same_means(const VProbModelMixGauss& a, const VProbModelMixGauss& b)
{
    if (a.inq_no_gaussians() != b.inq_no_gaussians() || a.inq_no_gaussians() == 0)
        return false;
    for (int k = 0; k < a.inq_no_gaussians(); ++k)
        if (!(a.inq_mean(k) == b.inq_mean(k)))
            return false;
    return true;
}

// Mixtures of 5 components and at most 200 iterations, fitted to class 1
// and then class 0, in the classifier's order.
std::array<VProbModelMixGauss, 2> fitted_as_the_classifier_fits(const VArray& class_0, const VArray& class_1)
{
    std::array<VProbModelMixGauss, 2> mixtures;
    for (VProbModelMixGauss& m : mixtures)
        m.set_max_iterations(200);
    // The index is the class label, yet class 1 is fitted first: after a shared seed, any random
    // numbers the fits use are then drawn in the same order as in training. Swapping the two lines
    // could break the exact comparisons below.
    mixtures[1].fit(class_1, 5, full);
    mixtures[0].fit(class_0, 5, full);
    return mixtures;
}

// Sets both component counts and leaves the other settings as they are. A failed assertion here
// returns from this helper alone; the calling test goes on.
void configure(VClassifyGMM& gmm, const char* components)
{
    VXmlNode config(VString("classifier_config"));
    config.add_property(VString("no_components_0"), VString(components));
    config.add_property(VString("no_components_1"), VString(components));
    VXmlDoc doc;
    doc.add_root(config);
    ASSERT_TRUE(gmm.read_config_from_xml(doc.inq_root()));
}

}  // namespace

class VClassifyGMMTest : public FileBytesTest {};

TEST_F(VClassifyGMMTest, ResultsAreTheSharesOfTheTwoLikelihoods)
{
    // Class 1 is class 0 mirrored, so their one-component fits are mirrors
    // of each other and 0 lies exactly between them.
    std::mt19937 rng(17);
    const VArray class_0 = blob(1, 1000, -2.0, 1.0, rng);
    // 1000 samples per class stay below the default limit of 2000, so each class is used whole. A
    // separate random draw from each could pick different columns and end the mirror symmetry.
    const VArray data = side_by_side(class_0, class_0 * -1.0);
    const VArray labels = side_by_side(constant_row(1000, 0.0), constant_row(1000, 1.0));
    VClassifyGMM gmm;
    configure(gmm, "1");
    VRandSeed(3u);
    ReportCapture reports;
    ASSERT_TRUE(gmm.train_classifier(data, labels, 2));
    EXPECT_EQ(gmm.inq_no_train_samples(), 2000);
    EXPECT_EQ(gmm.inq_no_dimensions(), 1);

    const VArray even = gmm.classify_one(column({0.0}));
    ASSERT_EQ(even.inq_count(), 2);
    EXPECT_NEAR(even.inq(0), 0.5, 1e-12);
    EXPECT_NEAR(even.inq(1), 0.5, 1e-12);

    // Equal variances v and means -m, m: the log ratio at x is 2 m x / v.
    const double m = gmm.inq_model_1().inq_mean(0).inq(0);
    const double v = gmm.inq_model_1().inq_gaussian(0).inq_covariance().inq(0);
    ASSERT_NEAR(m, 2.0, 0.1);
    // Solves 2 m x / v = ln 3, so class 1 is three times as likely and the shares are 1/4 and 3/4.
    // With m near 2 and v near 1, x is about 0.27.
    const double x = v * std::log(3.0) / (2.0 * m);
    const VArray three_times = gmm.classify_one(column({x}));
    EXPECT_NEAR(three_times.inq(0), 0.25, 1e-9);
    EXPECT_NEAR(three_times.inq(1), 0.75, 1e-9);
    const VArray ratio = gmm.log_likelihood_ratio(row({x, 0.0, -x}));
    ASSERT_EQ(ratio.inq_count(), 3);
    EXPECT_NEAR(ratio.inq(0), std::log(3.0), 1e-9);
    EXPECT_NEAR(ratio.inq(1), 0.0, 1e-12);
    EXPECT_NEAR(ratio.inq(2), -std::log(3.0), 1e-9);

    // A copy classifies alike.
    const std::unique_ptr<VClassifyBinaryBase> copy = gmm.clone();
    EXPECT_TRUE(copy->classify_one(column({x})) == three_times);
}

TEST_F(VClassifyGMMTest, EachClassIsFittedToAtMostMaxSamplesAndOtherLabelsAreIgnored)
{
    std::mt19937 rng(5);
    const VArray class_0 = side_by_side(blob(2, 2500, 0.0, 1.0, rng), blob(2, 2500, 6.0, 1.0, rng));
    const VArray class_1 = blob(2, 300, 3.0, 0.5, rng);
    const VArray other = blob(2, 200, 40.0, 1.0, rng);
    // The three kinds of column shuffled together.
    const VArray stacked = side_by_side(side_by_side(class_0, class_1), other);
    const VArray stacked_labels =
        side_by_side(side_by_side(constant_row(5000, 0.0), constant_row(300, 1.0)), constant_row(200, 2.0));
    std::vector<int> order(5500);
    for (int j = 0; j < 5500; ++j)
        order[size_t(j)] = j;
    std::shuffle(order.begin(), order.end(), rng);
    VArray data(2, 5500), labels(1, 5500);
    // order[j] is the source of column j. Samples and labels are moved by the same order, so each
    // column keeps its label.
    for (int j = 0; j < 5500; ++j) {
        data.set_col(j, stacked.inq_col(order[size_t(j)]));
        labels.set(j, stacked_labels.inq(order[size_t(j)]));
    }
    ASSERT_EQ((labels == 0.0).inq_sum_all(), 5000);
    ASSERT_EQ((labels == 1.0).inq_sum_all(), 300);

    VClassifyGMM gmm;
    EXPECT_EQ(gmm.inq_max_samples(), 2000u);
    EXPECT_EQ(gmm.inq_no_components_0(), 5u);
    VRandSeed(11u);
    ASSERT_TRUE(gmm.train_classifier(data, labels, 2));
    // Counts the columns handed in, not those fitted, which are 2000 + 300.
    EXPECT_EQ(gmm.inq_no_train_samples(), 5500);
    EXPECT_EQ(gmm.inq_model_0().inq_max_iterations(), 200);

    // The same draws by hand: 2000 distinct class-0 columns, all 300 of
    // class 1, then the fits of class 1 and class 0; no label-2 column.
    VRandSeed(11u);
    // Seeding again puts the generator where training began. Class 0 is drawn first; class 1 has
    // 300 columns, under the limit, so nothing is drawn for it, and the fits follow. Another order
    // could shift the random numbers and spoil the exact match.
    const VArray all_0 = data.inq_cols(labels == 0.0);
    const VArray drawn_0 = all_0.inq_cols_random(2000);
    ASSERT_EQ(drawn_0.inq_no_cols(), 2000);
    const VArray all_1 = data.inq_cols(labels == 1.0);
    const auto reference = fitted_as_the_classifier_fits(drawn_0, all_1);
    EXPECT_TRUE(same_means(gmm.inq_model_0(), reference[0]));
    EXPECT_TRUE(same_means(gmm.inq_model_1(), reference[1]));

    // Fitted to all 5000 the mixture would differ.
    VRandSeed(11u);
    // The drawn columns are dropped; the call just moves the generator to where the fits start.
    // The difference then comes from the data, not from other random numbers.
    all_0.inq_cols_random(2000);
    EXPECT_FALSE(same_means(gmm.inq_model_0(), fitted_as_the_classifier_fits(all_0, all_1)[0]));

    // The far label-2 points have no mixture of their own, and class 1
    // wins in its own region.
    EXPECT_GT(gmm.classify_one(column({3.0, 3.0})).inq(1), 0.9);
}

TEST_F(VClassifyGMMTest, UntrainedAndRefusedTraining)
{
    VClassifyGMM gmm;
    ReportCapture reports;
    // The shares do not add up to 1 here: with no likelihood on either side the answer is 0 and 0,
    // not an even split. Each of the two mixtures reports once.
    const VArray untrained = gmm.classify_one(column({1.0, 2.0}));
    ASSERT_EQ(untrained.inq_count(), 2);
    EXPECT_EQ(untrained.inq(0), 0.0);
    EXPECT_EQ(untrained.inq(1), 0.0);
    EXPECT_EQ(reports.texts(), QStringList({"VProbModelMixGauss::inq_one_log_prob -- no Gaussians present\n",
                                            "VProbModelMixGauss::inq_one_log_prob -- no Gaussians present\n"}));

    const VArray data = matrix(1, 4, {0, 1, 2, 3});
    struct Case {
        VArray labels;
        int classes;
        const char* report;
    };
    // The data are four samples. The first case fails on the class count, although its four labels
    // fit. The second has 3 labels for 4 samples. In the third the count of 4 fits but the shape
    // is 2 x 2, not one row.
    const Case cases[] = {
        {row({0, 1, 2, 1}), 3, "VClassifyGMM::train_classifier - can only train with binary data\n"},
        {row({0, 1, 1}), 2, "VClassifyGMM::train_classifier - the data are empty or the labels do not match the samples\n"},
        {matrix(2, 2, {0, 1, 0, 1}), 2,
         "VClassifyGMM::train_classifier - the data are empty or the labels do not match the samples\n"},
    };
    for (const Case& c : cases) {
        reports.reset();
        EXPECT_FALSE(gmm.train_classifier(data, c.labels, c.classes));
        EXPECT_EQ(reports.single(), QString(c.report));
        EXPECT_EQ(gmm.inq_no_train_samples(), 0);
    }

    // A class with fewer samples than components gets no mixture; its
    // share is then 0 wherever the other class has density.
    reports.reset();
    VRandSeed(1u);
    std::mt19937 rng(2);
    // Two samples of class 1 are too few for the default 5 components. Training still returns
    // true, with class 1 left without Gaussians.
    const VArray few = side_by_side(blob(1, 200, 0.0, 1.0, rng), row({5.0, 6.0}));
    EXPECT_TRUE(gmm.train_classifier(few, side_by_side(constant_row(200, 0.0), row({1, 1})), 2));
    EXPECT_EQ(gmm.inq_model_1().inq_no_gaussians(), 0);
    // Class 1 has a training sample at 5.0 itself, yet its likelihood is 0, so class 0 gets p / (p
    // + 0) = 1 exactly.
    const VArray r = gmm.classify_one(column({5.0}));
    EXPECT_EQ(r.inq(0), 1.0);
    EXPECT_EQ(r.inq(1), 0.0);
}

TEST_F(VClassifyGMMTest, TheFileKeepsTheConfigurationOnly)
{
    VClassifyGMM gmm;
    VXmlNode config(VString("classifier_config"));
    config.add_property(VString("no_components_0"), 3);
    config.add_property(VString("max_samples"), 700);
    config.add_property(VString("gmm_max_iterations"), 50);
    VXmlDoc doc;
    doc.add_root(config);
    ASSERT_TRUE(gmm.read_config_from_xml(doc.inq_root()));
    EXPECT_EQ(gmm.inq_no_components_0(), 3u);
    EXPECT_EQ(gmm.inq_no_components_1(), 5u);  // absent: kept
    EXPECT_EQ(gmm.inq_max_samples(), 700u);
    EXPECT_EQ(gmm.inq_gmm_max_iterations(), 50);
    // An empty node stands for no parameters, and training does not change this, as the same call
    // after it shows.
    EXPECT_TRUE(gmm.write_params_to_xml(nullptr, VString(path("g.xml"))).inq_is_empty());

    // The configured limit is not handed to the mixtures.
    std::mt19937 rng(4);
    VRandSeed(4u);
    ASSERT_TRUE(gmm.train_classifier(side_by_side(blob(1, 300, 0.0, 1.0, rng), blob(1, 300, 4.0, 1.0, rng)),
                                     side_by_side(constant_row(300, 0.0), constant_row(300, 1.0)), 2));
    EXPECT_EQ(gmm.inq_model_0().inq_max_iterations(), 200);
    EXPECT_TRUE(gmm.write_params_to_xml(nullptr, VString(path("g.xml"))).inq_is_empty());

    // Saved without a parameter element: Load reads the configuration back
    // and then misses the parameters.
    ASSERT_TRUE(gmm.save(VString(path("g.xml"))));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList({"g.xml"}));
    VClassifyGMM back;
    ReportCapture reports;
    // Load applies the configuration before it looks for the parameters, so a false result still
    // leaves back changed: it has 3 components for class 0 and a limit of 700 samples, but no
    // Gaussians.
    EXPECT_FALSE(back.Load(VString(path("g.xml"))));
    EXPECT_EQ(reports.single(), QString("VClassifyBase::Load - Cannot find classifier parameter field"));
    EXPECT_EQ(back.inq_no_components_0(), 3u);
    EXPECT_EQ(back.inq_max_samples(), 700u);
    EXPECT_EQ(back.inq_gmm_max_iterations(), 50);
    EXPECT_EQ(back.inq_model_0().inq_no_gaussians(), 0);
}

TEST_F(VClassifyGMMTest, TheSearchLeavesTheUndefinedHyperParameterOut)
{
    VClassifyGMM gmm;
    VClassifyLogReg logreg;
    VOptControl control;
    control.set_search_log(false);
    ReportCapture reports;
    // Returns true although the object brings nothing to search; the count of objects then stays
    // 0.
    ASSERT_TRUE(control.add_opt_object(&gmm));
    EXPECT_EQ(reports.single(), QString("VOptControl::add_opt_object -- parameter 0 of VClassifyGMM defines no "
                                        "candidates and is left out of the search\n"));
    EXPECT_EQ(control.inq_no_objects(), 0u);
    ASSERT_TRUE(control.add_opt_object(&logreg));
    EXPECT_EQ(control.inq_no_objects(), 1u);
    ASSERT_TRUE(control.get_first());
    // Both parameters come from logreg. gmm was added first but left no entry, so the first range
    // is logreg's.
    EXPECT_EQ(control.inq_no_parameters(), 2);
    EXPECT_EQ(control.inq_ranges()[0].name, VString("regularisation_value"));
}
