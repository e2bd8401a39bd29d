// VTransform3DEuc: rigid transforms of space, their setters and their fit.
#include "vision/geometry/transform3d/VTransform3DEuc.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"
#include "vision/geometry/transform3d/VTransform3DFit.h"
#include "vision/geometry/transform3d/VTransform3DRot.h"

namespace TavikVisionLib {

namespace {

// Keeps a rigid transform as a 3 x 3 rotation matrix R and a 3 x 1 translation t, and maps a point
// p to R p + t. The setters check shapes, not orthonormality, because the mapping reads both
// arrays by fixed indices; callers with an inexact matrix can have the nearest rotation computed
// instead. The fit takes a rotation and two centroids from the shared fitting code and derives the
// translation from them. Composition and inversion work on the two parts directly, while the
// parameter vector goes through a quaternion.
bool is_matrix(const VArray& a, int rows, int cols)
{
    return a.inq_no_dims() <= 2 && a.inq_no_rows() == rows && a.inq_no_cols() == cols;
}

// Cofactor expansion along the first row; m must be at least 3 x 3, which is not checked here.
double determinant(const VArray& m)
{
    return m.inq(0, 0) * (m.inq(1, 1) * m.inq(2, 2) - m.inq(1, 2) * m.inq(2, 1)) -
           m.inq(0, 1) * (m.inq(1, 0) * m.inq(2, 2) - m.inq(1, 2) * m.inq(2, 0)) +
           m.inq(0, 2) * (m.inq(1, 0) * m.inq(2, 1) - m.inq(1, 1) * m.inq(2, 0));
}

// The 3 x 2 matrix with orthonormal columns nearest to a 3 x 2 matrix: its
// singular values replaced by 1.
VArray nearest_orthonormal_columns(const VArray& a)
{
    VArray u, s, vt;
    a.inq_svd(u, s, vt);
    // An empty U stands for a failed decomposition and is passed on as an empty array, which
    // set_closest tests for.
    if (u.inq_is_empty())
        return VArray();
    // U times V^T without the singular values between them. Only the first two columns of U belong
    // to the two columns of the input.
    return u.inq_sub_array(0, 2, 0, 1) * vt;
}

// The two orthonormal columns completed by their cross product, negated when
// that leaves a negative determinant.
VArray complete_columns(const VArray& pair)
{
    VArray r(3, 3);
    for (int i = 0; i < 3; ++i) {
        r.set(i, 0, pair.inq(i, 0));
        r.set(i, 1, pair.inq(i, 1));
    }
    // For orthonormal columns a and b, a x b is the unit vector that completes a right-handed
    // frame: (1, 0, 0) and (0, 1, 0) give (0, 0, 1).
    const VArray third = pair.inq_col(0).inq_cross_product(pair.inq_col(1));
    for (int i = 0; i < 3; ++i)
        r.set(i, 2, third.inq(i));
    if (determinant(r) < 0.0)
        for (int i = 0; i < 3; ++i)
            r.set(i, 2, -r.inq(i, 2));
    return r;
}

}  // namespace

VTransform3DEuc::VTransform3DEuc() : rotation_matrix(VArray::eye_array(3)), translation_vector(3, 1) {}

// Starts from empty or default members and relies on set to fill both, with the identity when the
// shapes are refused.
VTransform3DEuc::VTransform3DEuc(const VArray& rotation, const VArray& translation) { set(rotation, translation); }

VTransform3DEuc::VTransform3DEuc(const VArray& rotation, const VPoint3D& translation)
{
    set(rotation, VArray(translation));
}

VTransform3DEuc::VTransform3DEuc(const VArray& a) { set(a); }

VTransform3DEuc::~VTransform3DEuc() = default;

// The rotation comes from the rotation class, so it is built the same way there and here; the
// translation is drawn separately.
VTransform3DEuc VTransform3DEuc::random()
{
    const VTransform3DRot r = VTransform3DRot::random();
    return VTransform3DEuc(r.rotation_matrix, VArray::randn_array(3, 1, 1));
}

void VTransform3DEuc::set_identity()
{
    rotation_matrix = VArray::eye_array(3);
    translation_vector = VArray(3, 1);
}

bool VTransform3DEuc::is_identity() const
{
    return rotation_matrix.inq_is_identity() && translation_vector.inq_is_zero();
}

// R p + t written out by element, so mapping one point builds no temporary arrays.
VPoint3D VTransform3DEuc::apply(const VPoint3D& p) const
{
    const VArray& r = rotation_matrix;
    const VArray& t = translation_vector;
    return VPoint3D(r.inq(0, 0) * p.x + r.inq(0, 1) * p.y + r.inq(0, 2) * p.z + t.inq(0),
                    r.inq(1, 0) * p.x + r.inq(1, 1) * p.y + r.inq(1, 2) * p.z + t.inq(1),
                    r.inq(2, 0) * p.x + r.inq(2, 1) * p.y + r.inq(2, 2) * p.z + t.inq(2));
}

// The property names must stay equal to those read_params_from_xml asks for, or stored transforms
// no longer load. The file name is not used.
VXmlNode VTransform3DEuc::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(VString("VTransform3DEuc"));
    node.add_property(VString("rotation_matrix"), rotation_matrix, destination);
    node.add_property(VString("translation_vector"), translation_vector, destination);
    return node;
}

bool VTransform3DEuc::read_params_from_xml(const VXmlNode& node)
{
    VArray r, t;
    if (!node.inq_prop_val(VString("rotation_matrix"), r))
        return false;
    // Every mapping reads R and t by fixed indices: a file's other shapes
    // stay out.
    if (!is_matrix(r, 3, 3)) {
        VError("VTransform3DEuc::read_params_from_xml -- rotation_matrix must be 3 x 3\n");
        return false;
    }
    rotation_matrix = r;
    if (!node.inq_prop_val(VString("translation_vector"), t))
        return false;
    // Only a column passes; a 1 x 3 row is refused although it has as many elements.
    if (!is_matrix(t, 3, 1)) {
        VError("VTransform3DEuc::read_params_from_xml -- translation_vector must be 3 x 1\n");
        return false;
    }
    translation_vector = t;
    return true;
}

bool VTransform3DEuc::compute(const VArray& from, const VArray& to)
{
    // Each failure in this method resets the transform to the identity before returning false, so
    // no earlier fit survives a failed one.
    if (!transform3d_fit::check_shapes(from, to,
                                       "VTransform3DEuc::compute -- the data must be in matching 3 x N arrays\n")) {
        set_identity();
        return false;
    }
    if (from.inq_no_cols() < 3) {
        VError("VTransform3DEuc::compute - need at least 3 data points");
        set_identity();
        return false;
    }
    const transform3d_fit::RotationFit fit = transform3d_fit::fit_rotation(from, to);
    // An empty rotation is the fitting code's sign of failure.
    if (fit.rotation.inq_is_empty()) {
        set_identity();
        return false;
    }
    rotation_matrix = fit.rotation;
    // The mean of T - R S is the target centroid less R times the source's.
    translation_vector = VArray(3, 1);
    // Computes t = c_to - R c_from, which carries the source centroid exactly onto the target
    // centroid. It needs the new R, so the rotation is stored first. With a quarter turn about z,
    // c_from = (1, 0, 0) and c_to = (0, 3, 0), R c_from is (0, 1, 0) and t is (0, 2, 0).
    for (int r = 0; r < 3; ++r) {
        double rs = 0.0;
        for (int c = 0; c < 3; ++c)
            rs += rotation_matrix.inq(r, c) * fit.from_centroid[c];
        translation_vector.set(r, fit.to_centroid[r] - rs);
    }
    return true;
}

void VTransform3DEuc::set(const VArray& rotation, const VArray& translation)
{
    // Both shapes are tested before either member is written. A refusal resets the whole
    // transform, unlike set_rotation_matrix, which leaves it as it was.
    if (rotation.inq_no_cols() != 3 || !rotation.inq_is_square() || translation.inq_no_rows() != 3 ||
        !translation.inq_is_col_vector()) {
        VError("VTransform3DEuc::set(rotationmatrix, translationvector) -- inputs incorrect size\n");
        set_identity();
        return;
    }
    rotation_matrix = rotation;
    translation_vector = translation;
}

void VTransform3DEuc::set(const VArray& a)
{
    // Seven elements are (w, x, y, z, tx, ty, tz), the layout inq_params returns. The quaternion
    // may have any nonzero length, since its matrix divides by the squared length.
    if ((a.inq_is_col_vector() || a.inq_is_row_vector()) && a.inq_count() == 7) {
        const VRotation3DQuat q(a.inq(0), a.inq(1), a.inq(2), a.inq(3));
        rotation_matrix = q.inq_rotation_matrix();
        const double t[] = {a.inq(4), a.inq(5), a.inq(6)};
        translation_vector = VArray(3, 1, t);
        return;
    }
    // A matrix [R | t], with or without a fourth row; that row is ignored, not checked. The index
    // pairs include both ends, so 0 to 2 takes three rows.
    if (a.inq_no_dims() <= 2 && a.inq_no_cols() == 4 && (a.inq_no_rows() == 3 || a.inq_no_rows() == 4)) {
        rotation_matrix = a.inq_sub_array(0, 2, 0, 2);
        translation_vector = a.inq_sub_array(0, 2, 3, 3);
        return;
    }
    VError("VTransform3DEuc::set -- incoming array is not correct size\n");
    set_identity();
}

// Replaces R alone and keeps the translation, whereas set_rotation clears it.
void VTransform3DEuc::set_rotation_matrix(const VArray& m)
{
    if (!is_matrix(m, 3, 3)) {
        VError("VTransform3DEuc::set_rotation_matrix -- input matrix wrong size\n");
        return;
    }
    rotation_matrix = m;
}

void VTransform3DEuc::set_rotation(const VTransform3DRot& r)
{
    rotation_matrix = r.rotation_matrix;
    translation_vector = VArray(3, 1);
}

// Only the rotation changes here; the translation is kept. When the decomposition of a 2 x 3 or 3
// x 2 matrix fails, the old rotation stays as well.
void VTransform3DEuc::set_closest(const VArray& m)
{
    if (is_matrix(m, 3, 3)) {
        rotation_matrix = transform3d_fit::nearest_orthogonal(m);
    } else if (is_matrix(m, 2, 3)) {
        // Two rows are handled as two columns: transpose, orthonormalize, complete, and transpose
        // back, so the missing third row is the cross product of the first two. Rows (2, 0, 0) and
        // (0, 3, 0) become (1, 0, 0) and (0, 1, 0), and the result is the identity.
        const VArray pair = nearest_orthonormal_columns(m.inq_transpose());
        if (!pair.inq_is_empty())
            rotation_matrix = complete_columns(pair).inq_transpose();
    } else if (is_matrix(m, 3, 2)) {
        const VArray pair = nearest_orthonormal_columns(m);
        if (!pair.inq_is_empty())
            rotation_matrix = complete_columns(pair);
    } else {
        VError("VTranform3DEuc::set_closest -- input matrix must be 3x3, 2x3 or 3x2\n");
    }
}

VTransform3DRot VTransform3DEuc::inq_rotation() const { return VTransform3DRot(rotation_matrix); }

// The quaternion taken from the matrix has unit length and a positive largest component, so q and
// -q do not both appear for one rotation. Passing the result to set restores the transform up to
// rounding.
VArray VTransform3DEuc::inq_params() const
{
    const VRotation3DQuat q(inq_rotation());
    const double p[] = {q.w, q.x, q.y, q.z, translation_vector.inq(0), translation_vector.inq(1),
                        translation_vector.inq(2)};
    return VArray(7, 1, p);
}

VTransform3DEuc VTransform3DEuc::inq_inverse() const
{
    const VArray rt = rotation_matrix.inq_transpose();
    // Solving q = R p + t for p gives R^T q - R^T t. The transpose stands in for the inverse,
    // which holds only while R is orthonormal. For a quarter turn about z with t = (1, 0, 0), the
    // new translation is (0, 1, 0).
    return VTransform3DEuc(rt, rt * translation_vector * -1.0);
}

bool VTransform3DEuc::inq_is_close(const VTransform3DEuc& other, double tolerance) const
{
    // One tolerance serves both parts, although the rotation elements have no unit and the
    // translation is in units of length.
    return rotation_matrix.inq_is_close(other.rotation_matrix, tolerance) &&
           translation_vector.inq_is_close(other.translation_vector, tolerance);
}

bool VTransform3DEuc::operator==(const VTransform3DEuc& other) const
{
    // Compares the stored elements, so two transforms that differ only by rounding may be unequal;
    // inq_is_close is the test for computed ones.
    return rotation_matrix == other.rotation_matrix && translation_vector == other.translation_vector;
}

VTransform3DEuc VTransform3DEuc::operator*(const VTransform3DEuc& b) const
{
    // The right operand acts first: R (Rb p + tb) + t = (R Rb) p + (R tb + t). Swapping the
    // operands generally gives another transform.
    return VTransform3DEuc(rotation_matrix * b.rotation_matrix, rotation_matrix * b.translation_vector +
                                                                    translation_vector);
}

VArray VTransform3DEuc::operator*(const VArray& points) const
{
    if (points.inq_no_rows() != 3) {
        VError("VTransform3DEuc::operator * -- not an array of 3D points\n");
        return VArray();
    }
    // Maps all columns with one matrix product, the translation being repeated once per point so
    // that the shapes match for the sum.
    return rotation_matrix * points + translation_vector.inq_repmat(1, points.inq_no_cols());
}

void VTransform3DEuc::print(const VString& title) const
{
    // The title gets a line of its own, followed by the rows of [R | t] with three decimals.
    VPrint(title + VString("\n"));
    for (int r = 0; r < 3; ++r)
        VPrint("%3.3f %3.3f %3.3f   %3.3f", rotation_matrix.inq(r, 0), rotation_matrix.inq(r, 1),
               rotation_matrix.inq(r, 2), translation_vector.inq(r));
}

}  // namespace TavikVisionLib
