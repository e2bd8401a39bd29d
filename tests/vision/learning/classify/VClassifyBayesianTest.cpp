// Bayesian classifier: posteriors from the per-class log densities, the
// Bayes rule computed independently, the side file, the covariance texts
// and the hyper-parameters.
#include "vision/learning/classify/VClassifyBayesian.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VFile.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

using namespace TavikVisionLib;
using namespace array_making;

namespace {

// A 1-D Gaussian of mean 0 whose log density at 0 is log_density.
VProbModelMVarGauss centred_with_peak(double log_density)
{
    // The log density of a Gaussian at its mean is -0.5 * log(2 pi v), solved here for v. For a
    // log density of -1 that gives v = e^2 / (2 pi), about 1.176.
    const double variance = std::exp(-2.0 * log_density) / (2.0 * M_PI);
    return VProbModelMVarGauss(column({0.0}), column({variance}));
}

// Two classes in 3-D: different means and correlated spreads, n each,
// labels 0 then 1.
void two_classes(int n, unsigned seed, VArray& data, VArray& labels)
{
    // A fixed seed gives the same samples on each run with the same library, so the tests can use
    // different seeds for training and probing.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    const double shift[2][3] = {{0.0, 0.0, 0.0}, {1.5, -1.0, 0.5}};
    const double mix[2][3] = {{1.0, 0.4, -0.2}, {0.6, -0.3, 0.9}};
    data = VArray(3, 2 * n);
    labels = VArray(1, 2 * n);
    for (int c = 0; c < 2; ++c)
        for (int j = 0; j < n; ++j) {
            // Each dimension mixes its own draw with that of the next one, so neighbours share a
            // draw and the covariance has entries off the diagonal. Without them the full and
            // diagonal forms could not be told apart.
            const double z[3] = {normal(rng), normal(rng), normal(rng)};
            // Class 0 fills columns 0 to n - 1 and class 1 columns n to 2n - 1. The check against
            // the Bayes rule cuts the data into these two blocks and depends on this order.
            const int col = c * n + j;
            for (int i = 0; i < 3; ++i)
                data.set(i, col, shift[c][i] + (i + 1) * 0.5 * z[i] + mix[c][i] * z[(i + 1) % 3]);
            labels.set(col, c);
        }
}

}  // namespace

// Adds two helpers to the file fixture: one puts chosen Gaussians into a classifier without
// training, the other saves a classifier and hands back its parameter element. Both go through
// real files, so they also exercise the reading and writing code.
class VClassifyBayesianTest : public FileBytesTest {
protected:
    // Writes the Gaussians as a side file and loads it.
    void load(VClassifyBayesian& bayes, const std::vector<VProbModelMVarGauss>& gaussians)
    {
        {
            // The inner block ends the writer's life before the file is read back. A failed ASSERT
            // in this helper leaves just the helper, not the test that called it.
            VFile out(VString(path("g.bin")), 1);
            ASSERT_TRUE(out.write(gaussians) && out.close());
        }
        ASSERT_TRUE(bayes.load_binary(VString(path("g.bin"))));
    }

    // The "regressor_params" element of a classifier saved as name, read
    // back from the document so that its side file resolves beside it.
    VXmlNode saved_params(const VClassifyBayesian& bayes, const char* name)
    {
        // EXPECT is used because the function returns a value, and the ASSERT macros of GoogleTest
        // work only in functions that return void.
        EXPECT_TRUE(bayes.save(VString(path(name))));
        documents.push_back(std::make_unique<VXmlDoc>());
        EXPECT_TRUE(documents.back()->load(VString(path(name))));
        return documents.back()->inq_root().inq_child(VString("regressor_params"));
    }

    // Keeps each loaded document for the whole test, so that it outlives the elements returned
    // from it. The pointers keep a document at its address when the vector grows.
    std::vector<std::unique_ptr<VXmlDoc>> documents;
};

TEST_F(VClassifyBayesianTest, PosteriorsAreTheSoftMaxOfTheLogDensities)
{
    VClassifyBayesian bayes;
    // The log densities at 0 differ by log 3, so the densities stand as 1 to 3 and the shares are
    // 0.25 and 0.75. No class weights enter.
    load(bayes, {centred_with_peak(-1.0), centred_with_peak(-1.0 + std::log(3.0))});
    EXPECT_EQ(bayes.inq_no_labels(), 2);
    // Confirms that the helper's variance gives the intended peak, so that a wrong share below
    // points to the classifier.
    ASSERT_NEAR(bayes.inq_gaussians()[1].inq_one_log_prob(column({0.0})), -1.0 + std::log(3.0), 1e-12);
    const VArray shares = bayes.classify_one(column({0.0}));
    ASSERT_EQ(shares.inq_count(), 2);
    EXPECT_NEAR(shares.inq(0), 0.25, 1e-12);
    EXPECT_NEAR(shares.inq(1), 0.75, 1e-12);

    // A second load replaces the Gaussians of the first rather than adding to them: the label
    // count goes from 2 to 3, not to 5.
    load(bayes, {centred_with_peak(-1.0), centred_with_peak(-1.0), centred_with_peak(-1.0)});
    EXPECT_EQ(bayes.inq_no_labels(), 3);
    const VArray even = bayes.classify_one(column({0.0}));
    for (int i = 0; i < 3; ++i)
        EXPECT_NEAR(even.inq(i), 1.0 / 3.0, 1e-12);
}

TEST_F(VClassifyBayesianTest, AgreesWithTheBayesRuleForEveryCovarianceForm)
{
    VArray data, labels;
    two_classes(400, 8, data, labels);
    // Probes come from another seed, so the rule is compared on samples that were not used for
    // training; their labels are not needed.
    VArray probes, unused;
    two_classes(30, 9, probes, unused);
    // Large enough to shift the probabilities far beyond the tolerance of 1e-9, so a ridge that is
    // left out or added at the wrong place would show.
    const double ridge = 0.05;
    using RowMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;
    // The array's values are read row by row, one row per dimension, so the map must be row-major;
    // 800 is the two blocks of 400 samples.
    const RowMatrix X = Eigen::Map<const RowMatrix>(data.inq_data_ptr(), 3, 800);
    for (int type : {full, diagonal, spherical}) {
        SCOPED_TRACE(type);
        VClassifyBayesian bayes;
        // Option 0 is the regularisation and option 1 the covariance type. Both are set before
        // training, because the fit uses them.
        bayes.set_opt_value(0, ridge);
        bayes.set_opt_value(1, type);
        ASSERT_TRUE(bayes.train_classifier(data, labels, 2));
        EXPECT_EQ(bayes.inq_no_labels(), 2);

        // Maximum-likelihood fits with the ridge on the variances, by hand.
        Eigen::Vector3d means[2];
        Eigen::Matrix3d covariances[2];
        for (int c = 0; c < 2; ++c) {
            const RowMatrix Xc = X.middleCols(c * 400, 400);
            means[c] = Xc.rowwise().mean();
            const RowMatrix centred = Xc.colwise() - means[c];
            // Divided by 400 and not 399: this is the maximum-likelihood estimate, and the
            // unbiased one would miss the tolerance.
            Eigen::Matrix3d S = centred * centred.transpose() / 400.0;
            // The diagonal is built as a separate matrix before it is assigned, because S would
            // otherwise be overwritten while its own diagonal is still being read. The spherical
            // form puts the mean of the three variances, trace / 3, on the diagonal.
            if (type == diagonal)
                S = Eigen::Matrix3d(S.diagonal().asDiagonal());
            else if (type == spherical)
                S = Eigen::Matrix3d::Identity() * (S.trace() / 3.0);
            // The ridge is added after the covariance has been brought to its form, and to the
            // diagonal alone.
            covariances[c] = S + ridge * Eigen::Matrix3d::Identity();
        }
        for (int j = 0; j < probes.inq_no_cols(); ++j) {
            const Eigen::Vector3d x(probes.inq(0, j), probes.inq(1, j), probes.inq(2, j));
            double log_density[2];
            for (int c = 0; c < 2; ++c) {
                // With the Cholesky factor L, the log-determinant is twice the sum of the logs of
                // L's diagonal, and solve gives the quadratic term without an explicit inverse.
                const Eigen::LLT<Eigen::Matrix3d> llt(covariances[c]);
                const Eigen::Vector3d d = x - means[c];
                const double log_det = 2.0 * llt.matrixL().toDenseMatrix().diagonal().array().log().sum();
                log_density[c] = -0.5 * (d.dot(llt.solve(d)) + log_det + 3.0 * std::log(2.0 * M_PI));
            }
            // The two-class softmax, written with the difference of the logs so that tiny
            // densities do not have to be formed first. Both classes have 400 samples, so weights
            // taken from the class sizes would cancel out here.
            const double p1 = 1.0 / (1.0 + std::exp(log_density[0] - log_density[1]));
            const VArray result = bayes.classify_one(probes.inq_col(j));
            ASSERT_EQ(result.inq_count(), 2);
            EXPECT_NEAR(result.inq(1), p1, 1e-9) << j;
            EXPECT_NEAR(result.inq(0) + result.inq(1), 1.0, 1e-12);
        }
    }
}

TEST_F(VClassifyBayesianTest, TheSideFileRestoresTheSameClassifications)
{
    VArray data, labels;
    two_classes(200, 3, data, labels);
    VClassifyBayesian trained;
    // The diagonal form is chosen because its records have a fixed layout, which the size check
    // below spells out.
    trained.set_opt_value(1, diagonal);
    ASSERT_TRUE(trained.train_classifier(data, labels, 2));

    // The element comes from the saved document, not straight from the classifier: "src" is a bare
    // file name and has to be resolved against the document's place.
    const VXmlNode params = saved_params(trained, "model.xml");
    ASSERT_FALSE(params.inq_is_empty());
    VString src;
    unsigned int dimensions = 0;
    int categories = 0;
    ASSERT_TRUE(params.inq_prop_val(VString("src"), src));
    EXPECT_EQ(src, VString("model.bin"));
    ASSERT_TRUE(params.inq_prop_val(VString("no_dimensions"), dimensions));
    ASSERT_TRUE(params.inq_prop_val(VString("no_categories"), categories));
    EXPECT_EQ(dimensions, 3u);
    EXPECT_EQ(categories, 2);
    // The count, then each diagonal Gaussian: mean 3 x 1, variances 3 x 1,
    // their inverses 3 x 1, the log-determinant.
    EXPECT_EQ(bytes_of(path("model.bin")).size(), 4 + 2 * (3 * (24 + 3 * 8) + 8));
    // The file opens with the number of Gaussians as a four-byte little-endian integer. The
    // damaged files of the next test replace just these bytes.
    EXPECT_EQ(bytes_of(path("model.bin")).left(4), le32({2}));

    VClassifyBayesian loaded;
    ASSERT_TRUE(loaded.read_params_from_xml(params));
    EXPECT_EQ(loaded.inq_no_labels(), 2);
    // Every seventh column takes samples from both classes, as the first 200 belong to class 0 and
    // the rest to class 1. The results must match exactly.
    for (int j = 0; j < data.inq_no_cols(); j += 7)
        EXPECT_TRUE(loaded.classify_one(data.inq_col(j)) == trained.classify_one(data.inq_col(j))) << j;

    // An untrained classifier writes an empty element and no file.
    EXPECT_TRUE(VClassifyBayesian().write_params_to_xml(nullptr, VString(path("none.xml"))).inq_is_empty());
    // No side file may appear when there is nothing to store.
    EXPECT_FALSE(QFile::exists(path("none.bin")));
}

TEST_F(VClassifyBayesianTest, DamagedSideFilesChangeNothing)
{
    VArray data, labels;
    two_classes(100, 4, data, labels);
    VClassifyBayesian trained;
    ASSERT_TRUE(trained.train_classifier(data, labels, 2));
    // The element is read once and used for all the damaged files: it holds the name of the side
    // file, and the content is swapped underneath it.
    const VXmlNode params = saved_params(trained, "model.xml");
    const QByteArray bytes = bytes_of(path("model.bin"));

    // Three classes in one dimension, against two classes in three dimensions in the file, so any
    // part taken over from a damaged file would change the label count or the result.
    VClassifyBayesian kept;
    load(kept, {centred_with_peak(-1.0), centred_with_peak(-2.0), centred_with_peak(-3.0)});
    const VArray before = kept.classify_one(column({0.5}));
    const QByteArray damaged[] = {
        bytes.left(bytes.size() - 1),                 // the last record cut short
        le32({3}) + bytes.mid(4),                     // one Gaussian more than stored
        le32({1 << 30}) + bytes.mid(4),               // a count no file could hold
        le32({-1}) + bytes.mid(4),
    };
    // Each refusal must report something, return false and leave the three Gaussians as they were.
    // The file therefore has to be read and checked in full before the members are replaced.
    for (const QByteArray& b : damaged) {
        put_bytes(path("model.bin"), b);
        ReportCapture reports;
        EXPECT_FALSE(kept.read_params_from_xml(params));
        EXPECT_FALSE(reports.none());
        EXPECT_EQ(kept.inq_no_labels(), 3);
        EXPECT_TRUE(kept.classify_one(column({0.5})) == before);
    }
    // A side file that is gone altogether is refused like a damaged one, and the classifier keeps
    // its state.
    QFile::remove(path("model.bin"));
    ReportCapture reports;
    EXPECT_FALSE(kept.read_params_from_xml(params));
    EXPECT_EQ(kept.inq_no_labels(), 3);

    // No side-file name at all.
    reports.reset();
    EXPECT_FALSE(kept.read_params_from_xml(VXmlNode(VString("regressor_params"))));
    EXPECT_EQ(reports.single(), QString("VClassifyBayesian::read_params_from_xml - Cannot read binary filename\n"));
}

TEST_F(VClassifyBayesianTest, RefusedSamplesAndClassesWithoutSamples)
{
    VClassifyBayesian bayes;
    ReportCapture reports;
    // Before training there are no Gaussians, so any sample gets an empty result and a report.
    EXPECT_TRUE(bayes.classify_one(column({1.0, 2.0, 3.0})).inq_is_empty());
    EXPECT_EQ(reports.single(), QString("VClassifyBayesian::classify_one - the classifier is not trained\n"));

    VArray data, labels;
    two_classes(50, 5, data, labels);
    reports.reset();
    // Three classes asked for, none labelled 2.
    ASSERT_TRUE(bayes.train_classifier(data, labels, 3));
    // A class without samples is reported, but training still succeeds and the label count stays
    // at the three asked for.
    EXPECT_EQ(reports.single(),
              QString("VClassifyBayesian::train_classifier - class 2 has no samples and gets no Gaussian\n"));
    EXPECT_EQ(bayes.inq_no_labels(), 3);
    const VArray result = bayes.classify_one(data.inq_col(0));
    ASSERT_EQ(result.inq_count(), 3);
    // The missing class gets a share of exactly 0, and the other two divide the whole between
    // them, so results keep one entry per label.
    EXPECT_EQ(result.inq(2), 0.0);
    EXPECT_NEAR(result.inq(0) + result.inq(1), 1.0, 1e-12);

    // The model expects a column of three values. A row of three has the right count but the wrong
    // shape, and a column of two is too short; both are refused with the same text.
    for (const VArray& wrong : {row({1.0, 2.0, 3.0}), column({1.0, 2.0})}) {
        reports.reset();
        EXPECT_TRUE(bayes.classify_one(wrong).inq_is_empty());
        EXPECT_EQ(reports.single(), QString("VClassifyBayesian:: classify one - data is not correct size"));
    }
    reports.reset();
    // Two labels for 100 samples are refused, and the earlier training with its three labels stays
    // in force.
    EXPECT_FALSE(bayes.train_classifier(data, row({0, 1}), 2));
    EXPECT_EQ(reports.single(), QString("VClassifyBayesian::train_classifier - the labels do not match the samples\n"));
    EXPECT_EQ(bayes.inq_no_labels(), 3);
}

TEST_F(VClassifyBayesianTest, CovarianceTextsAndHyperParameters)
{
    struct Case {
        const char* text;  // null: no attribute
        VCovType type;
        bool reported;
    };
    // The texts are matched with their exact case. An unknown text, or no attribute at all, gives
    // the full form and a report.
    const Case cases[] = {
        {"full", full, false},           {"diagonal", diagonal, false}, {"spherical", spherical, false},
        {"Diagonal", full, true},        {"SPHERICAL", full, true},     {nullptr, full, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(none)");
        VClassifyBayesian bayes;
        // Starting from spherical shows that the fallback really sets full, and does not just
        // leave the earlier type in place.
        bayes.set_opt_value(1, spherical);
        VXmlNode config(VString("classifier_config"));
        config.add_property(VString("regularisation_value"), 0.25);
        if (c.text)
            config.add_property(VString("covariance_type"), VString(c.text));
        VXmlDoc doc;
        doc.add_root(config);
        ReportCapture reports;
        // Reading succeeds even when the type falls back to full, so the report is the one sign of
        // it. The regularisation is read in either case.
        EXPECT_TRUE(bayes.read_config_from_xml(doc.inq_root()));
        EXPECT_EQ(bayes.inq_covariance_type(), c.type);
        EXPECT_EQ(bayes.inq_regularisation(), 0.25);
        if (c.reported)
            EXPECT_EQ(reports.single(), QString("VClassifyBayesian::read_config_from_xml -- could not understand "
                                                "covariance type, defaulting to full\n"));
        else
            EXPECT_TRUE(reports.none());
        // Written back under its own name.
        VXmlDoc written_doc;
        written_doc.add_root(bayes.write_config_to_xml(nullptr));
        VString written;
        ASSERT_TRUE(written_doc.inq_root().inq_prop_val(VString("covariance_type"), written));
        EXPECT_EQ(written, VString(c.type == full ? "full" : c.type == diagonal ? "diagonal" : "spherical"));
    }

    VClassifyBayesian bayes;
    EXPECT_EQ(bayes.inq_component_sub_type(), VString("BayesianClassifier"));
    // The starting value is far below the candidates offered to the search, the smallest of which
    // is 1e-6.
    EXPECT_EQ(bayes.inq_regularisation(), 1e-9);
    ASSERT_TRUE(bayes.define_opt_parameters());
    ASSERT_EQ(bayes.inq_parameters().size(), 2u);
    EXPECT_EQ(bayes.inq_parameters()[0].inq_name(), VString("regularisation"));
    EXPECT_EQ(bayes.inq_parameters()[0].inq_values(), std::vector<double>({0.1, 0.01, 0.001, 0.0001, 0.00001, 1e-6}));
    EXPECT_EQ(bayes.inq_parameters()[1].inq_name(), VString("covariance_type"));
    EXPECT_EQ(bayes.inq_parameters()[1].inq_values(), std::vector<double>({0, 1, 2}));
    // States count from 1, so state 2 picks the second value of each list: 0.01 for the
    // regularisation and 1, the diagonal form, for the covariance type. SetOptParameters then
    // copies the chosen values into the classifier.
    bayes.inq_parameters()[0].set_state(2);
    bayes.inq_parameters()[1].set_state(2);
    ASSERT_TRUE(bayes.SetOptParameters());
    EXPECT_EQ(bayes.inq_regularisation(), 0.01);
    EXPECT_EQ(bayes.inq_covariance_type(), diagonal);
    // Outside 0 .. 2 the type stays.
    EXPECT_TRUE(bayes.set_opt_value(1, 3.0));
    // The return value is true here as well, so a caller can tell that the value was ignored only
    // by reading the type back.
    EXPECT_TRUE(bayes.set_opt_value(1, -1.0));
    EXPECT_EQ(bayes.inq_covariance_type(), diagonal);
}
