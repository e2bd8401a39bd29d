// VRotation3DQuat: quaternions and their conversions to and from matrices
// and rotation vectors.
#include "vision/geometry/transform3d/VRotation3DQuat.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VPoint3D.h"
#include "vision/geometry/transform3d/VRotation3DVec.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include <cmath>

namespace TavikVisionLib {

// Builds quaternions from rotation vectors, matrices, transforms and Euler angles, and turns them
// back into matrices, vectors and transforms. The array setter only sorts its input by shape and
// passes it on, and a rigid transform goes in through its rotation matrix alone. Transforms going
// out are wrapped around the quaternion's matrix, which divides by the squared length, so
// quaternions need not be normalized first.
double VCopySign(double x, double a) { return a >= 0.0 ? std::fabs(x) : -std::fabs(x); }

VRotation3DQuat::VRotation3DQuat(const VPoint3D& rotation_vector) { set(rotation_vector); }

VRotation3DQuat::VRotation3DQuat(const VRotation3DVec& v) { set(VPoint3D(v.x, v.y, v.z)); }

VRotation3DQuat::VRotation3DQuat(const VArray& a) { set(a); }

// When the setter refuses the matrix it writes no member, so the defaults, the identity, remain.
VRotation3DQuat::VRotation3DQuat(const VTransform3DRot& r) { set(r); }

VRotation3DQuat::VRotation3DQuat(const VTransform3DEuc& t) { set(t); }

// The product of three half-angle quaternions, a about y, then b about z, then c about x,
// multiplied out. Each factor has unit length, so the result has too, up to rounding. With a =
// pi/2 and b = c = 0 it is (0.707, 0, 0.707, 0).
VRotation3DQuat::VRotation3DQuat(double a, double b, double c)
{
    const double ca = std::cos(a / 2), sa = std::sin(a / 2);
    const double cb = std::cos(b / 2), sb = std::sin(b / 2);
    const double cc = std::cos(c / 2), sc = std::sin(c / 2);
    w = ca * cb * cc - sa * sb * sc;
    x = ca * cb * sc + sa * sb * cc;
    y = ca * sb * sc + sa * cb * cc;
    z = ca * sb * cc - sa * cb * sc;
}

void VRotation3DQuat::set(const VPoint3D& v)
{
    const double t2 = v.x * v.x + v.y * v.y + v.z * v.z;
    // For v = (0, 0, pi), t = pi and s = 1 / pi give w = 0 and z = 1, a half turn about z.
    if (t2 > 0.0) {
        const double t = std::sqrt(t2);
        const double s = std::sin(t / 2) / t;
        w = std::cos(t / 2);
        x = s * v.x;
        y = s * v.y;
        z = s * v.z;
    } else {
        // Also reached when the squares of a tiny vector underflow to 0. Since sin(t/2) / t tends
        // to 1/2, v / 2 keeps the small turn instead of dropping it.
        w = 1.0;
        x = v.x / 2;
        y = v.y / 2;
        z = v.z / 2;
    }
}

bool VRotation3DQuat::set(const VArray& a)
{
    const bool vector = a.inq_is_col_vector() || a.inq_is_row_vector();
    if (vector && a.inq_count() == 3) {
        set(VPoint3D(a.inq(0), a.inq(1), a.inq(2)));
        return true;
    }
    // Four elements are stored unscaled, so the quaternion keeps whatever length the array had.
    if (vector && a.inq_count() == 4) {
        *this = VRotation3DQuat(a.inq(0), a.inq(1), a.inq(2), a.inq(3));
        return true;
    }
    if (a.inq_is_square() && a.inq_count() == 9)
        return set(VTransform3DRot(a));
    VError("VRotation3DQuat::set(VArray) -- input array is not correct size\n");
    *this = VRotation3DQuat();
    return false;
}

bool VRotation3DQuat::set(const VTransform3DRot& rotation)
{
    const VArray& r = rotation.rotation_matrix;
    const double r00 = r.inq(0, 0), r01 = r.inq(0, 1), r02 = r.inq(0, 2);
    const double r10 = r.inq(1, 0), r11 = r.inq(1, 1), r12 = r.inq(1, 2);
    const double r20 = r.inq(2, 0), r21 = r.inq(2, 1), r22 = r.inq(2, 2);
    // Negative squares become 0; a NaN stays and then wins no comparison.
    const auto square = [](double v) { return v < 0.0 ? 0.0 : v; };
    // Before negatives are cut off, the four values sum to 1, so for a finite matrix the largest
    // is at least about 1/4 and the divisor 4 q below at least about 2.
    const double w2 = square((1 + r00 + r11 + r22) / 4);
    const double x2 = square((1 + r00 - r11 - r22) / 4);
    const double y2 = square((1 - r00 + r11 - r22) / 4);
    const double z2 = square((1 - r00 - r11 + r22) / 4);
    // The largest component comes from its square (ties to the earlier one)
    // with a positive sign. The others come from the off-diagonal sums and
    // differences divided by it, which for a rotation matrix have the
    // magnitudes of the other square roots and the signs the largest
    // component implies, without the cancellation those roots suffer for
    // small components.
    double qw, qx, qy, qz;
    // A half turn about x, diag(1, -1, -1), gives w2 = 0 and x2 = 1, so the x case runs and yields
    // (0, 1, 0, 0); dividing by qw there would be 0 / 0. A quarter turn about z ties w2 and z2 at
    // 0.5, and w wins.
    if (w2 >= x2 && w2 >= y2 && w2 >= z2) {
        qw = std::sqrt(w2);
        qx = (r21 - r12) / (4 * qw);
        qy = (r02 - r20) / (4 * qw);
        qz = (r10 - r01) / (4 * qw);
    } else if (x2 > w2 && x2 >= y2 && x2 >= z2) {
        qx = std::sqrt(x2);
        qw = (r21 - r12) / (4 * qx);
        qy = (r01 + r10) / (4 * qx);
        qz = (r02 + r20) / (4 * qx);
    } else if (y2 > w2 && y2 > x2 && y2 >= z2) {
        qy = std::sqrt(y2);
        qw = (r02 - r20) / (4 * qy);
        qx = (r01 + r10) / (4 * qy);
        qz = (r12 + r21) / (4 * qy);
    } else if (z2 > w2 && z2 > x2 && z2 > y2) {
        qz = std::sqrt(z2);
        qw = (r10 - r01) / (4 * qz);
        qx = (r02 + r20) / (4 * qz);
        qy = (r12 + r21) / (4 * qz);
    } else {
        // A NaN on the diagonal enters all four squares, so every comparison fails and control
        // ends here with the members untouched.
        VError("VRotation3DQuat::set -- Problem\n");
        return false;
    }
    // For an exact rotation matrix n is already 1; for one that has drifted from orthonormal this
    // restores unit length.
    const double n = qw * qw + qx * qx + qy * qy + qz * qz;
    w = qw / n;
    x = qx / n;
    y = qy / n;
    z = qz / n;
    return true;
}

bool VRotation3DQuat::set(const VTransform3DEuc& t) { return set(VTransform3DRot(t.rotation_matrix)); }

VArray VRotation3DQuat::inq_rotation_matrix() const
{
    // Each term is a product of two components, so q and -q give the same matrix, and dividing by
    // n cancels the length: (2, 0, 0, 2) has n = 8 and gives the same quarter turn about z as its
    // unit form.
    const double n = w * w + x * x + y * y + z * z;
    const double m[] = {w * w + x * x - y * y - z * z, 2 * x * y - 2 * w * z, 2 * w * y + 2 * x * z,
                        2 * w * z + 2 * x * y, w * w - x * x + y * y - z * z, 2 * y * z - 2 * w * x,
                        2 * x * z - 2 * w * y, 2 * w * x + 2 * y * z, w * w - x * x - y * y + z * z};
    VArray r(3, 3, m);
    for (int i = 0; i < 9; ++i)
        r.set(i, m[i] / n);
    return r;
}

VPoint3D VRotation3DQuat::inq_rotation_vector() const
{
    const double n2 = x * x + y * y + z * z;
    if (n2 > 0.0) {
        const double n = std::sqrt(n2);
        // atan2 depends only on the ratio of n to w, so the length of the quaternion cancels out.
        // For (-0.707, 0, 0, 0.707) it gives 3 pi/4 and the vector (0, 0, 3 pi/2), not the shorter
        // turn of -pi/2.
        const double s = 2 * std::atan2(n, w) / n;
        return VPoint3D(s * x, s * y, s * z);
    }
    return VPoint3D(2 * x, 2 * y, 2 * z);
}

VTransform3DRot VRotation3DQuat::inq_transform_rot() const { return VTransform3DRot(inq_rotation_matrix()); }

VTransform3DEuc VRotation3DQuat::inq_transform_euc() const
{
    return VTransform3DEuc(inq_rotation_matrix(), VArray(3, 1));
}

}  // namespace TavikVisionLib
