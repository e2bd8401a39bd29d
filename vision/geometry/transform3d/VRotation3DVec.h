#pragma once
// VRotation3DVec: a rotation of space as a rotation vector, the unit axis
// times the angle in radians. Every conversion goes through the quaternion;
// matrices and transforms are built from the quaternion's matrix.

namespace TavikVisionLib {

class VArray;
class VRotation3DQuat;
class VTransform3DEuc;
class VTransform3DRot;

class VRotation3DVec {
public:
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    VRotation3DVec() = default;
    VRotation3DVec(double vx, double vy, double vz) : x(vx), y(vy), z(vz) {}
    explicit VRotation3DVec(const VRotation3DQuat& q);
    explicit VRotation3DVec(const VTransform3DEuc& t);
    explicit VRotation3DVec(const VTransform3DRot& r);
    // Through set, whose result is dropped.
    explicit VRotation3DVec(const VArray& a);

    // 2 atan2(s, w) / s times (x, y, z) of the quaternion, s = |(x, y, z)|;
    // 2 (x, y, z) for s = 0. Not folded into [0, pi].
    void set(const VRotation3DQuat& q);
    void set(const VTransform3DEuc& t);
    void set(const VTransform3DRot& r);
    // 3 x 1: the vector itself; 4 x 1: a quaternion (w, x, y, z); 3 x 3: a
    // rotation matrix. Anything else (rows included) gives (0, 0, 0) and
    // false.
    bool set(const VArray& a);

    VRotation3DQuat inq_quaternion() const;
    VArray inq_rotation_matrix() const;
    VTransform3DEuc inq_transform_3d_euc() const;  // zero translation
    VTransform3DRot inq_transform_3d_rot() const;
};

}  // namespace TavikVisionLib
