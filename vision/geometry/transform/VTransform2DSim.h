#pragma once
// VTransform2DSim: rotation, uniform scaling and translation, four numbers:
//   x' = s (cos(a) x - sin(a) y) + x_offset,
//   y' = s (sin(a) x + cos(a) y) + y_offset.
// Fitted in closed form from matching point sets; images are warped exactly
// as by the equivalent affine transform. The optimiser sees the parameters
// in the order angle, scale, x_offset, y_offset (that of the four-value
// constructor).

#include "vision/geometry/transform/VTransform2DBase.h"

#include <array>

namespace TavikVisionLib {

class VContour;
class VEllipse;
class VLine2D;
class VMersenneTwister;
class VTransform2DAff;
class VTransform2DEuc;
class VTransform2DProj;

class VTransform2DSim : public VTransform2DBase {
public:
    double scale = 1.0;
    double angle = 0.0;
    double x_offset = 0.0;
    double y_offset = 0.0;

    VTransform2DSim() = default;
    VTransform2DSim(double angle, double scale, double x_offset, double y_offset);
    explicit VTransform2DSim(const VTransform2DEuc& t);
    // Matching 2 x N arrays.
    VTransform2DSim(const VArray& from, const VArray& to);
    // Pairs in which both points are present.
    VTransform2DSim(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    VTransform2DSim(const VPoint2DVec& from, const VPoint2DVec& to);
    VTransform2DSim(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& q1, const VPoint2D& q2);
    VTransform2DSim(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& q1,
                    const VPoint2D& q2, const VPoint2D& q3);
    // Weighted closed form, one weight per pair (read by linear index).
    VTransform2DSim(const VPoint2DVec& from, const VPoint2DVec& to, const VArray& weights);
    // The corners of r1 onto those of r2, least squares.
    VTransform2DSim(const VRect& r1, const VRect& r2);

    static VTransform2DSim make_rotation(double angle);
    static VTransform2DSim make_scaling(double scale);
    static VTransform2DSim make_translation(double dx, double dy);
    static VTransform2DSim make_rotation_about(const VPoint2D& centre, double angle);
    // angle ~ U(-ra, ra), scale = exp(U(-rs, rs)), dx ~ U(-rx, rx),
    // dy ~ U(-ry, ry), drawn in this order; translation * scaling *
    // rotation about the centre.
    static VTransform2DSim make_random(double ra, double rs, double rx, double ry, const VPoint2D& centre,
                                       VMersenneTwister& random);
    // The same on the library's generator with 1, 0.2, 10, 10 about (0, 0).
    static VTransform2DSim make_random();

    using VTransform2DBase::apply;
    using VTransform2DBase::apply_to_image;
    using VTransform2DBase::compute;
    using VTransform2DBase::operator*;

    void set_identity() override;
    bool is_identity() const override;
    int inq_type() const override { return VTransform2DSimilarity; }
    VPoint2D apply(const VPoint2D& p) const override;
    VImage apply_to_image(const VImage& image, const VRect& box) const override;
    VArray apply_to_image(const VArray& image, const VRect& box) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;
    bool compute(const VRect& from, const VRect& to) override;
    bool compute(const VArray& from, const VArray& to) override;
    int inq_min_no_points() const override { return 2; }

    // Unequal sizes are refused and leave the transform as it was; pairs with
    // a missing point are skipped.
    bool compute_from_point_vector(const VPoint2DVec& from, const VPoint2DVec& to);

    void set(double angle, double scale, double x_offset, double y_offset);
    // The scale included.
    VArray inq_rotation_matrix() const;
    VArray inq_translation() const;
    VTransform2DSim invert_new() const;
    // Offsets and scale exactly equal, the angles equal once wrapped into
    // [-pi, pi).
    bool operator==(const VTransform2DSim& other) const;
    bool operator!=(const VTransform2DSim& other) const { return !(*this == other); }
    // Every difference strictly below the tolerance; angles not wrapped.
    bool is_close(const VTransform2DSim& other, double tolerance) const;
    void print(const VString& title) const;

    VTransform2DSim operator*(const VTransform2DSim& b) const;
    VTransform2DSim operator*(const VTransform2DEuc& b) const;
    VTransform2DAff operator*(const VTransform2DAff& b) const;
    VTransform2DProj operator*(const VTransform2DProj& b) const;
    // Every parameter times f: a scaling in parameter space.
    VTransform2DSim operator*(double f) const;

    // The centre mapped, the size times the scale, the angle increased.
    VRect apply(const VRect& r) const;
    // The same rule as for rectangles; the centre comes out present even
    // when the ellipse's was missing.
    VEllipse apply(const VEllipse& e) const;
    // Every point mapped and present; the closed flag kept.
    VContour apply(const VContour& contour) const;
    // The line a x + b y + c = 0 carried to the line of the images.
    std::array<double, 3> apply_to_line(double a, double b, double c) const;
    VLine2D apply_to_line(const VLine2D& line) const;

    // Fits that turn an image of the array's size: a half turn about its
    // centre, and the quarter turns onto the exchanged size.
    void set_image_rotation_180(const VArray& image);
    void set_image_rotation_90_anticlockwise(const VArray& image);
    void set_image_rotation_90_clockwise(const VArray& image);

private:
    void set_from_corner_targets(const VArray& image, const int order[4], bool swap);
};

}  // namespace TavikVisionLib
