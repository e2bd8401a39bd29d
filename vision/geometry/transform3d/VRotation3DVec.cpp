// VRotation3DVec: rotation vectors and their conversions.
#include "vision/geometry/transform3d/VRotation3DVec.h"

#include "vision/core/array/VArray.h"
#include "vision/geometry/point/VPoint3D.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

namespace TavikVisionLib {

// Converts rotation vectors to and from the other forms of a rotation. Apart from a three-element
// column, which is copied as it is, input becomes a quaternion whose axis and angle give the
// vector. Output takes the opposite path, from vector to quaternion to matrix or transform.
VRotation3DVec::VRotation3DVec(const VRotation3DQuat& q) { set(q); }

VRotation3DVec::VRotation3DVec(const VTransform3DEuc& t) { set(t); }

VRotation3DVec::VRotation3DVec(const VTransform3DRot& r) { set(r); }

VRotation3DVec::VRotation3DVec(const VArray& a) { set(a); }

void VRotation3DVec::set(const VRotation3DQuat& q)
{
    const VPoint3D v = q.inq_rotation_vector();
    x = v.x;
    y = v.y;
    z = v.z;
}

void VRotation3DVec::set(const VTransform3DEuc& t) { set(VRotation3DQuat(t)); }

// The quaternion of a matrix has its largest component positive, so w may be negative and the
// angle above pi: a turn of -100 degrees about x comes back as 260 degrees about x.
void VRotation3DVec::set(const VTransform3DRot& r) { set(VRotation3DQuat(r)); }

bool VRotation3DVec::set(const VArray& a)
{
    // The vector is kept unfolded, even past a full turn. Only a trip through the quaternion
    // changes it: (0, 0, 7) returns as (0, 0, -5.57), which is 7 - 4 pi.
    if (a.inq_is_col_vector() && a.inq_no_rows() == 3) {
        *this = VRotation3DVec(a.inq(0), a.inq(1), a.inq(2));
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
    *this = VRotation3DVec();
    return false;
}

VRotation3DQuat VRotation3DVec::inq_quaternion() const { return VRotation3DQuat(*this); }

VArray VRotation3DVec::inq_rotation_matrix() const { return inq_quaternion().inq_rotation_matrix(); }

VTransform3DEuc VRotation3DVec::inq_transform_3d_euc() const { return inq_quaternion().inq_transform_euc(); }

VTransform3DRot VRotation3DVec::inq_transform_3d_rot() const { return inq_quaternion().inq_transform_rot(); }

}  // namespace TavikVisionLib
