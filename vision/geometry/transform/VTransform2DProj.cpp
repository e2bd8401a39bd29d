// VTransform2DProj: the homography, its exact and linear fits, inverse,
// comparisons and direct image resampling.
#include "vision/geometry/transform/VTransform2DProj.h"

#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/quad/VQuad.h"
#include "vision/geometry/rect/VRect.h"
#include "vision/geometry/transform/VTransform2DAff.h"
#include "vision/geometry/transform/VTransform2DEuc.h"
#include "vision/geometry/transform/VTransform2DFit.h"
#include "vision/geometry/transform/VTransform2DResample.h"
#include "vision/geometry/transform/VTransform2DSim.h"

#include <opencv2/core/mat.hpp>

#include <cmath>

namespace TavikVisionLib {

namespace {

// Row by row, so entry i names element i of the matrix. The XML writer and reader both index this
// table, and a change of spelling or order would make stored nodes read back wrongly.
const char* const entry_names[9] = {"h11", "h12", "h13", "h21", "h22", "h23", "h31", "h32", "h33"};

// The dimension limit applies to the array form only; the other two callers pass false, which
// leaves the box angle as the only test.
bool check_image(int dims, const VRect& box, bool array_form)
{
    if (array_form && dims > 3) {
        VError("VTransform2DProj::apply -- size of the image is not appropriate");
        return false;
    }
    if (box.angle != 0.0) {
        VError("VTransform2DProj::apply -- bounding box must be aligned to axes");
        return false;
    }
    return true;
}

// Divides by the root of the summed squares, because a homography is defined only up to scale. The
// identity becomes 0.577 on its diagonal. The sign is kept, and at least one entry must be
// non-zero.
VArray normalised(const VArray& m)
{
    double sum = 0.0;
    for (int i = 0; i < m.inq_count(); ++i)
        sum += m.inq(i) * m.inq(i);
    return m * (1.0 / std::sqrt(sum));
}

}  // namespace

VTransform2DProj::VTransform2DProj() : matrix(VArray::eye_array(3)) {}

// A matrix that is not 3 x 3 ends as the identity, through set_matrix.
VTransform2DProj::VTransform2DProj(const VArray& h) : VTransform2DProj() { set_matrix(h); }

VTransform2DProj::VTransform2DProj(double h11, double h12, double h13, double h21, double h22, double h23, double h31,
                                   double h32, double h33)
{
    const double h[] = {h11, h12, h13, h21, h22, h23, h31, h32, h33};
    matrix = VArray(3, 3, h);
}

VTransform2DProj::VTransform2DProj(const VTransform2DAff& t) { set(t); }

VTransform2DProj::VTransform2DProj(const VTransform2DEuc& t) { set(t); }

VTransform2DProj::VTransform2DProj(const VTransform2DSim& t) { set(t); }

// The result of the fit is dropped here; the delegated constructor has already set the identity,
// which is what remains if the fit is refused.
VTransform2DProj::VTransform2DProj(const VRect& from, const VRect& to) : VTransform2DProj()
{
    compute(VArray(from.inq_corners()), VArray(to.inq_corners()));
}

VTransform2DProj::VTransform2DProj(const VQuad& from, const VQuad& to) : VTransform2DProj()
{
    compute(VArray(from), VArray(to));
}

VTransform2DProj& VTransform2DProj::operator=(const VTransform2DProj& other)
{
    // Only the matrix is copied. The point arrays of a fit stay behind, and compute registers the
    // address of its own object's matrix again for each refinement.
    matrix = other.matrix;
    return *this;
}

void VTransform2DProj::set_identity() { matrix = VArray::eye_array(3); }

// Exact comparison with no tolerance, but a common factor is accepted: a diagonal of 2, 2, 2 with
// zeros elsewhere is also the identity map.
bool VTransform2DProj::is_identity() const
{
    const double* h = matrix.inq_data_ptr();
    return h[0] == h[4] && h[4] == h[8] && h[1] == 0.0 && h[2] == 0.0 && h[3] == 0.0 && h[5] == 0.0 && h[6] == 0.0 &&
           h[7] == 0.0;
}

VPoint2D VTransform2DProj::apply(const VPoint2D& p) const
{
    const double* h = matrix.inq_data_ptr();
    // The divisor changes from point to point and must not be zero. With the identity altered to
    // h31 = 1, the point (1, 2) has w = 2 and goes to (0.5, 1).
    const double w = h[6] * p.x + h[7] * p.y + h[8];
    return VPoint2D((h[0] * p.x + h[1] * p.y + h[2]) / w, (h[3] * p.x + h[4] * p.y + h[5]) / w);
}

VImage VTransform2DProj::apply_to_image(const VImage& image, const VRect& box) const
{
    if (!check_image(image.inq_no_dims(), box, false))
        return VImage();
    if (image.inq_is_empty())
        return VImage();
    // Through floats, as the array form.
    const VArray warped = transform_resample::warp_perspective(VArray(image), matrix.inq_data_ptr(), box);
    return warped.inq_is_empty() ? VImage() : VImage(warped);
}

VArray VTransform2DProj::apply_to_image(const VArray& image, const VRect& box) const
{
    if (!check_image(image.inq_no_dims(), box, true))
        return VArray();
    if (image.inq_is_empty())
        return VArray();
    return transform_resample::warp_perspective(image, matrix.inq_data_ptr(), box);
}

cv::Mat VTransform2DProj::apply_to_image(const cv::Mat& image, const VRect& box) const
{
    // The 2 is a placeholder, since the dimension test is off for this form. A refused box gives
    // an empty matrix that still carries the input's type.
    if (!check_image(2, box, false))
        return cv::Mat(0, 0, image.type());
    return transform_resample::warp_perspective(image, matrix.inq_data_ptr(), box);
}

VXmlNode VTransform2DProj::write_params_to_xml(VXmlDoc*, const VString&) const
{
    VXmlNode node(VString("VTransform2DProj"));
    for (int i = 0; i < 9; ++i)
        node.add_property(VString(entry_names[i]), matrix.inq(i));
    return node;
}

bool VTransform2DProj::read_params_from_xml(const VXmlNode& node)
{
    for (int i = 0; i < 9; ++i) {
        // Starts from the present entry, so a property that is not found leaves that element as it
        // was; the result is true even if none is found.
        double v = matrix.inq(i);
        if (node.inq_prop_val(VString(entry_names[i]), v))
            matrix.set(i, v);
    }
    return true;
}

bool VTransform2DProj::compute(const VArray& from, const VArray& to)
{
    if (!transform_fit::check_arrays(from, to, 4,
                                     "VTransform2DProb::compute -- the data must be in matching 2 x N arrays\n",
                                     "VTransform2DProj::compute - need at least 4 data points")) {
        set_identity();
        return false;
    }
    const int n = from.inq_no_cols();
    // Four pairs fix the eight degrees of freedom exactly, so this path needs neither the
    // least-squares estimate nor the refinement.
    if (n == 4)
        return compute_from_four_points(from, to);
    // The linear estimate: the unit vector h minimising |A h|.
    VArray a(2 * n, 9);
    // Each pair gives two equations, linear in the row-major entries of the matrix, by multiplying
    // u and v through by the divisor w. For (1, 2) going to (3, 4) the rows are 0, 0, 0, -1, -2,
    // -1, 4, 8, 4 and 1, 2, 1, 0, 0, 0, -3, -6, -3.
    for (int i = 0; i < n; ++i) {
        const double x = from.inq(0, i), y = from.inq(1, i);
        const double u = to.inq(0, i), v = to.inq(1, i);
        const double r0[] = {0, 0, 0, -x, -y, -1, v * x, v * y, v};
        const double r1[] = {x, y, 1, 0, 0, 0, -u * x, -u * y, -u};
        for (int c = 0; c < 9; ++c) {
            a.set(2 * i, c, r0[c]);
            a.set(2 * i + 1, c, r1[c]);
        }
    }
    const VArray h = VArray::solve_minimum_direction(a);
    // Anything but nine entries means the solver gave no usable direction, and the fit ends as the
    // identity.
    if (h.inq_count() != 9) {
        set_identity();
        return false;
    }
    matrix = VArray(3, 3, h.inq_data_ptr());
    // Refinement of the algebraic estimate over the geometric error.
    source_points = from;
    target_points = to;
    reset(200, -1);
    add_parameter_array(&matrix, 0.0);
    minimise();
    return true;
}

// Sum of squared distances measured in the target plane only, using the matrix as it stands at the
// time of the call.
double VTransform2DProj::compute_cost()
{
    const VArray mapped = apply(source_points);
    double sum = 0.0;
    const int n = source_points.inq_no_cols();
    for (int i = 0; i < n; ++i) {
        const double dx = mapped.inq(0, i) - target_points.inq(0, i);
        const double dy = mapped.inq(1, i) - target_points.inq(1, i);
        sum += dx * dx + dy * dy;
    }
    return sum;
}

void VTransform2DProj::compute_derivatives()
{
    // The gradient below is laid out for the single 3 x 3 array that compute registers; with any
    // other number of parameters nothing is set.
    if (inq_no_parameters() != 1)
        return;
    const double* h = matrix.inq_data_ptr();
    double g[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    const int n = source_points.inq_no_cols();
    for (int i = 0; i < n; ++i) {
        const double x = source_points.inq(0, i), y = source_points.inq(1, i);
        const double w = h[6] * x + h[7] * y + h[8];
        const double u = (h[0] * x + h[1] * y + h[2]) / w, v = (h[3] * x + h[4] * y + h[5]) / w;
        // Chain rule through the division: ru and rv are the derivatives by the two numerators, rw
        // the one by w. With the identity, source (1, 2) and target (0, 2), ru = 2, rv = 0 and rw
        // = -2, which adds 2, 4, 2, 0, 0, 0, -2, -4, -2 to g.
        const double ru = 2.0 * (u - target_points.inq(0, i)) / w, rv = 2.0 * (v - target_points.inq(1, i)) / w;
        const double rw = -(ru * u + rv * v);
        g[0] += ru * x;
        g[1] += ru * y;
        g[2] += ru;
        g[3] += rv * x;
        g[4] += rv * y;
        g[5] += rv;
        g[6] += rw * x;
        g[7] += rw * y;
        g[8] += rw;
    }
    set_opt_param_derivative(0, VArray(g, 3, 3));
}

bool VTransform2DProj::compute_from_four_points(const VArray& from, const VArray& to)
{
    // Goes from the source points back to the unit square and on to the target points. The two
    // maps are separate objects, so this matrix is untouched until both have succeeded. Any corner
    // order works as long as both sets use the same one.
    VTransform2DProj source_map, target_map;
    if (!source_map.compute_from_unit_square(from) || !target_map.compute_from_unit_square(to))
        return false;
    matrix = target_map.matrix * source_map.matrix.inq_inverse();
    return true;
}

// Columns 0 to 3 are the images of (0, 0), (0, 1), (1, 0) and (1, 1), so column 3 lies opposite
// column 0; this is not an order around the outline.
bool VTransform2DProj::compute_from_unit_square(const VArray& c)
{
    if (c.inq_no_dims() > 2 || c.inq_no_rows() != 2 || c.inq_no_cols() != 4) {
        VError("VTransform2DProj::compute_from_unit_square -- input array not correct size");
        return false;
    }
    const double x0 = c.inq(0, 0), x1 = c.inq(0, 1), x2 = c.inq(0, 2), x3 = c.inq(0, 3);
    const double y0 = c.inq(1, 0), y1 = c.inq(1, 1), y2 = c.inq(1, 2), y3 = c.inq(1, 3);
    // Twice the signed area of the triangle of corners 1, 2 and 3, which must therefore not be
    // collinear. For a parallelogram the bracketed sums vanish and g = h = 0, an affine map.
    // Corners (0, 0), (0, 1), (1, 0), (2, 2) give e = 3 and g = h = -1/3, and (1, 1) then maps to
    // (2/3) / (1/3) = 2 in both coordinates.
    const double e = (y2 - y3) * (x1 - x3) - (x2 - x3) * (y1 - y3);
    const double g = -((y1 - y3) / e) * (x3 - x2 - x1 + x0) + ((x1 - x3) / e) * (y3 - y2 - y1 + y0);
    const double h = -((x2 - x3) / e) * (y3 - y2 - y1 + y0) + ((y2 - y3) / e) * (x3 - x2 - x1 + x0);
    const double m[] = {(g + 1) * x2 - x0, (h + 1) * x1 - x0, x0, (g + 1) * y2 - y0, (h + 1) * y1 - y0, y0, g, h, 1};
    matrix = VArray(3, 3, m);
    return true;
}

bool VTransform2DProj::compute_to_unit_square(const VArray& corners)
{
    if (!compute_from_unit_square(corners))
        return false;
    // The forward map has just replaced the matrix, so inverting it in place gives the map from
    // the corners to the square.
    matrix = matrix.inq_inverse();
    return true;
}

void VTransform2DProj::set(const VTransform2DAff& t)
{
    // The last row 0, 0, 1 keeps the divisor at 1 for every point.
    const double m[] = {t.a11, t.a12, t.x_offset, t.a21, t.a22, t.y_offset, 0, 0, 1};
    matrix = VArray(3, 3, m);
}

void VTransform2DProj::set(const VTransform2DEuc& t) { set(VTransform2DAff(t)); }

void VTransform2DProj::set(const VTransform2DSim& t) { set(VTransform2DAff(t)); }

// A wrong shape resets to the identity without a report; the former matrix is not kept.
void VTransform2DProj::set_matrix(const VArray& h)
{
    if (h.inq_no_dims() <= 2 && h.inq_no_cols() == 3 && h.inq_no_rows() == 3)
        matrix = h;
    else
        matrix = VArray::eye_array(3);
}

VTransform2DProj VTransform2DProj::inq_inverse() const { return VTransform2DProj(matrix.inq_inverse()); }

bool VTransform2DProj::inq_is_close(const VTransform2DProj& other, double tolerance) const
{
    // The tolerance applies to entries scaled to unit norm, not to distances between mapped
    // points.
    return normalised(matrix).inq_is_close(normalised(other.matrix), tolerance);
}

// Compares exactly after scaling, so rounding alone can make two matrices differ; inq_is_close
// takes a tolerance.
bool VTransform2DProj::operator==(const VTransform2DProj& other) const
{
    const VArray a = normalised(matrix), b = normalised(other.matrix);
    for (int i = 0; i < 9; ++i)
        if (a.inq(i) != b.inq(i))
            return false;
    return true;
}

void VTransform2DProj::normalise() { matrix = normalised(matrix); }

// Line coefficients transform by the transposed inverse, hence the sums down the columns of g.
// Under a shift by (5, 0) the line x = 2, given as (1, 0, -2), becomes (1, 0, -7), that is x = 7.
// The result is not rescaled.
std::array<double, 3> VTransform2DProj::apply_to_line(double a, double b, double c) const
{
    const VArray g = matrix.inq_inverse();
    return {g.inq(0, 0) * a + g.inq(1, 0) * b + g.inq(2, 0) * c, g.inq(0, 1) * a + g.inq(1, 1) * b + g.inq(2, 1) * c,
            g.inq(0, 2) * a + g.inq(1, 2) * b + g.inq(2, 2) * c};
}

VTransform2DProj VTransform2DProj::operator*(const VTransform2DEuc& b) const { return *this * VTransform2DProj(b); }

VTransform2DProj VTransform2DProj::operator*(const VTransform2DSim& b) const { return *this * VTransform2DProj(b); }

VTransform2DProj VTransform2DProj::operator*(const VTransform2DAff& b) const { return *this * VTransform2DProj(b); }

// The product applies b first and this transform second; the other overloads convert b and end
// here.
VTransform2DProj VTransform2DProj::operator*(const VTransform2DProj& b) const
{
    return VTransform2DProj(matrix * b.matrix);
}

}  // namespace TavikVisionLib
