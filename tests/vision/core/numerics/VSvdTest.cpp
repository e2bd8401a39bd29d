// The general and the 3 x 3 singular value decompositions against Eigen.
#include "vision/core/numerics/VSvd.h"

#include "vision/core/array/VArray.h"

#include "foundation/math/ZMatrix.h"

#include "tests/vision/support/EigenReference.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <thread>

using namespace TavikVisionLib;

namespace {

using Matrix = Eigen::MatrixXd;

// Entries are drawn in row order from the caller's generator, so a matrix depends on the seed and
// on every draw before it. A new call between two existing ones changes all the matrices that
// follow.
Matrix random_matrix(int rows, int cols, std::mt19937& gen)
{
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    Matrix m(rows, cols);
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j)
            m(i, j) = d(gen);
    return m;
}

ZMatrix to_z(const Matrix& m)
{
    ZMatrix z(int(m.rows()), int(m.cols()));
    for (int i = 0; i < m.rows(); ++i)
        for (int j = 0; j < m.cols(); ++j)
            z.inq_element(i, j) = m(i, j);
    return z;
}

Matrix svd_eigen(const ZMatrix& z)
{
    Matrix m(z.inq_n_rows(), z.inq_n_columns());
    for (int i = 0; i < m.rows(); ++i)
        for (int j = 0; j < m.cols(); ++j)
            m(i, j) = z.inq_value(i, j);
    return m;
}

struct Decomposition {
    Matrix u, w, v;
};

// For an m x n input, u has the same m x n shape while w and v are n x n, and the outputs get
// these sizes before the call. The singular values are then read from the diagonal of w.
Decomposition decompose(const Matrix& a)
{
    const int m = int(a.rows()), n = int(a.cols());
    ZMatrix u(m, n), w(n, n), v(n, n);
    VSvdZMatrix(to_z(a), u, w, v);
    return {svd_eigen(u), svd_eigen(w), svd_eigen(v)};
}

// Three properties together pin the result: singular values equal to the reference, a product u w
// v^T that gives back a, and orthonormal columns in v. The product alone would also accept factors
// that are not a singular value decomposition.
void expect_valid(const Matrix& a, const char* name)
{
    const Decomposition d = decompose(a);
    const Eigen::VectorXd reference = eigen_reference::singular_values(a);
    std::vector<double> ours(size_t(a.cols()));
    for (int k = 0; k < a.cols(); ++k) {
        EXPECT_GE(d.w(k, k), 0.0) << name;
        ours[size_t(k)] = d.w(k, k);
    }
    // Sorting through reverse iterators puts the largest value first, so 1, 3, 2 becomes 3, 2, 1.
    // The check therefore accepts the values in whatever order the decomposition leaves them on
    // the diagonal.
    std::sort(ours.rbegin(), ours.rend());
    // Errors are measured against the largest value, not value by value: a rank-deficient input
    // has singular values of 0, for which a bound relative to the value itself would allow no
    // rounding at all.
    const double largest = reference(0);
    for (int k = 0; k < reference.size(); ++k)
        EXPECT_NEAR(ours[size_t(k)], reference(k), 1e-12 * largest) << name << " value " << k;
    EXPECT_LE((d.u * d.w * d.v.transpose() - a).cwiseAbs().maxCoeff(), 1e-12 * largest) << name;
    EXPECT_LE((d.v.transpose() * d.v - Matrix::Identity(a.cols(), a.cols())).cwiseAbs().maxCoeff(), 1e-12)
        << name;
}

// The list must hold nine values, as the running index is not checked here. The callers pass
// diagonal matrices, which read the same by rows and by columns.
VArray from_rows(std::initializer_list<double> values)
{
    VArray a(3, 3);
    int i = 0;
    for (double v : values)
        a.set(i++, v);
    return a;
}

Eigen::Matrix3d to_eigen3(const VArray& a)
{
    Eigen::Matrix3d m;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            m(i, j) = a.inq(i, j);
    return m;
}

}  // namespace

TEST(VSvdGeneral, MatchesJacobiSvdAndReproducesTheMatrix)
{
    std::mt19937 gen(3);
    expect_valid(random_matrix(7, 5, gen), "7x5");
    expect_valid(random_matrix(60, 40, gen), "60x40");
    expect_valid(random_matrix(40, 40, gen), "40x40");
    // Rank 4 of 30 x 12, and a matrix with a zero column.
    const Matrix low = random_matrix(30, 4, gen) * random_matrix(4, 12, gen);
    // A product of 30 x 4 and 4 x 12 factors has rank 4 at most, so at least eight of its twelve
    // singular values are 0 up to rounding.
    expect_valid(low, "rank 4");
    Matrix zero_column = random_matrix(9, 6, gen);
    zero_column.col(2).setZero();
    expect_valid(zero_column, "zero column");
    const Decomposition d = decompose(zero_column);
    // The five random columns are independent in practice and the zeroed one adds nothing to the
    // rank, so exactly one of the six values must vanish.
    int zeros = 0;
    for (int k = 0; k < 6; ++k)
        zeros += std::fabs(d.w(k, k)) < 1e-14 ? 1 : 0;
    EXPECT_EQ(zeros, 1);
}

// The widths run from 30 to 37, so any working storage shared between calls would be used for
// different sizes at once and show up as changed results.
TEST(VSvdGeneral, ThreadsDecomposeAtOnceWithUnchangedResults)
{
    std::mt19937 gen(9);
    std::vector<Matrix> inputs;
    for (int t = 0; t < 8; ++t)
        inputs.push_back(random_matrix(50, 30 + t, gen));
    std::vector<Decomposition> alone;
    for (const Matrix& a : inputs)
        alone.push_back(decompose(a));
    // Sized before the threads start: each thread assigns only its own element, so no lock is
    // needed and the vector never reallocates under them.
    std::vector<Decomposition> together(inputs.size());
    std::vector<std::thread> threads;
    // The index is captured by value because the loop variable moves on while the thread runs.
    for (size_t t = 0; t < inputs.size(); ++t)
        threads.emplace_back([&, t] {
            for (int repeat = 0; repeat < 20; ++repeat)
                together[t] = decompose(inputs[t]);
        });
    for (std::thread& t : threads)
        t.join();
    for (size_t t = 0; t < inputs.size(); ++t) {
        // The comparison is exact, since the same input through the same steps must give the same
        // doubles, whatever runs beside it.
        EXPECT_EQ(together[t].u, alone[t].u) << t;
        EXPECT_EQ(together[t].w, alone[t].w) << t;
        EXPECT_EQ(together[t].v, alone[t].v) << t;
    }
}

TEST(VSvdGeneral, PythagAvoidsOverflowAndUnderflow)
{
    EXPECT_DOUBLE_EQ(VPythag(3.0, -4.0), 5.0);
    EXPECT_DOUBLE_EQ(VPythag(0.0, 0.0), 0.0);
    // Squaring directly would fail here: 3e300 squared is 9e600, beyond the largest double of
    // about 1.8e308, and 3e-300 squared underflows to 0.
    EXPECT_DOUBLE_EQ(VPythag(3e300, 4e300), 5e300);
    EXPECT_DOUBLE_EQ(VPythag(3e-300, 4e-300), 5e-300);
}

TEST(VSvd3x3, MatchesEigenInSinglePrecision)
{
    std::mt19937 gen(21);
    std::uniform_real_distribution<double> d(-5.0, 5.0);
    for (int trial = 0; trial < 5000; ++trial) {
        VArray a(3, 3);
        for (int i = 0; i < 9; ++i)
            a.set(i, d(gen));
        VArray u, s, vt;
        VSvd3x3(a, u, s, vt);
        // The input is read back from a, so the reference decomposes the values as they are stored
        // there.
        const Eigen::Matrix3d ea = to_eigen3(a), eu = to_eigen3(u), es = to_eigen3(s), evt = to_eigen3(vt);
        Eigen::JacobiSVD<Eigen::Matrix3d> reference(ea);
        const double scale = std::max(1.0, reference.singularValues()(0));
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(es(k, k), reference.singularValues()(k), 1e-5 * scale) << trial;
            if (k > 0) {
                EXPECT_GE(es(k - 1, k - 1), es(k, k) - 1e-6 * scale);
            }
        }
        // The third output is already transposed, so it enters the product as it is.
        EXPECT_LE((eu * es * evt - ea).cwiseAbs().maxCoeff(), 1e-5 * scale) << trial;
        EXPECT_LE((eu.transpose() * eu - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-5);
        EXPECT_LE((evt * evt.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-5);
        EXPECT_EQ(es(0, 1), 0.0);
        EXPECT_EQ(es(2, 0), 0.0);
    }
}

// The single-precision decomposition is as good at any scale as near 1:
// random matrices between 1e-8 and 1e8, and matrices of rank 2, 1 and 0.
TEST(VSvd3x3, ReconstructsAtEveryScaleAndRank)
{
    std::mt19937 gen(40);
    std::uniform_real_distribution<double> entry(-1.0, 1.0);
    std::uniform_real_distribution<double> exponent(-8.0, 8.0);
    const auto random3 = [&] {
        Eigen::Matrix3d m;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                m(i, j) = entry(gen);
        return m;
    };
    const auto check = [](const Eigen::Matrix3d& ea, const std::string& what) {
        VArray a(3, 3);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                a.set(i, j, ea(i, j));
        VArray u, s, vt;
        VSvd3x3(a, u, s, vt);
        const Eigen::Matrix3d eu = to_eigen3(u), es = to_eigen3(s), evt = to_eigen3(vt);
        const Eigen::JacobiSVD<Eigen::Matrix3d> reference(ea);
        const double size = ea.norm();
        // With a zero matrix every relative bound below would be 0, so only the singular values
        // are tested, and these must be exactly 0.
        if (size == 0.0) {
            EXPECT_EQ(es.norm(), 0.0) << what;
            return;
        }
        // The bound has no floor of 1, so a matrix near 1e-8 is judged as strictly as one near
        // 1e8.
        EXPECT_LE((eu * es * evt - ea).norm(), 1e-5 * size) << what;
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(es(k, k), reference.singularValues()(k), 1e-5 * reference.singularValues()(0))
                << what << " value " << k;
        EXPECT_LE((eu.transpose() * eu - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-5) << what;
        EXPECT_LE((evt * evt.transpose() - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-5) << what;
    };
    for (int trial = 0; trial < 2000; ++trial) {
        // A uniform exponent gives each power of ten the same share of the trials; a uniform scale
        // would almost never be small.
        const double scale = std::pow(10.0, exponent(gen));
        const std::string what = "trial " + std::to_string(trial) + " at " + std::to_string(scale);
        check(scale * random3(), what);
        // Rank 2 and rank 1 between random rotations. The second value stays
        // above 1/20 of the first: the decomposition works on A^T A in
        // single precision, so a null direction is found to about
        // 6e-8 (s1 / s2)^2, whatever the scale.
        const Eigen::Matrix3d left = Eigen::HouseholderQR<Eigen::Matrix3d>(random3()).householderQ();
        const Eigen::Matrix3d right = Eigen::HouseholderQR<Eigen::Matrix3d>(random3()).householderQ();
        const double second = 0.05 + 0.95 * std::fabs(entry(gen));
        check(scale * left * Eigen::Vector3d(1.0, second, 0.0).asDiagonal() * right.transpose(), what + " rank 2");
        check(scale * left * Eigen::Vector3d(1.0, 0.0, 0.0).asDiagonal() * right.transpose(), what + " rank 1");
    }
    check(Eigen::Matrix3d::Zero(), "zero");
    // A matrix with one huge and otherwise tiny entries keeps its large value.
    Eigen::Matrix3d mixed = 1e-8 * random3();
    // The bound is relative to the norm of about 1e8, which allows an error near 1e3, so the tiny
    // entries may be lost but the large one may not.
    mixed(1, 2) = 1e8;
    check(mixed, "mixed scales");
}

TEST(VSvd3x3, DiagonalAndIdentityInputs)
{
    VArray u, s, vt;
    // The diagonal 1, 3, 2 must come out as 3, 2, 1, which makes u and vt permute the axes. Their
    // signs are free, so the product is compared instead of the factors.
    VSvd3x3(from_rows({1, 0, 0, 0, 3, 0, 0, 0, 2}), u, s, vt);
    EXPECT_TRUE(s.inq_is_close(from_rows({3, 0, 0, 0, 2, 0, 0, 0, 1}), 1e-6));
    EXPECT_LE((to_eigen3(u) * to_eigen3(s) * to_eigen3(vt) - to_eigen3(from_rows({1, 0, 0, 0, 3, 0, 0, 0, 2})))
                  .cwiseAbs()
                  .maxCoeff(),
              1e-6);
    const VArray identity = from_rows({1, 0, 0, 0, 1, 0, 0, 0, 1});
    // Any orthogonal u with its transpose as vt would reproduce the identity; the test asks for
    // the plain choice of identity factors. The outputs still hold the previous results, which the
    // call has to replace.
    VSvd3x3(identity, u, s, vt);
    EXPECT_TRUE(s.inq_is_close(identity, 1e-6));
    EXPECT_TRUE(u.inq_is_close(identity, 1e-6));
    EXPECT_TRUE(vt.inq_is_close(identity, 1e-6));
}
