// VProbModelMVarGaussSMW: the Woodbury inverse and determinant against the
// full covariance W W' + D, and the file form.
#include "vision/framework/probability/VProbModelMVarGaussSMW.h"

#include "vision/core/files/VFile.h"
#include "vision/core/text/VString.h"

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

// The arguments are the mean, psi, Phi and g. Psi and g act as precisions, so the covariance is
// the identity plus a matrix of ones, ((2, 1), (1, 2)), with determinant 3.
VProbModelMVarGaussSMW example() { return VProbModelMVarGaussSMW(column({0, 0}), column({1, 1}), row({1, 1}), column({1})); }

}  // namespace

TEST(VProbModelMVarGaussSMWTest, TheRankOneExample)
{
    VProbModelMVarGaussSMW g = example();
    expect_close(g.inq_covariance(), matrix(2, 2, {2, 1, 1, 2}), 1e-15);
    EXPECT_EQ(g.inq_covariance(0, 1), 1.0);
    expect_close(g.inq_inverse_covariance(), matrix(2, 2, {2, -1, -1, 2}) * (1.0 / 3), 1e-15);
    EXPECT_NEAR(g.inq_log_det(), std::log(3.0), 1e-15);
    // At the mean the quadratic term is zero, so only the normalising terms for two dimensions
    // remain.
    EXPECT_NEAR(g.inq_one_log_prob(column({0, 0})), -std::log(2 * M_PI) - std::log(3.0) / 2, 1e-15);
    // A new mean moves the density, not the derived members.
    g.set_mean(column({1, 1}));
    EXPECT_NEAR(g.inq_log_det(), std::log(3.0), 1e-15);
    EXPECT_NEAR(g.inq_one_log_prob(column({1, 1})), -std::log(2 * M_PI) - std::log(3.0) / 2, 1e-15);
}

TEST(VProbModelMVarGaussSMWTest, DensitiesMatchTheFullCovariance)
{
    std::mt19937 gen(8);
    const int d = 40, k = 5;
    const Matrix phi = random_matrix(k, d, gen);
    Vector psi(d), g(k);
    // Psi runs from 0.5 to 2.3 and g from 0.4 to 2.4. Both stay above zero because the reference
    // divides by them.
    for (int i = 0; i < d; ++i)
        psi(i) = 0.5 + (i % 7) * 0.3;
    for (int f = 0; f < k; ++f)
        g(f) = 0.4 + f * 0.5;
    const Vector m = random_matrix(d, 1, gen);
    // This is the dense 40 x 40 reference. The model gets only the factors, so agreement here
    // checks the inverse and determinant it derives from them.
    const Matrix S = Matrix(psi.cwiseInverse().asDiagonal()) + phi.transpose() * g.cwiseInverse().asDiagonal() * phi;
    const Matrix X = random_matrix(d, 50, gen) * 1.5;
    const Vector expected = log_densities(X, m, S);

    const VProbModelMVarGaussSMW model(to_varray(m), to_varray(psi), to_varray(phi), to_varray(g));
    EXPECT_NEAR(model.inq_log_det(), log_det(S), 1e-10);
    expect_close(model.inq_covariance(), to_varray(S), 1e-12);
    expect_close(model.inq_inverse_covariance(), to_varray(inverse(S)), 1e-10);
    const VArray got = model.compute_log_prob(to_varray(X));
    for (int j = 0; j < 50; ++j)
        EXPECT_NEAR(got.inq(j), expected(j), 1e-10 * std::fabs(expected(j))) << j;
    EXPECT_NEAR(model.inq_log_likelihood(to_varray(X)), expected.sum(), 1e-10 * std::fabs(expected.sum()));

    ReportCapture reports;
    // One row too few is refused with an empty result, not read as shorter points.
    EXPECT_TRUE(model.compute_log_prob(VArray(d - 1, 3)).inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VProbModelMVarGaussSMW::compute_log_prob -- the data do not match the dimension of the Gaussian\n");
}

class VProbModelMVarGaussSMWFileTest : public FileBytesTest {};

TEST_F(VProbModelMVarGaussSMWFileTest, RoundTripAndReadsThatFail)
{
    const QString name = path("smw.bin");
    {
        VFile out(VString(name), 1);
        ASSERT_TRUE(out.write(example()));
        // The bytes are read back below, so the file has to be closed first.
        ASSERT_TRUE(out.close());
    }
    const QByteArray bytes = bytes_of(name);
    // Seven arrays and a double: mean, psi, Phi, g, inner inverse, log_det, W.
    EXPECT_EQ(bytes.size(), 6 * 24 + (2 + 2 + 2 + 1 + 1 + 2) * 8 + 8);
    {
        VFile in(VString(name), 0);
        VProbModelMVarGaussSMW back;
        ASSERT_TRUE(in.read(back));
        EXPECT_EQ(in.inq_bytes_left(), 0);
        EXPECT_DOUBLE_EQ(back.inq_one_log_prob(column({0.5, -1})), example().inq_one_log_prob(column({0.5, -1})));
    }
    // Every cut of the file fails and leaves the model as it was.
    for (int cut : {4, 30, int(bytes.size()) - 70, int(bytes.size()) - 1}) {
        put_bytes(name, bytes.left(cut));
        VFile in(VString(name), 0);
        // This model differs from the stored one in size and determinant, so a partly applied read
        // would show. Its determinant is 1 * 1 * (1 + 1/2) = 1.5, while the stored one has 3.
        VProbModelMVarGaussSMW kept(column({0, 0, 0}), column({1, 1, 1}), row({0, 0, 1}), column({2}));
        ReportCapture reports;
        EXPECT_FALSE(kept.read_from_file(in)) << cut;
        EXPECT_EQ(kept.inq_mean().inq_count(), 3) << cut;
        EXPECT_DOUBLE_EQ(kept.inq_log_det(), std::log(1.5)) << cut;
    }
}
