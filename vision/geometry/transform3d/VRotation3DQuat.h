#pragma once
// VRotation3DQuat: a rotation of space as a quaternion (w, x, y, z), w the
// scalar part; the identity is (1, 0, 0, 0). It converts between rotation
// matrices, rotation vectors (the axis scaled by the angle in radians) and
// Euler angles. A quaternion that is not of unit length still stands for a
// proper rotation: the matrix divides by the squared length.

namespace TavikVisionLib {

class VArray;
class VPoint3D;
class VRotation3DVec;
class VTransform3DEuc;
class VTransform3DRot;

class VRotation3DQuat {
public:
    double w = 1.0;
    double x = 0.0;
    double y = 0.0;
    double z = 0.0;

    VRotation3DQuat() = default;
    VRotation3DQuat(double qw, double qx, double qy, double qz) : w(qw), x(qx), y(qy), z(qz) {}
    explicit VRotation3DQuat(const VPoint3D& rotation_vector);
    explicit VRotation3DQuat(const VRotation3DVec& rotation_vector);
    // Through set; the identity when the array is refused.
    explicit VRotation3DQuat(const VArray& a);
    explicit VRotation3DQuat(const VTransform3DRot& r);
    explicit VRotation3DQuat(const VTransform3DEuc& t);
    // Euler angles: heading a, attitude b, bank c.
    VRotation3DQuat(double a, double b, double c);

    // cos(t/2) and sin(t/2) v / t for t = |v|; (1, v / 2) when t = 0.
    void set(const VPoint3D& rotation_vector);
    // A row or column of 3 (a rotation vector) or 4 ((w, x, y, z), kept as
    // it is) elements, or a 3 x 3 rotation matrix. Anything else is
    // reported and gives the identity and false.
    bool set(const VArray& a);
    // The unit quaternion of the matrix: the largest component from the
    // diagonal, its sign positive, the others from the off-diagonal terms.
    // A non-finite matrix is reported and gives false.
    bool set(const VTransform3DRot& r);
    bool set(const VTransform3DEuc& t);

    VArray inq_rotation_matrix() const;
    // (x, y, z) times 2 atan2(n, w) / n, n = |(x, y, z)|; 2 (x, y, z) for
    // n = 0. Not folded: w < 0 gives an angle above pi.
    VPoint3D inq_rotation_vector() const;
    VTransform3DRot inq_transform_rot() const;
    // With a zero translation.
    VTransform3DEuc inq_transform_euc() const;
};

// |x| with the sign of a (a >= 0 counting as positive).
double VCopySign(double x, double a);

}  // namespace TavikVisionLib
