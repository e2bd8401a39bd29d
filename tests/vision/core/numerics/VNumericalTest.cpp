// Rotation between directions, double comparison and hexadecimal text.
#include "vision/core/numerics/VNumerical.h"

#include "vision/core/text/VString.h"

#include "foundation/errors/ZException.h"
#include "foundation/math/ZMatrix.h"
#include "foundation/math/ZVector3.h"

#include <Eigen/Dense>
#include <gtest/gtest.h>

#include <random>

using namespace TavikVisionLib;

namespace {

// Copies the nine entries by row and column index, so the checks below don't depend on how either
// matrix type lays out its storage.
Eigen::Matrix3d to_eigen(const ZMatrix& m)
{
    Eigen::Matrix3d e;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            e(i, j) = m.inq_value(i, j);
    return e;
}

ZVector3 vector3(double x, double y, double z)
{
    ZVector3 v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// Orthonormal columns alone would also admit a reflection, whose determinant is -1, so the
// determinant is checked as well.
void expect_rotation(const Eigen::Matrix3d& r)
{
    EXPECT_LE((r.transpose() * r - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_NEAR(r.determinant(), 1.0, 1e-12);
}

}  // namespace

TEST(VRotationFromTo, TurnsOneDirectionIntoTheOther)
{
    std::mt19937 gen(4);
    std::normal_distribution<double> d;
    for (int trial = 0; trial < 50; ++trial) {
        // The components are raw normal samples, so f and t have arbitrary lengths. A rotation
        // keeps length, which is why the check below compares unit vectors.
        const Eigen::Vector3d f(d(gen), d(gen), d(gen)), t(d(gen), d(gen), d(gen));
        const Eigen::Matrix3d r = to_eigen(VRotationFromTo(vector3(f.x(), f.y(), f.z()), vector3(t.x(), t.y(), t.z())));
        expect_rotation(r);
        EXPECT_LE((r * f.normalized() - t.normalized()).cwiseAbs().maxCoeff(), 1e-12) << trial;
    }
}

TEST(VRotationFromTo, EqualAndOppositeDirections)
{
    // (2, 4, 6) is twice (1, 2, 3): the same direction at another length, for which the identity
    // is expected.
    const Eigen::Matrix3d same = to_eigen(VRotationFromTo(vector3(1, 2, 3), vector3(2, 4, 6)));
    EXPECT_LE((same - Eigen::Matrix3d::Identity()).cwiseAbs().maxCoeff(), 1e-12);

    const Eigen::Vector3d f = Eigen::Vector3d(1, 2, 3).normalized();
    // Opposite directions leave the axis open, since any axis perpendicular to f will do. The
    // checks therefore test properties of the result and not one fixed matrix.
    const Eigen::Matrix3d opposite = to_eigen(VRotationFromTo(vector3(1, 2, 3), vector3(-1, -2, -3)));
    expect_rotation(opposite);
    EXPECT_LE((opposite * f + f).cwiseAbs().maxCoeff(), 1e-12);
    // A half turn: R = 2 a a^T - I about an axis a perpendicular to f.
    const Eigen::Matrix3d axis_outer = (opposite + Eigen::Matrix3d::Identity()) / 2.0;
    // The trace of a a^T is |a|^2, so 1 means a unit axis. The next check uses a a^T f = a (a .
    // f), which vanishes only when a is perpendicular to f.
    EXPECT_NEAR(axis_outer.trace(), 1.0, 1e-12);
    EXPECT_LE((axis_outer * f).norm(), 1e-12);

    EXPECT_THROW(VRotationFromTo(vector3(0, 0, 0), vector3(1, 0, 0)), ZException);
}

TEST(VNumerical, ComparisonAndHexadecimalText)
{
    const double one = 1.0, two = 2.0, nan = std::nan("");
    EXPECT_EQ(VCompareDouble(&two, &one), 1);
    EXPECT_EQ(VCompareDouble(&one, &two), -1);
    EXPECT_EQ(VCompareDouble(&one, &one), 0);
    // NaN is neither greater than nor equal to 1, and the expected answer is -1 rather than 0.
    EXPECT_EQ(VCompareDouble(&nan, &one), -1);
    EXPECT_EQ(VHexToUInt(VString("ff")), 255u);
    EXPECT_EQ(VHexToUInt(VString("0x1A")), 26u);
    // Text that is not hexadecimal gives 0, so the result alone can't tell it from a real zero.
    EXPECT_EQ(VHexToUInt(VString("zz")), 0u);
}
