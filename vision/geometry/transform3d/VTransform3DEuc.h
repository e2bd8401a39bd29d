#pragma once
// VTransform3DEuc: a rigid transform of space, p' = R p + t, with R a 3 x 3
// matrix (row-major) and t a 3 x 1 column. R is not required to be
// orthogonal: any 3 x 3 matrix is accepted, and the fit, like the nearest
// orthogonal matrix of a 3 x 3 input, gives a reflection where the data
// call for one.

#include "vision/core/array/VArray.h"
#include "vision/geometry/transform3d/VTransform3DBase.h"

namespace TavikVisionLib {

class VTransform3DRot;

class VTransform3DEuc : public VTransform3DBase {
public:
    VArray rotation_matrix;
    VArray translation_vector;

    VTransform3DEuc();
    VTransform3DEuc(const VTransform3DEuc& other) = default;
    VTransform3DEuc& operator=(const VTransform3DEuc& other) = default;
    VTransform3DEuc(const VArray& rotation, const VArray& translation);
    VTransform3DEuc(const VArray& rotation, const VPoint3D& translation);
    // A 7-vector or a 3 x 4 / 4 x 4 block, as set.
    explicit VTransform3DEuc(const VArray& a);
    ~VTransform3DEuc() override;

    // A random rotation and a translation of three standard normal values.
    static VTransform3DEuc random();

    using VTransform3DBase::apply;
    using VTransform3DBase::compute;

    void set_identity() override;
    bool is_identity() const override;
    int inq_type() const override { return VTransform3DEuclidean; }
    VPoint3D apply(const VPoint3D& p) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    // "rotation_matrix" (3 x 3), then, only when that was read,
    // "translation_vector" (3 x 1); true when both were read. A missing key
    // or another shape keeps the fields not read.
    bool read_params_from_xml(const VXmlNode& node) override;
    // Least squares over three or more pairs: R from the centred sets
    // (reflections included), t the mean of T - R S.
    bool compute(const VArray& from, const VArray& to) override;
    int inq_min_no_points() const override { return 3; }

    // R with 3 columns and square, t with 3 rows and a column; otherwise
    // reported and the identity.
    void set(const VArray& rotation, const VArray& translation);
    // A row or column of 7: the quaternion (w, x, y, z), then t. Four
    // columns and 3 or 4 rows: R the upper-left 3 x 3 block, t rows 0 to 2
    // of column 3. Anything else is reported and gives the identity.
    void set(const VArray& a);
    // 3 x 3 only; otherwise reported and nothing changes.
    void set_rotation_matrix(const VArray& m);
    // R of the rotation, t = 0.
    void set_rotation(const VTransform3DRot& r);
    // R becomes the nearest orthogonal matrix of a 3 x 3 m (a reflection
    // may result); of a 2 x 3 or 3 x 2 m the nearest orthonormal pair of
    // rows or columns completed by their cross product into a rotation.
    // Other sizes are reported and leave R. t is untouched.
    void set_closest(const VArray& m);

    VArray inq_rotation_matrix() const { return rotation_matrix; }
    VArray inq_translation_vector() const { return translation_vector; }
    VTransform3DRot inq_rotation() const;
    // 7 x 1: the quaternion (w, x, y, z) of R, then t.
    VArray inq_params() const;
    // R^T and -R^T t.
    VTransform3DEuc inq_inverse() const;
    bool inq_is_close(const VTransform3DEuc& other, double tolerance) const;
    bool operator==(const VTransform3DEuc& other) const;
    bool operator!=(const VTransform3DEuc& other) const { return !(*this == other); }

    // A * B applies B first: R_A R_B and R_A t_B + t_A.
    VTransform3DEuc operator*(const VTransform3DEuc& b) const;
    VPoint3D operator*(const VPoint3D& p) const { return apply(p); }
    std::vector<VPoint3D> operator*(const std::vector<VPoint3D>& points) const { return apply(points); }
    // R X + t for a 3 x N array; other row counts are reported and give an
    // empty array.
    VArray operator*(const VArray& points) const;

    // The title, then each row of R with its t (no line breaks of their own).
    void print(const VString& title) const;
};

}  // namespace TavikVisionLib
