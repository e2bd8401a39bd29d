// Ridge regression in both forms against Eigen's solution of the same normal
// equations, its configuration and its side file.
#include "vision/learning/regress/VRegressLinear.h"
#include "tests/vision/learning/regress/RegressTestData.h"

#include "vision/framework/families/VRegressBase.h"
#include "vision/framework/optimise/VOptParam.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Core>

#include <QFileInfo>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

VArray random_linear_array(int rows, int cols, unsigned seed)
{
    return regress_test_data::random_array(rows, cols, seed, 1.0, 3.0);
}

// bias followed by the raw-unit slopes, from Eigen's LDLT of the normal
// equations of the scaled data (primal or dual).
Eigen::VectorXd eigen_ridge(const VArray& data, const VArray& targets, double lambda, bool dual)
{
    const int d = data.inq_no_rows(), n = data.inq_no_cols();
    RowMajorMatrix raw = Eigen::Map<const RowMajorMatrix>(data.inq_data_ptr(), d, n);
    Eigen::VectorXd s(d);
    for (int i = 0; i < d; ++i) {
        const double mean = raw.row(i).mean();
        s[i] = std::sqrt((raw.row(i).array() - mean).square().sum() / n);
    }
    Eigen::MatrixXd x(d + 1, n);
    x.row(0).setOnes();
    x.bottomRows(d) = s.cwiseInverse().asDiagonal() * raw;
    const Eigen::Map<const Eigen::VectorXd> y(targets.inq_data_ptr(), n);
    Eigen::VectorXd w;
    if (dual) {
        Eigen::MatrixXd k = x.transpose() * x;
        k.diagonal().array() += lambda;
        w = x * eigen_reference::ldlt_solve(k, y);
    } else {
        Eigen::MatrixXd a = x * x.transpose();
        a.diagonal().tail(d).array() += lambda;
        w = eigen_reference::ldlt_solve(a, x * y);
    }
    for (int i = 0; i < d; ++i)
        w[i + 1] /= s[i];
    return w;
}

}  // namespace

TEST(VRegressLinearTest, CoefficientsEqualEigensSolutionOfTheNormalEquations)
{
    const struct {
        int d, n;
        double dual_flag;
        bool dual;
    } cases[] = {{2, 10, 0, false}, {10, 5, 0, true}, {4, 4, 0, true},
                 {10, 5, 1, false}, {2, 10, 2, true},  {3, 12, 3, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "D " << c.d << " N " << c.n << " flag " << c.dual_flag);
        const VArray data = random_linear_array(c.d, c.n, unsigned(7 * c.d + c.n));
        const VArray targets = random_linear_array(1, c.n, 99);
        VRegressLinear r;
        r.set_parameter_value(0, 0.1);
        r.set_parameter_value(1, c.dual_flag);
        ASSERT_TRUE(r.train(data, targets));
        EXPECT_EQ(r.inq_used_dual(), c.dual);
        EXPECT_TRUE(r.is_trained());
        const Eigen::VectorXd w = eigen_ridge(data, targets, 0.1, c.dual);
        EXPECT_NEAR(r.inq_bias(), w[0], 1e-10);
        ASSERT_EQ(r.inq_weights().size(), size_t(c.d));
        for (int i = 0; i < c.d; ++i)
            EXPECT_NEAR(r.inq_weights()[size_t(i)], w[i + 1], 1e-10);
        // The confidence is the mean squared training residual.
        double squares = 0.0;
        for (int j = 0; j < c.n; ++j) {
            const double e = r.predict_one(data.inq_col(j), nullptr) - targets.inq(j);
            squares += e * e;
        }
        double confidence = -1.0;
        r.predict_one(data.inq_col(0), &confidence);
        EXPECT_NEAR(confidence, squares / c.n, 1e-9);
    }
}

TEST(VRegressLinearTest, NoiseFreeAffineDataRecoversInterceptAndSlopesInBothForms)
{
    // y = 5 - 2 x0 + 0.5 x1 + 3 x2; x2 is constant in the wide case.
    for (const int n : {40, 3}) {
        SCOPED_TRACE(n);
        VArray data = random_linear_array(3, n, 5);
        if (n == 3)
            for (int j = 0; j < n; ++j)
                data.set(2, j, 4.0);
        VArray targets(1, n);
        for (int j = 0; j < n; ++j)
            targets.set(j, 5.0 - 2.0 * data.inq(0, j) + 0.5 * data.inq(1, j) + 3.0 * data.inq(2, j));
        VRegressLinear r;
        r.set_parameter_value(0, 1e-12);
        ASSERT_TRUE(r.train(data, targets));
        EXPECT_EQ(r.inq_used_dual(), n == 3);
        if (n == 40) {
            EXPECT_NEAR(r.inq_bias(), 5.0, 1e-6);  // the intercept is not shrunk
            EXPECT_NEAR(r.inq_weights()[0], -2.0, 1e-6);
            EXPECT_NEAR(r.inq_weights()[1], 0.5, 1e-6);
            EXPECT_NEAR(r.inq_weights()[2], 3.0, 1e-6);
        }
        // Predictions on fresh points follow the plane (the wide case: on
        // its constant x2).
        VArray fresh = random_linear_array(3, 5, 11);
        for (int j = 0; j < 5; ++j) {
            if (n == 3)
                fresh.set(2, j, 4.0);
            const double expected = 5.0 - 2.0 * fresh.inq(0, j) + 0.5 * fresh.inq(1, j) + 3.0 * fresh.inq(2, j);
            EXPECT_NEAR(r.predict_one(fresh.inq_col(j), nullptr), expected, n == 3 ? 1e-3 : 1e-6);
        }
    }
}

TEST(VRegressLinearTest, ASingularSystemOrBadInputIsRefused)
{
    // Two distinct examples repeated: the primal system without ridge is
    // singular.
    const double x[] = {1, 2, 1, 2, 1, 2, 3, 4, 3, 4, 3, 4};
    const double y[] = {1, 2, 1, 2, 1, 2};
    VRegressLinear r;
    r.set_parameter_value(0, 0.0);
    ReportCapture reports;
    EXPECT_FALSE(r.train(VArray(2, 6, x), VArray(1, 6, y)));
    EXPECT_EQ(reports.single(), "VRegressLinear::train - the normal equations are singular\n");
    EXPECT_FALSE(r.is_trained());
    EXPECT_FALSE(r.train(VArray(2, 0), VArray(1, 0)));
    EXPECT_FALSE(r.train(VArray(2, 6, x), VArray(1, 3, y)));
    EXPECT_FALSE(r.is_trained());
}

TEST(VRegressLinearTest, PredictionRejectsShortExamplesAndFlipsAboutAValue)
{
    const VArray data = random_linear_array(3, 20, 3);
    const VArray targets = random_linear_array(1, 20, 4);
    VRegressLinear r;
    ASSERT_TRUE(r.train(data, targets));
    {
        ReportCapture reports;
        double confidence = -1.0;
        EXPECT_EQ(r.predict_one(VArray(), &confidence), 0.0);
        EXPECT_EQ(reports.single(), "VRegressLinear::ApplyClassifier - data pointer is not set");
        ReportCapture short_reports;
        EXPECT_EQ(r.predict_one(VArray(2, 1), nullptr), 0.0);
        EXPECT_EQ(short_reports.texts().size(), 1);
    }
    const VArray before = r.predict_many(data);
    const double noise = r.inq_noise_variance();
    r.flip_about(7.0);
    const VArray after = r.predict_many(data);
    for (int j = 0; j < 20; ++j)
        EXPECT_NEAR(after.inq(j), 7.0 - before.inq(j), 1e-12);
    EXPECT_EQ(r.inq_noise_variance(), noise);
}

TEST(VRegressLinearTest, HyperParametersAndAccessors)
{
    VRegressLinear r;
    EXPECT_EQ(r.inq_parameter_value(0), 0.00001);
    EXPECT_EQ(r.inq_parameter_value(1), 0.0);
    EXPECT_EQ(r.inq_parameter_value(2), -1.0);
    EXPECT_TRUE(r.set_parameter_value(1, 2.9));
    EXPECT_EQ(r.inq_dual_flag(), 2.0);
    EXPECT_TRUE(r.set_parameter_value(5, 1.0));

    ASSERT_TRUE(r.define_opt_parameters());
    ASSERT_EQ(r.inq_parameters().size(), 2u);
    EXPECT_EQ(r.inq_parameters()[0].inq_name(), VString("regularisation_value"));
    EXPECT_EQ(r.inq_parameters()[0].inq_values(), std::vector<double>({0.0001, 0.001, 0.01, 0.1, 1.0}));
    EXPECT_EQ(r.inq_parameters()[1].inq_name(), VString("dual_flag"));
    EXPECT_EQ(r.inq_parameters()[1].inq_values(), std::vector<double>({0.0}));
    ASSERT_TRUE(r.SetOptParameters());
    double chosen = 0.0;
    r.inq_parameters()[0].inq_value(chosen);
    EXPECT_EQ(r.inq_regularisation_factor(), chosen);
    EXPECT_EQ(r.inq_dual_flag(), 0.0);

    VOptParam other;
    const double one[] = {1.0};
    other.set_values_random_start(VString("other"), VArray(1, 1, one));
    r.inq_parameters().push_back(other);
    ReportCapture reports;
    EXPECT_FALSE(r.SetOptParameters());
    EXPECT_EQ(reports.single(), "VRegressLinear::SetOptParameters - Could not parse parameter: other");
}

class VRegressLinearFileTest : public XmlTestFiles {};

TEST_F(VRegressLinearFileTest, ConfigurationWritesTheFlagAsAnInteger)
{
    VRegressLinear r;
    r.set_parameter_value(0, 0.25);
    VXmlNode node = r.write_config_to_xml(nullptr);
    EXPECT_EQ(saved_bytes(node), QByteArray("<?xml version=\"1.0\"?>\n<regressor_config regularisation_factor=\"0.250000\""
                                            " dual_flag=\"0\" />\n"));
    auto doc = load_text("<regressor_config dual_flag=\"2\" />");
    VRegressLinear back;
    EXPECT_TRUE(back.read_config_from_xml(doc->inq_root()));
    EXPECT_EQ(back.inq_dual_flag(), 2.0);
    EXPECT_EQ(back.inq_regularisation_factor(), 0.00001);  // missing: unchanged
}

TEST_F(VRegressLinearFileTest, ASavedRegressorReloadsWithItsSideFile)
{
    const int d = 4;
    const VArray data = random_linear_array(d, 30, 8);
    const VArray targets = random_linear_array(1, 30, 9);
    VRegressLinear r;
    VXmlDoc doc;
    EXPECT_TRUE(r.write_params_to_xml(&doc, VString(path("untrained.xml"))).inq_is_empty());
    EXPECT_FALSE(QFileInfo::exists(path("untrained.bin")));

    ASSERT_TRUE(r.train(data, targets));
    ASSERT_TRUE(r.save(VString(path("linear.xml"))));
    EXPECT_EQ(QFileInfo(path("linear.bin")).size(), 4 + 8 + 8 * d + 8);
    EXPECT_TRUE(bytes_of(path("linear.xml")).contains("<regressor_params dimensions=\"4\" src=\"linear.bin\" />"));

    std::unique_ptr<VRegressBase> back = VRegressBase::LoadVRegressBase(VString(path("linear.xml")));
    ASSERT_NE(back, nullptr);
    ASSERT_TRUE(back->is_trained());
    EXPECT_TRUE(back->predict_many(data).inq_is_close(r.predict_many(data), 1e-12));

    // A side file shorter than it states changes nothing.
    QByteArray bytes = bytes_of(path("linear.bin"));
    put_bytes(path("short.bin"), bytes.left(bytes.size() - 1));
    VRegressLinear fresh;
    ReportCapture reports;
    EXPECT_FALSE(fresh.load_binary(VString(path("short.bin"))));
    EXPECT_FALSE(fresh.is_trained());
    EXPECT_EQ(reports.texts().size(), 1);

    auto missing = load_text("<regressor_params dimensions=\"4\" />");
    ReportCapture missing_reports;
    EXPECT_FALSE(fresh.read_params_from_xml(missing->inq_root()));
    EXPECT_EQ(missing_reports.single(), "VRegressLinear::read_params_from_xml - Cannot read binary filename");
}
