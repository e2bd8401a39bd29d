// The geometric parameter handles.
#include "vision/framework/optimise/VOptNonLinParamGeometry.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/transform/VTransform2DSim.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include <array>
#include <cmath>

namespace TavikVisionLib {

namespace {

// M(q) / |q|^2 as a 3 x 3 array.
VArray rotation_of(double w, double x, double y, double z)
{
    // Dividing by n removes the length of q: (2, 0, 0, 0) gives n = 4 and a diagonal of 4s, which
    // becomes the identity. An all-zero q would divide zero by zero.
    const double n = w * w + x * x + y * y + z * z;
    const double m[9] = {w * w + x * x - y * y - z * z, 2 * x * y - 2 * w * z,         2 * w * y + 2 * x * z,
                         2 * w * z + 2 * x * y,         w * w - x * x + y * y - z * z, 2 * y * z - 2 * w * x,
                         2 * x * z - 2 * w * y,         2 * w * x + 2 * y * z,         w * w - x * x - y * y + z * z};
    VArray r(3, 3);
    // The linear index has to run row by row, as m is laid out that way and the Jacobian's columns
    // follow the same order.
    for (int i = 0; i < 9; ++i)
        r.set(i, m[i] / n);
    return r;
}

// K (4 x 9): the derivative of M(q) / |q|^2 with respect to q, one row per
// quaternion component, one column per entry of R (row-major).
VArray rotation_jacobian(const VArray& q, const VArray& r)
{
    const double w = q.inq(0), x = q.inq(1), y = q.inq(2), z = q.inq(3);
    const double n = w * w + x * x + y * y + z * z;
    // Derivatives of the undivided M(q) alone; the effect of the division by n is added in the
    // loop below.
    const std::array<std::array<double, 9>, 4> dm = {{
        {2 * w, -2 * z, 2 * y, 2 * z, 2 * w, -2 * x, -2 * y, 2 * x, 2 * w},
        {2 * x, 2 * y, 2 * z, 2 * y, -2 * x, -2 * w, 2 * z, 2 * w, -2 * x},
        {-2 * y, 2 * x, 2 * w, 2 * x, 2 * y, 2 * z, -2 * w, 2 * z, -2 * y},
        {-2 * z, -2 * w, 2 * x, 2 * w, -2 * z, 2 * y, 2 * x, 2 * y, 2 * z},
    }};
    VArray k(4, 9);
    // Quotient rule: n has the derivative 2 q_c, and M / n is r, so r must be the rotation of this
    // same q. At q = (1, 0, 0, 0) the entry for w and R_00 is (2 - 2 * 1 * 1) / 1 = 0, as
    // lengthening q does not turn the rotation.
    for (int c = 0; c < 4; ++c)
        for (int e = 0; e < 9; ++e)
            k.set(c, e, (dm[size_t(c)][size_t(e)] - 2.0 * q.inq(c) * r.inq(e)) / n);
    return k;
}

VArray unit_quaternion(const VTransform3DRot& r)
{
    // The component w goes first, the order in which rotation_of and rotation_jacobian take their
    // quaternion.
    const VRotation3DQuat q(r);
    const double v[4] = {q.w, q.x, q.y, q.z};
    VArray c(4, 1);
    for (int i = 0; i < 4; ++i)
        c.set(i, v[i]);
    return c;
}

VArray as_column(const VArray& d)
{
    // Reshapes a copy because d is const; a 3 x 3 derivative becomes the 9 x 1 column that the
    // Jacobian product needs.
    VArray c = d;
    c.reshape_to_column();
    return c;
}

}  // namespace

// ---- Intrinsics -------------------------------------------------------------

VArray VOptNonLinParamIntrinsic::get_variables()
{
    // set_variables reads the same order, and since chain_derivative returns d as it is, a
    // supplied derivative must use it too.
    const double v[5] = {target->fx, target->fy, target->cx, target->cy, target->skew};
    return column(v, 5);
}

void VOptNonLinParamIntrinsic::set_variables(const VArray& u)
{
    *target = VIntrinsic(u.inq(0), u.inq(1), u.inq(2), u.inq(3), u.inq(4));
}

void VOptNonLinParamIntrinsic::inq_value(VIntrinsic& out) const { out = *target; }

// ---- Point lists ------------------------------------------------------------

int VOptNonLinParamPointVec::inq_no_variables() const { return 2 * int(target->size()); }

VArray VOptNonLinParamPointVec::get_variables()
{
    const int n = int(target->size());
    VArray u(2 * n, 1);
    for (int i = 0; i < n; ++i) {
        // All x come before all y: with n = 3, point 1 sits at indices 1 and 4.
        u.set(i, (*target)[size_t(i)].x);
        u.set(n + i, (*target)[size_t(i)].y);
    }
    return u;
}

void VOptNonLinParamPointVec::set_variables(const VArray& u)
{
    // The number of points comes from the target, so u must hold twice that many values and a
    // write never changes the length of the list.
    const int n = int(target->size());
    VPoint2DVec points;
    points.reserve(size_t(n));
    for (int i = 0; i < n; ++i)
        points.push_back(VPoint2D(u.inq(i), u.inq(n + i)));
    *target = points;
}

void VOptNonLinParamPointVec::inq_value(VPoint2DVec& out) const { out = *target; }

// ---- Similarity ---------------------------------------------------------------

VArray VOptNonLinParam2DSim::get_variables()
{
    const double v[4] = {target->angle, target->scale, target->x_offset, target->y_offset};
    return column(v, 4);
}

void VOptNonLinParam2DSim::set_variables(const VArray& u)
{
    target->angle = u.inq(0);
    target->scale = u.inq(1);
    target->x_offset = u.inq(2);
    target->y_offset = u.inq(3);
}

void VOptNonLinParam2DSim::inq_value(VTransform2DSim& out) const
{
    out.scale = target->scale;
    out.angle = target->angle;
    out.x_offset = target->x_offset;
    out.y_offset = target->y_offset;
}

VArray VOptNonLinParam2DSim::chain_derivative(const VArray& d) const
{
    // Four elements are already in variable order. Any other count goes on to the 4 x 6 product,
    // which needs six.
    if (d.inq_count() == 4)
        return d;
    // One row of j per variable, one column per entry of [[s c, -s n, tx], [s n, s c, ty]], with n
    // the sine. At angle 0 and scale 2 the angle row is (0, -2, 0, 2, 0, 0) and the scale row (1,
    // 0, 0, 0, 1, 0).
    const double s = target->scale, c = std::cos(target->angle), n = std::sin(target->angle);
    const double j[24] = {-s * n, -s * c, 0, s * c, -s * n, 0,  //
                          c,      -n,     0, n,     c,      0,  //
                          0,      0,      1, 0,     0,      0,  //
                          0,      0,      0, 0,     0,      1};
    return VArray(4, 6, j) * as_column(d);
}

// ---- Rotation -----------------------------------------------------------------

VArray VOptNonLinParam3DRot::get_variables() { return unit_quaternion(*target); }

void VOptNonLinParam3DRot::set_variables(const VArray& u)
{
    // Only the matrix is kept, so the length of the written quaternion is lost and a later
    // get_variables derives a quaternion afresh from the matrix.
    target->rotation_matrix = rotation_of(u.inq(0), u.inq(1), u.inq(2), u.inq(3));
}

void VOptNonLinParam3DRot::inq_value(VTransform3DRot& out) const { out.rotation_matrix = target->rotation_matrix; }

VArray VOptNonLinParam3DRot::chain_derivative(const VArray& d) const
{
    // The handle stores no quaternion; it is recovered from the target's matrix and passed with
    // that matrix, as rotation_jacobian needs a matching pair.
    return rotation_jacobian(unit_quaternion(*target), target->rotation_matrix) * as_column(d);
}

// ---- Rigid transform ------------------------------------------------------------

VArray VOptNonLinParam3DEuc::get_variables()
{
    const VArray q = unit_quaternion(VTransform3DRot(*target));
    VArray u(7, 1);
    for (int i = 0; i < 4; ++i)
        u.set(i, q.inq(i));
    for (int i = 0; i < 3; ++i)
        u.set(4 + i, target->translation_vector.inq(i));
    return u;
}

void VOptNonLinParam3DEuc::set_variables(const VArray& u)
{
    target->rotation_matrix = rotation_of(u.inq(0), u.inq(1), u.inq(2), u.inq(3));
    VArray t(3, 1);
    for (int i = 0; i < 3; ++i)
        t.set(i, u.inq(4 + i));
    target->translation_vector = t;
}

void VOptNonLinParam3DEuc::inq_value(VTransform3DEuc& out) const
{
    out.rotation_matrix = target->rotation_matrix;
    out.translation_vector = target->translation_vector;
}

VArray VOptNonLinParam3DEuc::chain_derivative(const VArray& d) const
{
    // Checked here because the entries are read by row and column below, before any product could
    // report a wrong shape. Twelve values in a single column are refused too.
    if (d.inq_no_dims() > 2 || d.inq_no_rows() != 3 || d.inq_no_cols() != 4) {
        VError("VArray::operator * -- dimensions of matrices do not agree\n");
        return VArray();
    }
    // Gathers the rotation part row by row and leaves out column 3, so entry (1, 2) lands at index
    // 5.
    VArray dr(9, 1);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            dr.set(3 * r + c, d.inq(r, c));
    const VArray q = unit_quaternion(VTransform3DRot(*target));
    const VArray dq = rotation_jacobian(q, target->rotation_matrix) * dr;
    VArray u(7, 1);
    for (int i = 0; i < 4; ++i)
        u.set(i, dq.inq(i));
    // The translation is its own variable, so its derivative, column 3 of d, passes through
    // unchanged.
    for (int i = 0; i < 3; ++i)
        u.set(4 + i, d.inq(i, 3));
    return u;
}

}  // namespace TavikVisionLib
