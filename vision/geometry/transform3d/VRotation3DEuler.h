#pragma once
// VRotation3DEuler: a rotation of space as three Euler angles in radians:
// heading about the y axis, attitude about the z axis and bank about the x
// axis, applied in that order. Every conversion goes through the
// quaternion; near the poles (attitude +-pi/2) heading takes the whole turn
// and bank is 0.

namespace TavikVisionLib {

class VArray;
class VRotation3DQuat;
class VRotation3DVec;
class VTransform3DEuc;
class VTransform3DRot;

class VRotation3DEuler {
public:
    double heading = 0.0;
    double attitude = 0.0;
    double bank = 0.0;

    VRotation3DEuler() = default;
    VRotation3DEuler(double h, double a, double b) : heading(h), attitude(a), bank(b) {}
    explicit VRotation3DEuler(const VRotation3DQuat& q);
    explicit VRotation3DEuler(const VTransform3DEuc& t);
    explicit VRotation3DEuler(const VTransform3DRot& r);
    explicit VRotation3DEuler(const VRotation3DVec& v);
    // Through set, whose result is dropped.
    explicit VRotation3DEuler(const VArray& a);

    // Quaternions need not be of unit length.
    void set(const VRotation3DQuat& q);
    void set(const VTransform3DEuc& t);
    void set(const VTransform3DRot& r);
    void set(const VRotation3DVec& v);
    // 3 x 1: a rotation vector; 4 x 1: a quaternion (w, x, y, z); 3 x 3: a
    // rotation matrix. Anything else (rows included) gives (0, 0, 0) and
    // false.
    bool set(const VArray& a);

    VRotation3DVec inq_rotation_vector() const;
    VRotation3DQuat inq_quaternion() const;
    VArray inq_rotation_matrix() const;
    VTransform3DEuc inq_transform_3d_euc() const;  // zero translation
    VTransform3DRot inq_transform_3d_rot() const;
};

}  // namespace TavikVisionLib
