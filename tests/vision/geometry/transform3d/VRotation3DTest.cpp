// Rotations of space in their four forms (matrix, quaternion, rotation
// vector, Euler angles), with the conversions checked against Eigen on
// random rotations.
#include "vision/geometry/transform3d/VRotation3DEuler.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"
#include "vision/geometry/transform3d/VRotation3DVec.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint3D.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include "tests/vision/support/ReportCapture.h"

#include <Eigen/Geometry>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

void expect_quat(const VRotation3DQuat& q, double w, double x, double y, double z, double tolerance = 1e-15)
{
    EXPECT_NEAR(q.w, w, tolerance);
    EXPECT_NEAR(q.x, x, tolerance);
    EXPECT_NEAR(q.y, y, tolerance);
    EXPECT_NEAR(q.z, z, tolerance);
}

void expect_vector(const VPoint3D& v, double x, double y, double z, double tolerance = 1e-15)
{
    EXPECT_NEAR(v.x, x, tolerance);
    EXPECT_NEAR(v.y, y, tolerance);
    EXPECT_NEAR(v.z, z, tolerance);
}

VArray from_eigen(const Eigen::Matrix3d& m)
{
    VArray a(3, 3);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            a.set(r, c, m(r, c));
    return a;
}

double max_difference(const VArray& a, const Eigen::Matrix3d& m)
{
    double worst = 0.0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            worst = std::max(worst, std::fabs(a.inq(r, c) - m(r, c)));
    return worst;
}

// Uniform random unit quaternions with w >= 0.
std::vector<Eigen::Quaterniond> random_rotations(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    std::normal_distribution<double> normal;
    std::vector<Eigen::Quaterniond> out;
    while (int(out.size()) < n) {
        Eigen::Quaterniond q(normal(gen), normal(gen), normal(gen), normal(gen));
        q.normalize();
        if (q.w() < 0)
            q.coeffs() = -q.coeffs();
        out.push_back(q);
    }
    return out;
}

}  // namespace

TEST(VRotation3DQuat, RotationVectorsAndMatrices)
{
    // A quarter turn about z.
    const VRotation3DQuat quarter(VPoint3D(0, 0, M_PI / 2));
    expect_quat(quarter, std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4));
    const VTransform3DRot turn(quarter);
    expect_vector(turn.apply(VPoint3D(1, 0, 0)), 0, 1, 0);
    expect_vector(quarter.inq_rotation_vector(), 0, 0, M_PI / 2);

    // No rotation.
    expect_quat(VRotation3DQuat(VPoint3D(0, 0, 0)), 1, 0, 0, 0);
    EXPECT_TRUE(VRotation3DQuat(VPoint3D(0, 0, 0)).inq_rotation_matrix().inq_is_identity());

    // A half turn about x goes through the x-largest branch.
    const double flip[] = {1, 0, 0, 0, -1, 0, 0, 0, -1};
    expect_quat(VRotation3DQuat(VArray(3, 3, flip)), 0, 1, 0, 0);
    // And the other branches, each with its largest component positive.
    const double about_y[] = {-1, 0, 0, 0, 1, 0, 0, 0, -1};
    expect_quat(VRotation3DQuat(VArray(3, 3, about_y)), 0, 0, 1, 0);
    const double about_z[] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
    expect_quat(VRotation3DQuat(VArray(3, 3, about_z)), 0, 0, 0, 1);

    // A quaternion of any length is a proper rotation.
    EXPECT_TRUE(VRotation3DQuat(2, 0, 0, 0).inq_rotation_matrix().inq_is_identity());
    expect_vector(VRotation3DQuat(2, 0, 0, 0).inq_rotation_vector(), 0, 0, 0);
    const VArray scaled = VRotation3DQuat(0, 0, 0, 3).inq_rotation_matrix();
    EXPECT_NEAR(scaled.inq(0, 0), -1.0, 1e-15);
    // w < 0 is not folded: the angle comes out above pi.
    const VRotation3DQuat negative(-std::cos(0.3), 0, std::sin(0.3), 0);
    EXPECT_NEAR(negative.inq_rotation_vector().y, 2 * (M_PI - 0.3), 1e-14);

    // The array forms: 3 (rotation vector), 4 (quaternion as it is), 3 x 3.
    const double v3[] = {0, 0, M_PI / 2};
    expect_quat(VRotation3DQuat(VArray(1, 3, v3)), std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4));
    const double q4[] = {2, 0, 4, 0};
    expect_quat(VRotation3DQuat(VArray(4, 1, q4)), 2, 0, 4, 0);
    ReportCapture capture;
    VRotation3DQuat refused(0.5, 0.5, 0.5, 0.5);
    EXPECT_FALSE(refused.set(VArray(5, 1)));
    expect_quat(refused, 1, 0, 0, 0);
    EXPECT_EQ(capture.single(), "VRotation3DQuat::set(VArray) -- input array is not correct size\n");
    capture.reset();
    const double bad[] = {NAN, 0, 0, 0, 1, 0, 0, 0, 1};
    VRotation3DQuat from_nan;
    EXPECT_FALSE(from_nan.set(VTransform3DRot(VArray(3, 3, bad))));
    EXPECT_EQ(capture.single(), "VRotation3DQuat::set -- Problem\n");

    EXPECT_EQ(VCopySign(-2.0, 0.0), 2.0);
    EXPECT_EQ(VCopySign(2.0, -1e-300), -2.0);

    // The rigid transform form has no translation.
    const VTransform3DEuc euc = quarter.inq_transform_euc();
    EXPECT_TRUE(euc.translation_vector.inq_is_zero());
    EXPECT_TRUE(euc.rotation_matrix.inq_is_close(quarter.inq_rotation_matrix(), 0.0));
    expect_quat(VRotation3DQuat(euc), quarter.w, quarter.x, quarter.y, quarter.z);
}

TEST(VRotation3DQuat, ConversionsAgreeWithEigen)
{
    for (const Eigen::Quaterniond& e : random_rotations(1000, 46)) {
        const VRotation3DQuat q(e.w(), e.x(), e.y(), e.z());
        const Eigen::Matrix3d m = e.toRotationMatrix();
        ASSERT_LE(max_difference(q.inq_rotation_matrix(), m), 1e-12);

        // Matrix to quaternion, the sign fixed by w >= 0.
        VRotation3DQuat back(from_eigen(m));
        if (back.w < 0)
            back = VRotation3DQuat(-back.w, -back.x, -back.y, -back.z);
        ASSERT_NEAR(back.w, e.w(), 1e-12);
        ASSERT_NEAR(back.x, e.x(), 1e-12);
        ASSERT_NEAR(back.y, e.y(), 1e-12);
        ASSERT_NEAR(back.z, e.z(), 1e-12);

        // Rotation vectors both ways (w >= 0: angles up to pi).
        const Eigen::AngleAxisd aa(e);
        const Eigen::Vector3d v = aa.angle() * aa.axis();
        const VPoint3D ours = q.inq_rotation_vector();
        ASSERT_NEAR(ours.x, v.x(), 1e-12);
        ASSERT_NEAR(ours.y, v.y(), 1e-12);
        ASSERT_NEAR(ours.z, v.z(), 1e-12);
        const VRotation3DQuat from_vector(VPoint3D(v.x(), v.y(), v.z()));
        const Eigen::Quaterniond expected(Eigen::AngleAxisd(v.norm(), v.normalized()));
        ASSERT_NEAR(from_vector.w, expected.w(), 1e-12);
        ASSERT_NEAR(from_vector.x, expected.x(), 1e-12);
        ASSERT_NEAR(from_vector.y, expected.y(), 1e-12);
        ASSERT_NEAR(from_vector.z, expected.z(), 1e-12);
        ASSERT_LE(max_difference(VRotation3DVec(v.x(), v.y(), v.z()).inq_rotation_matrix(), m), 1e-12);
    }
}

TEST(VRotation3DVec, Conversions)
{
    const VRotation3DVec quarter(VRotation3DQuat(std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4)));
    EXPECT_NEAR(quarter.x, 0.0, 1e-15);
    EXPECT_NEAR(quarter.z, M_PI / 2, 1e-15);
    const VRotation3DQuat q = quarter.inq_quaternion();
    expect_quat(q, std::cos(M_PI / 4), 0, 0, std::sin(M_PI / 4));

    const VRotation3DVec zero;
    expect_quat(zero.inq_quaternion(), 1, 0, 0, 0);
    EXPECT_TRUE(zero.inq_rotation_matrix().inq_is_identity());
    const VRotation3DVec from_unnormalised(VRotation3DQuat(2, 0, 0, 0));
    EXPECT_EQ(from_unnormalised.x, 0.0);
    EXPECT_EQ(from_unnormalised.z, 0.0);

    // Transforms in and out.
    const VTransform3DRot rot = quarter.inq_transform_3d_rot();
    expect_vector(rot.apply(VPoint3D(1, 0, 0)), 0, 1, 0);
    const VTransform3DEuc euc = quarter.inq_transform_3d_euc();
    EXPECT_TRUE(euc.translation_vector.inq_is_zero());
    const VRotation3DVec from_rot(rot), from_euc(euc);
    EXPECT_NEAR(from_rot.z, M_PI / 2, 1e-15);
    EXPECT_NEAR(from_euc.z, M_PI / 2, 1e-15);

    // The array forms: columns of 3 and 4 and a 3 x 3 matrix; rows refused.
    VRotation3DVec v;
    const double v3[] = {0.1, -0.2, 0.3};
    EXPECT_TRUE(v.set(VArray(3, 1, v3)));
    EXPECT_EQ(v.y, -0.2);
    const double q4[] = {2 * std::cos(M_PI / 4), 0, 0, 2 * std::sin(M_PI / 4)};
    EXPECT_TRUE(v.set(VArray(4, 1, q4)));
    EXPECT_NEAR(v.z, M_PI / 2, 1e-15);
    EXPECT_TRUE(v.set(rot.rotation_matrix));
    EXPECT_NEAR(v.z, M_PI / 2, 1e-15);
    EXPECT_FALSE(v.set(VArray(1, 3, v3)));
    EXPECT_EQ(v.x, 0.0);
    EXPECT_EQ(v.y, 0.0);
    EXPECT_EQ(v.z, 0.0);
    EXPECT_EQ(VRotation3DVec(VArray(1, 4)).z, 0.0);
}

TEST(VRotation3DEuler, AnglesAndPoles)
{
    // Heading alone is a turn about y.
    const double h = 0.8;
    const VRotation3DQuat q = VRotation3DEuler(h, 0, 0).inq_quaternion();
    expect_quat(q, std::cos(h / 2), 0, std::sin(h / 2), 0);
    // Attitude about z, bank about x.
    expect_quat(VRotation3DEuler(0, h, 0).inq_quaternion(), std::cos(h / 2), 0, 0, std::sin(h / 2));
    expect_quat(VRotation3DEuler(0, 0, h).inq_quaternion(), std::cos(h / 2), std::sin(h / 2), 0, 0);
    // The quaternion's three-angle constructor is the same conversion.
    const VRotation3DQuat three(0.3, -0.2, 1.1);
    const VRotation3DQuat euler = VRotation3DEuler(0.3, -0.2, 1.1).inq_quaternion();
    expect_quat(three, euler.w, euler.x, euler.y, euler.z);

    // Away from the poles the angles come back, also from quaternions that
    // are not of unit length.
    const VRotation3DEuler angles(0.4, -0.7, 1.9);
    const VRotation3DQuat unit = angles.inq_quaternion();
    for (double scale : {1.0, 3.5}) {
        const VRotation3DEuler back(VRotation3DQuat(scale * unit.w, scale * unit.x, scale * unit.y, scale * unit.z));
        EXPECT_NEAR(back.heading, 0.4, 1e-14);
        EXPECT_NEAR(back.attitude, -0.7, 1e-14);
        EXPECT_NEAR(back.bank, 1.9, 1e-14);
    }
    const VRotation3DEuler unnormalised(VRotation3DQuat(2, 0, 0, 0));
    EXPECT_EQ(unnormalised.heading, 0.0);
    EXPECT_EQ(unnormalised.attitude, 0.0);
    EXPECT_EQ(unnormalised.bank, 0.0);

    // Just past 0.499 n on either side: attitude exactly +-pi/2, bank 0 and
    // heading 2 atan2(x, w) (negated at the south pole).
    const double a = std::asin(0.9982);  // x y + z w = sin(a) / 2 = 0.4991
    const VRotation3DQuat north(std::cos(a / 2), 0.0, 0.0, std::sin(a / 2));
    const VRotation3DEuler top(north);
    EXPECT_EQ(top.attitude, M_PI / 2);
    EXPECT_EQ(top.bank, 0.0);
    EXPECT_EQ(top.heading, 0.0);
    const VRotation3DQuat south(std::cos(a / 2), 0.0, 0.0, -std::sin(a / 2));
    EXPECT_EQ(VRotation3DEuler(south).attitude, -M_PI / 2);
    // With x non-zero at the pole the heading takes the turn.
    const VRotation3DQuat pole_x(0.5, 0.5, 0.5, 0.5);  // x y + z w = 0.5 = 0.5 n
    const VRotation3DEuler at_pole(pole_x);
    EXPECT_EQ(at_pole.attitude, M_PI / 2);
    EXPECT_DOUBLE_EQ(at_pole.heading, 2 * std::atan2(0.5, 0.5));
    EXPECT_EQ(at_pole.bank, 0.0);
    // Just inside the band the general formula answers.
    const double b = std::asin(0.9978);
    EXPECT_LT(VRotation3DEuler(VRotation3DQuat(std::cos(b / 2), 0.0, 0.0, std::sin(b / 2))).attitude, M_PI / 2);

    // Conversions to the other forms.
    const VRotation3DEuler turn(h, 0, 0);
    EXPECT_TRUE(turn.inq_transform_3d_euc().translation_vector.inq_is_zero());
    const VRotation3DVec as_vector = turn.inq_rotation_vector();
    EXPECT_NEAR(as_vector.y, h, 1e-15);
    const VRotation3DEuler from_vector(as_vector);
    EXPECT_NEAR(from_vector.heading, h, 1e-15);
    expect_vector(turn.inq_transform_3d_rot().apply(VPoint3D(0, 0, 1)), std::sin(h), 0, std::cos(h), 1e-15);
    EXPECT_TRUE(turn.inq_rotation_matrix().inq_is_close(turn.inq_transform_3d_rot().rotation_matrix, 0.0));

    // Array forms as for the rotation vector.
    VRotation3DEuler e;
    const double v3[] = {0, h, 0};
    EXPECT_TRUE(e.set(VArray(3, 1, v3)));
    EXPECT_NEAR(e.heading, h, 1e-15);
    EXPECT_TRUE(e.set(VArray(4, 1, std::vector<double>{std::cos(h / 2), 0, std::sin(h / 2), 0}.data())));
    EXPECT_NEAR(e.heading, h, 1e-15);
    EXPECT_TRUE(e.set(turn.inq_rotation_matrix()));
    EXPECT_NEAR(e.heading, h, 1e-14);
    EXPECT_FALSE(e.set(VArray(1, 3, v3)));
    EXPECT_EQ(e.heading, 0.0);
    const VRotation3DEuler from_rot(turn.inq_transform_3d_rot()), from_euc(turn.inq_transform_3d_euc());
    EXPECT_NEAR(from_rot.heading, h, 1e-14);
    EXPECT_NEAR(from_euc.heading, h, 1e-14);
}
