#pragma once
// VTransform2DEuc: a rotation by an angle (radians, never normalised)
// followed by a translation:
//   x' = cos(a) x - sin(a) y + x_offset,  y' = sin(a) x + cos(a) y + y_offset.
// Images are resampled through the equivalent affine transform.

#include "vision/geometry/transform/VTransform2DBase.h"

#include <array>

namespace TavikVisionLib {

class VEllipse;
class VTransform2DAff;
class VTransform2DProj;
class VTransform2DSim;

class VTransform2DEuc : public VTransform2DBase {
public:
    double angle = 0.0;
    double x_offset = 0.0;
    double y_offset = 0.0;

    VTransform2DEuc() = default;
    VTransform2DEuc(double angle, double x_offset, double y_offset);
    // Least-squares fit of the first list onto the second.
    VTransform2DEuc(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    // Weighted fit, one weight per pair.
    VTransform2DEuc(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to, const VArray& weights);
    VTransform2DEuc(const VRect& from, const VRect& to);

    using VTransform2DBase::apply;
    using VTransform2DBase::apply_to_image;
    using VTransform2DBase::compute;
    using VTransform2DBase::operator*;

    void set_identity() override;
    bool is_identity() const override;
    int inq_type() const override { return VTransform2DEuclidean; }
    VPoint2D apply(const VPoint2D& p) const override;
    VImage apply_to_image(const VImage& image, const VRect& box) const override;
    VArray apply_to_image(const VArray& image, const VRect& box) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;
    bool compute(const VRect& from, const VRect& to) override;
    bool compute(const VArray& from, const VArray& to) override;
    int inq_min_no_points() const override { return 2; }

    // Without the length check of the list form.
    bool compute_from_point_vector(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    // The weighted fit of the weights constructor; weights summing to 0 or
    // points that fix no rotation are reported and give the identity and
    // false.
    bool compute_weighted(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to, const VArray& weights);

    void set(double a, double dx, double dy);
    // The rotation by a about the centre c: offsets c - R(a) c.
    void set_rotation_about_point(const VPoint2D& c, double a);
    VArray inq_rotation_matrix() const;
    VArray inq_translation_vector() const;
    VTransform2DEuc inq_inverse() const;
    // Angle and offsets each times s.
    VTransform2DEuc inq_power(double s) const;
    // Each difference strictly below the tolerance; angles not wrapped.
    bool inq_is_close(const VTransform2DEuc& other, double tolerance) const;
    bool operator==(const VTransform2DEuc& other) const;
    bool operator!=(const VTransform2DEuc& other) const { return !(*this == other); }
    // The line a x + b y + c = 0 carried to the line of the images.
    std::array<double, 3> apply_to_line(double a, double b, double c) const;

    // The centre mapped, the size kept, the angle increased by this angle.
    VRect apply(const VRect& r) const;
    VRect operator*(const VRect& r) const;
    // The same rule for an ellipse; the centre comes out present.
    VEllipse apply(const VEllipse& e) const;
    VEllipse operator*(const VEllipse& e) const;

    // Compositions: A * B applies B first.
    VTransform2DEuc operator*(const VTransform2DEuc& b) const;
    VTransform2DSim operator*(const VTransform2DSim& b) const;
    VTransform2DAff operator*(const VTransform2DAff& b) const;
    VTransform2DProj operator*(const VTransform2DProj& b) const;
};

}  // namespace TavikVisionLib
