// VTransform2DAff: the affine transform, its fits, inverse, power and
// direct image resampling.
#include "vision/geometry/transform/VTransform2DAff.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DFit.h"
#include "vision/geometry/transform/VTransform2DProj.h"
#include "vision/geometry/transform/VTransform2DResample.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <QTransform>

#include <opencv2/core/mat.hpp>

#include <cmath>

namespace TavikVisionLib {

namespace {

// Images: at most three dimensions, and an upright box.
bool check_image(int dims, const VRect& box, bool array_form)
{
    // The dimension limit binds only callers that pass array_form as true; the VImage and cv::Mat
    // forms pass false, so for them the box angle alone decides.
    if (array_form && dims > 3) {
        VError("VTransform2DAff::apply -- size of the image is not appropriate");
        return false;
    }
    // The comparison is exact: an angle of 1e-12 is refused just like a quarter turn.
    if (box.angle != 0.0) {
        VError("VTransform2DAff::apply -- bounding box must be aligned to axes");
        return false;
    }
    return true;
}

}  // namespace

VTransform2DAff::VTransform2DAff(double m11, double m12, double m21, double m22, double dx, double dy)
    : a11(m11), a12(m12), a21(m21), a22(m22), x_offset(dx), y_offset(dy)
{
}

// Qt multiplies row vectors, x' = m11 x + m21 y + dx, so its m21 lands in a12 and its m12 in a21.
// Passing them straight through would transpose the matrix and turn rotations the other way.
VTransform2DAff::VTransform2DAff(const QTransform& t)
{
    // Qt's type values ascend from none over translate, scale, rotate and shear to project, so
    // "less than" admits the affine kinds. In the refused branch the members keep their in-class
    // defaults, which are the identity.
    if (t.type() < QTransform::TxProject) {
        const double w = t.m33();
        set(t.m11() / w, t.m21() / w, t.m12() / w, t.m22() / w, t.dx() / w, t.dy() / w);
    } else {
        VError("VTransform2DAff::VTransform2DAff -- incoming transformation is not affine\n");
    }
}

VTransform2DAff::VTransform2DAff(const VArray& m)
{
    if (m.inq_no_dims() > 2 || m.inq_no_rows() != 2 || m.inq_no_cols() != 3) {
        VError("VTransform2DAff(VArray) -- array not the correct size\n");
        return;
    }
    set(m.inq(0, 0), m.inq(0, 1), m.inq(1, 0), m.inq(1, 1), m.inq(0, 2), m.inq(1, 2));
}

VTransform2DAff::VTransform2DAff(const VTransform2DEuc& t) { set(t); }

VTransform2DAff::VTransform2DAff(const VTransform2DSim& t) { set(t); }

// The three pairs take the same route as longer lists; three is exactly the minimum that compute
// asks for.
VTransform2DAff::VTransform2DAff(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& q1,
                                 const VPoint2D& q2, const VPoint2D& q3)
{
    compute_from_point_vector({p1, p2, p3}, {q1, q2, q3});
}

// A constructor cannot hand back the bool of the fit, so a refused list shows only as a reported
// error and identity parameters. Callers that need the outcome use compute_from_point_vector on an
// existing object.
VTransform2DAff::VTransform2DAff(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    compute_from_point_vector(from, to);
}

VTransform2DAff::VTransform2DAff(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                                 const VArray& weights)
{
    compute_weighted(from, to, weights);
}

// Weighted least squares in closed form: both point sets are centred on their weighted means,
// which removes the translation, then a 2 x 2 normal system gives the matrix, and the offsets
// follow last. With equal weights, (0,0), (1,0), (0,1) onto (1,2), (3,2), (1,5) give det = 1/3,
// a11 = 2, a22 = 3, a12 = a21 = 0 and the offsets 1 and 2.
bool VTransform2DAff::compute_weighted(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to,
                                       const VArray& weights)
{
    double total = 0.0;
    for (int i = 0; i < weights.inq_count(); ++i)
        total += weights.inq(i);
    const VPoint2D ps = VPoint2DVec(from).inq_mean(weights);
    const VPoint2D pt = VPoint2DVec(to).inq_mean(weights);
    // The s sums are moments of the centred source points; the b sums pair a source coordinate
    // (first index) with a target coordinate (second index).
    double sxx = 0, sxy = 0, syy = 0, b00 = 0, b01 = 0, b10 = 0, b11 = 0;
    const size_t n = std::min(from.size(), to.size());
    for (size_t i = 0; i < n && int(i) < weights.inq_count(); ++i) {
        const double w = weights.inq(int(i));
        const double sx = from[i].x - ps.x, sy = from[i].y - ps.y;
        const double tx = to[i].x - pt.x, ty = to[i].y - pt.y;
        sxx += w * sx * sx;
        sxy += w * sx * sy;
        syy += w * sy * sy;
        b00 += w * sx * tx;
        b01 += w * sx * ty;
        b10 += w * sy * tx;
        b11 += w * sy * ty;
    }
    const double det = syy * sxx - sxy * sxy;
    // Weights summing to 0 leave the centroids undefined; a zero
    // determinant (collinear weighted points) leaves the matrix open.
    if (total == 0.0 || det == 0.0 || !std::isfinite(det) || !std::isfinite(ps.x + ps.y + pt.x + pt.y)) {
        VError("VTransform2DAff::compute_weighted -- the weights sum to 0 or the weighted system is singular\n");
        // Resetting here keeps parameters of an earlier fit from surviving a failed one.
        set_identity();
        return false;
    }
    // G B with G = [[syy, -sxy], [-sxy, sxx]] / det, then transposed.
    const double g00 = syy / det, g01 = -sxy / det, g11 = sxx / det;
    const double m00 = g00 * b00 + g01 * b10, m01 = g00 * b01 + g01 * b11;
    const double m10 = g01 * b00 + g11 * b10, m11 = g01 * b01 + g11 * b11;
    // In m the row is the source coordinate and the column the target one, the reverse of the a
    // members, hence m10 goes to a12 and m01 to a21.
    a11 = m00;
    a12 = m10;
    a21 = m01;
    a22 = m11;
    // The offsets send the source centroid exactly onto the target centroid. They read the new
    // matrix members, so they must come after those assignments.
    x_offset = pt.x - (a11 * ps.x + a12 * ps.y);
    y_offset = pt.y - (a21 * ps.x + a22 * ps.y);
    return true;
}

// During construction the virtual calls resolve to this class's own compute, so the rectangle
// corners end in the affine array fit.
VTransform2DAff::VTransform2DAff(const VRect& from, const VRect& to) { compute(from, to); }

void VTransform2DAff::set_identity() { set(1.0, 0.0, 0.0, 1.0, 0.0, 0.0); }

bool VTransform2DAff::is_identity() const
{
    // Exact comparison: a fit that misses the identity by rounding alone is not reported as
    // identity. inq_is_close is the tolerant test.
    return a11 == 1.0 && a12 == 0.0 && a21 == 0.0 && a22 == 1.0 && x_offset == 0.0 && y_offset == 0.0;
}

VPoint2D VTransform2DAff::apply(const VPoint2D& p) const
{
    return VPoint2D(a11 * p.x + a12 * p.y + x_offset, a21 * p.x + a22 * p.y + y_offset);
}

VImage VTransform2DAff::apply_to_image(const VImage& image, const VRect& box) const
{
    if (!check_image(image.inq_no_dims(), box, false))
        return VImage();
    // Row-major 2 x 3 order, with each offset ending its row; set and the constructor take both
    // offsets last instead.
    const double m[] = {a11, a12, x_offset, a21, a22, y_offset};
    return transform_resample::warp_affine(image, m, box);
}

VArray VTransform2DAff::apply_to_image(const VArray& image, const VRect& box) const
{
    if (!check_image(image.inq_no_dims(), box, true))
        return VArray();
    // An empty array gives an empty result without an error, but only after the box test, so a
    // turned box is still reported.
    if (image.inq_is_empty())
        return VArray();
    const double m[] = {a11, a12, x_offset, a21, a22, y_offset};
    return transform_resample::warp_affine(image, m, box);
}

VArray VTransform2DAff::apply_to_image(const cv::Mat& image, const VRect& box) const
{
    // A cv::Mat is passed as two-dimensional, which leaves just the box angle to be tested.
    if (!check_image(2, box, false))
        return VArray();
    const double m[] = {a11, a12, x_offset, a21, a22, y_offset};
    const cv::Mat warped = transform_resample::warp_affine(image, m, box);
    if (warped.empty())
        return VArray();
    return VArray(VImage(warped));
}

VXmlNode VTransform2DAff::write_params_to_xml(VXmlDoc*, const VString&) const
{
    // These property names must stay the same as those in read_params_from_xml, or stored
    // transforms no longer load.
    VXmlNode node(VString("VTransform2DAff"));
    node.add_property(VString("a11"), a11);
    node.add_property(VString("a12"), a12);
    node.add_property(VString("a21"), a21);
    node.add_property(VString("a22"), a22);
    node.add_property(VString("x_offset"), x_offset);
    node.add_property(VString("y_offset"), y_offset);
    return node;
}

bool VTransform2DAff::read_params_from_xml(const VXmlNode& node)
{
    node.inq_prop_val(VString("a11"), a11);
    node.inq_prop_val(VString("a12"), a12);
    node.inq_prop_val(VString("a21"), a21);
    node.inq_prop_val(VString("a22"), a22);
    node.inq_prop_val(VString("x_offset"), x_offset);
    node.inq_prop_val(VString("y_offset"), y_offset);
    return true;
}

bool VTransform2DAff::compute(const VRect& from, const VRect& to) { return VTransform2DBase::compute(from, to); }

bool VTransform2DAff::compute(const VArray& from, const VArray& to)
{
    if (!transform_fit::check_arrays(from, to, 3,
                                     "VTransform2DAff::compute -- the data must be in matching 2 x N arrays\n",
                                     "VTransform2DAff::compute - need at least 3 data points")) {
        set_identity();
        return false;
    }
    // The fit returns its parameters row by row, a11, a12, x_offset, a21, a22, y_offset, so p[2]
    // and p[5] move to the end for set.
    const std::array<double, 6> p = transform_fit::fit_affine(from, to);
    set(p[0], p[1], p[3], p[4], p[2], p[5]);
    return true;
}

bool VTransform2DAff::compute_from_point_vector(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to)
{
    return compute(VArray(from), VArray(to));
}

void VTransform2DAff::set(double m11, double m12, double m21, double m22, double dx, double dy)
{
    a11 = m11;
    a12 = m12;
    a21 = m21;
    a22 = m22;
    x_offset = dx;
    y_offset = dy;
}

void VTransform2DAff::set(const VTransform2DEuc& t)
{
    // A positive angle turns the x axis towards the y axis: at pi/2 the point (1, 0) goes to (0,
    // 1), up to rounding, before the offset is added.
    const double c = std::cos(t.angle), s = std::sin(t.angle);
    set(c, -s, s, c, t.x_offset, t.y_offset);
}

void VTransform2DAff::set(const VTransform2DSim& t)
{
    // The scale multiplies the matrix but not the offsets: scale 2 at pi/2 sends (1, 0) to (0, 2)
    // plus the offset.
    const double c = t.scale * std::cos(t.angle), s = t.scale * std::sin(t.angle);
    set(c, -s, s, c, t.x_offset, t.y_offset);
}

VArray VTransform2DAff::inq_matrix() const
{
    const double m[] = {a11, a12, a21, a22};
    return VArray(2, 2, m);
}

VArray VTransform2DAff::inq_translation_vector() const
{
    const double t[] = {x_offset, y_offset};
    return VArray(2, 1, t);
}

VTransform2DAff VTransform2DAff::invert_new() const
{
    const double det = a11 * a22 - a12 * a21;
    if (det == 0.0) {
        VError("VTransform2DAff::invert_new -- determinant is zero, cannot inver the trannsformation");
        return VTransform2DAff();
    }
    // The offsets start at 0 because the right ones need the inverted matrix: x = inv (x' - t), so
    // the new offset is -inv t. With a11 = 2, a22 = 4 and offsets (6, 8), the inverse has 0.5,
    // 0.25 and (-3, -2), which takes (8, 12) back to (1, 1).
    VTransform2DAff inv(a22 / det, -a12 / det, -a21 / det, a11 / det, 0.0, 0.0);
    inv.x_offset = -(inv.a11 * x_offset + inv.a12 * y_offset);
    inv.y_offset = -(inv.a21 * x_offset + inv.a22 * y_offset);
    return inv;
}

VTransform2DAff VTransform2DAff::inq_power(double s) const
{
    // The logarithm turns the power into a plain product: four times the unit matrix with offset
    // (6, 0) and s = 0.5 gives twice the unit matrix and offset (3, 0).
    const VArray m = (inq_matrix().inq_matrix_log() * s).inq_matrix_exp();
    VTransform2DAff result(m.inq(0, 0), m.inq(0, 1), m.inq(1, 0), m.inq(1, 1), x_offset * s, y_offset * s);
    return result;
}

bool VTransform2DAff::inq_is_close(const VTransform2DAff& other, double tolerance) const
{
    // The comparisons are strict, so a tolerance of 0 rejects even equal transforms, and a NaN in
    // either one gives false. One tolerance serves both the matrix entries and the offsets.
    return std::fabs(a11 - other.a11) < tolerance && std::fabs(a12 - other.a12) < tolerance &&
           std::fabs(a21 - other.a21) < tolerance && std::fabs(a22 - other.a22) < tolerance &&
           std::fabs(x_offset - other.x_offset) < tolerance && std::fabs(y_offset - other.y_offset) < tolerance;
}

std::array<double, 3> VTransform2DAff::apply_to_line(double a, double b, double c) const
{
    // Points on the new line satisfy the old equation after being mapped back, so the coefficients
    // are multiplied by the inverse. A shift of 5 in x turns x = 2, given as (1, 0, -2), into (1,
    // 0, -7), that is x = 7. The result is not normalised.
    const VTransform2DAff inv = invert_new();
    return {inv.a11 * a + inv.a21 * b, inv.a12 * a + inv.a22 * b, inv.x_offset * a + inv.y_offset * b + c};
}

VContour VTransform2DAff::operator*(const VContour& contour) const
{
    VContour result(contour.closed_flag);
    for (const VPoint2D& p : contour.contour_points)
        result.contour_points.push_back(apply(p));
    return result;
}

VTransform2DAff VTransform2DAff::operator*(const VTransform2DEuc& b) const { return *this * VTransform2DAff(b); }

VTransform2DAff VTransform2DAff::operator*(const VTransform2DSim& b) const { return *this * VTransform2DAff(b); }

// The product applies b first and this transform second, so b's offsets pass through this matrix:
// doubling times a shift of 3 in x gives an x offset of 6, and x = 1 goes to 8.
VTransform2DAff VTransform2DAff::operator*(const VTransform2DAff& b) const
{
    return VTransform2DAff(a11 * b.a11 + a12 * b.a21, a11 * b.a12 + a12 * b.a22, a21 * b.a11 + a22 * b.a21,
                           a21 * b.a12 + a22 * b.a22, a11 * b.x_offset + a12 * b.y_offset + x_offset,
                           a21 * b.x_offset + a22 * b.y_offset + y_offset);
}

// Both operands must be projective here, since the product generally is no longer affine.
VTransform2DProj VTransform2DAff::operator*(const VTransform2DProj& b) const { return VTransform2DProj(*this) * b; }

}  // namespace TavikVisionLib
