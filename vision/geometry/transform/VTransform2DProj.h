#pragma once
// VTransform2DProj: a homography, a 3 x 3 matrix H (row-major, defined up
// to a factor):
//   w = h31 x + h32 y + h33,
//   x' = (h11 x + h12 y + h13) / w,  y' = (h21 x + h22 y + h23) / w.
// Nothing tests w = 0 or a singular H: the results are then not finite.
// Images are resampled directly (OpenCV's bilinear perspective warp,
// outliers 0). A fit of more than four pairs keeps copies of its source and
// target points and refines the linear estimate by L-BFGS over all nine
// entries of H (the squared reprojection error and its exact gradient).

#include "vision/core/array/VArray.h"
#include "vision/framework/optimise/VOptNonLin.h"
#include "vision/geometry/transform/VTransform2DBase.h"

#include <array>

namespace cv {
class Mat;
}

namespace TavikVisionLib {

class VTransform2DAff;
class VQuad;
class VTransform2DEuc;
class VTransform2DSim;

class VTransform2DProj : public VTransform2DBase, public VOptNonLin {
public:
    VTransform2DProj();
    // A copy of a square 3-column array as H; anything else gives the
    // identity.
    explicit VTransform2DProj(const VArray& h);
    VTransform2DProj(double h11, double h12, double h13, double h21, double h22, double h23, double h31, double h32,
                     double h33);
    explicit VTransform2DProj(const VTransform2DAff& t);
    explicit VTransform2DProj(const VTransform2DEuc& t);
    explicit VTransform2DProj(const VTransform2DSim& t);
    // The exact four-point map from the corners of the first rectangle onto
    // those of the second.
    VTransform2DProj(const VRect& from, const VRect& to);
    // The exact four-point map from corner k of the first quadrilateral onto
    // corner k of the second.
    VTransform2DProj(const VQuad& from, const VQuad& to);
    // H, the stored points and the optimiser's settings (not its handles).
    VTransform2DProj(const VTransform2DProj& other) = default;
    // H only; the stored points stay.
    VTransform2DProj& operator=(const VTransform2DProj& other);

    using VTransform2DBase::apply;
    using VTransform2DBase::apply_to_image;
    using VTransform2DBase::compute;
    using VTransform2DBase::operator*;

    void set_identity() override;
    // h11 = h22 = h33 and the rest exactly 0: any multiple of the identity,
    // the zero matrix included.
    bool is_identity() const override;
    int inq_type() const override { return VTransform2DProjective; }
    VPoint2D apply(const VPoint2D& p) const override;
    VImage apply_to_image(const VImage& image, const VRect& box) const override;
    VArray apply_to_image(const VArray& image, const VRect& box) const override;
    VXmlNode write_params_to_xml(VXmlDoc* destination, const VString& file_name) const override;
    bool read_params_from_xml(const VXmlNode& node) override;
    bool compute(const VArray& from, const VArray& to) override;
    int inq_min_no_points() const override { return 4; }
    // The refinement's objective: the sum of squared differences between
    // the mapped stored source points and the stored target points.
    double compute_cost() override;
    // Its exact gradient with respect to the nine entries of H (forward
    // differences would be biased by the objective's steep curvature in the
    // perspective entries).
    void compute_derivatives() override;

    // An OpenCV matrix warped into the box, as a matrix of its type.
    cv::Mat apply_to_image(const cv::Mat& image, const VRect& box) const;
    // Exactly four pairs: the composition of the two unit-square maps.
    bool compute_from_four_points(const VArray& from, const VArray& to);
    // H taking the unit square's corners (0, 0), (0, 1), (1, 0), (1, 1) to
    // the four columns of a 2 x 4 array, in this order.
    bool compute_from_unit_square(const VArray& corners);
    // The inverse of that map.
    bool compute_to_unit_square(const VArray& corners);

    void set(const VTransform2DAff& t);
    void set(const VTransform2DEuc& t);
    void set(const VTransform2DSim& t);
    // As the array constructor.
    void set_matrix(const VArray& h);
    VArray inq_matrix() const { return matrix; }
    double inq(int r, int c) const { return matrix.inq(r, c); }
    const VArray& inq_source_points() const { return source_points; }
    const VArray& inq_target_points() const { return target_points; }
    VTransform2DProj inq_inverse() const;
    // Both matrices divided by their Frobenius norms, then every entry
    // within the tolerance.
    bool inq_is_close(const VTransform2DProj& other, double tolerance) const;
    // Both matrices divided by their Frobenius norms, then compared exactly.
    bool operator==(const VTransform2DProj& other) const;
    bool operator!=(const VTransform2DProj& other) const { return !(*this == other); }
    // H divided by its Frobenius norm.
    void normalise();
    std::array<double, 3> apply_to_line(double a, double b, double c) const;

    VTransform2DProj operator*(const VTransform2DEuc& b) const;
    VTransform2DProj operator*(const VTransform2DSim& b) const;
    VTransform2DProj operator*(const VTransform2DAff& b) const;
    VTransform2DProj operator*(const VTransform2DProj& b) const;

private:
    VArray matrix;
    VArray source_points;
    VArray target_points;
};

}  // namespace TavikVisionLib
