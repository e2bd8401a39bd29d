// VTransform3DRot: rotations about the origin and their fit.
#include "vision/geometry/transform3d/VTransform3DRot.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/transform3d/VRotation3DQuat.h"
#include "vision/geometry/transform3d/VTransform3DEuc.h"
#include "vision/geometry/transform3d/VTransform3DFit.h"

namespace TavikVisionLib {

VTransform3DRot::VTransform3DRot() : rotation_matrix(VArray::eye_array(3)) {}

// Each branch of set assigns the matrix, so the object holds a usable R even when the array is
// refused.
VTransform3DRot::VTransform3DRot(const VArray& a) { set(a); }

VTransform3DRot::VTransform3DRot(const VPoint3D& rotation_vector)
    : rotation_matrix(VRotation3DQuat(rotation_vector).inq_rotation_matrix())
{
}

VTransform3DRot::VTransform3DRot(const VRotation3DQuat& q) : rotation_matrix(q.inq_rotation_matrix()) {}

// Takes the matrix as it stands and drops the translation.
VTransform3DRot::VTransform3DRot(const VTransform3DEuc& t) : rotation_matrix(t.rotation_matrix) {}

VTransform3DRot::~VTransform3DRot() = default;

VTransform3DRot VTransform3DRot::random()
{
    VTransform3DRot r;
    r.make_random();
    return r;
}

void VTransform3DRot::set_identity() { rotation_matrix = VArray::eye_array(3); }

bool VTransform3DRot::is_identity() const { return rotation_matrix.inq_is_identity(); }

VPoint3D VTransform3DRot::apply(const VPoint3D& p) const
{
    const VArray& r = rotation_matrix;
    return VPoint3D(r.inq(0, 0) * p.x + r.inq(0, 1) * p.y + r.inq(0, 2) * p.z,
                    r.inq(1, 0) * p.x + r.inq(1, 1) * p.y + r.inq(1, 2) * p.z,
                    r.inq(2, 0) * p.x + r.inq(2, 1) * p.y + r.inq(2, 2) * p.z);
}

// The property name must stay the one read_params_from_xml looks up, or written transforms can no
// longer be read back. The file name is not used.
VXmlNode VTransform3DRot::write_params_to_xml(VXmlDoc* destination, const VString&) const
{
    VXmlNode node(VString("VTransform3DRot"));
    node.add_property(VString("rotation_matrix"), rotation_matrix, destination);
    return node;
}

bool VTransform3DRot::read_params_from_xml(const VXmlNode& node)
{
    // Read into a local array first, so that a missing key or a wrong shape leaves the current
    // rotation in place.
    VArray r;
    if (!node.inq_prop_val(VString("rotation_matrix"), r))
        return false;
    // Every mapping reads nine elements: a file's other shapes stay out.
    if (r.inq_no_dims() > 2 || r.inq_no_rows() != 3 || r.inq_no_cols() != 3) {
        VError("VTransform3DRot::read_params_from_xml -- rotation_matrix must be 3 x 3\n");
        return false;
    }
    rotation_matrix = r;
    return true;
}

// Unlike a failed read, a failed fit does not keep the earlier rotation: each error path sets the
// identity before returning false.
bool VTransform3DRot::compute(const VArray& from, const VArray& to)
{
    if (!transform3d_fit::check_shapes(from, to,
                                       "VTransform3DRot::compute -- the data must be in matching 3 x N arrays\n")) {
        set_identity();
        return false;
    }
    const int n = from.inq_no_cols();
    if (n <= 1) {
        VError("VTransform3DRot::compute - need at least 3 data points");
        set_identity();
        return false;
    }
    // Centred on their mean, two points lie opposite each other on one line, and any turn about
    // that line would fit equally well. The third column removes this freedom: (3, 0, 0) and (0,
    // 3, 0) get (1, 1, 0), the sum divided by 3 because the origin counts as a point.
    if (n == 2) {
        // The centroid of the two points and the origin spans a plane with
        // them, which fixes the rotation about the line through the two.
        const auto with_third = [](const VArray& a) {
            VArray out(3, 3);
            for (int r = 0; r < 3; ++r) {
                out.set(r, 0, a.inq(r, 0));
                out.set(r, 1, a.inq(r, 1));
                out.set(r, 2, (a.inq(r, 0) + a.inq(r, 1)) / 3.0);
            }
            return out;
        };
        // Both sets must be extended by the same rule so that their third columns correspond. The
        // centroids returned with the fit are dropped, as this transform has no translation.
        rotation_matrix = transform3d_fit::fit_rotation(with_third(from), with_third(to)).rotation;
    } else {
        rotation_matrix = transform3d_fit::fit_rotation(from, to).rotation;
    }
    return true;
}

// The shape alone decides the meaning. Four elements work as a row or a column, but three work
// only as a column: a 1 x 3 row falls through to the error branch and gives the identity. A 3 x 3
// array is copied without a check of its values.
void VTransform3DRot::set(const VArray& a)
{
    const bool vector = a.inq_is_col_vector() || a.inq_is_row_vector();
    if (vector && a.inq_count() == 4) {
        VRotation3DQuat q;
        q.set(a);
        rotation_matrix = q.inq_rotation_matrix();
    } else if (a.inq_no_dims() <= 2 && a.inq_no_rows() == 3 && a.inq_no_cols() == 3) {
        rotation_matrix = a;
    } else if (a.inq_is_col_vector() && a.inq_count() == 3) {
        rotation_matrix = VRotation3DQuat(VPoint3D(a.inq(0), a.inq(1), a.inq(2))).inq_rotation_matrix();
    } else {
        VError("VTransform3DRot::set -- incoming array is not correct size\n");
        set_identity();
    }
}

// The transpose undoes R only while R is orthogonal, which holds for reflections too but not for
// an arbitrary 3 x 3 matrix passed to set.
VTransform3DRot VTransform3DRot::inq_inverse() const { return VTransform3DRot(rotation_matrix.inq_transpose()); }

bool VTransform3DRot::operator==(const VTransform3DRot& other) const
{
    return rotation_matrix.inq_is_equal(other.rotation_matrix);
}

bool VTransform3DRot::is_close(const VTransform3DRot& other, double tolerance) const
{
    return rotation_matrix.inq_is_close(other.rotation_matrix, tolerance);
}

// b is taken by value and doubles as the result. Its matrix goes on the left, so a point p is
// mapped to R_B (R_A p); exchanging the factors would reverse the order of the two rotations.
VTransform3DRot VTransform3DRot::operator*(VTransform3DRot b) const
{
    b.rotation_matrix = b.rotation_matrix * rotation_matrix;
    return b;
}

// Goes through apply for each column, so an array and a single point are mapped by the same
// arithmetic.
VArray VTransform3DRot::operator*(const VArray& points) const
{
    if (points.inq_no_rows() != 3) {
        VError("Transform3DRot:: * -- data dimension must be 3\n");
        return VArray();
    }
    const int n = points.inq_no_cols();
    VArray out(3, n);
    for (int i = 0; i < n; ++i) {
        const VPoint3D q = apply(VPoint3D(points.inq(0, i), points.inq(1, i), points.inq(2, i)));
        out.set(0, i, q.x);
        out.set(1, i, q.y);
        out.set(2, i, q.z);
    }
    return out;
}

void VTransform3DRot::print() const
{
    VPrintLine("Message");
    for (int r = 0; r < 3; ++r)
        VPrintLine("%3.3f %3.3f %3.3f", rotation_matrix.inq(r, 0), rotation_matrix.inq(r, 1),
                   rotation_matrix.inq(r, 2));
}

void VTransform3DRot::make_random()
{
    // Three separate statements fix the order of the draws. As arguments of one call they could be
    // evaluated in any order, and the same generator state could then give different rotations on
    // different compilers.
    const double z = VRandn();
    const double y = VRandn();
    const double x = VRandn();
    rotation_matrix = VRotation3DQuat(VPoint3D(x, y, z)).inq_rotation_matrix();
}

}  // namespace TavikVisionLib
