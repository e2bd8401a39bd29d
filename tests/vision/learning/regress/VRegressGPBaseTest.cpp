// Gaussian-process regressors against the closed form computed with Eigen's
// Cholesky factor, their parameter files and their refusals.
#include "vision/core/numerics/VRandom.h"
#include "vision/learning/regress/VRegressGPLinear.h"
#include "vision/learning/regress/VRegressGPPolynomial.h"
#include "vision/learning/regress/VRegressGPRBF.h"

#include "vision/framework/families/VRegressSinglePredBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/framework/XmlTestFiles.h"
#include "tests/vision/support/EigenReference.h"
#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Core>

#include <QFile>

#include <cmath>
#include <cstring>
#include <functional>
#include <cstdlib>

using namespace TavikVisionLib;

namespace {

using RowMajorMatrix = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Restarts the library's random generator on each call, so equal arguments give equal arrays
// whatever was drawn before. The defaults leave the inputs neither centred nor of unit deviation,
// so a regressor that skipped standardising would miss the closed form.
VArray gp_random_array(int rows, int cols, unsigned seed, double mean = 1.0, double sd = 3.0)
{
    VRandSeed(seed);
    return VArray::randn_array(rows, cols, 1) * sd + mean;
}

// Reads input rows 0 to 2, so the data needs at least three rows. The noise has deviation 0.3 and
// its own seed; giving it the seed of the data would tie the noise to the first draws of the
// inputs.
VArray smooth_targets(const VArray& data, unsigned seed)
{
    const VArray noise = gp_random_array(1, data.inq_no_cols(), seed, 0.0, 0.3);
    VArray t(1, data.inq_no_cols());
    for (int i = 0; i < data.inq_no_cols(); ++i)
        t.set(i, 10.0 + 2.0 * std::sin(data.inq(0, i)) + data.inq(1, i) - 0.5 * data.inq(2, i) + noise.inq(i));
    return t;
}

using Kernel = std::function<double(const Eigen::VectorXd&, const Eigen::VectorXd&)>;

// The predictive mean and variance in target units, by the textbook route;
// priors holds each query's prior variance, the size of the terms the
// predictive variance is the difference of.
void closed_form(const VRegressGPBase& gp, const VArray& data, const VArray& targets, const VArray& queries,
                 const Kernel& kernel, bool constant, Eigen::VectorXd& means, Eigen::VectorXd& variances,
                 Eigen::VectorXd& priors)
{
    const int d = data.inq_no_rows(), n = data.inq_no_cols(), m = queries.inq_no_cols();
    // The arrays hold one example per column but are stored row by row, hence the row-major map;
    // Eigen's default column-major order would mix the examples.
    const RowMajorMatrix x = Eigen::Map<const RowMajorMatrix>(data.inq_data_ptr(), d, n);
    const Eigen::VectorXd mean = x.rowwise().mean();
    // Divides by n, not n - 1: the values 1, 3 and 5 have deviation sqrt(8/3). There is no guard
    // for a constant row, whose zero deviation would be inverted below, so this reference needs
    // inputs that vary in every row.
    Eigen::VectorXd sd = ((x.colwise() - mean).array().square().rowwise().sum() / n).sqrt();
    // Captures the training mean and deviation, so the queries are scaled by the training
    // statistics and not by their own.
    const auto standardise = [&](const RowMajorMatrix& raw) {
        const Eigen::MatrixXd z = sd.cwiseInverse().asDiagonal() * (raw.colwise() - mean);
        if (!constant)
            return Eigen::MatrixXd(z);
        Eigen::MatrixXd with(d + 1, raw.cols());
        // The constant input is a row of ones above the scaled inputs, turning three rows into
        // four. It adds 1 to every dot product, which acts as an offset with the same prior
        // variance as a weight.
        with.row(0).setOnes();
        with.bottomRows(d) = z;
        return with;
    };
    const Eigen::MatrixXd z = standardise(x);
    const Eigen::MatrixXd q = standardise(Eigen::Map<const RowMajorMatrix>(queries.inq_data_ptr(), d, m));
    const Eigen::Map<const Eigen::VectorXd> t(targets.inq_data_ptr(), n);
    const double tm = t.mean();
    const double ts = std::sqrt((t.array() - tm).square().sum() / n);
    const Eigen::VectorXd y = (t.array() - tm) / ts;
    const double sp = gp.inq_sigma_p_squared(), s2 = gp.inq_sigma_squared();
    Eigen::MatrixXd k(n, n);
    for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
            k(i, j) = sp * kernel(z.col(i), z.col(j));
    // The noise is added after the kernel has been scaled, so s2 is in standardised target units
    // and is not multiplied by sp.
    k.diagonal().array() += s2;
    // With K = L L^T, the factor serves the variances and alpha = K^-1 y the means. Both depend on
    // the training set alone, so they are computed once for all queries.
    const Eigen::MatrixXd lower = eigen_reference::cholesky_lower(k);
    const Eigen::VectorXd alpha = eigen_reference::llt_solve(k, y);
    means.resize(m);
    variances.resize(m);
    priors.resize(m);
    for (int c = 0; c < m; ++c) {
        Eigen::VectorXd ks(n);
        for (int i = 0; i < n; ++i)
            ks[i] = sp * kernel(q.col(c), z.col(i));
        // Solving L v = ks makes v.v equal to ks^T K^-1 ks, the part of the prior variance that
        // the examples explain, without forming an inverse.
        const Eigen::VectorXd v = lower.triangularView<Eigen::Lower>().solve(ks);
        // Undoes the target standardising: a mean is scaled by ts and shifted by tm, while a
        // variance is scaled by ts squared and not shifted.
        means[c] = ks.dot(alpha) * ts + tm;
        // Adding s2 makes this the variance of a noisy target, not of the underlying function.
        // With sp and the kernel at 1, v.v = 0.9, s2 = 0.1 and ts = 2 it is (1 - 0.9 + 0.1) * 4 =
        // 0.8.
        variances[c] = (sp * kernel(q.col(c), q.col(c)) - v.squaredNorm() + s2) * ts * ts;
        priors[c] = (sp * kernel(q.col(c), q.col(c)) + s2) * ts * ts;
    }
}

// When the inputs carry the constant row, the dot product already holds a 1, so the base is 2 plus
// the product of the scaled inputs. Degree 0 gives 1 for any base, zero included.
double polynomial(const Eigen::VectorXd& a, const Eigen::VectorXd& b, int degree)
{
    return std::pow(a.dot(b) + 1.0, degree);
}

// Compares predict_many and predict_one with the same reference. closed_form reads the noise and
// prior scale from the trained object, so this checks the predictions for whatever values training
// ended with, not whether the search found good ones. The queries have three rows, so the data
// must too, and drawing them reseeds the generator.
void expect_close_form(VRegressGPBase& gp, const VArray& data, const VArray& targets, const Kernel& kernel,
                       bool constant)
{
    const VArray queries = gp_random_array(3, 25, 77);
    Eigen::VectorXd means, variances, priors;
    closed_form(gp, data, targets, queries, kernel, constant, means, variances, priors);
    VArray confidences;
    const VArray batch = gp.predict_many(queries, &confidences);
    for (int c = 0; c < queries.inq_no_cols(); ++c) {
        // Absolute near zero and relative for large means: a mean of 9 allows 1e-7.
        const double tolerance = 1e-8 * (1.0 + std::fabs(means[c]));
        EXPECT_NEAR(batch.inq(c), means[c], tolerance) << c;
        // The variance is the prior less the explained part: rounding
        // scales with the prior, which high polynomial degrees make large.
        const double variance_tolerance = 1e-8 * (1.0 + priors[c]);
        EXPECT_NEAR(confidences.inq(c), variances[c], variance_tolerance) << c;
        // Starts at an impossible variance, so a call that never wrote it would fail the checks
        // below.
        double confidence = -1.0;
        EXPECT_NEAR(gp.predict_one(queries.inq_col(c), &confidence), means[c], tolerance) << c;
        EXPECT_NEAR(confidence, variances[c], variance_tolerance) << c;
        EXPECT_GT(confidence, 0.0);
    }
}

}  // namespace

TEST(VRegressGPBaseTest, LinearAndPolynomialKernelsGiveTheClosedForm)
{
    const VArray data = gp_random_array(3, 200, 1);
    const VArray targets = smooth_targets(data, 2);
    VRegressGPLinear linear;
    ASSERT_TRUE(linear.train(data, targets));
    EXPECT_TRUE(linear.is_trained());
    EXPECT_NE(linear.inq_sigma_squared(), 0.1);  // the search moved the noise
    expect_close_form(linear, data, targets, [](const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
        return a.dot(b);
    }, true);

    // Only degree 2 runs with the optimise flag on, and the closed form follows either way because
    // it reads the values in use. At degree 0 every kernel entry is 1; as the standardised targets
    // sum to zero, each prediction is then simply the target mean.
    for (int degree = 0; degree <= 3; ++degree) {
        SCOPED_TRACE(degree);
        VRegressGPPolynomial poly;
        poly.set_degree(degree);
        poly.set_optimise_flag(degree == 2);
        ASSERT_TRUE(poly.train(data, targets));
        expect_close_form(poly, data, targets, [degree](const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
            return polynomial(a, b, degree);
        }, true);
    }
}

TEST(VRegressGPBaseTest, TheRBFKernelSearchesItsLengthScaleAndGivesTheClosedForm)
{
    const VArray data = gp_random_array(3, 200, 3);
    const VArray targets = smooth_targets(data, 4);
    VRegressGPRBF rbf;
    ASSERT_TRUE(rbf.train(data, targets));
    const double l = rbf.inq_length_scale();
    EXPECT_NE(l, 3.0);
    // The kernel uses the length scale only squared, so its sign carries no meaning and the size
    // is what is checked.
    EXPECT_GT(std::fabs(l), 0.0);
    // No constant row is asked for: this kernel sees only differences, in which a row of ones
    // would cancel.
    expect_close_form(rbf, data, targets, [l](const Eigen::VectorXd& a, const Eigen::VectorXd& b) {
        return std::exp(-0.5 * (a - b).squaredNorm() / (l * l));
    }, false);
    // The search stops at a stationary point of the marginal likelihood.
    const double best = rbf.inq_log_marginal_likelihood();
    // Tries a shorter and a longer length scale with the noise left at its trained value. The
    // getter has to answer for the length scale just set, not for the one found in training.
    for (double factor : {0.7, 1.3}) {
        rbf.set_length_scale(l * factor);
        EXPECT_LT(rbf.inq_log_marginal_likelihood(), best) << factor;
    }
    rbf.set_length_scale(l);
}

TEST(VRegressGPBaseTest, TheRBFSearchReachesAStationaryPointWhereALineSearchFailsOnTheWay)
{
    // On these data the first steps carry the noise variable below zero and
    // a later line search fails in a steep stretch; the search still ends
    // where neither hyper-parameter can improve the likelihood.
    const VArray data = gp_random_array(3, 200, 5);
    const VArray targets = smooth_targets(data, 6);
    VRegressGPRBF rbf;
    ASSERT_TRUE(rbf.train(data, targets));
    const double l = rbf.inq_length_scale(), s2 = rbf.inq_sigma_squared();
    EXPECT_LT(s2, 0.1);
    const double best = rbf.inq_log_marginal_likelihood();
    // A log likelihood may be positive, because it is the log of a density, which can exceed 1
    // when the noise is small.
    EXPECT_GT(best, 0.0);
    for (double factor : {0.7, 1.3}) {
        SCOPED_TRACE(factor);
        rbf.set_length_scale(l * factor);
        EXPECT_LT(rbf.inq_log_marginal_likelihood(), best);
        // The trained length scale goes back before the noise is moved, so each comparison changes
        // one hyper-parameter alone. Leaving it out would compare a joint move with the optimum.
        rbf.set_length_scale(l);
        rbf.set_sigma_squared(s2 * factor);
        EXPECT_LT(rbf.inq_log_marginal_likelihood(), best);
        rbf.set_sigma_squared(s2);
    }
}

TEST(VRegressGPBaseTest, KernelsAndTheirDerivative)
{
    const VArray a = gp_random_array(4, 1, 5), b = gp_random_array(4, 1, 6);
    double dot = 0.0, d2 = 0.0;
    for (int i = 0; i < 4; ++i) {
        dot += a.inq(i) * b.inq(i);
        d2 += (a.inq(i) - b.inq(i)) * (a.inq(i) - b.inq(i));
    }
    VRegressGPPolynomial poly;
    poly.set_degree(0);
    EXPECT_EQ(poly.kernel(a, b), 1.0);
    // 3 columns against 5 give 15 entries of 1, so the sum checks both the size of the matrix and
    // its values.
    EXPECT_EQ(poly.kernel_matrix(gp_random_array(4, 3, 1), gp_random_array(4, 5, 2)).inq_sum_all(), 15.0);
    // A negative degree acts like degree 0 and gives 1, not a reciprocal power.
    poly.set_degree(-2);
    EXPECT_EQ(poly.kernel(a, b), 1.0);
    poly.set_degree(3);
    // The tolerance is built from |dot| + 1 because dot + 1 may nearly cancel when dot is close to
    // -1, and a bound taken from the result would then be too tight.
    EXPECT_NEAR(poly.kernel(a, b), std::pow(dot + 1.0, 3), 1e-9 * std::pow(std::fabs(dot) + 1.0, 3));
    EXPECT_NEAR(VRegressGPLinear().kernel(a, b), dot, 1e-12 * (1.0 + std::fabs(dot)));
    VRegressGPRBF rbf;
    rbf.set_length_scale(2.0);
    // With length scale 2 the exponent is -d2 / 8, so a squared distance of 8 would give e^-1.
    EXPECT_NEAR(rbf.kernel(a, b), std::exp(-0.5 * d2 / 4.0), 1e-12);
    // The derivative is taken with respect to the length scale and checked by a central
    // difference. With this step the truncation error goes with h squared and the rounding error
    // is around 1e-10, both well inside the tolerance of 1e-7.
    const double h = 1e-6;
    rbf.set_length_scale(2.0 + h);
    const double up = rbf.kernel(a, b);
    rbf.set_length_scale(2.0 - h);
    const double down = rbf.kernel(a, b);
    // The derivative has to be taken at the midpoint of the two shifted values, so the length
    // scale is put back first.
    rbf.set_length_scale(2.0);
    EXPECT_NEAR(rbf.kernel_derivative(a, b), (up - down) / (2.0 * h), 1e-7);
}

TEST(VRegressGPBaseTest, SmallAndDegenerateTrainingSets)
{
    // One example: n = 1 systems, the prediction at it is its target.
    VRegressGPLinear one;
    VArray x(2, 1);
    x.set(0, 1.5);
    x.set(1, -2.0);
    VArray y(1, 1);
    y.set(0, 4.25);
    ASSERT_TRUE(one.train(x, y));
    EXPECT_EQ(one.inq_inverse_covariance().inq_count(), 1);
    double confidence = 0.0;
    // A single target is its own mean, so it standardises to 0 and the prediction is that mean
    // alone, whatever the noise.
    EXPECT_DOUBLE_EQ(one.predict_one(x, &confidence), 4.25);
    // Standardised input 0 with the constant 1: k = k0 = s_p^2.
    const double s2 = one.inq_sigma_squared();
    // The steps are prior 1, less the explained 1 / (1 + s2), plus the noise, with prior scale and
    // target scale both 1. For s2 = 0.1 that is 1 - 0.9091 + 0.1 = 0.1909.
    EXPECT_NEAR(confidence, 1.0 - 1.0 / (1.0 + s2) + s2, 1e-12);

    // A constant input row and constant targets keep scale 1: no NaN.
    VArray data = gp_random_array(2, 20, 8);
    // The second row has deviation 0. With scale 1 in its place each entry becomes (3 - 3) / 1 =
    // 0, where dividing by the deviation would give 0 / 0.
    for (int i = 0; i < 20; ++i)
        data.set(1, i, 3.0);
    VArray flat(1, 20);
    for (int i = 0; i < 20; ++i)
        flat.set(i, -1.5);
    VRegressGPRBF rbf;
    rbf.set_optimise_flag(false);
    ASSERT_TRUE(rbf.train(data, flat));
    EXPECT_EQ(rbf.inq_target_std(), 1.0);
    EXPECT_EQ(rbf.inq_data_std().inq(1), 1.0);
    // All standardised targets are 0, so alpha is 0 and only the target mean is left.
    EXPECT_DOUBLE_EQ(rbf.predict_one(data.inq_col(0), nullptr), -1.5);

    // The RBF length scale needs two examples.
    VRegressGPRBF single;
    ReportCapture reports;
    // Training still succeeds with one example. The length scale stays at 3.0, and both the
    // estimate and the search report why they were skipped, so the texts are looked up among
    // several.
    ASSERT_TRUE(single.train(x, y));
    EXPECT_EQ(single.inq_length_scale(), 3.0);
    EXPECT_TRUE(reports.texts().contains("VRegressGPRBF::initialise_kernel_parameters -- at least two examples are "
                                         "needed to estimate the length scale\n"));
    EXPECT_TRUE(reports.texts().contains(
        "VRegressGPRBF::optimise_hyperparameters -- at least two examples are needed for the search\n"));
}

TEST(VRegressGPBaseTest, FailuresLeaveTheRegressorUntrained)
{
    ReportCapture reports;
    VRegressGPLinear gp;
    EXPECT_EQ(gp.predict_one(gp_random_array(3, 1, 1), nullptr), 0.0);
    EXPECT_FALSE(reports.texts().isEmpty());
    EXPECT_FALSE(gp.train(VArray(), VArray()));
    // A negative noise variance makes the covariance indefinite.
    gp.set_optimise_flag(false);
    // Three standardised rows and the constant give a mean kernel diagonal of 3 + 1 = 4. At prior
    // scale 1 the noise brings it to -46, and a matrix with a negative mean diagonal has no
    // Cholesky factor.
    gp.set_sigma_squared(-50.0);
    EXPECT_FALSE(gp.train(gp_random_array(3, 10, 2), gp_random_array(1, 10, 3)));
    EXPECT_FALSE(gp.is_trained());
    // Ten examples against four targets: the counts must agree.
    EXPECT_FALSE(gp.train(gp_random_array(3, 10, 2), gp_random_array(1, 4, 3)));
}

TEST(VRegressGPBaseTest, TheFamilyCreatesTheThreeKernels)
{
    for (const char* name : {"VRegressGPLinear", "VRegressGPPolynomial", "VRegressGPRBF"}) {
        std::unique_ptr<VRegressBase> r = VRegressSinglePredBase::new_instance(VString(name));
        ASSERT_NE(r, nullptr) << name;
        EXPECT_EQ(r->inq_component_sub_type(), VString(name));
    }
    // These flags match the constant argument the closed-form tests pass for each kernel: true for
    // the two built on dot products, false for RBF.
    EXPECT_TRUE(VRegressGPLinear().inq_add_constant_flag());
    EXPECT_TRUE(VRegressGPPolynomial().inq_add_constant_flag());
    EXPECT_FALSE(VRegressGPRBF().inq_add_constant_flag());
}

class VRegressGPFileTest : public XmlTestFiles {
protected:
    // Saves the parameter element beside its side file and loads it.
    std::unique_ptr<VXmlDoc> saved_params(const VRegressGPBase& gp, const QString& name)
    {
        VXmlDoc out;
        // The path is handed over before the document is saved because the element writer also
        // writes the side file and derives its name from it: "gp.xml" leads to "gp_gp_base.bin".
        out.add_root(gp.write_params_to_xml(&out, VString(path(name))));
        // ASSERT_TRUE cannot stand here, since it returns without a value and this method returns
        // a document.
        EXPECT_TRUE(out.save(VString(path(name))));
        // Reads from disk, so the tests see what was really written and not the tree still in
        // memory.
        return std::make_unique<VXmlDoc>(VString(path(name)));
    }
};

TEST_F(VRegressGPFileTest, ATrainedRBFModelRoundTripsToAFreshObject)
{
    const VArray data = gp_random_array(3, 80, 9);
    const VArray targets = smooth_targets(data, 10);
    VRegressGPRBF gp;
    ASSERT_TRUE(gp.train(data, targets));
    auto doc = saved_params(gp, "gp.xml");
    const VXmlNode root = doc->inq_root();
    EXPECT_EQ(root.inq_name(), VString("VRegressGPBase_params"));
    VString source;
    ASSERT_TRUE(root.inq_prop_val(VString("data_file"), source));
    // The element stores the bare file name without its folder, so the reader has to look for the
    // side file beside the XML file.
    EXPECT_EQ(source, VString("gp_gp_base.bin"));

    VRegressGPRBF back;
    ASSERT_TRUE(back.read_params_from_xml(root));
    EXPECT_TRUE(back.is_trained());
    EXPECT_EQ(back.inq_length_scale(), gp.inq_length_scale());
    const VArray queries = gp_random_array(3, 30, 12);
    VArray c1, c2;
    const VArray p1 = gp.predict_many(queries, &c1), p2 = back.predict_many(queries, &c2);
    EXPECT_EQ(back.inq_sigma_squared(), gp.inq_sigma_squared());
    for (int i = 0; i < 30; ++i) {
        // Compares the bytes of one number at a time, so a failure names the query and even a
        // change in the last bit counts.
        EXPECT_EQ(std::memcmp(p1.inq_data_ptr(i), p2.inq_data_ptr(i), sizeof(double)), 0) << i;
        EXPECT_EQ(std::memcmp(c1.inq_data_ptr(i), c2.inq_data_ptr(i), sizeof(double)), 0) << i;
    }

    // The configuration carries only the prior scale.
    VXmlDoc config;
    config.add_root(gp.write_config_to_xml(&config));
    ASSERT_TRUE(config.save(VString(path("config.xml"))));
    // The whole file is fixed byte for byte, down to the six decimals, the blank before the
    // closing slash and the final newline.
    EXPECT_EQ(bytes_of(path("config.xml")),
              QByteArray("<?xml version=\"1.0\"?>\n<VRegressGPBase_config sigma_p_squared=\"1.000000\" />\n"));
}

// Targets that are an exact function of the data drive the noise variance
// towards zero: it stays above a floor, no predicted variance is negative,
// and the saved model reads back with the same noise variance.
TEST_F(VRegressGPFileTest, NoiseFreeTargetsKeepAPositiveNoiseVariance)
{
    const VArray data = gp_random_array(2, 60, 21);
    VArray linear(1, 60), curved(1, 60);
    for (int i = 0; i < 60; ++i) {
        // Exactly linear in the inputs, so the linear kernel with its constant row can fit it with
        // no noise left over.
        linear.set(i, 3.0 * data.inq(0, i) - 2.0 * data.inq(1, i) + 7.0);
        curved.set(i, std::sin(data.inq(0, i)) + 0.5 * data.inq(1, i));
    }
    VRegressGPLinear lin;
    VRegressGPRBF rbf;
    struct Case {
        VRegressGPBase* gp;
        const VArray* targets;
        const char* name;
    };
    for (const Case& c : {Case{&lin, &linear, "linear"}, Case{&rbf, &curved, "rbf"}}) {
        ASSERT_TRUE(c.gp->train(data, *c.targets)) << c.name;
        EXPECT_GE(c.gp->inq_sigma_squared(), 1e-8) << c.name;
        const VArray queries = gp_random_array(2, 200, 22);
        VArray variances;
        c.gp->predict_many(queries, &variances);
        // At the examples themselves the explained part nearly cancels the prior, so rounding is
        // most likely to push a variance below zero there.
        VArray at_data;
        c.gp->predict_many(data, &at_data);
        for (int i = 0; i < 200; ++i)
            EXPECT_GE(variances.inq(i), 0.0) << c.name << " query " << i;
        for (int i = 0; i < 60; ++i) {
            EXPECT_GE(at_data.inq(i), 0.0) << c.name << " example " << i;
            // The single prediction is checked as well as the batch, as each returns a variance of
            // its own.
            double one = -1.0;
            c.gp->predict_one(data.inq_col(i), &one);
            EXPECT_GE(one, 0.0) << c.name << " example " << i;
        }
        auto doc = saved_params(*c.gp, QString("noise_free_%1.xml").arg(c.name));
        VString text;
        ASSERT_TRUE(doc->inq_root().inq_prop_val(VString("sigma_squared"), text));
        // A noise near the floor of 1e-8 would print as 0.000000 with six decimals, so the
        // attribute must keep more digits than that.
        EXPECT_NE(text, VString("0.000000")) << c.name;
        // The element is read into an object of the class that wrote it, told apart by address.
        // The casts give both branches of the conditional one common pointer type.
        std::unique_ptr<VRegressGPBase> back(c.gp == &lin ? static_cast<VRegressGPBase*>(new VRegressGPLinear)
                                                           : static_cast<VRegressGPBase*>(new VRegressGPRBF));
        ASSERT_TRUE(back->read_params_from_xml(doc->inq_root()));
        EXPECT_EQ(back->inq_sigma_squared(), c.gp->inq_sigma_squared()) << c.name;
    }
}

TEST_F(VRegressGPFileTest, AMissingLengthScaleKeepsThePresentOneAndAShortFileIsRefused)
{
    const VArray data = gp_random_array(3, 40, 13);
    VRegressGPRBF gp;
    ASSERT_TRUE(gp.train(data, smooth_targets(data, 14)));
    // Only the files on disk are wanted here, so the returned document is dropped.
    saved_params(gp, "gp.xml");
    QByteArray text = bytes_of(path("gp.xml"));
    const int at = text.indexOf(" length_scale=");
    ASSERT_GT(at, 0);
    // Cuts from the blank before the name through the closing quote. For ' length_scale="2.5"' the
    // closing quote lies 18 places after the start, so 19 characters go and the element stays well
    // formed.
    text.remove(at, text.indexOf('"', text.indexOf('"', at) + 1) + 1 - at);
    // The edited text still names gp_gp_base.bin, so the arrays come from the side file of the
    // first save.
    auto old = load_text(text, "old.xml");
    VRegressGPRBF back;
    // 1.75 differs from the 3.0 of an object that never estimated its length scale, so keeping the
    // value can be told from resetting it.
    back.set_length_scale(1.75);
    ASSERT_TRUE(back.read_params_from_xml(old->inq_root()));
    EXPECT_EQ(back.inq_length_scale(), 1.75);

    // Polynomial degree travels with the element.
    VRegressGPPolynomial poly;
    poly.set_degree(2);
    poly.set_optimise_flag(false);
    ASSERT_TRUE(poly.train(data, smooth_targets(data, 14)));
    auto pdoc = saved_params(poly, "poly.xml");
    VRegressGPPolynomial pback;
    ASSERT_TRUE(pback.read_params_from_xml(pdoc->inq_root()));
    EXPECT_EQ(pback.inq_degree(), 2);

    // A side file cut short.
    QFile side(path("gp_gp_base.bin"));
    ASSERT_TRUE(side.open(QIODevice::ReadWrite));
    // Twelve bytes are one and a half doubles, so the file now ends in the middle of a number.
    ASSERT_TRUE(side.resize(side.size() - 12));
    side.close();
    VRegressGPRBF cut;
    ReportCapture reports;
    // The same element loaded well above; only the side file it names has changed since.
    EXPECT_FALSE(cut.read_params_from_xml(old->inq_root()));
    EXPECT_FALSE(cut.is_trained());
}
