#pragma once
// VIntrinsic: the intrinsic matrix of a pinhole camera,
//   K = [[fx, skew, cx], [0, fy, cy], [0, 0, 1]],
// with projection (K applied) and back-projection (K^-1 applied) of points,
// point lists, 2 x N coordinate arrays and homogeneous points. The fields
// are read as they stand: a zero focal length gives IEEE divisions.

#include <vector>

namespace TavikVisionLib {

class VArray;
class VPoint2D;
class VProjPoint2D;

class VIntrinsic {
public:
    double fx = 640.0;
    double fy = 640.0;
    double cx = 320.0;
    double cy = 240.0;
    double skew = 0.0;

    // A 640 x 480 image.
    VIntrinsic() = default;
    VIntrinsic(double focal_x, double focal_y, double centre_x, double centre_y, double skew_value);
    // An image of that size: focal length max(width, height), the principal
    // point at its centre (real halves).
    VIntrinsic(int width, int height);
    VIntrinsic(double width, double height);

    void set(double focal_x, double focal_y, double centre_x, double centre_y, double skew_value);

    // Point-list forms ignore the input flags and give present points.
    VPoint2D inq_projected(const VPoint2D& p) const;
    std::vector<VPoint2D> inq_projected(const std::vector<VPoint2D>& points) const;
    VArray inq_projected(const VArray& points) const;  // 2 x N
    VProjPoint2D inq_projected(const VProjPoint2D& h) const;
    VPoint2D inq_back_projected(const VPoint2D& p) const;
    std::vector<VPoint2D> inq_back_projected(const std::vector<VPoint2D>& points) const;
    VArray inq_back_projected(const VArray& points) const;  // 2 x N
    VProjPoint2D inq_back_projected(const VProjPoint2D& h) const;
};

}  // namespace TavikVisionLib
