#pragma once
// VTransform3DRot: a rotation of space about the origin, p' = R p, with R a
// 3 x 3 matrix. The setters take R as given (no orthogonality check) and
// the fit may give a reflection for mirrored data.

#include "vision/core/array/VArray.h"
#include "vision/geometry/transform3d/VTransform3DBase.h"

namespace TavikVisionLib {

class VRotation3DQuat;
class VTransform3DEuc;

class VTransform3DRot : public VTransform3DBase {
public:
    VArray rotation_matrix;

    VTransform3DRot();
    VTransform3DRot(const VTransform3DRot& other) = default;
    VTransform3DRot& operator=(const VTransform3DRot& other) = default;
    explicit VTransform3DRot(const VArray& a);
    // The matrix of the rotation vector's quaternion.
    explicit VTransform3DRot(const VPoint3D& rotation_vector);
    explicit VTransform3DRot(const VRotation3DQuat& q);
    explicit VTransform3DRot(const VTransform3DEuc& t);
    ~VTransform3DRot() override;

    // A rotation vector of three standard normal values of the library's
    // generator.
    static VTransform3DRot random();

    using VTransform3DBase::apply;
    using VTransform3DBase::compute;

    void set_identity() override;
    bool is_identity() const override;
    int inq_type() const override { return VTransform3DRotation; }
    VPoint3D apply(const VPoint3D& p) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // Only a 3 x 3 matrix is taken; other shapes are reported and leave R.
    bool read_params_from_xml(const VXmlNode& node) override;
    // The least-squares rotation of the centred first set onto the centred
    // second; no translation. Two pairs are accepted: each set then gets
    // the centroid of its two points and the origin as a third point.
    bool compute(const VArray& from, const VArray& to) override;
    int inq_min_no_points() const override { return 3; }

    // A 4-element row or column: a quaternion (w, x, y, z); 3 x 3: R itself;
    // 3 x 1: a rotation vector. Anything else is reported and gives the
    // identity.
    void set(const VArray& a);
    void set_rotation(const VTransform3DRot& other) { rotation_matrix = other.rotation_matrix; }
    VArray inq_rotation_matrix() const { return rotation_matrix; }
    // The transposed matrix.
    VTransform3DRot inq_inverse() const;
    bool operator==(const VTransform3DRot& other) const;
    bool operator!=(const VTransform3DRot& other) const { return !(*this == other); }
    // Same size and every element within the tolerance.
    bool is_close(const VTransform3DRot& other, double tolerance) const;
    // A * B maps by A first, then by B: its matrix is R_B R_A.
    VTransform3DRot operator*(VTransform3DRot b) const;
    // Every column of a 3 x N array mapped; other row counts are reported
    // and give an empty array.
    VArray operator*(const VArray& points) const;
    // "Message", then the rows of R.
    void print() const;
    // A new random rotation, its vector drawn z first, then y, then x.
    void make_random();
};

}  // namespace TavikVisionLib
