#pragma once
// VTransform2DAff: a 2 x 2 matrix and a translation:
//   x' = a11 x + a12 y + x_offset,  y' = a21 x + a22 y + y_offset.
// The matrix may be singular; only invert_new tests it. Images are
// resampled directly (OpenCV's bilinear affine warp, outliers 0).

#include "vision/geometry/transform/VTransform2DBase.h"

#include <array>

class QTransform;

namespace cv {
class Mat;
}

namespace TavikVisionLib {

class VContour;
class VTransform2DEuc;
class VTransform2DProj;
class VTransform2DSim;

class VTransform2DAff : public VTransform2DBase {
public:
    double a11 = 1.0;
    double a12 = 0.0;
    double a21 = 0.0;
    double a22 = 1.0;
    double x_offset = 0.0;
    double y_offset = 0.0;

    VTransform2DAff() = default;
    VTransform2DAff(double a11, double a12, double a21, double a22, double x_offset, double y_offset);
    // Projective Qt transforms are refused (reported, identity).
    explicit VTransform2DAff(const QTransform& t);
    // [[a11, a12, x_offset], [a21, a22, y_offset]]; another shape is
    // reported and gives the identity.
    explicit VTransform2DAff(const VArray& m);
    explicit VTransform2DAff(const VTransform2DEuc& t);
    explicit VTransform2DAff(const VTransform2DSim& t);
    // p1, p2, p3 onto q1, q2, q3: exact unless the p are collinear.
    VTransform2DAff(const VPoint2D& p1, const VPoint2D& p2, const VPoint2D& p3, const VPoint2D& q1,
                    const VPoint2D& q2, const VPoint2D& q3);
    VTransform2DAff(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    VTransform2DAff(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to, const VArray& weights);
    VTransform2DAff(const VRect& from, const VRect& to);

    using VTransform2DBase::apply;
    using VTransform2DBase::apply_to_image;
    using VTransform2DBase::compute;
    using VTransform2DBase::operator*;

    void set_identity() override;
    bool is_identity() const override;
    int inq_type() const override { return VTransform2DAffine; }
    VPoint2D apply(const VPoint2D& p) const override;
    VImage apply_to_image(const VImage& image, const VRect& box) const override;
    VArray apply_to_image(const VArray& image, const VRect& box) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;
    bool compute(const VRect& from, const VRect& to) override;
    bool compute(const VArray& from, const VArray& to) override;
    int inq_min_no_points() const override { return 3; }

    // Without the length check of the list form.
    bool compute_from_point_vector(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to);
    // The weighted fit of the weights constructor; weights summing to 0 or
    // a singular system are reported and give the identity and false.
    bool compute_weighted(const std::vector<VPoint2D>& from, const std::vector<VPoint2D>& to, const VArray& weights);
    // An OpenCV matrix warped into the box.
    VArray apply_to_image(const cv::Mat& image, const VRect& box) const;

    void set(double a11, double a12, double a21, double a22, double x_offset, double y_offset);
    void set(const VTransform2DEuc& t);
    void set(const VTransform2DSim& t);
    VArray inq_matrix() const;
    VArray inq_translation_vector() const;
    // The inverse; a zero determinant is reported and gives the identity.
    VTransform2DAff invert_new() const;
    // The matrix part exp(s log(A)), the offsets times s.
    VTransform2DAff inq_power(double s) const;
    bool inq_is_close(const VTransform2DAff& other, double tolerance) const;
    std::array<double, 3> apply_to_line(double a, double b, double c) const;
    // Every point mapped and present; the closed flag kept.
    VContour operator*(const VContour& contour) const;

    VTransform2DAff operator*(const VTransform2DEuc& b) const;
    VTransform2DAff operator*(const VTransform2DSim& b) const;
    VTransform2DAff operator*(const VTransform2DAff& b) const;
    VTransform2DProj operator*(const VTransform2DProj& b) const;
};

}  // namespace TavikVisionLib
