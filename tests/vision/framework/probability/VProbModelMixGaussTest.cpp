// VProbModelMixGauss: the EM fit against OpenCV's EM, its stopping rules and
// floors, the densities, the conditional mixture, and the file form.
#include "vision/framework/probability/VProbModelMixGauss.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VString.h"
#include "vision/descriptors/reduction/VDimRedKMeans.h"

#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <opencv2/ml.hpp>

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <cmath>
#include <random>

using namespace TavikVisionLib;
using array_making::column;
using array_making::matrix;

namespace {

const double true_means[3][2] = {{0.0, 0.0}, {10.0, 0.0}, {0.0, 10.0}};

// Three well-separated 2-D clusters of per_cluster points each, with
// different covariances, as columns.
VArray three_clusters(int per_cluster, unsigned seed)
{
    // The generator is local and seeded by the caller, so a seed gives the same data on each run
    // with the same standard library.
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal(0.0, 1.0);
    // Each row holds L00, L10, L11 of the factor L, and the covariance is L times its transpose.
    // For the second cluster that is 0.64 and 0.34 on the diagonal and 0.24 off it.
    const double shapes[3][3] = {{1.0, 0.0, 1.0}, {0.8, 0.3, 0.5}, {1.5, -0.4, 0.7}};  // lower Cholesky factors
    VArray data(2, 3 * per_cluster);
    for (int c = 0; c < 3; ++c)
        for (int j = 0; j < per_cluster; ++j) {
            const double z0 = normal(rng), z1 = normal(rng);
            // The columns are grouped by cluster: cluster c fills columns c * per_cluster up to (c
            // + 1) * per_cluster - 1. The stopping test relies on this to take just the first two
            // clusters.
            const int col = c * per_cluster + j;
            data.set(0, col, true_means[c][0] + shapes[c][0] * z0);
            data.set(1, col, true_means[c][1] + shapes[c][1] * z0 + shapes[c][2] * z1);
        }
    return data;
}

// The iteration number at the end of the one stopping message reported.
int stopping_iteration(const ReportCapture& capture, const char* start)
{
    // Only the first text with this start counts. The result is -1 both when there is none and
    // when it holds no iteration number, so a missing message fails the callers' checks.
    for (const QString& text : capture.texts())
        if (text.startsWith(start)) {
            const auto match = QRegularExpression("after (\\d+) iterations").match(text);
            return match.hasMatch() ? match.captured(1).toInt() : -1;
        }
    return -1;
}

VProbModelMVarGauss gaussian(std::initializer_list<double> mean, double variance)
{
    const int d = int(mean.size());
    VArray c = VArray::zeros_array(d, d, 1);
    // The covariance is the variance times the identity, with the dimension taken from the length
    // of the mean.
    c.add_to_diagonal(variance);
    VProbModelMVarGauss g(column(mean), c);
    g.change_type(full);  // a 1 x 1 covariance would give spherical storage
    return g;
}

}  // namespace

TEST(VProbModelMixGaussTest, EmAgreesWithOpenCv)
{
    const VArray data = three_clusters(10000, 11);
    VRandSeed(5u);
    const VArray starts = VDimRedKMeans(data, 3, 50).inq_cluster_centers();
    // Seeding again with the same value puts the fit at the same point of the random stream as the
    // k-means above, whose centres serve as OpenCV's starting means.
    VRandSeed(5u);
    VProbModelMixGauss mixture;
    mixture.fit(data, 3, full);
    ASSERT_EQ(mixture.inq_no_gaussians(), 3);

    const int n = data.inq_no_cols();
    cv::Mat samples(n, 2, CV_64F), means0(3, 2, CV_64F);
    // OpenCV takes one sample per row while data holds one per column, so the indices swap. The
    // same goes for the starting means.
    for (int j = 0; j < n; ++j)
        for (int i = 0; i < 2; ++i)
            samples.at<double>(j, i) = data.inq(i, j);
    for (int k = 0; k < 3; ++k)
        for (int i = 0; i < 2; ++i)
            means0.at<double>(k, i) = starts.inq(i, k);
    auto em = cv::ml::EM::create();
    em->setClustersNumber(3);
    em->setCovarianceMatrixType(cv::ml::EM::COV_MAT_GENERIC);
    // Training ends at 1000 iterations or at a change below 1e-12, tight enough that unfinished
    // convergence hardly counts against the 1e-3 compared below.
    em->setTermCriteria(cv::TermCriteria(cv::TermCriteria::COUNT + cv::TermCriteria::EPS, 1000, 1e-12));
    ASSERT_TRUE(em->trainE(samples, means0));
    const cv::Mat cv_means = em->getMeans();
    const cv::Mat cv_weights = em->getWeights();
    std::vector<cv::Mat> cv_covs;
    em->getCovs(cv_covs);

    for (int k = 0; k < 3; ++k) {
        // The OpenCV component whose mean is nearest.
        int match = 0;
        // The two fits may number their components differently, so they are paired by squared
        // distance between means. The start value is larger than any distance that can occur here.
        double best = 1e300;
        for (int c = 0; c < 3; ++c) {
            const double dx = cv_means.at<double>(c, 0) - mixture.inq_mean(k).inq(0);
            const double dy = cv_means.at<double>(c, 1) - mixture.inq_mean(k).inq(1);
            if (dx * dx + dy * dy < best) {
                best = dx * dx + dy * dy;
                match = c;
            }
        }
        EXPECT_NEAR(mixture.inq_weights().inq_prob(k), cv_weights.at<double>(0, match), 1e-3) << k;
        const VArray covariance = mixture.inq_gaussian(k).inq_covariance();
        for (int i = 0; i < 2; ++i) {
            EXPECT_NEAR(mixture.inq_mean(k).inq(i), cv_means.at<double>(match, i), 1e-3) << k;
            for (int l = 0; l < 2; ++l)
                EXPECT_NEAR(covariance.inq(i, l), cv_covs[match].at<double>(i, l), 1e-3) << k;
        }
    }
}

TEST(VProbModelMixGaussTest, MissingEntriesStillFindTheMeans)
{
    const VArray data = three_clusters(10000, 12);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    VArray missing = VArray::zeros_array(data);
    VArray holed = data;
    for (int i = 0; i < data.inq_count(); ++i)
        if (uniform(rng) < 0.2) {
            // About a fifth of the entries are marked. The value put in their place is so large
            // that reading even a few of them would push a mean far beyond the 0.05 allowed.
            missing.set(i, 1.0);
            holed.set(i, 1e6);  // never read
        }
    // No column loses both entries, so every point still says something.
    for (int j = 0; j < data.inq_no_cols(); ++j)
        if (missing.inq(0, j) != 0 && missing.inq(1, j) != 0) {
            // Both steps are needed: clearing the mark without restoring the value would pass 1e6
            // off as a real measurement. About 4% of the columns, some 1200 of 30000, are expected
            // to need this.
            missing.set(0, j, 0.0);
            holed.set(0, j, data.inq(0, j));
        }
    VRandSeed(9u);
    VProbModelMixGauss mixture;
    mixture.fit_missing(holed, missing, 3, full);
    ASSERT_EQ(mixture.inq_no_gaussians(), 3);
    for (const auto& m : true_means) {
        // The order of the fitted components is not fixed, so each true mean looks up its own
        // component.
        const int k = mixture.inq_nearest_component(column({m[0], m[1]}));
        // The widest coordinate has a standard deviation of 1.5 and roughly 8400 seen values per
        // cluster, a standard error near 0.016, so 0.05 leaves about three of them.
        EXPECT_NEAR(mixture.inq_mean(k).inq(0), m[0], 0.05);
        EXPECT_NEAR(mixture.inq_mean(k).inq(1), m[1], 0.05);
        EXPECT_NEAR(mixture.inq_weights().inq_prob(k), 1.0 / 3.0, 0.01);
    }
}

TEST(VProbModelMixGaussTest, StoppingRulesAndFloors)
{
    VArray two(2, 4000);
    {
        const VArray three = three_clusters(2000, 21);
        // With 2000 points per cluster the first 4000 columns are the clusters around (0, 0) and
        // (10, 0).
        for (int j = 0; j < 4000; ++j)
            two.set_col(j, three.inq_col(j));
    }
    // The capture has to exist before the fit, as the iteration number is known only from the
    // reported message.
    ReportCapture capture;
    VRandSeed(4u);
    VProbModelMixGauss mixture;
    mixture.fit(two, 2, full);
    const int stop = stopping_iteration(capture, "Responsibilities not changed enough");
    // A fit that stopped for another reason gives -1 and fails here too; the reports are then
    // printed to show which rule ended it.
    EXPECT_GE(stop, 22) << capture.texts().join(" | ").toStdString();
    // Responsibilities of far-away components are floored, not zero.
    const VArray R = mixture.inq_responsibilities(two);
    ASSERT_EQ(R.inq_no_rows(), 2);
    EXPECT_GE(R.inq_min_val(), 1e-6);
    // The means lie 10 apart, so unfloored values would be many orders smaller. Equality also
    // shows that the columns are not rescaled after flooring: 1e-6 / (1 + 1e-6) would already miss
    // it.
    EXPECT_DOUBLE_EQ(R.inq_min_val(), 1e-6);
    // The fits leave the mixture's own storage type alone: diagonal fits
    // of a default mixture keep cov_type full, so diagonal Gaussians are
    // refused afterwards.
    VProbModelMixGauss diag;
    diag.fit(two, 2, diagonal);
    EXPECT_EQ(diag.inq_cov_type(), full);
    EXPECT_EQ(diag.inq_gaussian(0).inq_cov_type(), diagonal);
    // Drops the messages of the two fits, so that single() below sees the refusal alone.
    capture.reset();
    const VArray mean_before = diag.inq_mean(0);
    diag.set_gaussian(0, VProbModelMVarGauss(column({0, 0}), column({1, 1})));
    EXPECT_EQ(capture.single(), "VProbModelMixGauss::set_gaussian -- type of Gaussian is incorrect");
    // A refused Gaussian must leave the component as it was.
    EXPECT_TRUE(diag.inq_mean(0) == mean_before);
}

TEST(VProbModelMixGaussTest, VarianceFloorsKeepDegenerateComponentsAlive)
{
    // Points on a line: the second coordinate never varies.
    VArray data(2, 200);
    for (int j = 0; j < 200; ++j) {
        // The first coordinate forms two groups, 0 to 0.99 and 51 to 51.99, one for each
        // component.
        data.set(0, j, j < 100 ? j * 0.01 : 50 + j * 0.01);
        data.set(1, j, 3.0);
    }
    VRandSeed(2u);
    VProbModelMixGauss mixture;
    mixture.fit(data, 2, full);
    for (int k = 0; k < 2; ++k) {
        const VArray c = mixture.inq_gaussian(k).inq_covariance();
        // The second coordinate is constant, so its variance and its covariance with the first are
        // 0. The zero eigenvalue then belongs to that axis alone, and raising it shows up directly
        // in this entry.
        EXPECT_NEAR(c.inq(1, 1), 0.01, 1e-9);  // the eigenvalue floor
        // Without the floor the determinant would be 0 and its logarithm minus infinity.
        EXPECT_TRUE(std::isfinite(mixture.inq_gaussian(k).inq_log_det()));
    }
    VProbModelMixGauss spherical_fit;
    // The second row alone is one-dimensional data of 200 equal values, so neither component has
    // any spread of its own.
    spherical_fit.fit(data.inq_row(1), 2, spherical);
    // Background variance 0 raised to 0.01, floor 0.01 x 0.01.
    EXPECT_NEAR(spherical_fit.inq_gaussian(0).inq_covariance().inq(0), 1e-4, 1e-12);
}

TEST(VProbModelMixGaussTest, DensitiesOfTheMixture)
{
    // Watches all the calls on valid input up to the check with none(), which must not report
    // anything.
    ReportCapture capture_none_so_far;
    // One component: its own density whatever its weight.
    VProbModelMixGauss one(2, 1, full);
    one.set_gaussian(0, gaussian({1, 2}, 2.0));
    const VArray x = column({0.5, -1});
    EXPECT_DOUBLE_EQ(one.inq_one_log_prob(x, 1e-10), gaussian({1, 2}, 2.0).inq_one_log_prob(x));
    EXPECT_NEAR(one.inq_log_prob(x).inq(0), gaussian({1, 2}, 2.0).inq_one_log_prob(x), 1e-9);

    // A component of weight 1e-11 right at x contributes -300 only.
    VProbModelMixGauss two(2, 2, full);
    two.set_gaussian(0, gaussian({0, 0}, 1.0));
    two.set_gaussian(1, gaussian({100, 100}, 1.0));
    // The second weight lies below the 1e-10 passed as threshold, which is what sets off the
    // flooring checked next.
    two.set_weights(VProbModelCat(column({1 - 1e-11, 1e-11})));
    const VArray far = column({100, 100});
    // The first component is floored as well: its exponent at (100, 100) is -10000. Two terms of
    // exp(-300) add up to 2 exp(-300), whose logarithm is -300 + log 2.
    EXPECT_NEAR(two.inq_one_log_prob(far, 1e-10), -300.0 + std::log(2.0), 1e-9);
    // The log likelihood has neither the floor nor the threshold.
    const double exact = std::log(1e-11) + gaussian({100, 100}, 1.0).inq_one_log_prob(far);
    // Here the tiny weight counts in full: log(1e-11) is about -25.33 and the log density at the
    // mean about -1.84, together about -27.17 instead of -299.3.
    EXPECT_NEAR(two.inq_log_likelihood(far), exact, 1e-6);
    // Near the heavy component the mixture is that component.
    const VArray near = column({0.2, 0.1});
    // The light component adds only exp(-300), and the logarithm of the heavy weight is about
    // -1e-11, so the difference stays within 1e-9.
    EXPECT_NEAR(two.inq_one_log_prob(near, 1e-10), gaussian({0, 0}, 1.0).inq_one_log_prob(near), 1e-9);
    EXPECT_EQ(two.inq_component(matrix(2, 2, {0, 99, 0, 99})).inq(1), 1);
    // The squared distance is 500 to the second mean and 14500 to the first.
    EXPECT_EQ(two.inq_nearest_component(column({90, 80})), 1);
    EXPECT_EQ(two.inq_closest_gaussian(gaussian({98, 99}, 1.0)), 1);

    // The lower bound with the exact posteriors is the log likelihood.
    VProbModelMixGauss even(1, 2, full);
    even.set_gaussian(0, gaussian({0}, 1.0));
    even.set_gaussian(1, gaussian({1}, 1.0));
    const VArray points = matrix(1, 3, {-0.5, 0.5, 1.5});
    // The equality holds only for unaltered posteriors. The means 0 and 1 are so close that no
    // responsibility at these points comes near the 1e-6 floor, which would loosen the bound.
    EXPECT_NEAR(even.inq_lower_bound(points, even.inq_responsibilities(points)),
                even.inq_log_likelihood(points), 1e-9);

    EXPECT_TRUE(capture_none_so_far.none()) << capture_none_so_far.texts().join(" | ").toStdString();

    ReportCapture capture;
    // A mixture without components answers with a very low finite value and a report, not with
    // minus infinity.
    EXPECT_EQ(VProbModelMixGauss().inq_one_log_prob(x, 1e-10), -1e30);
    EXPECT_EQ(capture.single(), "VProbModelMixGauss::inq_one_log_prob -- no Gaussians present\n");
    capture.reset();
    // The data has three rows for a mixture of two dimensions.
    EXPECT_TRUE(two.inq_log_prob(matrix(3, 1, {1, 2, 3})).inq_is_empty());
    EXPECT_EQ(capture.single(), "VProbModelMixGauss::inq_log_prob -- data dimensionality is wrong\n");
}

TEST(VProbModelMixGaussTest, ConditionalMixtureWeighsByTheKnownEntries)
{
    VProbModelMixGauss mix(2, 2, full);
    VArray c = matrix(2, 2, {1, 0.5, 0.5, 1});
    mix.set_gaussian(0, VProbModelMVarGauss(column({0, 0}), c));
    mix.set_gaussian(1, VProbModelMVarGauss(column({4, 4}), c));
    mix.set_weights(VProbModelCat(column({0.3, 0.7})));
    const VProbModelMixGauss given = mix.inq_conditional_distribution_given_first(column({1.0}));
    ASSERT_EQ(given.inq_no_gaussians(), 2);
    EXPECT_EQ(given.inq_no_dimensions(), 1);
    // Each component's conditional mean 0.5 x (1 - m) + m, weight prop. to
    // w_k N(1; m_k, 1).
    EXPECT_NEAR(given.inq_mean(0).inq(0), 0.5, 1e-12);
    EXPECT_NEAR(given.inq_mean(1).inq(0), 2.5, 1e-12);
    // The exponents are -(1 - 0)^2 / 2 and -(1 - 4)^2 / 2; the normal constant is common to both
    // and cancels. This gives a = 0.182 and b = 0.0078, so the first weight rises from 0.3 to
    // about 0.959.
    const double a = 0.3 * std::exp(-0.5), b = 0.7 * std::exp(-4.5);
    EXPECT_NEAR(given.inq_weights().inq_prob(0), a / (a + b), 1e-12);
    const VProbModelMixGauss marginal = mix.inq_marginal_distribution(column({0, 1}));
    EXPECT_NEAR(marginal.inq_mean(1).inq(0), 4.0, 1e-12);
    // Dropping a coordinate learns nothing about the component, so the weights carry over
    // unchanged, unlike in the conditional mixture.
    EXPECT_NEAR(marginal.inq_weights().inq_prob(1), 0.7, 1e-12);
}

TEST(VProbModelMixGaussTest, SamplesFollowTheWeights)
{
    VProbModelMixGauss mix(1, 2, full);
    mix.set_gaussian(0, gaussian({-50}, 1.0));
    mix.set_gaussian(1, gaussian({50}, 1.0));
    mix.set_weights(VProbModelCat(column({0.25, 0.75})));
    VRandSeed(8u);
    const VArray s = mix.inq_sample(4000);
    ASSERT_EQ(s.inq_no_cols(), 4000);
    // The means lie 50 standard deviations from 0, so the sign of a sample tells its component.
    // The standard error of the share is sqrt(0.25 * 0.75 / 4000), about 0.007, and 0.03 is more
    // than four of these.
    EXPECT_NEAR((s > 0.0).inq_sum_all() / 4000.0, 0.75, 0.03);
}

// Gives the file tests the bytes an object writes by itself, so that a mixture's file can be
// checked as a chain of its parts' records.
class VProbModelMixGaussFileTest : public FileBytesTest {
protected:
    template <class T>
    QByteArray record_of(const T& object)
    {
        const QString name = path("part.bin");
        VFile out(VString(name), 1);
        // The file is closed before its bytes are read back, so that nothing is left in a buffer.
        // Each call writes the same file name anew, which is fine because the bytes are returned
        // by value.
        EXPECT_TRUE(object.write_to_file(out) && out.close());
        return bytes_of(name);
    }

    VProbModelMixGauss fitted()
    {
        // Seeding right before the fit makes the mixture independent of the random numbers drawn
        // by earlier tests.
        VRandSeed(6u);
        VProbModelMixGauss mixture;
        mixture.fit(three_clusters(100, 31), 3, full);
        return mixture;
    }
};

TEST_F(VProbModelMixGaussFileTest, FileFormByteForByte)
{
    const VProbModelMixGauss mixture = fitted();
    // The order is part of the format: the number of components, their records, the background, an
    // integer, the weights and then the settings. A change in order or width breaks files already
    // written.
    QByteArray expected = le32({3});
    for (int k = 0; k < 3; ++k)
        expected += record_of(mixture.inq_gaussian(k));
    expected += record_of(mixture.inq_background());
    expected += le32({0});
    expected += record_of(mixture.inq_weights());
    // These settings take 8 + 8 + 16 + 4 = 36 bytes at the very end, an offset the next test
    // counts on to change one of them.
    expected += le64({0.01}) + le32({1000, 20}) + le64({0.0, 0.001}) + le32({1});
    EXPECT_EQ(record_of(mixture), expected);
}

TEST_F(VProbModelMixGaussFileTest, ReadingAppendsAndKeepsTheSettings)
{
    const VProbModelMixGauss mixture = fitted();
    const QString name = path("mix.bin");
    {
        VFile out(VString(name), 1);
        ASSERT_TRUE(mixture.write_to_file(out) && out.close());
    }
    // Starts with two components of its own to show that reading adds to them: 2 + 3 read = 5,
    // with the old ones first.
    VProbModelMixGauss held(2, 2, full);
    {
        VFile in(VString(name), 0);
        ASSERT_TRUE(held.read_from_file(in));
        EXPECT_EQ(in.inq_bytes_left(), 0);
    }
    ASSERT_EQ(held.inq_no_gaussians(), 5);
    EXPECT_TRUE(held.inq_mean(0) == VArray::zeros_array(2, 1, 1));
    EXPECT_TRUE(held.inq_mean(4) == mixture.inq_mean(2));
    // The weights are replaced, not appended to, so after this read there are 3 categories for 5
    // components.
    EXPECT_EQ(held.inq_weights().inq_no_categories(), 3);

    // A stored iteration limit of 5 ends the next fit after exactly 5.
    QByteArray bytes = bytes_of(name);
    // The settings are the last 36 bytes. Skipping the leading 8-byte 0.01 lands on the 4 bytes
    // that hold 1000, the iteration limit.
    bytes.replace(bytes.size() - 36 + 8, 4, le32({5}));
    put_bytes(name, bytes);
    VProbModelMixGauss limited;
    {
        VFile in(VString(name), 0);
        ASSERT_TRUE(limited.read_from_file(in));
    }
    EXPECT_EQ(limited.inq_max_iterations(), 5);
    ReportCapture capture;
    limited.fit(three_clusters(100, 32), 3, full);
    EXPECT_EQ(stopping_iteration(capture, "Exceeded maximum iterations"), 5);
}

TEST_F(VProbModelMixGaussFileTest, CorruptCountsAreRefusedWithoutAllocating)
{
    const VProbModelMixGauss mixture = fitted();
    const QString name = path("bad.bin");
    QByteArray bytes = record_of(mixture);
    // A huge count, a negative one, and one only slightly above the 3 records present, which can
    // be noticed only while reading on.
    for (int32_t count : {2000000000, -3, 9}) {
        // Only the leading count is overwritten and the length stays the same, so the same bytes
        // serve for each case.
        bytes.replace(0, 4, le32({count}));
        put_bytes(name, bytes);
        VProbModelMixGauss back;
        ReportCapture capture;
        VFile in(VString(name), 0);
        EXPECT_FALSE(back.read_from_file(in)) << count;
        // No default components are invented for the records that failed.
        EXPECT_LT(back.inq_no_gaussians(), 9) << count;
        // For 9 the read just has to fail; a report is required only for the counts that are
        // impossible in themselves.
        if (count != 9)
            EXPECT_FALSE(capture.none()) << count;
    }
}

TEST_F(VProbModelMixGaussFileTest, ADefaultMixtureReadsBackItsOwnFile)
{
    // Its weights were never set: no categories over a 1 x 1 array.
    const QByteArray written = record_of(VProbModelMixGauss());
    const QString name = path("empty.bin");
    put_bytes(name, written);
    VProbModelMixGauss back;
    ReportCapture capture;
    {
        VFile in(VString(name), 0);
        ASSERT_TRUE(back.read_from_file(in)) << capture.texts().join(" | ").toStdString();
        EXPECT_EQ(in.inq_bytes_left(), 0);
    }
    EXPECT_TRUE(capture.none());
    EXPECT_EQ(back.inq_no_gaussians(), 0);
    EXPECT_EQ(back.inq_weights().inq_no_categories(), 0);
    // Writing the mixture again must give the same bytes, so the placeholder survives the round
    // trip unchanged.
    EXPECT_EQ(record_of(back), written);

    // Only that placeholder pairs with no categories: a longer array under a
    // count of 0 is still refused, and the weights stay as they were.
    const VProbModelMixGauss fitted_mixture = fitted();
    QByteArray bytes = record_of(fitted_mixture);
    const QByteArray weights = record_of(fitted_mixture.inq_weights());
    // The weights are found by searching for their own record, which avoids computing the sizes of
    // the records before them.
    const int at = bytes.indexOf(weights);
    // A result of -1 means the record was not found, and 0 is ruled out because the component
    // count comes first.
    ASSERT_GT(at, 0);
    // The first 4 bytes of the weights' record are the number of categories. Setting them to 0
    // leaves the three probabilities behind them in place, so the two disagree.
    bytes.replace(at, 4, le32({0}));
    put_bytes(name, bytes);
    VProbModelMixGauss refused;
    capture.reset();
    VFile in(VString(name), 0);
    EXPECT_FALSE(refused.read_from_file(in));
    EXPECT_EQ(capture.single(), "VProbModelCat::read_from_file -- the probabilities do not match the number of categories\n");
}
