// VIntrinsic: projection through a pinhole camera's intrinsic matrix.
#include "vision/geometry/projective/VIntrinsic.h"

#include "vision/core/array/VArray.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/projective/VProjPoint2D.h"

#include <algorithm>

namespace TavikVisionLib {

VIntrinsic::VIntrinsic(double focal_x, double focal_y, double centre_x, double centre_y, double skew_value)
{
    set(focal_x, focal_y, centre_x, centre_y, skew_value);
}

// Converting to double before halving keeps the half pixel: a width of 641 puts cx at 320.5, where
// integer division would give 320.
VIntrinsic::VIntrinsic(int width, int height) : VIntrinsic(double(width), double(height)) {}

VIntrinsic::VIntrinsic(double width, double height)
{
    // Both axes share one focal length, so pixels are taken as square. A 640 x 480 image gives f =
    // 640 and centre (320, 240), the same as the default fields.
    const double f = std::max(width, height);
    set(f, f, width / 2.0, height / 2.0, 0.0);
}

void VIntrinsic::set(double focal_x, double focal_y, double centre_x, double centre_y, double skew_value)
{
    fx = focal_x;
    fy = focal_y;
    cx = centre_x;
    cy = centre_y;
    skew = skew_value;
}

VPoint2D VIntrinsic::inq_projected(const VPoint2D& p) const
{
    // With the default fields, (0.5, 0.25) goes to (640 * 0.5 + 320, 640 * 0.25 + 240) = (640,
    // 400).
    return VPoint2D(fx * p.x + skew * p.y + cx, fy * p.y + cy);
}

std::vector<VPoint2D> VIntrinsic::inq_projected(const std::vector<VPoint2D>& points) const
{
    std::vector<VPoint2D> out;
    out.reserve(points.size());
    for (const VPoint2D& p : points)
        out.push_back(inq_projected(p));
    return out;
}

VArray VIntrinsic::inq_projected(const VArray& points) const
{
    // An array that is not 2 x N is reported by array_to_point_vector and goes on as an empty
    // list.
    return VArray(inq_projected(VPoint2D::array_to_point_vector(points)));
}

VProjPoint2D VIntrinsic::inq_projected(const VProjPoint2D& h) const
{
    // There is no division by w, which passes through unchanged. A point at infinity (w = 0)
    // therefore stays at infinity, and the centre offsets drop out for it.
    return VProjPoint2D(fx * h.x + skew * h.y + cx * h.w, fy * h.y + cy * h.w, h.w);
}

VPoint2D VIntrinsic::inq_back_projected(const VPoint2D& p) const
{
    // K is upper triangular, so y is solved first; x then needs this normalised y, not p.y, to
    // take the skew out.
    const double y = (p.y - cy) / fy;
    return VPoint2D((p.x - cx - skew * y) / fx, y);
}

std::vector<VPoint2D> VIntrinsic::inq_back_projected(const std::vector<VPoint2D>& points) const
{
    std::vector<VPoint2D> out;
    out.reserve(points.size());
    for (const VPoint2D& p : points)
        out.push_back(inq_back_projected(p));
    return out;
}

VArray VIntrinsic::inq_back_projected(const VArray& points) const
{
    return VArray(inq_back_projected(VPoint2D::array_to_point_vector(points)));
}

VProjPoint2D VIntrinsic::inq_back_projected(const VProjPoint2D& h) const
{
    // This is the planar formula multiplied through by w, with the normalised y substituted into
    // x. It needs no division by w, so points at infinity work here as well.
    return VProjPoint2D((((skew * cy - cx * fy) * h.w) / fy + h.x - skew * h.y / fy) / fx, (h.y - cy * h.w) / fy,
                        h.w);
}

}  // namespace TavikVisionLib
