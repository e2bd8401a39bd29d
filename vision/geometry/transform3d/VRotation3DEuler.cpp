// VRotation3DEuler: Euler angles and their conversions.
#include "vision/geometry/transform3d/VRotation3DEuler.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"
#include "vision/geometry/transform3d/VRotation3DVec.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include <cmath>

namespace TavikVisionLib {

// Converts between three Euler angles and the other forms of a rotation, with the quaternion as
// the hub. The constructors hand over to the setters, which turn a matrix, transform or vector
// into a quaternion first, so the pole handling sits in one place. In the other direction a
// quaternion is rebuilt from the angles and produces the result.
VRotation3DEuler::VRotation3DEuler(const VRotation3DQuat& q) { set(q); }

VRotation3DEuler::VRotation3DEuler(const VTransform3DEuc& t) { set(t); }

VRotation3DEuler::VRotation3DEuler(const VTransform3DRot& r) { set(r); }

VRotation3DEuler::VRotation3DEuler(const VRotation3DVec& v) { set(v); }

VRotation3DEuler::VRotation3DEuler(const VArray& a) { set(a); }

void VRotation3DEuler::set(const VRotation3DQuat& q)
{
    // The squared length scales the pole tests and the asin argument, so the length of a nonzero
    // quaternion does not change the angles. The atan2 calls need no scaling, since only the ratio
    // of their arguments counts.
    const double n = q.w * q.w + q.x * q.x + q.y * q.y + q.z * q.z;
    const double t = q.x * q.y + q.z * q.w;
    // 2 t / n is the sine of the attitude, so the pole case starts at a sine of 0.998, about 86.4
    // degrees. At the pole itself both atan2 arguments of the general case vanish. For (0.5, 0.5,
    // 0.5, 0.5), t = 0.5 and n = 1 give heading pi/2, attitude pi/2, bank 0.
    if (t > 0.499 * n) {
        heading = 2 * std::atan2(q.x, q.w);
        attitude = M_PI / 2;
        bank = 0.0;
    } else if (t < -0.499 * n) {
        heading = -2 * std::atan2(q.x, q.w);
        attitude = -M_PI / 2;
        bank = 0.0;
    } else {
        heading = std::atan2(2 * q.y * q.w - 2 * q.x * q.z, q.x * q.x - q.y * q.y - q.z * q.z + q.w * q.w);
        attitude = std::asin(2 * t / n);
        bank = std::atan2(2 * q.x * q.w - 2 * q.y * q.z, -q.x * q.x + q.y * q.y - q.z * q.z + q.w * q.w);
    }
}

void VRotation3DEuler::set(const VTransform3DEuc& t) { set(VRotation3DQuat(t)); }

void VRotation3DEuler::set(const VTransform3DRot& r) { set(VRotation3DQuat(r)); }

void VRotation3DEuler::set(const VRotation3DVec& v) { set(VRotation3DQuat(v)); }

bool VRotation3DEuler::set(const VArray& a)
{
    if (a.inq_is_col_vector() && a.inq_no_rows() == 3) {
        set(VRotation3DVec(a.inq(0), a.inq(1), a.inq(2)));
        return true;
    }
    if (a.inq_is_col_vector() && a.inq_no_rows() == 4) {
        set(VRotation3DQuat(a.inq(0), a.inq(1), a.inq(2), a.inq(3)));
        return true;
    }
    if (a.inq_no_dims() <= 2 && a.inq_no_rows() == 3 && a.inq_no_cols() == 3) {
        set(VTransform3DRot(a));
        return true;
    }
    *this = VRotation3DEuler();
    return false;
}

VRotation3DVec VRotation3DEuler::inq_rotation_vector() const { return VRotation3DVec(inq_quaternion()); }

// Picks the three-angle constructor; a changed argument order would still compile but turn about
// other axes.
VRotation3DQuat VRotation3DEuler::inq_quaternion() const { return VRotation3DQuat(heading, attitude, bank); }

VArray VRotation3DEuler::inq_rotation_matrix() const { return inq_quaternion().inq_rotation_matrix(); }

VTransform3DEuc VRotation3DEuler::inq_transform_3d_euc() const { return inq_quaternion().inq_transform_euc(); }

VTransform3DRot VRotation3DEuler::inq_transform_3d_rot() const { return inq_quaternion().inq_transform_rot(); }

}  // namespace TavikVisionLib
