// VProbModelFactorAnalyser: the closed form against Eigen's eigen-solver,
// the EM likelihood, the densities, gradient and conditional predictions
// against the full covariance, and the file form.
#include "vision/learning/shape/VProbModelFactorAnalyser.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VString.h"

#include "tests/vision/framework/probability/GaussianReference.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/ReportCapture.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;
using namespace gaussian_reference;
using array_making::column;

namespace {

// N columns drawn from a factor model with K factors in D dimensions.
Matrix factor_data(int d, int k, int n, unsigned seed)
{
    // Loadings, factors and noise come in this order from one generator, so the same d, k, n and
    // seed give the same matrix, and reordering the draws would change every data set built here.
    std::mt19937 gen(seed);
    const Matrix loadings = random_matrix(d, k, gen) * 2.0;
    const Matrix h = random_matrix(k, n, gen);
    Matrix noise = random_matrix(d, n, gen);
    // The noise factor runs 0.3, 0.4, 0.5, 0.6 and then repeats, so row 5 gets 0.4. The unequal
    // noise gives the EM tests a diagonal sigma_sq that no single variance can describe.
    for (int r = 0; r < d; ++r)
        noise.row(r) *= 0.3 + 0.1 * (r % 4);
    Matrix x = loadings * h + noise;
    // Row r is shifted by r - 3, from -3 in row 0 to +2 in row 5, so a model that failed to
    // subtract the mean would show up in the comparisons.
    for (int r = 0; r < d; ++r)
        x.row(r).array() += r - 3.0;
    return x;
}

// Builds the full D by D covariance, phi phi^T plus the diagonal of sigma_sq, from the two basic
// parameters alone. The tests use it as the reference for quantities the model holds in factored
// form.
Matrix model_covariance(const VProbModelFactorAnalyser& fa)
{
    const Matrix phi = to_eigen(fa.inq_phi());
    return phi * phi.transpose() + Matrix(to_eigen(fa.inq_sigma_sq()).col(0).asDiagonal());
}

// The derived members agree with phi and sigma_sq.
void expect_consistent(const VProbModelFactorAnalyser& fa)
{
    // Only phi and sigma_sq are read as inputs; the other members are worked out again from them,
    // so a stale cached value left by training fails here.
    const Matrix phi = to_eigen(fa.inq_phi());
    const Vector s2 = to_eigen(fa.inq_sigma_sq()).col(0);
    const Matrix inv_sigma_phi = s2.cwiseInverse().asDiagonal() * phi;
    // A is only K by K. Its inverse is the posterior covariance of the hidden factors, which does
    // not depend on the observed sample and so can be stored once per model.
    const Matrix A = Matrix::Identity(phi.cols(), phi.cols()) + phi.transpose() * inv_sigma_phi;
    expect_close(fa.inq_inv_sigma_sq(), to_varray(s2.cwiseInverse()), 1e-12);
    expect_close(fa.inq_inv_sigma_phi(), to_varray(inv_sigma_phi), 1e-12);
    expect_close(fa.inq_hidden_cov(), to_varray(inverse(A)), 1e-9);
    // The determinant lemma gives det C as det A times the product of sigma_sq. The reference
    // takes the determinant of the full covariance instead, and the tolerance grows with the size
    // of the logarithm.
    EXPECT_NEAR(fa.inq_log_det(), log_det(model_covariance(fa)), 1e-10 * (1.0 + std::abs(fa.inq_log_det())));
}

// The eigen-decomposition of the sample covariance (the scatter matrix over
// the number of samples), largest first.
void scatter_eigen(const Matrix& x, Vector& values, Matrix& vectors)
{
    // Each row loses its own mean. The product is then divided by n, not n - 1, because the closed
    // form is a maximum-likelihood fit and the two divisors would give visibly different
    // eigenvalues.
    const Matrix f = x.colwise() - x.rowwise().mean();
    Vector ascending;
    Matrix ascending_vectors;
    symmetric_eigen(f * f.transpose() / double(x.cols()), ascending, ascending_vectors);
    // Values and vectors have to be turned round together: reversing each row of the vector matrix
    // reverses its column order, so column j still belongs to values(j).
    values = ascending.reverse();
    vectors = ascending_vectors.rowwise().reverse();
}

// Checks the closed form for d dimensions, n samples and k factors. The data have three underlying
// factors whatever k is, so k may be smaller or larger than the true number. Needs k < d, since
// the noise is a mean over d - k eigenvalues.
void expect_ppca_matches_eigen(int d, int n, int k)
{
    const Matrix x = factor_data(d, 3, n, 11u + d);
    Vector values;
    Matrix vectors;
    scatter_eigen(x, values, vectors);
    // The noise variance is the mean of the discarded eigenvalues. With d = 8 and k = 3 it
    // averages the five smallest; zero eigenvalues of a rank-deficient scatter count in the
    // divisor too.
    const double noise = values.tail(d - k).sum() / (d - k);
    // Each kept direction contributes its eigenvalue less the noise, because the noise term adds
    // that amount back in every direction.
    Matrix expected = Matrix::Zero(d, d);
    for (int j = 0; j < k; ++j)
        expected += (values(j) - noise) * vectors.col(j) * vectors.col(j).transpose();

    VProbModelFactorAnalyser fa;
    // The capture has to exist before training, which is expected to report exactly one line, the
    // likelihood of the fitted model.
    ReportCapture capture;
    ASSERT_TRUE(fa.train_ppca(to_varray(x), k));
    ASSERT_EQ(capture.texts().size(), 1);
    EXPECT_TRUE(capture.single().startsWith("PPCA Model: L = ")) << capture.single().toStdString();
    ASSERT_EQ(fa.inq_phi().inq_no_cols(), k);
    // One variance is expected in all d entries. The tolerance scales with the largest eigenvalue,
    // so it means the same for data of any magnitude.
    for (int r = 0; r < d; ++r)
        EXPECT_NEAR(fa.inq_sigma_sq().inq(r), noise, 1e-8 * values(0));
    // The product phi phi^T is compared and not phi itself: a sign flip or rotation of the
    // loadings leaves the model unchanged, so the columns need not match the eigenvectors.
    const Matrix phi = to_eigen(fa.inq_phi());
    EXPECT_LT((phi * phi.transpose() - expected).norm(), 1e-8 * values(0));
    expect_close(fa.inq_mean(), to_varray(x.rowwise().mean()), 1e-12);
    expect_consistent(fa);
}

}  // namespace

TEST(VProbModelFactorAnalyserTest, ClosedFormMatchesTheEigenvectorsOfTheScatter)
{
    expect_ppca_matches_eigen(8, 200, 3);
    // One factor is fewer than the three in the data, so the variance of the other two has to end
    // up in the noise average.
    expect_ppca_matches_eigen(8, 200, 1);
}

// The closed form is the maximum-likelihood model: held-out samples of the
// same source score about as well as the training set, and the model's
// covariance approaches the source's as the sample grows.
TEST(VProbModelFactorAnalyserTest, ClosedFormFitsTheSourceCovariance)
{
    std::mt19937 gen(23);
    const int d = 6, k = 2, n = 10000;
    const Matrix loadings = random_matrix(d, k, gen);
    // The generator is captured by reference, so each call continues the stream and the held-out
    // samples differ from the training ones. The result is stored in a Matrix before returning,
    // because a returned Eigen expression could refer to temporaries that are already gone.
    auto draw = [&](int count) {
        Matrix x = loadings * random_matrix(k, count, gen) + 0.4 * random_matrix(d, count, gen);
        return x;
    };
    const Matrix train = draw(n), held_out = draw(2000);
    VProbModelFactorAnalyser fa;
    ReportCapture capture;
    ASSERT_TRUE(fa.train_ppca(to_varray(train), k));
    // Noise scaled by 0.4 has variance 0.4 * 0.4 = 0.16, equal in all dimensions, which is the
    // form the closed form assumes.
    const Matrix truth = loadings * loadings.transpose() + 0.16 * Matrix::Identity(d, d);
    EXPECT_LT((model_covariance(fa) - truth).norm(), 0.05 * truth.norm());
    for (int r = 0; r < d; ++r)
        EXPECT_NEAR(fa.inq_sigma_sq().inq(r), 0.16, 0.02);
    // Totals are divided by their own sample counts, 10000 and 2000, so that the two sets can be
    // compared.
    const double per_train = fa.inq_total_log_prob(to_varray(train)) / n;
    const double per_held_out = fa.inq_total_log_prob(to_varray(held_out)) / 2000;
    // The source adds no offset, so its true mean is zero. This is the score of the true density
    // on the same held-out samples, which removes sampling luck from the comparison.
    const double per_truth = log_densities(held_out, Vector::Zero(d), truth).mean();
    EXPECT_NEAR(per_held_out, per_train, 0.1);
    EXPECT_NEAR(per_held_out, per_truth, 0.05);
}

// With 12 samples in 30 dimensions the centred data have rank 11 at most, so at least 19 of the 30
// eigenvalues are zero up to rounding. Ten factors is the largest count that leaves a non-zero
// eigenvalue for the noise: the mean is then the eleventh value divided by 20.
TEST(VProbModelFactorAnalyserTest, ClosedFormWithMoreDimensionsThanExamplesTakesTheSmallRoute)
{
    expect_ppca_matches_eigen(30, 12, 4);
    expect_ppca_matches_eigen(30, 12, 10);
}

TEST(VProbModelFactorAnalyserTest, ClosedFormRefusesFactorsBeyondTheRank)
{
    // 12 centred examples span 11 dimensions.
    const VArray x = to_varray(factor_data(30, 3, 12, 5u));
    VProbModelFactorAnalyser fa;
    ReportCapture capture;
    // Eleven factors would use up the whole rank and leave a noise variance of zero, which cannot
    // be inverted. The call has to return false and leave the fresh model with an empty mean and a
    // log-determinant of 1.
    EXPECT_FALSE(fa.train_ppca(x, 11));
    EXPECT_TRUE(capture.single().contains("train_ppca")) << capture.single().toStdString();
    EXPECT_TRUE(fa.inq_mean().inq_is_empty());
    EXPECT_DOUBLE_EQ(fa.inq_log_det(), 1.0);
}

TEST(VProbModelFactorAnalyserTest, TooManyFactorsLeaveTheModelUnchanged)
{
    const VArray x = to_varray(factor_data(5, 2, 40, 3u));
    VProbModelFactorAnalyser fa;
    ASSERT_TRUE(fa.train_ppca(x, 2));
    // Copies are taken before the refused calls so that the state afterwards can be compared
    // exactly, without a tolerance.
    const VArray phi = fa.inq_phi();
    const double ld = fa.inq_log_det();
    // Pass 0 tries EM and pass 1 the closed form. Both must give the same text, and a new capture
    // in each pass keeps the reports apart.
    for (int which = 0; which < 2; ++which) {
        ReportCapture capture;
        const bool ok = which == 0 ? fa.train(x, 5, 10) : fa.train_ppca(x, 5);
        EXPECT_FALSE(ok);
        EXPECT_EQ(capture.single(),
                  "VProbModelFactorAnalyser::train -- the number of factors exceeds the data dimensionality\n");
        EXPECT_TRUE(fa.inq_phi().inq_is_equal(phi));
        EXPECT_EQ(fa.inq_log_det(), ld);
    }
    // Four factors in five dimensions are accepted while five were refused, so the number of
    // factors has to stay strictly below the dimensionality.
    EXPECT_TRUE(fa.train(x, 4, 5));
    EXPECT_EQ(fa.inq_phi().inq_no_cols(), 4);
}

TEST(VProbModelFactorAnalyserTest, ZeroIterationsKeepTheStart)
{
    const Matrix x = factor_data(6, 2, 50, 4u);
    // Seeding twice with the same value makes the constructor's random start reproducible outside
    // the class. This holds only while training draws a 6 by 2 normal array first; an earlier draw
    // from the same stream would break the exact comparison below.
    VRandSeed(3u);
    const VArray start = VArray::randn_array(6, 2, 1);
    VRandSeed(3u);
    VProbModelFactorAnalyser fa(to_varray(x), 2, 0);
    expect_close(fa.inq_mean(), to_varray(x.rowwise().mean()), 1e-12);
    // Without an update the noise variances are still their starting value of one, but the mean is
    // already that of the data and the derived members must already fit phi and sigma_sq.
    EXPECT_TRUE(fa.inq_sigma_sq().inq_is_equal(VArray::ones_array(6, 1, 1)));
    EXPECT_TRUE(fa.inq_phi().inq_is_equal(start));
    expect_consistent(fa);
}

TEST(VProbModelFactorAnalyserTest, EmLikelihoodNeverDecreases)
{
    const VArray x = to_varray(factor_data(10, 3, 300, 6u));
    double previous = -1e300;
    // Each pass trains again from the same seed, so the run with i + 1 iterations repeats the run
    // with i and goes one step further. The sequence of final likelihoods is therefore the path of
    // a single EM run.
    for (int iterations = 0; iterations <= 25; ++iterations) {
        VRandSeed(9u);
        VProbModelFactorAnalyser fa;
        ASSERT_TRUE(fa.train(x, 3, iterations));
        const double l = fa.inq_total_log_prob(x);
        // The slack of 1e-6 allows for rounding once the likelihood has levelled off; the starting
        // value of -1e300 lets the first pass through.
        EXPECT_GE(l, previous - 1e-6) << iterations;
        previous = l;
        if (iterations == 25)
            expect_consistent(fa);
    }
}

namespace {

// Result of the reference run: the covariance after the last update, and the number of updates
// made, including the one that met the stop rule.
struct ReferenceEm {
    Matrix covariance;
    int iterations = 0;
};

// The same EM, start and stop rule in double precision throughout, the
// likelihood through Eigen's LLT.
ReferenceEm reference_em(const Matrix& x, Matrix phi, int no_iterations)
{
    const int d = int(x.rows()), k = int(phi.cols()), n = int(x.cols());
    const Vector mean = x.rowwise().mean();
    const Matrix centred = x.colwise() - mean;
    Vector sigma = Vector::Ones(d);
    // Phi and sigma are captured by reference, so every call scores the parameters as they stand
    // at that moment.
    auto total = [&]() {
        const Matrix c = phi * phi.transpose() + Matrix(sigma.asDiagonal());
        return log_densities(x, mean, c).sum();
    };
    double previous = total();
    ReferenceEm result;
    for (int it = 0; it < no_iterations; ++it) {
        // E step: hidden is the K by K posterior covariance shared by all samples, and column i of
        // e is the posterior mean of the factors for sample i.
        const Matrix inv_sigma_phi = sigma.cwiseInverse().asDiagonal() * phi;
        const Matrix hidden = inverse(Matrix::Identity(k, k) + phi.transpose() * inv_sigma_phi);
        const Matrix e = hidden * inv_sigma_phi.transpose() * centred;
        // The shared covariance is counted once per sample, hence the factor n. Leaving it out
        // would treat the posterior means as if they were known factors.
        const Matrix s = hidden * double(n) + e * e.transpose();
        const Matrix f = centred * e.transpose();
        // M step: the loadings solve a regression of the centred data on the factors. They must be
        // updated before sigma, whose formula holds only for the new phi.
        phi = f * inverse(s);
        // For each row this is the sum of squares less the part the new loadings explain, divided
        // by n: the diagonal of the residual covariance.
        sigma = (centred.array().square().rowwise().sum() - (phi.array() * f.array()).rowwise().sum()) / double(n);
        result.iterations = it + 1;
        const double current = total();
        // The index counts from zero, so it > 2 first holds in the fourth iteration. A fall in
        // likelihood also stops the loop, and the parameters of the stopping iteration are kept.
        if (it > 2 && current - previous < 1e-5)
            break;
        previous = current;
    }
    result.covariance = phi * phi.transpose() + Matrix(sigma.asDiagonal());
    return result;
}

}  // namespace

// The stop test compares likelihoods 1e-5 apart, so the log-determinant
// behind them must be exact to far better than that for every number of
// factors.
TEST(VProbModelFactorAnalyserTest, EmAgreesWithADoublePrecisionEm)
{
    for (const int k : {2, 3, 4}) {
        const Matrix x = factor_data(8, k, 5000, 40u + unsigned(k));
        // The seed is set again before the model is built, so both runs start from the same
        // loadings and should follow the same path.
        VRandSeed(5u);
        const Matrix start = to_eigen(VArray::randn_array(8, k, 1));
        const ReferenceEm reference = reference_em(x, start, 2000);
        VRandSeed(5u);
        VProbModelFactorAnalyser fa(to_varray(x), k, 2000);
        // More than four iterations means that the reference went past the first point where
        // stopping is allowed, so the comparison does exercise the stop rule.
        EXPECT_GT(reference.iterations, 4) << k;
        EXPECT_LT((model_covariance(fa) - reference.covariance).norm(), 1e-6 * reference.covariance.norm())
            << k << " factors, reference " << reference.iterations << " iterations";
        expect_consistent(fa);
    }
}

TEST(VProbModelFactorAnalyserTest, AtLeastFourIterationsRun)
{
    // Stopping is only checked from the fourth iteration on: three and four
    // iterations give different loadings.
    const VArray x = to_varray(factor_data(6, 2, 100, 8u));
    // Indexed by the number of iterations, so slot 0 stays unused.
    VArray loadings[5];
    for (int iterations = 1; iterations <= 4; ++iterations) {
        VRandSeed(2u);
        VProbModelFactorAnalyser fa(x, 2, iterations);
        loadings[iterations] = fa.inq_phi();
    }
    // Neighbouring runs are compared, 1 with 2 up to 3 with 4. If a run stopped after three
    // iterations, the last pair would be identical.
    for (int i = 1; i < 4; ++i)
        EXPECT_FALSE(loadings[i].inq_is_close(loadings[i + 1], 1e-12)) << i;
}

TEST(VProbModelFactorAnalyserTest, DensitiesGradientAndPredictionsMatchTheFullCovariance)
{
    const Matrix x = factor_data(7, 2, 80, 12u);
    VRandSeed(4u);
    VProbModelFactorAnalyser fa(to_varray(x), 2, 30);
    // All reference values below use this 7 by 7 covariance and Eigen solves, independent of the
    // factored form held by the model.
    const Matrix C = model_covariance(fa);
    const Vector m = to_eigen(fa.inq_mean()).col(0);
    const Vector expected = log_densities(x, m, C);
    const VArray lp = fa.compute_log_prob(to_varray(x));
    ASSERT_EQ(lp.inq_no_cols(), 80);
    for (int i = 0; i < 80; ++i)
        EXPECT_NEAR(lp.inq(i), expected(i), 1e-8) << i;
    EXPECT_NEAR(fa.inq_one_log_prob(to_varray(x.col(5))), expected(5), 1e-8);
    EXPECT_NEAR(fa.inq_total_log_prob(to_varray(x)), expected.sum(), 1e-6);

    const Vector p = x.col(3);
    // The gradient of a Gaussian log density at p is -C^-1 (p - m), so it points from the sample
    // back towards the mean.
    expect_close(fa.inq_log_prob_derivative(to_varray(p)), to_varray(-ldlt_solve(C, p - m)), 1e-9);

    // Missing entries 1, 4 and 6: the Gaussian conditional mean.
    const int miss[] = {1, 4, 6}, seen[] = {0, 2, 3, 5};
    // The flags form a column as long as the mean, with 1 marking an entry to be predicted and 0
    // one that is given.
    VArray missing = VArray::zeros_array(7, 1, 1);
    for (int r : miss)
        missing.set(r, 1.0);
    // Coo is the covariance among the four seen entries and Cmo that between the three missing and
    // the seen ones.
    Matrix Coo(4, 4), Cmo(3, 4);
    Vector xo(4);
    for (int a = 0; a < 4; ++a) {
        xo(a) = p(seen[a]) - m(seen[a]);
        for (int b = 0; b < 4; ++b)
            Coo(a, b) = C(seen[a], seen[b]);
        for (int b = 0; b < 3; ++b)
            Cmo(b, a) = C(miss[b], seen[a]);
    }
    // The offset from the mean is Cmo Coo^-1 (xo), so the model's mean at the missing entries is
    // added in the comparison below.
    const Vector predicted = Cmo * ldlt_solve(Coo, xo);
    const VArray out = fa.predict_missing_data(to_varray(p), missing);
    // Given entries must come back bit for bit, not replaced by their reconstruction.
    for (int a = 0; a < 4; ++a)
        EXPECT_EQ(out.inq(seen[a]), p(seen[a]));
    for (int b = 0; b < 3; ++b)
        EXPECT_NEAR(out.inq(miss[b]), m(miss[b]) + predicted(b), 1e-9);
    // With no flag set there is nothing to predict and the input is returned unchanged.
    EXPECT_TRUE(fa.predict_missing_data(to_varray(p), VArray::zeros_array(7, 1, 1)).inq_is_equal(to_varray(p)));

    expect_close(fa.project_to_subspace(fa.inq_mean()), fa.inq_mean(), 1e-12);
    // Going to the observed space and back does not return (0.5, -1.0) itself: the posterior mean
    // is pulled towards zero by the unit prior on the factors. The expected value is hidden_cov
    // phi^T Sigma^-1 phi times the input.
    expect_close(fa.inq_hidden(fa.inq_observed(array_making::column({0.5, -1.0}))),
                 to_varray(to_eigen(fa.inq_hidden_cov()) * to_eigen(fa.inq_phi()).transpose() *
                           to_eigen(fa.inq_inv_sigma_sq()).col(0).asDiagonal() * to_eigen(fa.inq_phi()) *
                           Vector((Vector(2) << 0.5, -1.0).finished())),
                 1e-9);
}

TEST(VProbModelFactorAnalyserTest, SamplesFollowTheModel)
{
    VProbModelFactorAnalyser fa;
    // With phi = (2, 0, -1) the covariance is easy to work out: 2 * 2 + 0.25 = 4.25 for the first
    // entry, 2 * -1 = -2 between first and third, and 1 + 1 = 2 for the third.
    ASSERT_TRUE(fa.set(array_making::column({1, 2, 3}), array_making::matrix(3, 1, {2, 0, -1}), array_making::column({0.25, 0.5, 1.0})));
    VRandSeed(5u);
    const int n = 20000;
    Matrix s(3, n), sub(3, n);
    for (int i = 0; i < n; ++i) {
        s.col(i) = to_eigen(fa.draw_sample()).col(0);
        sub.col(i) = to_eigen(fa.draw_subspace_sample()).col(0);
    }
    const Vector mean_s = s.rowwise().mean();
    const Matrix cs = s.colwise() - mean_s;
    const Matrix cov = cs * cs.transpose() / n;
    Matrix expected(3, 3);
    expected << 4.25, 0, -2, 0, 0.5, 0, -2, 0, 2.0;
    EXPECT_LT((mean_s - Vector((Vector(3) << 1, 2, 3).finished())).norm(), 0.06);
    EXPECT_LT((cov - expected).norm(), 0.25);
    // Subspace samples lie on the line mean + t (2, 0, -1).
    for (int i = 0; i < 50; ++i) {
        // The second loading is zero, so that coordinate stays at its mean of 2. The other two
        // must give the same t, since subspace samples carry no noise.
        EXPECT_NEAR(sub(1, i), 2.0, 1e-12);
        EXPECT_NEAR((sub(0, i) - 1.0) / 2.0, -(sub(2, i) - 3.0), 1e-12);
    }
}

TEST(VProbModelFactorAnalyserTest, RefusalsReportTheirTexts)
{
    VProbModelFactorAnalyser fa;
    // Four dimensions and one factor, so a vector of three is the wrong size for both the observed
    // and the hidden side.
    ASSERT_TRUE(fa.train_ppca(to_varray(factor_data(4, 1, 30, 2u)), 1));
    const VArray three = array_making::column({1, 2, 3});
    struct Case {
        const char* text;
        bool refused;
    };
    // Created after the training so that the training report is not counted among the refusals.
    ReportCapture capture;
    // Filling this array makes the calls. Elements of a braced list are evaluated from first to
    // last, so report i belongs to case i; a new case has to produce exactly one report. The value
    // -1e30 is what a refused single density returns.
    const Case cases[] = {
        {"VProbModelFactorAnalyser::inq_hidden -- dimensionality of observed variables is wrong",
         fa.inq_hidden(three).inq_is_empty()},
        {"VProbModelFactorAnalyser::inq_observed -- dimensionality of hidden variables is wrong",
         fa.inq_observed(three).inq_is_empty()},
        {"VProbModelMVarGauss:: compute log prob -- data is not the correct dimension for the Factor analyser",
         fa.compute_log_prob(three).inq_is_empty()},
        {"VProbModelMVarGauss:: inq_one_log_prob -- data is not the correct dimension for the Factor analyser\n",
         fa.inq_one_log_prob(three) == -1e30},
        {"VProbModelMVarGauss:: inq_one_log_prob -- data is not the correct dimension for the Factor analyser\n",
         fa.inq_log_prob_derivative(three).inq_is_empty()},
        {"VProbModelFactorAnalyser::predict_missing_data -- the data and missing indices arrays must be vectors "
         "with same size as factor analyser mean\n",
         fa.predict_missing_data(array_making::column({1, 2, 3, 4}), three).inq_is_empty()},
        {"VProbModelFactorAnalyser::set -- the parameter sizes are not compatible\n",
         !fa.set(three, array_making::matrix(2, 1, {1, 1}), three)},
        {"VProbModelFactorAnalyser::set_mean -- mean must be a column vector\n",
         !fa.set(array_making::matrix(3, 2, {1, 2, 3, 4, 5, 6}), array_making::matrix(3, 1, {1, 1, 1}), three)},
        {"VProbModelFactorAnalyser::set_phi -- phi must be a portrait matrix\n",
         !fa.set_phi(array_making::matrix(2, 2, {1, 0, 0, 1}))},
        {"VProbModelFactorAnalyser::set_sigma_sq -- mean must be a column vector\n",
         !fa.set_sigma_sq(array_making::row({1, 2}))},
    };
    const QStringList texts = capture.texts();
    ASSERT_EQ(texts.size(), int(sizeof(cases) / sizeof(cases[0])));
    for (int i = 0; i < texts.size(); ++i) {
        EXPECT_TRUE(cases[i].refused) << i;
        EXPECT_EQ(texts[i], cases[i].text) << i;
    }
    // set assigns the mean before it checks phi.
    EXPECT_FALSE(fa.set(three, array_making::matrix(3, 3, {1, 0, 0, 0, 1, 0, 0, 0, 1}), three));
    EXPECT_TRUE(fa.inq_mean().inq_is_equal(three));
}

TEST(VProbModelFactorAnalyserTest, FileHoldsEightRecordsAndTakesTheSecondLogDet)
{
    QTemporaryDir dir;
    const VString name((dir.path() + "/shape_FA.bin").toUtf8().constData());
    VProbModelFactorAnalyser fa;
    ASSERT_TRUE(fa.train_ppca(to_varray(factor_data(5, 2, 40, 7u)), 2));
    ASSERT_TRUE(fa.save(name));
    VProbModelFactorAnalyser back;
    ASSERT_TRUE(back.load(name));
    // Saved values must return exactly, as the comparisons allow no tolerance.
    EXPECT_TRUE(back.inq_mean().inq_is_equal(fa.inq_mean()));
    EXPECT_TRUE(back.inq_phi().inq_is_equal(fa.inq_phi()));
    EXPECT_TRUE(back.inq_sigma_sq().inq_is_equal(fa.inq_sigma_sq()));
    EXPECT_TRUE(back.inq_hidden_cov().inq_is_equal(fa.inq_hidden_cov()));
    EXPECT_TRUE(back.inq_inv_sigma_sq().inq_is_equal(fa.inq_inv_sigma_sq()));
    EXPECT_TRUE(back.inq_inv_sigma_phi().inq_is_equal(fa.inq_inv_sigma_phi()));
    EXPECT_EQ(back.inq_log_det(), fa.inq_log_det());

    // Two different doubles: the fifth record wins.
    {
        VFile file(name, 1);
        // The chain fixes the record order: mean, phi, log-determinant, sigma_sq, log-determinant
        // again, hidden_cov, inv_sigma_sq, inv_sigma_phi. It stops at the first write that fails.
        ASSERT_TRUE(fa.inq_mean().write(file) && fa.inq_phi().write(file) && file.write(1.5) &&
                    fa.inq_sigma_sq().write(file) && file.write(2.5) && fa.inq_hidden_cov().write(file) &&
                    fa.inq_inv_sigma_sq().write(file) && fa.inq_inv_sigma_phi().write(file));
        // The file is closed before it is opened again for reading, so all records have been
        // written out.
        ASSERT_TRUE(file.close());
    }
    VFile in(name, 0);
    const VProbModelFactorAnalyser read(in);
    EXPECT_EQ(read.inq_log_det(), 2.5);
    EXPECT_TRUE(read.inq_inv_sigma_phi().inq_is_equal(fa.inq_inv_sigma_phi()));

    // A file cut short fails.
    {
        VFile file(name, 1);
        // Three of the eight records are present, so loading has to fail on reaching sigma_sq.
        ASSERT_TRUE(fa.inq_mean().write(file) && fa.inq_phi().write(file) && file.write(1.5));
        ASSERT_TRUE(file.close());
    }
    VProbModelFactorAnalyser partial;
    EXPECT_FALSE(partial.load(name));
    EXPECT_FALSE(partial.load(VString((dir.path() + "/absent.bin").toUtf8().constData())));
}
