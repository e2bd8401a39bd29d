// VTransform2DSim: the similarity transform, its closed-form fits,
// compositions and the mappings of rectangles, ellipses, contours and
// lines.
#include "vision/geometry/transform/VTransform2DSim.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VMersenneTwister.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/ellipse/VEllipse.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/segment/VAngles.h"
#include "vision/geometry/segment/VLine2D.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DFit.h"
#include "vision/geometry/transform/VTransform2DProj.h"

#include <cmath>

namespace TavikVisionLib {

// The arguments come angle first, while the fields are declared scale first. All four are doubles,
// so exchanged arguments would compile without complaint.
VTransform2DSim::VTransform2DSim(double a, double s, double dx, double dy)
    : scale(s), angle(a), x_offset(dx), y_offset(dy)
{
}

// The scale is not listed and so keeps its default of 1, which makes this the same motion as t.
VTransform2DSim::VTransform2DSim(const VTransform2DEuc& t) : angle(t.angle), x_offset(t.x_offset), y_offset(t.y_offset)
{
}

// The success flag of the fit is dropped here. A failed fit shows only through the reported error
// and the identity that compute leaves behind.
VTransform2DSim::VTransform2DSim(const VArray& from, const VArray& to) { compute(from, to); }

VTransform2DSim::VTransform2DSim(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    compute_from_point_vector(VPoint2DVec(from), VPoint2DVec(to));
}

// Vectors of unequal size are refused before any field is written, so the defaults stay and the
// new object is the identity.
VTransform2DSim::VTransform2DSim(const VPoint2DVec& from, const VPoint2DVec& to)
{
    compute_from_point_vector(from, to);
}

VTransform2DSim::VTransform2DSim(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& q1, const VPoint2D& q2)
{
    compute_from_point_vector(VPoint2DVec(p1, p2), VPoint2DVec(q1, q2));
}

VTransform2DSim::VTransform2DSim(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& q1,
                                 const VPoint2D& q2, const VPoint2D& q3)
{
    compute_from_point_vector(VPoint2DVec(p1, p2, p3), VPoint2DVec(q1, q2, q3));
}

// Minimises the weighted squared distance between the mapped and the target points. About the
// weighted means, a / total is scale * cos(angle) and b / total is scale * sin(angle). Example
// with unit weights: (1, 0), (-1, 0) onto (0, 2), (0, -2) gives a = 0, b = 4, total = 2, hence
// scale 2 and angle pi / 2.
VTransform2DSim::VTransform2DSim(const VPoint2DVec& from, const VPoint2DVec& to, const VArray& weights)
{
    const VPoint2D pm = from.inq_mean(weights);
    const VPoint2D qm = to.inq_mean(weights);
    // M accumulates [[a, b], [-b, a]] with a = sum w p.q and b = sum w p x q.
    double a = 0.0, b = 0.0, total = 0.0;
    // The shortest of the three inputs sets the number of pairs, so no index in the loop runs past
    // an end.
    const size_t n = std::min({from.size(), to.size(), size_t(std::max(0, weights.inq_count()))});
    for (size_t i = 0; i < n; ++i) {
        const double w = weights.inq(int(i));
        const double x1 = from[i].x - pm.x, y1 = from[i].y - pm.y;
        const double x2 = to[i].x - qm.x, y2 = to[i].y - qm.y;
        a += w * (x1 * x2 + y1 * y2);
        b += w * (x1 * y2 - y1 * x2);
        total += w * (x1 * x1 + y1 * y1);
    }
    // No weight, or every weighted source point at the mean: nothing fixes
    // the scale or the angle.
    if (!(total > 0.0) || !std::isfinite(a) || !std::isfinite(b)) {
        VError("VTransform2DSim::VTransform2DSim -- the weighted source points have no spread\n");
        set_identity();
        return;
    }
    const double m00 = a / total, m01 = b / total;
    scale = std::sqrt(m00 * m00 + m01 * m01);
    // Transposed, M is scale times the rotation [[a, -b], [b, a]] / |(a, b)|.
    angle = std::atan2(m01 / scale, m00 / scale);
    // With rotation and scale fixed, the best translation is the one that carries the source mean
    // onto the target mean.
    const double c = scale * std::cos(angle), s = scale * std::sin(angle);
    x_offset = qm.x - (c * pm.x - s * pm.y);
    y_offset = qm.y - (s * pm.x + c * pm.y);
}

// Corners are paired by index. A similarity cannot change the aspect ratio, so differing shapes
// give a compromise: an upright 2 x 2 rectangle onto an upright 4 x 2 one yields scale 12 / 8 =
// 1.5.
VTransform2DSim::VTransform2DSim(const VRect& r1, const VRect& r2)
{
    compute_from_point_vector(VPoint2DVec(r1.inq_corners()), VPoint2DVec(r2.inq_corners()));
}

VTransform2DSim VTransform2DSim::make_rotation(double a) { return VTransform2DSim(a, 1.0, 0.0, 0.0); }

VTransform2DSim VTransform2DSim::make_scaling(double s) { return VTransform2DSim(0.0, s, 0.0, 0.0); }

VTransform2DSim VTransform2DSim::make_translation(double dx, double dy) { return VTransform2DSim(0.0, 1.0, dx, dy); }

VTransform2DSim VTransform2DSim::make_rotation_about(const VPoint2D& c, double a)
{
    // Products act from right to left: the centre is moved to the origin, the rotation is applied,
    // and the centre is moved back. Another order would leave a different point fixed.
    return make_translation(c.x, c.y) * make_rotation(a) * make_translation(-c.x, -c.y);
}

VTransform2DSim VTransform2DSim::make_random(double ra, double rs, double rx, double ry, const VPoint2D& centre,
                                             VMersenneTwister& random)
{
    // Each draw has its own statement, which fixes the order in which the generator is consumed.
    // Drawing inside one call's arguments would leave that order to the compiler and make seeded
    // results differ.
    const double a = random.inq_uniform(-ra, ra);
    // The exponential keeps the scale positive and treats enlarging and shrinking alike: rs = 0.2
    // gives factors from about 0.819 to 1.221.
    const double s = std::exp(random.inq_uniform(-rs, rs));
    const double dx = random.inq_uniform(-rx, rx);
    const double dy = random.inq_uniform(-ry, ry);
    // The translation is applied last, so the scale does not multiply it. The scaling is about the
    // origin, so a centre elsewhere is moved by it too.
    return make_translation(dx, dy) * make_scaling(s) * make_rotation_about(centre, a);
}

VTransform2DSim VTransform2DSim::make_random()
{
    const double a = VRand(-1.0, 1.0);
    const double s = std::exp(VRand(-0.2, 0.2));
    const double dx = VRand(-10.0, 10.0);
    const double dy = VRand(-10.0, 10.0);
    return make_translation(dx, dy) * make_scaling(s) * make_rotation_about(VPoint2D(0.0, 0.0), a);
}

void VTransform2DSim::set_identity() { set(0.0, 1.0, 0.0, 0.0); }

// An exact test on the stored numbers. The angle is not wrapped, so a full turn stored as 2 pi is
// not reported as the identity.
bool VTransform2DSim::is_identity() const
{
    return angle == 0.0 && x_offset == 0.0 && y_offset == 0.0 && scale == 1.0;
}

VPoint2D VTransform2DSim::apply(const VPoint2D& p) const
{
    const double c = std::cos(angle), s = std::sin(angle);
    return VPoint2D(scale * (c * p.x - s * p.y) + x_offset, scale * (s * p.x + c * p.y) + y_offset);
}

// The affine class does the warping, so the box and image rules are those of its apply_to_image.
VImage VTransform2DSim::apply_to_image(const VImage& image, const VRect& box) const
{
    return VTransform2DAff(*this).apply_to_image(image, box);
}

VArray VTransform2DSim::apply_to_image(const VArray& image, const VRect& box) const
{
    return VTransform2DAff(*this).apply_to_image(image, box);
}

VXmlNode VTransform2DSim::write_params_to_xml(VXmlDoc*, const VString&) const
{
    VXmlNode node(VString("VTransform2DSim"));
    // read_params_from_xml looks the values up under these same four names, so a renamed property
    // has to change in both methods.
    node.add_property(VString("scale"), scale);
    node.add_property(VString("angle"), angle);
    node.add_property(VString("x_offset"), x_offset);
    node.add_property(VString("y_offset"), y_offset);
    return node;
}

bool VTransform2DSim::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("scale"), scale);
    node.inq_prop_val(VString("angle"), angle);
    node.inq_prop_val(VString("x_offset"), x_offset);
    node.inq_prop_val(VString("y_offset"), y_offset);
    return true;
}

// The base class name is essential: an unqualified call would pick this same override and recurse
// without end.
bool VTransform2DSim::compute(const VRect& from, const VRect& to) { return VTransform2DBase::compute(from, to); }

// Fits in two steps. The rotation comes from the rigid fit, as the best angle does not depend on a
// uniform scale; the scale is then the least-squares factor along the rotated points. Example: (0,
// 0), (2, 0) onto (1, 1), (1, 5) gives angle pi / 2, num = 4, den = 2, scale 2 and offsets (1, 1),
// and (2, 0) indeed lands on (1, 5).
bool VTransform2DSim::compute(const VArray& from, const VArray& to)
{
    if (from.inq_no_dims() > 2 || from.inq_no_rows() != 2 || !from.inq_same_size(to)) {
        VError("VTransform2DSim::compute -- the data must be in matching 2 x N arrays\n");
        set_identity();
        return false;
    }
    const int n = from.inq_no_cols();
    // One point cannot fix an angle or a scale, and with none the means below would divide by
    // zero.
    if (n <= 1) {
        VError("VTransform2DSim::compute - need at least 2 data points");
        set_identity();
        return false;
    }
    double mx = 0, my = 0, qx = 0, qy = 0;
    for (int i = 0; i < n; ++i) {
        mx += from.inq(0, i);
        my += from.inq(1, i);
        qx += to.inq(0, i);
        qy += to.inq(1, i);
    }
    mx /= n;
    my /= n;
    qx /= n;
    qy /= n;
    const transform_fit::Euclidean e = transform_fit::fit_euclidean(from, to);
    const double c = std::cos(e.angle), s = std::sin(e.angle);
    double num = 0.0, den = 0.0;
    for (int i = 0; i < n; ++i) {
        const double px = from.inq(0, i) - mx, py = from.inq(1, i) - my;
        const double tx = to.inq(0, i) - qx, ty = to.inq(1, i) - qy;
        // Adds the dot product of the centred target with the rotated centred source. Divided by
        // the summed squared length of the sources, this is the scale with the least squared
        // error.
        num += tx * (c * px - s * py) + ty * (s * px + c * py);
        den += px * px + py * py;
    }
    // Coinciding source points leave den at 0 and the scale undefined. The negated form turns away
    // NaN coordinates too.
    if (!(den > 0.0)) {
        VError("VTransform2DSim::compute -- the source points all lie at their mean\n");
        set_identity();
        return false;
    }
    scale = num / den;
    angle = std::atan2(s, c);
    // The offsets use the scale just stored and make the source mean map exactly onto the target
    // mean, so the scale has to be assigned first.
    x_offset = qx - scale * (c * mx - s * my);
    y_offset = qy - scale * (s * mx + c * my);
    return true;
}

// The two kinds of failure differ: unequal sizes return before any field is touched, whereas too
// few remaining pairs reach compute, which resets the transform to the identity.
bool VTransform2DSim::compute_from_point_vector(const VPoint2DVec& from, const VPoint2DVec& to)
{
    if (from.size() != to.size()) {
        VError("VTransform2DSim::compute_from_point_vector -- the input vectors are not the same size\n");
        return false;
    }
    std::vector<VPoint2D> kept_from, kept_to;
    for (size_t i = 0; i < from.size(); ++i) {
        // Both flags are tested together, so the kept lists stay in step and column i of one array
        // still matches column i of the other.
        if (from[i].set_flag && to[i].set_flag) {
            kept_from.push_back(from[i]);
            kept_to.push_back(to[i]);
        }
    }
    return compute(VArray(kept_from), VArray(kept_to));
}

void VTransform2DSim::set(double a, double s, double dx, double dy)
{
    angle = a;
    scale = s;
    x_offset = dx;
    y_offset = dy;
}

VArray VTransform2DSim::inq_rotation_matrix() const
{
    const double c = scale * std::cos(angle), s = scale * std::sin(angle);
    const double m[] = {c, -s, s, c};
    return VArray(2, 2, m);
}

VArray VTransform2DSim::inq_translation() const
{
    const double t[] = {x_offset, y_offset};
    return VArray(2, 1, t);
}

// Solves q = s R p + t for p, which gives R(-angle) (q - t) / s. For angle 0, scale 2 and offset
// (4, 0) the inverse has scale 0.5 and offset (-2, 0): 1 maps to 6, and back to 3 - 2 = 1. The
// scale must not be 0, as it is a divisor.
VTransform2DSim VTransform2DSim::invert_new() const
{
    const double c = std::cos(angle), s = std::sin(angle);
    return VTransform2DSim(-angle, 1.0 / scale, (-x_offset * c - y_offset * s) / scale,
                           (x_offset * s - y_offset * c) / scale);
}

bool VTransform2DSim::operator==(const VTransform2DSim& other) const
{
    return x_offset == other.x_offset && y_offset == other.y_offset && scale == other.scale &&
           VWrapAngle(angle) == VWrapAngle(other.angle);
}

// One tolerance serves the angle in radians, the scale and both offsets. Angles of pi and -pi
// describe the same rotation but differ by 2 pi here, so they are close only under a tolerance
// larger than that.
bool VTransform2DSim::is_close(const VTransform2DSim& other, double tolerance) const
{
    return std::fabs(angle - other.angle) < tolerance && std::fabs(scale - other.scale) < tolerance &&
           std::fabs(x_offset - other.x_offset) < tolerance && std::fabs(y_offset - other.y_offset) < tolerance;
}

void VTransform2DSim::print(const VString& title) const
{
    VPrint(title + VString("\n"));
    VPrint("angle = %3.3f\n", angle);
    VPrint("scale = %3.3f\n", scale);
    VPrint("x_offset = %3.3f\n", x_offset);
    VPrint("y_offset = %3.3f\n", y_offset);
}

// The result applies b first and then this transform: b's offset is rotated and scaled before this
// one's is added. With angle 0, scale 2 and x_offset 1, a translation by 3 gives 2 * 3 + 1 = 7.
// The summed angle is not wrapped.
VTransform2DSim VTransform2DSim::operator*(const VTransform2DSim& b) const
{
    const double c = std::cos(angle), s = std::sin(angle);
    return VTransform2DSim(angle + b.angle, scale * b.scale, scale * (c * b.x_offset - s * b.y_offset) + x_offset,
                           scale * (s * b.x_offset + c * b.y_offset) + y_offset);
}

VTransform2DSim VTransform2DSim::operator*(const VTransform2DEuc& b) const { return *this * VTransform2DSim(b); }

// The right-hand side may shear or stretch unevenly, which four parameters cannot hold, so the
// product is formed and returned as an affine transform.
VTransform2DAff VTransform2DSim::operator*(const VTransform2DAff& b) const { return VTransform2DAff(*this) * b; }

VTransform2DProj VTransform2DSim::operator*(const VTransform2DProj& b) const
{
    return VTransform2DProj(VTransform2DAff(*this)) * b;
}

// Not a composition: the identity times 0.5 has scale 0.5, and f = 0 gives scale 0, which
// collapses the plane to one point, rather than the identity.
VTransform2DSim VTransform2DSim::operator*(double f) const
{
    return VTransform2DSim(angle * f, scale * f, x_offset * f, y_offset * f);
}

// A uniform scale keeps right angles and the ratio of the sides, so the image of a rectangle is
// again a rectangle and its parameters can be mapped one by one.
VRect VTransform2DSim::apply(const VRect& r) const
{
    VRect result;
    result.set(apply(r.centre), r.width * scale, r.height * scale, r.angle + angle);
    return result;
}

VEllipse VTransform2DSim::apply(const VEllipse& e) const
{
    return VEllipse(apply(e.centre), e.width * scale, e.height * scale, e.angle + angle);
}

VContour VTransform2DSim::apply(const VContour& contour) const
{
    VContour result(contour.closed_flag);
    for (const VPoint2D& p : contour.contour_points)
        result.contour_points.push_back(apply(p));
    return result;
}

// Substitutes the inverse map for x and y in the line's equation and collects the coefficients.
// Example: x - 3 = 0 moved by 2 along x has inverse offset -2, so c becomes -2 - 3 = -5, the line
// x = 5. The result is not renormalised: the length of (a, b) is divided by the scale.
std::array<double, 3> VTransform2DSim::apply_to_line(double a, double b, double c) const
{
    const VTransform2DSim inv = invert_new();
    const double co = inv.scale * std::cos(inv.angle), si = inv.scale * std::sin(inv.angle);
    return {co * a + si * b, -si * a + co * b, inv.x_offset * a + inv.y_offset * b + c};
}

VLine2D VTransform2DSim::apply_to_line(const VLine2D& line) const
{
    const std::array<double, 3> mapped = apply_to_line(line.a, line.b, line.c);
    return VLine2D(mapped[0], mapped[1], mapped[2]);
}

// Sends corner k to corner order[k], with x and y exchanged when swap is set so that the targets
// lie on a rectangle of exchanged sides. The order tables in the callers depend on the sequence in
// which VRect lists its corners; a change there would alter the turns.
void VTransform2DSim::set_from_corner_targets(const VArray& image, const int order[4], bool swap)
{
    const std::vector<VPoint2D> p = VRect(image).inq_corners();
    VPoint2DVec targets;
    for (int k = 0; k < 4; ++k)
        targets.push_back(swap ? p[size_t(order[k])].inq_swapped() : p[size_t(order[k])]);
    compute_from_point_vector(VPoint2DVec(p), targets);
}

void VTransform2DSim::set_image_rotation_180(const VArray& image)
{
    // Corner k goes to corner k + 2 modulo 4, the one diagonally opposite. The sides keep their
    // lengths, so no exchange of coordinates is needed.
    const int order[] = {2, 3, 0, 1};
    set_from_corner_targets(image, order, false);
}

void VTransform2DSim::set_image_rotation_90_anticlockwise(const VArray& image)
{
    // Reversing the corner order alone would be a mirror image, which no similarity can fit.
    // Exchanging x and y is a second mirroring, and the two together make a true quarter turn.
    const int order[] = {3, 2, 1, 0};
    set_from_corner_targets(image, order, true);
}

void VTransform2DSim::set_image_rotation_90_clockwise(const VArray& image)
{
    // Exchanging neighbouring corners in pairs is again a mirroring that the exchange of x and y
    // turns into a rotation, this time the opposite quarter turn.
    const int order[] = {1, 0, 3, 2};
    set_from_corner_targets(image, order, true);
}

}  // namespace TavikVisionLib
