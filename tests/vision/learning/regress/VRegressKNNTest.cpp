// Nearest-neighbour regression against a brute-force search, its weights,
// metrics, accessors and both side-file layouts.
#include "vision/learning/regress/VRegressKNN.h"
#include "tests/vision/learning/regress/RegressTestData.h"

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/files/VFile.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

using namespace TavikVisionLib;

namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Gives data, targets and queries alike; a test passes a different seed for each, so that none
// repeats the numbers of another.
VArray knn_random_array(int rows, int cols, unsigned seed)
{
    return regress_test_data::random_array(rows, cols, seed, 2.0, 5.0);
}

// The prediction by brute force: standardise with population deviations,
// sort every distance, average the k nearest (weighted or not).
double brute_force(const VArray& data, const VArray& targets, const Eigen::VectorXd& query, int k, bool city_block,
                   bool weighted, double sigma)
{
    const int d = data.inq_no_rows(), n = data.inq_no_cols();
    const RowMajorMatrix x = Eigen::Map<const RowMajorMatrix>(data.inq_data_ptr(), d, n);
    const Eigen::VectorXd mean = x.rowwise().mean();
    // Population deviation, dividing by n. A constant row would give 0 and be inverted on the next
    // line, so this reference is only for data that varies in every dimension.
    const Eigen::VectorXd sd = ((x.colwise() - mean).array().square().rowwise().sum() / n).sqrt();
    const Eigen::MatrixXd z = sd.cwiseInverse().asDiagonal() * (x.colwise() - mean);
    const Eigen::VectorXd q = (query - mean).cwiseQuotient(sd);
    const Eigen::Map<const Eigen::VectorXd> t(targets.inq_data_ptr(), n);
    const double tm = t.mean();
    const double ts = std::sqrt((t.array() - tm).square().sum() / n);
    std::vector<double> dist(static_cast<size_t>(n));
    // City block adds up the absolute differences, the other branch is the Euclidean distance;
    // both are taken in standardised units, so each dimension counts by its own spread.
    for (int j = 0; j < n; ++j)
        dist[size_t(j)] = city_block ? (z.col(j) - q).lpNorm<1>() : (z.col(j) - q).norm();
    std::vector<int> idx(static_cast<size_t>(n));
    std::iota(idx.begin(), idx.end(), 0);
    // Sorts indices and not the distances themselves, so a neighbour's target can still be found
    // afterwards.
    std::sort(idx.begin(), idx.end(), [&](int a, int b) { return dist[size_t(a)] < dist[size_t(b)]; });
    double sum = 0.0, weights = 0.0;
    // Reads the first k entries without a bound, so k must not exceed the number of examples.
    for (int i = 0; i < k; ++i) {
        const int j = idx[size_t(i)];
        // The weight falls with the distance itself, not its square: a neighbour at distance sigma
        // weighs e^-1, about 0.37, against 1 at distance 0.
        const double w = weighted ? std::exp(-dist[size_t(j)] / sigma) : 1.0;
        sum += w * (t[j] - tm) / ts;
        weights += w;
    }
    // Dividing by the weight sum makes the weights add up to 1, so scaling back by ts and tm gives
    // the weighted mean of the raw targets.
    return ts * sum / weights + tm;
}

}  // namespace

TEST(VRegressKNNTest, PredictionsEqualABruteForceSearch)
{
    const VArray data = knn_random_array(4, 60, 1);
    const VArray targets = knn_random_array(1, 60, 2);
    const VArray queries = knn_random_array(4, 10, 3);
    const struct {
        int k;
        unsigned metric;
        bool weighted;
    } cases[] = {{1, 2, false}, {3, 2, true}, {5, 0, true}, {5, 3, false}, {4, 1, false}, {7, 1, true}};
    // The reference treats only metric 1 as city block, so the cases with metrics 0, 2 and 3 all
    // expect Euclidean distances.
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "k " << c.k << " metric " << c.metric << " weighted " << c.weighted);
        VRegressKNN r;
        // Parameters go by index: 0 is k, 1 the metric, 2 switches the weights on, 3 is sigma.
        r.set_parameter_value(0, c.k);
        r.set_parameter_value(1, c.metric);
        r.set_parameter_value(2, c.weighted ? 1.0 : 0.0);
        r.set_parameter_value(3, 2.0);
        ASSERT_TRUE(r.train(data, targets));
        EXPECT_TRUE(r.is_trained());
        EXPECT_EQ(r.inq_no_dimensions(), 4u);
        for (int q = 0; q < queries.inq_no_cols(); ++q) {
            // The conversion to VectorXd copies the four numbers within this statement, so nothing
            // points into the column once it is gone.
            const Eigen::VectorXd query = Eigen::Map<const Eigen::VectorXd>(queries.inq_col(q).inq_data_ptr(), 4);
            double confidence = -1.0;
            EXPECT_NEAR(r.predict_one(queries.inq_col(q), &confidence),
                        brute_force(data, targets, query, c.k, c.metric == 1, c.weighted, 2.0), 1e-9);
            // The regressor gives no variance: it overwrites the -1 with 0.
            EXPECT_EQ(confidence, 0.0);
        }
    }
}

TEST(VRegressKNNTest, OneNeighbourGivesTheNearestTargetAndWeightsFollowTheDistance)
{
    // One dimension, examples at -1, 1 and 3 (mean 1, deviation sqrt(8/3)).
    const double x[] = {-1.0, 1.0, 3.0};
    const double t[] = {10.0, 20.0, 60.0};
    VRegressKNN r;
    r.set_parameter_value(0, 1);
    ASSERT_TRUE(r.train(VArray(1, 3, x), VArray(1, 3, t)));
    // 2.4 lies 0.6 from the example at 3 and 1.4 from the one at 1, so the prediction is the
    // target 60 alone.
    const double near_three[] = {2.4};
    EXPECT_NEAR(r.predict_one(VArray(1, 1, near_three), nullptr), 60.0, 1e-9);

    // Two neighbours at standardised distances 0 and sigma: weights
    // 1/(1 + e^-1) and e^-1/(1 + e^-1).
    const double s = std::sqrt(8.0 / 3.0);
    // k and sigma change after training and take effect in the next prediction, without training
    // again.
    r.set_parameter_value(0, 2);
    // The examples lie 2 apart, which is 2 / s, about 1.22, once standardised. With sigma equal to
    // that spacing the farther neighbour weighs exactly e^-1.
    r.set_parameter_value(3, 2.0 / s);
    const double at_one[] = {1.0};
    const double e = std::exp(-1.0);
    // The nearest two of 1.0 are the examples at 1 and at -1 or 3 (a tie);
    // both give the same weights, so compare with either.
    const double p = r.predict_one(VArray(1, 1, at_one), nullptr);
    const double with_low = (20.0 + e * 10.0) / (1.0 + e);
    const double with_high = (20.0 + e * 60.0) / (1.0 + e);
    // The two permitted results are about 17.31 with the example at -1 and 30.76 with the one at
    // 3; which of the tied examples is taken is left open.
    EXPECT_TRUE(std::fabs(p - with_low) < 1e-9 || std::fabs(p - with_high) < 1e-9) << p;

    // k above the number of examples uses them all; sigma 0 the plain mean.
    r.set_parameter_value(0, 10);
    r.set_parameter_value(2, 0.0);
    // (10 + 20 + 60) / 3 = 30, with k = 10 cut down to the three examples there are.
    EXPECT_NEAR(r.predict_one(VArray(1, 1, at_one), nullptr), 30.0, 1e-9);
    r.set_parameter_value(2, 1.0);
    // Sigma 0 with the weights on would divide by zero, and for the example at distance 0 even
    // give 0 / 0; the plain mean is expected in its place.
    r.set_parameter_value(3, 0.0);
    EXPECT_NEAR(r.predict_one(VArray(1, 1, at_one), nullptr), 30.0, 1e-9);
    // Weights that all underflow fall back to the plain mean as well.
    r.set_parameter_value(3, 1e-300);
    // The standardised distance is about 6e5, and over a sigma of 1e-300 the exponent is near
    // -6e305: still finite, but every weight becomes 0 and so does their sum.
    const double far[] = {1e6};
    EXPECT_NEAR(r.predict_one(VArray(1, 1, far), nullptr), 30.0, 1e-9);
}

TEST(VRegressKNNTest, ConstantDimensionsAndTargetsKeepScaleOne)
{
    // Stored row by row: the first dimension is 1, 2, 3 and the second is constantly 5, so only
    // the second has no spread.
    const double x[] = {1.0, 2.0, 3.0, 5.0, 5.0, 5.0};
    const double t[] = {4.0, 4.0, 4.0};
    VRegressKNN r;
    ASSERT_TRUE(r.train(VArray(2, 3, x), VArray(1, 3, t)));
    EXPECT_EQ(r.inq_stds().inq(1), 1.0);
    EXPECT_EQ(r.inq_target_std(), 1.0);
    const double q[] = {2.0, 5.0};
    // The targets all standardise to 0, so the result is the mean 4 exactly, whichever neighbours
    // are chosen.
    EXPECT_EQ(r.predict_one(VArray(2, 1, q), nullptr), 4.0);
}

TEST(VRegressKNNTest, WrongShapesAndUntrainedRegressorsGiveZero)
{
    VRegressKNN r;
    {
        // The block ends this capture before the next one begins, so the count of two further down
        // covers only the later calls.
        ReportCapture reports;
        EXPECT_EQ(r.predict_one(VArray(2, 1), nullptr), 0.0);
        EXPECT_EQ(reports.single(), "VRegressKNN:predict one -- the data is not the correct size or the classifier "
                                    "was not learned\n");
    }
    ASSERT_TRUE(r.train(knn_random_array(2, 5, 4), knn_random_array(1, 5, 5)));
    ReportCapture reports;
    EXPECT_EQ(r.predict_one(VArray(2, 2), nullptr), 0.0);
    // One column as required, but three rows for a regressor trained on two dimensions.
    EXPECT_EQ(r.predict_one(VArray(3, 1), nullptr), 0.0);
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0], "VRegressKNN::predict_one - expected a single column vector\n");
    // Four examples with three targets: training refuses counts that differ.
    EXPECT_FALSE(r.train(VArray(2, 4), VArray(1, 3)));
}

TEST(VRegressKNNTest, AccessorsConfigurationAndHyperParameters)
{
    VRegressKNN r;
    EXPECT_EQ(r.inq_parameter_value(0), 3.0);
    EXPECT_EQ(r.inq_parameter_value(1), 2.0);
    EXPECT_EQ(r.inq_parameter_value(2), 1.0);
    EXPECT_EQ(r.inq_parameter_value(3), 0.5);
    EXPECT_EQ(r.inq_parameter_value(4), 1.0);
    // Whole-number parameters drop their fraction and are not rounded, so 1.9 becomes 1 and,
    // further down, 7.9 becomes 7.
    EXPECT_TRUE(r.set_parameter_value(1, 1.9));
    EXPECT_EQ(r.inq_parameter_value(1), 1.0);
    // The weight switch takes any non-zero value as on, so 0.5 reads back as 1 and is not
    // truncated to 0.
    EXPECT_TRUE(r.set_parameter_value(2, 0.5));
    EXPECT_EQ(r.inq_parameter_value(2), 1.0);
    EXPECT_TRUE(r.set_parameter_value(4, 8.0));
    EXPECT_TRUE(r.set_parameter_value(0, 7.9));
    EXPECT_EQ(r.inq_parameter_value(0), 7.0);

    ASSERT_TRUE(r.define_opt_parameters());
    ASSERT_EQ(r.inq_parameters().size(), 2u);
    EXPECT_EQ(r.inq_parameters()[0].inq_name(), VString("k"));
    EXPECT_EQ(r.inq_parameters()[0].inq_values().size(), 50u);
    EXPECT_EQ(r.inq_parameters()[1].inq_name(), VString("sigma"));
    EXPECT_EQ(r.inq_parameters()[1].inq_values().size(), 11u);
    // Copies the present values of the search parameters into the regressor, so k afterwards
    // equals the value held in the list and no longer the 7 set above.
    EXPECT_TRUE(r.SetOptParameters());
    double k = 0.0;
    r.inq_parameters()[0].inq_value(k);
    EXPECT_EQ(r.inq_parameter_value(0), k);

    VRegressKNN back;
    VXmlDoc doc;
    doc.add_root(r.write_config_to_xml(&doc));
    EXPECT_TRUE(back.read_config_from_xml(doc.inq_root()));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(back.inq_parameter_value(i), r.inq_parameter_value(i)) << i;
    // The lookup ignores case, while the object reports the class name in its usual spelling.
    std::unique_ptr<VRegressBase> made = VRegressSinglePredBase::new_instance(VString("VREGRESSKNN"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_component_sub_type(), VString("VRegressKNN"));
}

// Adds nothing to the base; it gives the tests that write files the folder and byte helpers of
// XmlTestFiles under a name of their own.
class VRegressKNNFileTest : public XmlTestFiles {};

TEST_F(VRegressKNNFileTest, BothSideFileLayoutsLoad)
{
    const VArray data = knn_random_array(3, 20, 6);
    const VArray targets = knn_random_array(1, 20, 7);
    const VArray queries = knn_random_array(3, 5, 8);
    VRegressKNN r;
    ASSERT_TRUE(r.train(data, targets));
    ASSERT_TRUE(r.save(VString(path("knn.xml"))));
    EXPECT_TRUE(bytes_of(path("knn.xml")).contains("<regressor_params dimensions=\"3\" src=\"knn.bin\" />"));
    std::unique_ptr<VRegressBase> back = VRegressBase::LoadVRegressBase(VString(path("knn.xml")));
    ASSERT_NE(back, nullptr);
    // Written in the double layout (the dimensions first): read back exactly.
    EXPECT_EQ(bytes_of(path("knn.bin")).left(4), QByteArray("\x03\x00\x00\x00", 4));
    EXPECT_TRUE(back->predict_many(queries).inq_is_close(r.predict_many(queries), 0.0));

    // The float layout: a leading 0, then single-precision arrays.
    {
        VFile file(VString(path("float.bin")), 1);
        // The order is the layout: marker, dimensions, target mean and deviation, then data,
        // targets, means and deviations. The double layout begins with the dimensions, 3 here, so
        // a leading 0 tells the two apart for a trained model.
        ASSERT_TRUE(file.write(0) && file.write(3u) && file.write(r.inq_target_mean()) &&
                    file.write(r.inq_target_std()) && r.inq_data().write_float(file) &&
                    r.inq_targets().write_float(file) && r.inq_means().write_float(file) &&
                    r.inq_stds().write_float(file));
        // Closed before it is read, so that all the bytes are in the file and a failed write would
        // show here.
        ASSERT_TRUE(file.close());
    }
    VRegressKNN old;
    ASSERT_TRUE(old.load_binary(VString(path("float.bin"))));
    // Single precision keeps about seven digits, so the predictions are close but not equal,
    // unlike the exact match asked of the double layout.
    EXPECT_TRUE(old.predict_many(queries).inq_is_close(r.predict_many(queries), 1e-4));
}

TEST_F(VRegressKNNFileTest, UntrainedWritesEmptyArraysAndBadFilesChangeNothing)
{
    VRegressKNN untrained;
    ASSERT_TRUE(untrained.save(VString(path("empty.xml"))));
    VRegressKNN reread;
    // Loading empty arrays counts as success; it is is_trained() that tells there is no model.
    EXPECT_TRUE(reread.load_binary(VString(path("empty.bin"))));
    EXPECT_FALSE(reread.is_trained());

    VRegressKNN r;
    ASSERT_TRUE(r.train(knn_random_array(3, 8, 9), knn_random_array(1, 8, 10)));
    ASSERT_TRUE(r.save(VString(path("knn.xml"))));
    const QByteArray bytes = bytes_of(path("knn.bin"));
    // Three bytes short ends the file inside its last number.
    put_bytes(path("short.bin"), bytes.left(bytes.size() - 3));
    // States 4 dimensions for arrays of 3.
    QByteArray wrong = bytes;
    // Changes the lowest byte of the stored dimension count from 3 to 4 and leaves the arrays as
    // they were, so the length is right and only the shapes disagree.
    wrong[0] = 4;
    put_bytes(path("wrong.bin"), wrong);

    VRegressKNN target;
    // Two dimensions and four examples, against three and eight in the files, so even a partly
    // applied load would show in the checks after the failures.
    ASSERT_TRUE(target.train(knn_random_array(2, 4, 11), knn_random_array(1, 4, 12)));
    {
        ReportCapture reports;
        EXPECT_FALSE(target.load_binary(VString(path("short.bin"))));
        EXPECT_FALSE(target.load_binary(VString(path("wrong.bin"))));
        // The last report belongs to wrong.bin, which was loaded second.
        EXPECT_TRUE(reports.texts().last().contains("do not fit their dimensions"));
    }
    {
        ReportCapture reports;
        EXPECT_FALSE(target.load_binary(VString(path("none.bin"))));
        EXPECT_EQ(reports.single(), QString("VRegressKNN::load_binary -- %1 does not exist\n").arg(path("none.bin")));
    }
    EXPECT_EQ(target.inq_no_dimensions(), 2u);
    EXPECT_EQ(target.inq_data().inq_no_cols(), 4);
    // The element has no src attribute, so there is no side file name to read.
    auto missing = load_text("<regressor_params dimensions=\"2\" />");
    ReportCapture reports;
    EXPECT_FALSE(target.read_params_from_xml(missing->inq_root()));
    EXPECT_EQ(reports.single(), "VRegressKNN::read_params_from_xml - Cannot read binary filename\n");
}
