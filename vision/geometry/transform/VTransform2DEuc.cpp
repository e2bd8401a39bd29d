// VTransform2DEuc: rotation and translation.
#include "vision/geometry/transform/VTransform2DEuc.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/ellipse/VEllipse.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DFit.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <cmath>

namespace TavikVisionLib {

// Stores a rotation angle with two offsets, and maps, fits, inverts and combines such transforms.
// Unweighted list fits go through the array form of compute, which has its input checked and the
// angle and offsets solved in transform_fit; the weighted fit is solved here. A refused fit is
// reported and leaves the identity behind, so earlier parameters do not survive it. Image warps
// and products with more general kinds first convert this transform to the other class and let
// that class do the work.
VTransform2DEuc::VTransform2DEuc(double a, double dx, double dy) : angle(a), x_offset(dx), y_offset(dy) {}

// The fit's result is dropped here: after a refused fit the object is the identity, and only the
// log tells. Callers that need to know use compute_from_point_vector.
VTransform2DEuc::VTransform2DEuc(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    compute_from_point_vector(from, to);
}

VTransform2DEuc::VTransform2DEuc(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                                 const VArray& weights)
{
    compute_weighted(from, to, weights);
}

// Finds the angle from the weighted dot products (a) and cross products (b) of the centred pairs
// as atan2(b, a). Example: (0,0), (2,0) onto (0,0), (0,2) with weights 1, 1 has the centroids
// (1,0) and (0,1), so a = 0, b = 2, the angle is pi/2 and both offsets come out as 0.
bool VTransform2DEuc::compute_weighted(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                                       const VArray& weights)
{
    double total = 0.0;
    for (int i = 0; i < weights.inq_count(); ++i)
        total += weights.inq(i);
    const VPoint2D ps = VPoint2DVec(from).inq_mean(weights);
    const VPoint2D pt = VPoint2DVec(to).inq_mean(weights);
    double a = 0.0, b = 0.0;
    // The sums stop at the shortest of the two lists and the weights, so no element past an end is
    // read.
    const size_t n = std::min(from.size(), to.size());
    for (size_t i = 0; i < n && int(i) < weights.inq_count(); ++i) {
        const double w = weights.inq(int(i));
        const double sx = from[i].x - ps.x, sy = from[i].y - ps.y;
        const double tx = to[i].x - pt.x, ty = to[i].y - pt.y;
        a += w * (sx * tx + sy * ty);
        b += w * (sx * ty - sy * tx);
    }
    // Weights summing to 0 leave the centroids undefined; a zero
    // correlation (all weight on coincident points) fixes no angle.
    if (total == 0.0 || (a == 0.0 && b == 0.0) || !std::isfinite(a) || !std::isfinite(b) ||
        !std::isfinite(ps.x + ps.y + pt.x + pt.y)) {
        VError("VTransform2DEuc::compute_weighted -- the weights sum to 0 or the weighted points fix no rotation\n");
        set_identity();
        return false;
    }
    angle = std::atan2(b, a);
    const double c = std::cos(angle), s = std::sin(angle);
    // The offsets carry the rotated source centroid exactly onto the target centroid, so they can
    // be found only after the angle.
    x_offset = pt.x - (c * ps.x - s * ps.y);
    y_offset = pt.y - (s * ps.x + c * ps.y);
    return true;
}

VTransform2DEuc::VTransform2DEuc(const VRect& from, const VRect& to) { compute(from, to); }

void VTransform2DEuc::set_identity()
{
    angle = 0.0;
    x_offset = 0.0;
    y_offset = 0.0;
}

// The comparison is exact and the angle is not wrapped, so a full turn of 2 pi does not count as
// the identity.
bool VTransform2DEuc::is_identity() const { return angle == 0.0 && x_offset == 0.0 && y_offset == 0.0; }

VPoint2D VTransform2DEuc::apply(const VPoint2D& p) const
{
    const double c = std::cos(angle), s = std::sin(angle);
    return VPoint2D(c * p.x - s * p.y + x_offset, s * p.x + c * p.y + y_offset);
}

VImage VTransform2DEuc::apply_to_image(const VImage& image, const VRect& box) const
{
    return VTransform2DAff(*this).apply_to_image(image, box);
}

VArray VTransform2DEuc::apply_to_image(const VArray& image, const VRect& box) const
{
    return VTransform2DAff(*this).apply_to_image(image, box);
}

VXmlNode VTransform2DEuc::write_params_to_xml(VXmlDoc*, const VString&) const
{
    VXmlNode node(VString("VTransform2DEuc"));
    node.add_property(VString("angle"), angle);
    node.add_property(VString("x_offset"), x_offset);
    node.add_property(VString("y_offset"), y_offset);
    return node;
}

bool VTransform2DEuc::read_params_from_xml(const VXmlNode& node)
{
    // The names must stay equal to those written by write_params_to_xml, or stored transforms no
    // longer load.
    node.inq_prop_val(VString("angle"), angle);
    node.inq_prop_val(VString("x_offset"), x_offset);
    node.inq_prop_val(VString("y_offset"), y_offset);
    return true;
}

bool VTransform2DEuc::compute(const VRect& from, const VRect& to) { return VTransform2DBase::compute(from, to); }

bool VTransform2DEuc::compute(const VArray& from, const VArray& to)
{
    if (!transform_fit::check_arrays(from, to, 2,
                                     "VTransform2DEuc::compute -- the data must be in matching 2 x N arrays\n",
                                     "VTransform2DEuc::compute - need at least 2 data points")) {
        set_identity();
        return false;
    }
    const transform_fit::Euclidean e = transform_fit::fit_euclidean(from, to);
    set(e.angle, e.x_offset, e.y_offset);
    return true;
}

// Lists of different lengths are left to check_arrays, which refuses arrays that differ in size.
bool VTransform2DEuc::compute_from_point_vector(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    return compute(VArray(from), VArray(to));
}

void VTransform2DEuc::set(double a, double dx, double dy)
{
    angle = a;
    x_offset = dx;
    y_offset = dy;
}

// Read from the right: move c to the origin, rotate, move back. Example: c = (1,0) and a = pi/2
// give the offsets (1,-1), and c stays where it is. The previous parameters are replaced, not
// combined.
void VTransform2DEuc::set_rotation_about_point(const VPoint2D& c, double a)
{
    *this = VTransform2DEuc(0.0, c.x, c.y) * VTransform2DEuc(a, 0.0, 0.0) * VTransform2DEuc(0.0, -c.x, -c.y);
}

VArray VTransform2DEuc::inq_rotation_matrix() const
{
    const double c = std::cos(angle), s = std::sin(angle);
    const double m[] = {c, -s, s, c};
    return VArray(2, 2, m);
}

VArray VTransform2DEuc::inq_translation_vector() const
{
    const double t[] = {x_offset, y_offset};
    return VArray(2, 1, t);
}

// Undoes p' = R p + t as p = R^T p' - R^T t; the transpose of R is the rotation by -angle.
// Example: angle pi/2 with offsets (1,0) gives -pi/2 with offsets (0,1), which takes (1,0) back to
// the origin.
VTransform2DEuc VTransform2DEuc::inq_inverse() const
{
    const double c = std::cos(angle), s = std::sin(angle);
    return VTransform2DEuc(-angle, -(c * x_offset + s * y_offset), s * x_offset - c * y_offset);
}

VTransform2DEuc VTransform2DEuc::inq_power(double s) const
{
    return VTransform2DEuc(angle * s, x_offset * s, y_offset * s);
}

// Because the comparison is strict, a tolerance of 0 gives false even for equal transforms.
bool VTransform2DEuc::inq_is_close(const VTransform2DEuc& other, double tolerance) const
{
    return std::fabs(angle - other.angle) < tolerance && std::fabs(x_offset - other.x_offset) < tolerance &&
           std::fabs(y_offset - other.y_offset) < tolerance;
}

bool VTransform2DEuc::operator==(const VTransform2DEuc& other) const
{
    return angle == other.angle && x_offset == other.x_offset && y_offset == other.y_offset;
}

// Substitutes the inverse mapping into a x + b y + c = 0, so the images satisfy the new equation.
// Example: the line x = 1, given as (1, 0, -1), moved by (2,0) has the inverse offsets (-2,0) and
// becomes (1, 0, -3), the line x = 3. The normal (a, b) is only rotated, so its length is kept.
std::array<double, 3> VTransform2DEuc::apply_to_line(double a, double b, double c) const
{
    const VTransform2DEuc inv = inq_inverse();
    const double co = std::cos(inv.angle), si = std::sin(inv.angle);
    // A' = [[co, -si], [si, co]]
    return {co * a + si * b, -si * a + co * b, inv.x_offset * a + inv.y_offset * b + c};
}

VRect VTransform2DEuc::apply(const VRect& r) const
{
    VRect result = r;
    result.centre = apply(r.centre);
    result.angle = r.angle + angle;
    return result;
}

VRect VTransform2DEuc::operator*(const VRect& r) const { return apply(r); }

VEllipse VTransform2DEuc::apply(const VEllipse& e) const
{
    return VEllipse(apply(e.centre), e.width, e.height, e.angle + angle);
}

VEllipse VTransform2DEuc::operator*(const VEllipse& e) const { return apply(e); }

// R_a (R_b p + t_b) + t_a turns by the sum of the angles and moves by this transform's image of
// b's offsets. Example: a quarter turn times a shift by (1,0) has the offsets (0,1). The sum of
// the angles is not wrapped and can grow past a full turn.
VTransform2DEuc VTransform2DEuc::operator*(const VTransform2DEuc& b) const
{
    const VPoint2D t = apply(VPoint2D(b.x_offset, b.y_offset));
    return VTransform2DEuc(angle + b.angle, t.x, t.y);
}

// The left operand is converted to the more general kind, whose own product then fixes the result;
// the order, b first, is unchanged. The affine and projective forms below work alike.
VTransform2DSim VTransform2DEuc::operator*(const VTransform2DSim& b) const { return VTransform2DSim(*this) * b; }

VTransform2DAff VTransform2DEuc::operator*(const VTransform2DAff& b) const { return VTransform2DAff(*this) * b; }

VTransform2DProj VTransform2DEuc::operator*(const VTransform2DProj& b) const
{
    return VTransform2DProj(*this) * b;
}

}  // namespace TavikVisionLib
