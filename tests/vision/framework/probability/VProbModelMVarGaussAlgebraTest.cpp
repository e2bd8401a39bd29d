// VProbModelMVarGauss algebra: marginals, conditionals, products, affine
// maps, derivatives and the divergence, against the textbook formulas.
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include "vision/framework/probability/VProbModelGauss.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include "tests/vision/framework/probability/GaussianReference.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;
using namespace gaussian_reference;
using array_making::column;
using array_making::matrix;
using array_making::row;

namespace {

// The Gaussian (2-D) with mean 0 and covariance ((1, 0.5), (0.5, 1)).
VProbModelMVarGauss correlated() { return VProbModelMVarGauss(column({0, 0}), matrix(2, 2, {1, 0.5, 0.5, 1})); }

}  // namespace

TEST(VProbModelMVarGaussAlgebraTest, MarginalsOfEachStorage)
{
    const VProbModelMVarGauss diag(column({1, 2, 3}), column({1, 4, 9}));
    // A nonzero mask entry keeps its dimension. Here dimensions 0 and 2 stay, with variances 1 and
    // 9, so the log determinant is log 9.
    const VProbModelMVarGauss m = diag.inq_marginal_distribution(column({1, 0, 1}));
    EXPECT_EQ(m.inq_cov_type(), diagonal);
    expect_close(m.inq_covariance(), column({1, 9}), 0.0);
    expect_close(m.inq_mean(), column({1, 3}), 0.0);
    EXPECT_DOUBLE_EQ(m.inq_log_det(), std::log(9.0));
    expect_close(diag.inq_marginal_distribution_last_n(2).inq_covariance(), column({4, 9}), 0.0);

    // A one-element covariance beside a longer mean selects spherical storage. A marginal keeps
    // that single variance, so its log determinant must be recomputed as the new dimension count
    // times log 2.
    const VProbModelMVarGauss sph(column({0, 0, 0}), column({2.0}));
    for (const VProbModelMVarGauss& s :
         {sph.inq_marginal_distribution(row({1, 1, 0})), sph.inq_marginal_distribution_first_n(2),
          sph.inq_marginal_distribution_last_n(2)}) {
        EXPECT_EQ(s.inq_cov_type(), spherical);
        EXPECT_EQ(s.inq_no_dimensions(), 2);
        EXPECT_DOUBLE_EQ(s.inq_log_det(), 2 * std::log(2.0));
    }

    const VProbModelGauss one = correlated().inq_marginal_distribution(1);
    EXPECT_EQ(one.inq_var(), 1.0);
    ReportCapture reports;
    // Valid indices are 0 and 1. Index 2 is reported, and the Gaussian that comes back still has
    // variance 1.
    EXPECT_EQ(correlated().inq_marginal_distribution(2).inq_var(), 1.0);
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::inq_marginal_distribution -- index is out of range\n");
    // The capture is cleared between calls so that single() sees just the report of the next one.
    reports.reset();
    // Asking for as many dimensions as the model has is refused too, with an empty result instead
    // of a copy of the model.
    EXPECT_TRUE(correlated().inq_marginal_distribution_first_n(2).inq_is_empty());
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::inq_marginal_distribution_first_n - index is out of range\n");
    reports.reset();
    EXPECT_TRUE(correlated().inq_marginal_distribution(column({1, 0, 1})).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VProbModelMVarGauss::inq_marginal_distribution -- input vector is not the right size\n");
}

TEST(VProbModelMVarGaussAlgebraTest, ConditionalOfTheCorrelatedPair)
{
    // The first argument marks the known dimensions and the second holds their values. The mean is
    // 0 + 0.5 / 1 * (1 - 0) = 0.5 and the variance 1 - 0.5 * 0.5 / 1 = 0.75.
    const VProbModelMVarGauss c = correlated().inq_conditional_distribution(column({0, 1}), column({0, 1}));
    expect_close(c.inq_mean(), column({0.5}), 1e-15);
    EXPECT_NEAR(c.inq_covariance().inq(0), 0.75, 1e-15);

    // The extra flag keeps the known dimension in the result: its mean is the given value, it has
    // no covariance with the rest, and its variance is 1e-7 instead of zero, so the matrix can
    // still be inverted.
    const VProbModelMVarGauss f = correlated().inq_conditional_distribution(column({0, 1}), column({0, 1}), true);
    EXPECT_EQ(f.inq_cov_type(), full);
    expect_close(f.inq_mean(), column({0.5, 1}), 1e-15);
    expect_close(f.inq_covariance(), matrix(2, 2, {0.75, 0, 0, 1e-7}), 1e-15);

    // The first-n and last-n forms with one value each.
    expect_close(correlated().inq_conditional_distribution_first_n(row({1})).inq_mean(), column({0.5}), 1e-15);
    // The covariance 0.5 over the variance 1 scales the known value: 0.5 * -2 = -1.
    expect_close(correlated().inq_conditional_distribution_last_n(row({-2})).inq_mean(), column({-1}), 1e-15);

    // Missing entries are filled with the conditional mean.
    expect_close(correlated().predict_missing(column({4, 1}), column({0, 1})), column({4, 2}), 1e-15);
    // In this mask a 1 means missing, the reverse of the known mask above. With nothing missing
    // the input comes back as it was; with both entries missing only the mean, (0, 0), is left to
    // fill in.
    expect_close(correlated().predict_missing(column({4, 1}), column({0, 0})), column({4, 1}), 0.0);
    expect_close(correlated().predict_missing(column({4, 1}), column({1, 1})), column({0, 0}), 0.0);
    ReportCapture reports;
    // A mask entry other than 0 or 1 is refused with one report and an empty result.
    EXPECT_TRUE(correlated().predict_missing(column({4, 1}), column({0, 2})).inq_is_empty());
    EXPECT_EQ(reports.texts().size(), 1);

    // The product matrix maps known deviations onto the free offsets.
    expect_close(correlated().inq_conditional_product_matrix(column({0, 1})), matrix(2, 2, {1, 0.5, 0, 1}), 1e-15);
    // With no dimension known there is nothing to regress on, so the matrix is the identity.
    expect_close(correlated().inq_conditional_product_matrix(column({0, 0})), VArray::eye_array(2, 2), 0.0);
}

TEST(VProbModelMVarGaussAlgebraTest, MarginalsConditionalsAndDivergenceMatchEigen)
{
    std::mt19937 gen(21);
    const int d = 20;
    const Matrix S = random_spd(d, gen);
    const Vector m = random_matrix(d, 1, gen);
    const VProbModelMVarGauss g(to_varray(m), to_varray(S));
    VArray known(d, 1);
    std::vector<int> a, k;
    for (int i = 0; i < d; ++i) {
        // Dimensions 1, 4, ..., 19 are known, 7 of the 20. Both index lists are built in ascending
        // order, the order in which the masked results list their dimensions, so the blocks can be
        // compared entry by entry.
        const bool is_known = (i % 3 == 1);
        known.set(i, is_known ? 1.0 : 0.0);
        (is_known ? k : a).push_back(i);
    }
    const Vector x = random_matrix(d, 1, gen);
    const Matrix Saa = S(a, a), Sak = S(a, k), Skk = S(k, k);
    // The conditional mean and covariance come from the block formulas, with the known block
    // solved by Cholesky rather than inverted. Only x(k) enters, although the model is handed the
    // whole of x.
    const Vector cm = m(a) + Sak * llt_solve(Skk, x(k) - m(k));
    const Matrix cS = Saa - Sak * llt_solve(Skk, Sak.transpose());

    const VProbModelMVarGauss c = g.inq_conditional_distribution(known, to_varray(x));
    expect_close(c.inq_mean(), to_varray(cm), 1e-10);
    expect_close(c.inq_covariance(), to_varray(cS), 1e-10);
    EXPECT_NEAR(c.inq_log_det(), log_det(cS), 1e-9);

    // The marginal over the known dimensions and the missing-value density.
    const VProbModelMVarGauss mk = g.inq_marginal_distribution(known);
    // The marginal just picks entries of the full covariance, so it must match exactly.
    expect_close(mk.inq_covariance(), to_varray(Skk), 0.0);
    const Vector ref = log_densities(x(k), m(k), Skk);
    // The density call wants the missing entries marked, so the known mask is inverted.
    // Integrating out the missing dimensions leaves the marginal over the known ones, which is the
    // reference.
    VArray missing = known == 0.0;
    EXPECT_NEAR(g.inq_log_prob_missing(to_varray(x), missing), ref(0), 1e-9 * std::fabs(ref(0)));

    // The divergence from another random Gaussian, and of one with itself.
    const Matrix S2 = random_spd(d, gen);
    const Vector m2 = random_matrix(d, 1, gen);
    const VProbModelMVarGauss g2(to_varray(m2), to_varray(S2));
    // The divergence is not symmetric, so g has to come first here, as it does in the call on the
    // model.
    const double expected = kl(m, S, m2, S2);
    EXPECT_NEAR(g.inq_kl_divergence(g2), expected, 1e-9 * expected);
    EXPECT_NEAR(g.inq_kl_divergence(g), 0.0, 1e-10);
}

TEST(VProbModelMVarGaussAlgebraTest, Products)
{
    const VProbModelMVarGauss a(column({0.0}), column({1.0}));
    const VProbModelMVarGauss b(column({2.0}), column({1.0}));
    double log_normaliser = 0.0;
    // Precisions add: 1 + 1 = 2 gives variance 0.5, and the mean is (0 + 2) / 2 = 1. The
    // normaliser is the log density of 0 under mean 2 and variance 1 + 1, whose quadratic term is
    // 4 / (2 * 2) = 1.
    const VProbModelMVarGauss p = a.inq_multiply(b, &log_normaliser);
    expect_close(p.inq_mean(), column({1.0}), 1e-15);
    EXPECT_DOUBLE_EQ(p.inq_covariance().inq(0), 0.5);
    EXPECT_NEAR(log_normaliser, -0.5 * std::log(2 * M_PI * 2.0) - 4.0 / 4.0, 1e-14);

    const VProbModelMVarGauss sph(column({0, 0}), column({2.0}));
    const VProbModelMVarGauss dia(column({1, 1}), column({1, 2}));
    // The product takes the more general storage of its two factors, since a sum of precisions has
    // the shape of the wider one.
    EXPECT_EQ(sph.inq_multiply(dia).inq_cov_type(), diagonal);
    EXPECT_EQ(dia.inq_multiply(correlated()).inq_cov_type(), full);
    EXPECT_EQ(correlated().inq_multiply(correlated()).inq_cov_type(), full);

    // Against the precision form, full x diagonal.
    const VProbModelMVarGauss fd = correlated().inq_multiply(dia);
    // These are the reciprocals of the variances 1 and 2 of the diagonal factor.
    const Eigen::Vector2d precision2(1.0, 0.5);
    const Matrix L = inverse(to_eigen(matrix(2, 2, {1, 0.5, 0.5, 1}))) + Matrix(precision2.asDiagonal());
    const Vector mean = inverse(L) * precision2;  // L2 m2 with m1 = 0 and m2 = (1, 1)
    expect_close(fd.inq_covariance(), to_varray(inverse(L)), 1e-14);
    expect_close(fd.inq_mean(), to_varray(mean), 1e-14);
    // L is the precision of the product, so the log determinant of the covariance is minus the log
    // of its determinant.
    EXPECT_NEAR(fd.inq_log_det(), -std::log(determinant(L)), 1e-14);

    ReportCapture reports;
    // The factors have one and two dimensions, so the product is refused and comes back empty.
    EXPECT_TRUE(a.inq_multiply(dia).inq_is_empty());
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::inq_multiply -- input Gaussian does not match in size\n");
}

TEST(VProbModelMVarGaussAlgebraTest, AffineMapsAndChangeOfVariables)
{
    const VArray A = matrix(2, 2, {2, 1, 0, 3});
    const VArray b = column({1, -1});
    // The mean is A * 0 + b, which is b exactly. The covariance A S A' works out to ((7, 6), (6,
    // 9)).
    const VProbModelMVarGauss t = correlated().inq_linear_transform(A, b);
    expect_close(t.inq_mean(), b, 0.0);
    expect_close(t.inq_covariance(), A * matrix(2, 2, {1, 0.5, 0.5, 1}) * A.inq_transpose(), 1e-14);

    // A similarity of scale 2 turning by 90 degrees.
    const VTransform2DSim sim(M_PI / 2, 2.0, 3.0, 4.0);
    // The mean (1, 0) turns to (0, 1), scales to (0, 2) and shifts to (3, 6). The turn swaps the
    // variances 1 and 4, and the scale multiplies them by 2 squared, giving 16 and 4.
    const VProbModelMVarGauss s = VProbModelMVarGauss(column({1, 0}), column({1, 4})).inq_linear_transform(sim);
    expect_close(s.inq_mean(), column({3, 6}), 1e-14);
    expect_close(s.inq_covariance(), matrix(2, 2, {16, 0, 0, 4}), 1e-13);

    ReportCapture reports;
    EXPECT_TRUE(correlated().inq_linear_transform(VArray(3, 3), column({0, 0, 0})).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VProbModelMVarGauss::inq_linear_transform -- transformation is of incompatible size\n");

    // x ~ N(A h + b, S): N(x; A h + b, S) / N(h; B x + c, C) is the same
    // for every h.
    std::mt19937 gen(4);
    const Matrix Am = random_matrix(4, 2, gen);
    const Vector bm = random_matrix(4, 1, gen);
    const Matrix Sm = random_spd(4, gen);
    VArray B, c, C;
    // B, c and C are outputs: they rewrite the density of x as a Gaussian in h, up to a factor
    // that depends on x alone.
    VProbModelMVarGauss::change_of_variables(to_varray(Am), to_varray(bm), to_varray(Sm), B, c, C);
    const Vector x = random_matrix(4, 1, gen);
    double first_ratio = 0.0;
    for (int trial = 0; trial < 3; ++trial) {
        const Vector h = random_matrix(2, 1, gen);
        const double lx = log_densities(x, Am * h + bm, Sm)(0);
        const double lh = log_densities(h, to_eigen(B) * x + to_eigen(c), to_eigen(C))(0);
        // x stays fixed while h changes, so the first log ratio is the reference for the other
        // two. An error in B, c or C would make the ratio vary with h.
        if (trial == 0)
            first_ratio = lx - lh;
        else
            EXPECT_NEAR(lx - lh, first_ratio, 1e-10);
    }
}

TEST(VProbModelMVarGaussAlgebraTest, DerivativesMatchFiniteDifferences)
{
    const VArray data = matrix(2, 3, {0.5, -1, 2, 1, 0.2, -0.7});
    const VArray S = matrix(2, 2, {1.5, 0.4, 0.4, 0.8});
    const VArray m = column({0.3, -0.2});
    const VProbModelMVarGauss g(m, S);
    const double h = 1e-6;

    // d(log likelihood)/dS_01 moving S_01 and S_10 together, against the
    // parameter derivative and the gradient's two symmetric entries.
    const VArray dS = matrix(2, 2, {0, 1, 1, 0});
    // A central difference has an error of order h squared, well inside the tolerance of 1e-6.
    const double numeric = (VProbModelMVarGauss(m, S + dS * h).inq_log_likelihood(data) -
                            VProbModelMVarGauss(m, S - dS * h).inq_log_likelihood(data)) /
                           (2 * h);
    EXPECT_NEAR(g.compute_log_prob_cov_param_deriv(data, dS), numeric, 1e-6);
    const VArray D = g.inq_dprob_dcov(data);
    // The gradient treats S_01 and S_10 as separate entries, so moving both adds their two
    // derivatives.
    EXPECT_NEAR(D.inq(0, 1) + D.inq(1, 0), numeric, 1e-6);
    const VArray DL = g.inq_dlikelihood_dcov(data);
    // By the chain rule, the derivative of the likelihood is the derivative of its logarithm times
    // the likelihood itself.
    EXPECT_NEAR(DL.inq(0, 1), D.inq(0, 1) * std::exp(g.inq_log_likelihood(data)), 1e-18);

    // Diagonal storage: one variance at a time.
    const VProbModelMVarGauss dg(m, column({1.5, 0.8}));
    // Only the first variance moves, so the result is compared with element 0 of a gradient that
    // has one entry per variance.
    const double nd = (VProbModelMVarGauss(m, column({1.5 + h, 0.8})).inq_log_likelihood(data) -
                       VProbModelMVarGauss(m, column({1.5 - h, 0.8})).inq_log_likelihood(data)) /
                      (2 * h);
    EXPECT_NEAR(dg.inq_dprob_dcov(data).inq(0), nd, 1e-6);

    // The density's gradient in x, and in the mean its negative.
    const VArray x = column({0.7, 0.1});
    for (int i = 0; i < 2; ++i) {
        VArray step(2, 1);
        step.set(i, h);
        // The density depends on x and the mean only through x - m, so one numeric derivative
        // serves both checks, with the sign turned for the mean.
        const double nx = (g.inq_prob(x + step) - g.inq_prob(x - step)) / (2 * h);
        EXPECT_NEAR(g.inq_dprob_dx(x).inq(i), nx, 1e-8);
        EXPECT_NEAR(g.inq_dprob_dmean(x).inq(i), -nx, 1e-8);
    }
    // At the mean x - m is zero, so the gradient vanishes exactly, without rounding.
    expect_close(g.inq_dprob_dx(m), column({0, 0}), 0.0);

    ReportCapture reports;
    // The diagonal model cannot take a full matrix direction. The call reports and returns 1e30 in
    // place of a derivative.
    EXPECT_EQ(dg.compute_log_prob_cov_param_deriv(data, dS), 1e30);
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::compute log prob cov param deriv -- Gaussian must be full and "
                                "input matrix must be same size as covariance\n");
    reports.reset();
    // A single variance makes the model spherical, the storage this gradient does not support.
    EXPECT_TRUE(VProbModelMVarGauss(m, column({2.0})).inq_dprob_dcov(data).inq_is_empty());
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::inq_dprob_dcov -- only implemented for full and diagonal cases\n");
}

TEST(VProbModelMVarGaussAlgebraTest, ModelsKnownThroughTheirInverse)
{
    // Only the inverse is held: the derived Gaussians recover the covariance.
    VProbModelMVarGauss g(2, full);
    g.set_mean(column({0, 0}));
    // The second argument is the log determinant of the covariance, 1 - 0.25 = 0.75, not that of
    // the inverse being passed. The density and the divergence rely on it.
    g.set_inverse_covariance(matrix(2, 2, {1, 0.5, 0.5, 1}).inq_inverse(), std::log(0.75));
    EXPECT_TRUE(g.inq_covariance().inq_is_empty());
    const VProbModelMVarGauss c = g.inq_conditional_distribution(column({0, 1}), column({0, 1}));
    expect_close(c.inq_mean(), column({0.5}), 1e-15);
    EXPECT_NEAR(c.inq_covariance().inq(0), 0.75, 1e-15);
    EXPECT_NEAR(g.inq_marginal_distribution(1).inq_var(), 1.0, 1e-15);
    // A zero divergence needs the mean, the inverse and the log determinant all to agree with the
    // model built from the covariance.
    EXPECT_NEAR(g.inq_kl_divergence(correlated()), 0.0, 1e-14);
    double log_normaliser = 0.0;
    const VProbModelMVarGauss p = g.inq_multiply(correlated(), &log_normaliser);
    // Multiplying two equal Gaussians doubles the precision and so halves the covariance. The
    // normaliser uses the determinant of the summed covariances, 4 * 0.75 = 3.
    expect_close(p.inq_covariance(), matrix(2, 2, {0.5, 0.25, 0.25, 0.5}), 1e-15);
    EXPECT_NEAR(log_normaliser, -std::log(2 * M_PI) - 0.5 * std::log(3.0), 1e-14);
}

TEST(VProbModelMVarGaussAlgebraTest, InPlaceFormsReplaceTheModel)
{
    VProbModelMVarGauss g = correlated();
    g.conditional_distribution(column({0, 1}), column({0, 1}));
    EXPECT_EQ(g.inq_no_dimensions(), 1);
    // The call above reduced g to one dimension, so it is built anew before the product.
    g = correlated();
    g.multiply(correlated());
    expect_close(g.inq_covariance(), matrix(2, 2, {0.5, 0.25, 0.25, 0.5}), 1e-15);
    ReportCapture reports;
    // The mask has one entry for a model of two dimensions. In place, the empty result of the
    // refusal replaces the model, so the old one is lost.
    g.marginal_distribution(column({1}));
    EXPECT_TRUE(g.inq_is_empty());
}
