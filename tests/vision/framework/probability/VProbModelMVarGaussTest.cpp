// VProbModelMVarGauss: fits, storage forms, densities against Eigen, samples
// and the file form.
#include "vision/framework/probability/VProbModelMVarGauss.h"

#include "vision/core/files/VFile.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/core/text/VString.h"
#include "vision/geometry/point/VPoint2DVec.h"

#include "tests/vision/framework/probability/GaussianReference.h"
#include "tests/vision/support/ArrayMaking.h"
#include "tests/vision/support/FileBytes.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;
using namespace gaussian_reference;
using array_making::column;
using array_making::matrix;
using array_making::row;

namespace {

// The columns (0, 0), (2, 0), (0, 2), (2, 2).
VArray four_points() { return matrix(2, 4, {0, 2, 0, 2, 0, 0, 2, 2}); }

}  // namespace

TEST(VProbModelMVarGaussTest, FitsOfTheFourPoints)
{
    // Each coordinate is 1 away from the mean (1, 1), so both variances are 4/4 = 1 and the cross
    // terms cancel to 0. The regulariser is added to the variances: 1 + 0.5 = 1.5, and the log
    // determinant follows as 2 log 1.5.
    const struct {
        VCovType type;
        double regulariser;
        VArray covariance;
        double log_det;
    } cases[] = {
        {full, 0.0, VArray::eye_array(2, 2), 0.0},
        {spherical, 0.0, column({1.0}), 0.0},
        {diagonal, 0.5, column({1.5, 1.5}), 2 * std::log(1.5)},
        {full, 0.5, matrix(2, 2, {1.5, 0, 0, 1.5}), 2 * std::log(1.5)},
    };
    for (const auto& c : cases) {
        VProbModelMVarGauss g;
        g.fit_ml(four_points(), c.type, c.regulariser);
        EXPECT_EQ(g.inq_cov_type(), c.type);
        expect_close(g.inq_mean(), column({1, 1}), 1e-15);
        expect_close(g.inq_covariance(), c.covariance, 1e-15);
        EXPECT_NEAR(g.inq_log_det(), c.log_det, 1e-14);
    }
    // The point-vector constructor gives the same model.
    VPoint2DVec points;
    // The points come in the same order as the columns of four_points, each column being one
    // point.
    for (auto p : {VPoint2D(0, 0), VPoint2D(2, 0), VPoint2D(0, 2), VPoint2D(2, 2)})
        points.push_back(p);
    VProbModelMVarGauss from_points(points, full);
    expect_close(from_points.inq_covariance(), VArray::eye_array(2, 2), 1e-15);
}

TEST(VProbModelMVarGaussTest, DensityOfTheMeanUnderTheIdentity)
{
    VProbModelMVarGauss g(2, full);
    EXPECT_DOUBLE_EQ(g.compute_log_prob(column({0, 0})).inq(0), -1.83787706641);
    EXPECT_DOUBLE_EQ(g.inq_one_log_prob(column({0, 0})), -std::log(2 * M_PI));
    // A model built from a size and a storage kind starts with zero mean and unit variances. At
    // the mean only -d/2 * log(2 pi) remains, which for d = 2 is -log(2 pi) in every storage.
    for (VCovType t : {diagonal, spherical}) {
        VProbModelMVarGauss h(2, t);
        EXPECT_DOUBLE_EQ(h.inq_one_log_prob(column({0, 0})), -std::log(2 * M_PI));
    }
    ReportCapture reports;
    // The rows of the data are the dimensions, so three rows do not fit a two-dimensional model
    // and the result is empty.
    EXPECT_TRUE(g.compute_log_prob(VArray(3, 4)).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VProbModelMVarGauss:: compute log prob -- data is not the correct dimension for the Gaussian");
}

TEST(VProbModelMVarGaussTest, LogDensitiesMatchEigenInTwentyDimensions)
{
    std::mt19937 gen(5);
    const int d = 20;
    const Matrix S = random_spd(d, gen);
    const Vector m = random_matrix(d, 1, gen);
    const Matrix X = random_matrix(d, 300, gen) * 2.0;
    const Vector expected = log_densities(X, m, S);
    VProbModelMVarGauss g(to_varray(m), to_varray(S));
    ASSERT_EQ(g.inq_cov_type(), full);
    // The log determinant is checked by itself first, since an error in it would shift every
    // density by the same amount.
    EXPECT_NEAR(g.inq_log_det(), log_det(S), 1e-10);
    const VArray got = g.compute_log_prob(to_varray(X));
    ASSERT_EQ(got.inq_no_cols(), 300);
    for (int j = 0; j < 300; ++j) {
        // The tolerance is relative because the log densities differ widely in size from point to
        // point. The batch call and the single-point call are both held to the same Eigen value.
        EXPECT_NEAR(got.inq(j), expected(j), 1e-9 * std::fabs(expected(j))) << j;
        EXPECT_NEAR(g.inq_one_log_prob(to_varray(X.col(j))), expected(j), 1e-9 * std::fabs(expected(j))) << j;
    }
    EXPECT_NEAR(g.inq_log_likelihood(to_varray(X)), expected.sum(), 1e-9 * std::fabs(expected.sum()));

    // Diagonal storage: the Eigen reference with the diagonal of S.
    const Matrix D = Matrix(S.diagonal().asDiagonal());
    // The diagonal is passed as a column with one entry per dimension, which selects diagonal
    // storage, while the Eigen reference keeps the same variances in a dense matrix.
    VProbModelMVarGauss diag(to_varray(m), to_varray(S.diagonal()));
    ASSERT_EQ(diag.inq_cov_type(), diagonal);
    const Vector expected_diag = log_densities(X, m, D);
    const VArray got_diag = diag.compute_log_prob(to_varray(X));
    for (int j = 0; j < 300; ++j)
        EXPECT_NEAR(got_diag.inq(j), expected_diag(j), 1e-9 * std::fabs(expected_diag(j))) << j;
}

TEST(VProbModelMVarGaussTest, WeightedFitsOfUnitWeightsAreUnbiased)
{
    std::mt19937 gen(9);
    const VArray data = to_varray(random_matrix(3, 7, gen));
    const VArray ones = VArray::ones_array(1, 7, 1);
    for (VCovType t : {full, diagonal, spherical}) {
        VProbModelMVarGauss plain, weighted;
        plain.fit_ml(data, t, 0.0);
        weighted.fit_ml(data, ones, t, 0.0);
        expect_close(weighted.inq_mean(), plain.inq_mean(), 1e-14);
        // The plain fit divides by 7 and the weighted one, with unit weights, by 7 - 1 = 6, so the
        // covariances differ by 7/6 in every storage. The regulariser is 0 because an added
        // constant would spoil that ratio.
        expect_close(weighted.inq_covariance(), plain.inq_covariance() * (7.0 / 6.0), 1e-13);
    }
}

TEST(VProbModelMVarGaussTest, WeightsWithoutDegreesOfFreedomKeepTheModel)
{
    const VArray data = matrix(2, 3, {1, 2, 4, 0, 1, 5});
    // Only one column carries weight, so the weighted mean is that column and no spread is left.
    // For instance, sum w - (sum w^2) / (sum w) = 2.5 - 6.25 / 2.5 = 0, whatever the size of the
    // weight.
    const VArray single = row({0, 2.5, 0});
    for (VCovType t : {full, diagonal, spherical}) {
        // The starting model is full with variances of 3, so a refused diagonal or spherical fit
        // that had already switched the storage or the mean would be noticed.
        VProbModelMVarGauss g(column({7, 8}), VArray::eye_array(2, 2) * 3.0);
        ReportCapture reports;
        g.fit_ml(data, single, t, 0.1);
        EXPECT_EQ(reports.single(),
                  "VProbModelMVarGauss::fit_ml -- the weights leave no degrees of freedom; the model is kept\n");
        expect_close(g.inq_mean(), column({7, 8}), 0.0);
        expect_close(g.inq_covariance(), VArray::eye_array(2, 2) * 3.0, 0.0);
        EXPECT_EQ(g.inq_cov_type(), full);
        // The density also uses the inverse and the log determinant, so a finite value shows that
        // the refused fit left no division by zero behind in them.
        EXPECT_TRUE(std::isfinite(g.inq_one_log_prob(column({1, 1}))));

        // The missing-entry form counts a column once per observed entry, so
        // only its per-element sums can run out of degrees of freedom.
        if (t == spherical)
            continue;
        reports.reset();
        // The new 2 x 3 array serves as a mask with nothing missing, so the weights alone cause
        // the refusal.
        g.fit_ml_missing_weighted(data, VArray(2, 3), single, t, 0.0);
        EXPECT_EQ(reports.single(), "VProbModelMVarGauss::fit_ml_missing_weighted -- the weights leave no degrees of "
                                    "freedom; the model is kept\n");
        expect_close(g.inq_covariance(), VArray::eye_array(2, 2) * 3.0, 0.0);
    }
    VProbModelMVarGauss g(2, full);
    ReportCapture reports;
    // The data have three columns but only two weights are given.
    g.fit_ml(data, row({1, 1}), full, 0.0);
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::fit_ml -- there must be one weight per data column\n");
}

TEST(VProbModelMVarGaussTest, MissingEntryFits)
{
    std::mt19937 gen(3);
    const VArray data = to_varray(random_matrix(3, 6, gen));
    // A mask of zeros marks every entry as observed, so the missing-data fit has to reduce to the
    // plain one, regulariser included.
    const VArray none(3, 6);
    for (VCovType t : {full, diagonal, spherical}) {
        VProbModelMVarGauss a, b;
        a.fit_ml(data, t, 0.25);
        b.fit_ml_missing(data, none, t, 0.25);
        expect_close(b.inq_mean(), a.inq_mean(), 1e-14);
        expect_close(b.inq_covariance(), a.inq_covariance(), 1e-14);
        EXPECT_NEAR(b.inq_log_det(), a.inq_log_det(), 1e-13);
        // With unit weights the weighted form is the unbiased estimate.
        VProbModelMVarGauss w;
        w.fit_ml_missing_weighted(data, none, VArray::ones_array(1, 6, 1), t, 0.0);
        VProbModelMVarGauss unbiased;
        unbiased.fit_ml(data, VArray::ones_array(1, 6, 1), t, 0.0);
        // Spherical storage is left out because its weighted missing form counts observed entries
        // rather than columns, so its divisor differs from that of fit_ml.
        if (t != spherical)
            expect_close(w.inq_covariance(), unbiased.inq_covariance(), 1e-13);
    }

    // Second dimension observed only in the first column.
    const VArray two = matrix(2, 3, {1, 2, 3, 4, 0, 0});
    const VArray mask = matrix(2, 3, {0, 0, 0, 0, 1, 1});
    VProbModelMVarGauss g;
    {
        ReportCapture reports;
        // The second dimension has a single observation. With a regulariser of 0.1 the fit is
        // refused, and g, which has not been fitted yet, stays empty.
        g.fit_ml_missing(two, mask, diagonal, 0.1);
        EXPECT_EQ(reports.single(),
                  "VProbModelMVarGauss::fit_ml_missing -- too much data missing to estimate with maximum likelihood");
        EXPECT_TRUE(g.inq_is_empty());
    }
    // The same data are accepted with a regulariser of 0. The first mean is (1 + 2 + 3) / 3 = 2
    // with variance 2/3; the second dimension takes its one value 4 as the mean, with variance 0.
    g.fit_ml_missing(two, mask, diagonal, 0.0);
    expect_close(g.inq_mean(), column({2, 4}), 1e-15);
    expect_close(g.inq_covariance(), column({2.0 / 3, 0.0}), 1e-15);

    // Entries observed in pairs: S_ik over the columns where both are seen.
    const VArray three = matrix(2, 4, {1, 3, 5, 7, 2, 6, 100, 100});
    const VArray m3 = matrix(2, 4, {0, 0, 0, 0, 0, 0, 1, 1});
    g.fit_ml_missing(three, m3, full, 0.0);
    expect_close(g.inq_mean(), column({4, 4}), 1e-15);
    // X row 0: -3 -1 1 3, row 1: -2 2; S00 = 20/4, S11 = 8/2, S01 = (6 - 2)/2.
    expect_close(g.inq_covariance(), matrix(2, 2, {5, 2, 2, 4}), 1e-14);
}

TEST(VProbModelMVarGaussTest, SettingAndConvertingStorage)
{
    VProbModelMVarGauss g;
    ASSERT_TRUE(g.set_mean(column({1, 2, 3})));
    // The mean is set first because the covariance is checked against its length. One element
    // beside three rows means spherical storage, so the log determinant counts log 2 three times.
    ASSERT_TRUE(g.set_covariance(column({2.0})));
    EXPECT_EQ(g.inq_cov_type(), spherical);
    EXPECT_DOUBLE_EQ(g.inq_log_det(), 3 * std::log(2.0));
    {
        ReportCapture reports;
        // A 2 x 2 covariance does not fit a mean of three, and a mean given as a row is refused as
        // well. Neither call changes the storage.
        EXPECT_FALSE(g.set_covariance(VArray(2, 2)));
        EXPECT_EQ(reports.single(), "VProbModelMVarGauss::set - covariance does not match mean\n");
        EXPECT_FALSE(g.set_mean(row({1, 2, 3})));
        EXPECT_EQ(g.inq_cov_type(), spherical);
    }

    VProbModelMVarGauss h(column({0, 0}), column({1, 3}));
    // The variances 1 and 3 are replaced by their average, 2. This changes the determinant from 3
    // to 4, so the log determinant must be derived again.
    h.to_spherical();
    EXPECT_EQ(h.inq_cov_type(), spherical);
    EXPECT_DOUBLE_EQ(h.inq_covariance().inq(0), 2.0);
    EXPECT_DOUBLE_EQ(h.inq_log_det(), 2 * std::log(2.0));
    h.to_full();
    expect_close(h.inq_covariance(), VArray::eye_array(2, 2) * 2.0, 0.0);
    // Changing the storage must also expand the inverse; otherwise the densities would use one of
    // the old shape.
    expect_close(h.inq_inverse_covariance(), VArray::eye_array(2, 2) * 0.5, 0.0);

    VProbModelMVarGauss f(column({0, 0}), matrix(2, 2, {2, 1, 1, 3}));
    // The off-diagonal entries are dropped, so the determinant goes from 2 * 3 - 1 = 5 to 2 * 3 =
    // 6.
    f.to_diagonal();
    expect_close(f.inq_covariance(), column({2, 3}), 0.0);
    EXPECT_DOUBLE_EQ(f.inq_log_det(), std::log(6.0));

    const VArray K = squared_exponential_covariance(3, 2.0, 1.5, 0.1);
    // The last argument scales with the variance on the diagonal: 2.0 * (1 + 0.1) = 2.2. Off the
    // diagonal it plays no part: indices 0 and 2 are 2 apart, giving exp(-4 / (2 * 1.5 * 1.5)).
    EXPECT_DOUBLE_EQ(K.inq(0, 0), 2.2);
    EXPECT_DOUBLE_EQ(K.inq(0, 2), 2.0 * std::exp(-4.0 / 4.5));
    const VProbModelMVarGauss gp = gp_prior(3, 0.5, 2.0, 1.5, 0.1);
    EXPECT_EQ(gp.inq_cov_type(), full);
    expect_close(gp.inq_mean(), column({0.5, 0.5, 0.5}), 0.0);
}

TEST(VProbModelMVarGaussTest, SampleCovariancesOfAMillionDraws)
{
    // A fixed seed makes the draws repeatable, so the statistical bounds below cannot fail by
    // chance from run to run.
    VRandSeed(1234u);
    const VArray S = matrix(3, 3, {2.0, 0.6, -0.4, 0.6, 1.0, 0.3, -0.4, 0.3, 1.5});
    const VArray m = column({1, -2, 0.5});
    // The covariance is held as a full matrix for each storage, so one loop can compare every
    // entry.
    const struct {
        VProbModelMVarGauss g;
        VArray covariance;
    } cases[] = {
        {VProbModelMVarGauss(m, S), S},
        {VProbModelMVarGauss(m, column({2.0, 1.0, 1.5})), column({2.0, 1.0, 1.5}).diag()},
        {VProbModelMVarGauss(m, column({1.5})), VArray::eye_array(3, 3) * 1.5},
    };
    for (auto c : cases) {
        const int n = 1000000;
        const VArray draws = c.g.inq_samples(n);
        ASSERT_EQ(draws.inq_no_cols(), n);
        // The draws are fitted with full storage even when the model is diagonal or spherical, so
        // that unwanted correlation between the dimensions would show up off the diagonal.
        VProbModelMVarGauss fitted(draws, full);
        for (int i = 0; i < 3; ++i) {
            // The largest variance is 2, so the standard error of a mean is about 0.0014 and the
            // bound is some seven times that.
            EXPECT_NEAR(fitted.inq_mean().inq(i), m.inq(i), 0.01);
            for (int k = 0; k < 3; ++k) {
                const double expected = c.covariance.inq(i, k);
                // 1% of the variances' scale.
                const double scale = std::sqrt(c.covariance.inq(i, i) * c.covariance.inq(k, k));
                // A variance estimated from a million draws has a relative standard error of
                // sqrt(2 / n), about 0.14%, so 1% leaves ample room. Scaling by both variances
                // keeps the bound usable where the expected covariance is 0.
                EXPECT_NEAR(fitted.inq_covariance().inq(i, k), expected, 0.01 * scale) << i << "," << k;
            }
        }
    }
}

class VProbModelMVarGaussFileTest : public FileBytesTest {
protected:
    bool write(const VProbModelMVarGauss& g, const QString& name)
    {
        VFile out(VString(name), 1);
        // The result is true only if both the write and the close succeed. Callers open the same
        // file again by name, so it must be closed by then.
        return g.write_to_file(out) && out.close();
    }
};

TEST_F(VProbModelMVarGaussFileTest, RoundTripsKeepDensities)
{
    const QString name = path("g.bin");
    const VArray x = column({0.3, -1.2, 2.0});
    // One model of each storage, all in three dimensions so that a single x serves them.
    for (VProbModelMVarGauss g : {VProbModelMVarGauss(column({1, 2, 3}), matrix(3, 3, {2, 1, 0, 1, 2, 0, 0, 0, 1})),
                                  VProbModelMVarGauss(column({1, 2, 3}), column({1, 2, 3})),
                                  VProbModelMVarGauss(column({1, 2, 3}), column({0.5}))}) {
        ASSERT_TRUE(write(g, name));
        VFile in(VString(name), 0);
        VProbModelMVarGauss back(in);
        // A record must be read to its exact end, or the next one in the same file would start at
        // the wrong place.
        EXPECT_EQ(in.inq_bytes_left(), 0);
        EXPECT_EQ(back.inq_cov_type(), g.inq_cov_type());
        EXPECT_DOUBLE_EQ(back.inq_one_log_prob(x), g.inq_one_log_prob(x));
    }
    // A 1-D full model reads back spherical with the same density.
    VProbModelMVarGauss one(1, full);
    one.fit_ml(row({1, 2, 4}), full, 0.0);
    // A 1 x 1 covariance has the same shape as the one-element column of a spherical model. This
    // makes sure the model is still full before it is written, so the change below comes from the
    // file form.
    ASSERT_EQ(one.inq_cov_type(), full);
    ASSERT_TRUE(write(one, name));
    VFile in(VString(name), 0);
    VProbModelMVarGauss back;
    ASSERT_TRUE(back.read_from_file(in));
    EXPECT_EQ(back.inq_cov_type(), spherical);
    EXPECT_DOUBLE_EQ(back.inq_one_log_prob(column({3.0})), one.inq_one_log_prob(column({3.0})));
}

TEST_F(VProbModelMVarGaussFileTest, VectorsAndDamagedRecords)
{
    const QString name = path("v.bin");
    std::vector<VProbModelMVarGauss> list = {VProbModelMVarGauss(2, full), VProbModelMVarGauss(2, diagonal)};
    {
        VFile out(VString(name), 1);
        ASSERT_TRUE(out.write(list));
        ASSERT_TRUE(out.close());
    }
    const QByteArray bytes = bytes_of(name);
    {
        VFile in(VString(name), 0);
        // The vector starts with five elements, so the read has to replace its contents rather
        // than append to them. The second element also shows that each record keeps its own
        // storage kind.
        std::vector<VProbModelMVarGauss> back(5);
        ASSERT_TRUE(in.read(back));
        ASSERT_EQ(back.size(), 2u);
        EXPECT_EQ(back[1].inq_cov_type(), diagonal);
    }
    // Cut short or a count beyond the file: refused, the vector as it was.
    for (const QByteArray& b : {bytes.left(bytes.size() - 1), le32({100000}) + bytes.mid(4)}) {
        put_bytes(name, b);
        VFile in(VString(name), 0);
        // One spherical model of three dimensions cannot be mistaken for anything in the file,
        // which holds two models of two dimensions.
        std::vector<VProbModelMVarGauss> kept(1, VProbModelMVarGauss(3, spherical));
        ReportCapture reports;
        EXPECT_FALSE(in.read(kept));
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(kept[0].inq_no_dimensions(), 3);
    }

    // One Gaussian cut short, or with a mean of three rows beside a 2 x 2
    // covariance: refused, the model as it was.
    ASSERT_TRUE(write(VProbModelMVarGauss(column({1, 2}), matrix(2, 2, {1, 0, 0, 1})), name));
    const QByteArray single = bytes_of(name);
    QByteArray mismatched = single;
    mismatched.replace(4, 8, le32({1, 3}));  // the mean's sizes: 1 column, 3 rows
    // A third value goes in front of the mean's two, right after its 24 bytes of header. The mean
    // is then complete by itself, and only the comparison with the covariance can reveal the
    // mismatch.
    mismatched.insert(24, le64({9.0}));
    // Four bytes less cuts the last 8-byte number in half.
    for (const QByteArray& b : {single.left(single.size() - 4), mismatched}) {
        put_bytes(name, b);
        VFile in(VString(name), 0);
        // The model differs from the stored one in both size and storage, so a read that assigned
        // the mean before checking the covariance would be noticed.
        VProbModelMVarGauss kept(3, spherical);
        ReportCapture reports;
        EXPECT_FALSE(kept.read_from_file(in));
        EXPECT_EQ(kept.inq_no_dimensions(), 3);
        EXPECT_EQ(kept.inq_cov_type(), spherical);
    }
    // The loop above checks only that both reads fail. The mismatched record is read once more to
    // pin its message, which must name the disagreeing sizes and be the only report.
    put_bytes(name, mismatched);
    VFile in(VString(name), 0);
    VProbModelMVarGauss kept;
    ReportCapture reports;
    EXPECT_FALSE(kept.read_from_file(in));
    EXPECT_EQ(reports.single(), "VProbModelMVarGauss::read_from_file -- the stored arrays do not agree in size\n");
}
