#pragma once
// NormalsFromGradients: the normals of vertical facades from the edges
// inside superpixels. precompute finds one dominant edge direction per
// superpixel; inq_all_normals meets every superpixel's edge line with the
// horizon, turns that vanishing point into the x component of a vertical
// plane's normal (x, 0, z) in camera coordinates, finds the few dominant
// x values of the picture by mean shift, and gives every lattice column
// the dominant normal that fits its superpixels best (weighted by their
// distance from the horizon).
//
// -1000 marks a superpixel without a direction. The z component is
// 1 - x^2, as the editor that draws these normals expects; the normals are
// not unit vectors in general.

#include "vision/core/array/VArray.h"
#include "vision/geometry/projective/VIntrinsic.h"
#include "vision/geometry/projective/VProjPoint2D.h"

namespace TavikVisionLib {

class VImage;
class VSegmentation;

class NormalsFromGradients {
public:
    NormalsFromGradients() = default;

    // The colour image of the segmentation's label map; the mask (one
    // 8-bit layer of the same size, or empty) clears the direction of every
    // superpixel whose centre it marks below 127.
    void precompute(const VArray& image, const VSegmentation& segmentation, const VImage& mask);
    // 3 x no_sp_per_side^2: superpixel s takes the normal of lattice column
    // s mod no_sp_per_side.
    VArray inq_all_normals(const VProjPoint2D& horizon, int no_sp_per_side, const VIntrinsic& camera) const;
    // The normal of the vertical plane whose horizontal lines meet at the
    // crossing of the two lines, turned toward the viewer of the pixel.
    static VArray inq_normal_from_vanishing_point(const VProjPoint2D& line_1, const VProjPoint2D& line_2,
                                                  const VProjPoint2D& pixel, const VIntrinsic& camera,
                                                  const VArray& up);

    int descriptor_type = 0;  // 1: gradient modes; otherwise orientation histograms
    VArray sp_angles;         // 1 x n, radians or -1000
    int no_bins = 32;         // orientation bins over half a turn
    VArray sp_centres;        // 2 x n bounding-box centres (x, y)

private:
    void angles_from_histograms(const VArray& image, const VSegmentation& segmentation);
    void angles_from_gradient_modes(const VArray& image, const VSegmentation& segmentation);
};

}  // namespace TavikVisionLib
