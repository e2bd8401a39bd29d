#pragma once
// VWarpImage: piecewise-affine image warps. A triangle mesh is laid over the
// source points, every point has a destination position, and each source
// triangle is drawn onto its destination triangle by the pixel-map triangle
// renderer. The renderer works in the maps' bottom-up frame and in 1/256
// pixel units, so every warp converts its images to pixel maps with a row
// flip, flips y against the image height, and flips back; the arrays and
// images it takes and gives are top-down like every vision image.
//
// The pixel-map group draws a mip-pyramid source into an application pixel
// map through two matching meshes, fitting one rectangle into another.
// Both groups render in row bands, one per worker, where a band split is
// stated; every band writes its own rows only.

#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/point/VPoint2DVec.h"
#include "vision/geometry/rect/VRect.h"

#include <array>
#include <utility>
#include <vector>

class MipPyramid;
class ZGeneralPixelMap;

namespace TavikVisionLib {

class VArray;
class VArrayInt;
class VImage;
class VMesh;
class VQuad;

class VWarpImage {
public:
    // The main form: a mesh over the source points (the first four are its
    // frame), drawn from the source points onto the destination points into
    // an image of trunc(box height) rows and trunc(box width) columns whose
    // top-left corner is the box's. Pixels no triangle covers are 0. Fewer
    // destination points than source points are refused (reported, empty).
    static VImage non_linear_warp(const VImage& image, const std::vector<VPoint2D>& source_points,
                                  const std::vector<VPoint2D>& destination_points, const VRect& box);
    // Through an 8-bit copy (rounded and clamped, 1 or 3 layers only).
    static VArray non_linear_warp(const VArray& image, const std::vector<VPoint2D>& source_points,
                                  const std::vector<VPoint2D>& destination_points, const VRect& box);
    // Label maps: one layer, point-sampled, so the result holds only input
    // labels and 0; the result has the input's size.
    static VArrayInt non_linear_warp(const VArrayInt& labels, const std::vector<VPoint2D>& source_points,
                                     const std::vector<VPoint2D>& destination_points, const VRect& box);
    // A given mesh: its stored points and triangles (no update), in row bands.
    static VImage non_linear_warp(const VImage& image, const VMesh& mesh, const VPoint2DVec& destination_points,
                                  const VRect& box);

    // Row band k of n over rows top .. bottom (exclusive): top + (bottom -
    // top) k / n to top + (bottom - top) (k + 1) / n.
    static std::vector<std::pair<int, int>> inq_row_bands(int top, int bottom, int n);

    // ---- Pixel-map group --------------------------------------------------
    // The quadrilateral (corners in mesh frame order: top-left, top-right,
    // bottom-right, bottom-left) drawn over the whole destination.
    static void warp_quad_to_map(MipPyramid& source, ZGeneralPixelMap& destination,
                                 const std::array<VPoint2D, 4>& quad);
    static void warp_quad_to_map(MipPyramid& source, ZGeneralPixelMap& destination, const VQuad& quad);
    static void warp_rect_to_rect(MipPyramid& source, ZGeneralPixelMap& destination, const VRect& from,
                                  const VRect& to);
    // The points mapped from the frame into the target, aspect kept and
    // centred, the frame's origin landing on whole pixels.
    static std::vector<VPoint2D> fit_points(const std::vector<VPoint2D>& points, const VRect& target,
                                            const VRect& frame);
    static VRect fit_rect(const VRect& r, const VRect& target, const VRect& frame, bool round_corner);
    static void fit_image_to_map(MipPyramid& source, ZGeneralPixelMap& destination, const VRect& frame);
    static void non_linear_warp_to_map(MipPyramid& source, ZGeneralPixelMap& destination, const VRect& frame,
                                       const VMesh& mesh, const std::vector<VPoint2D>& destination_points);
};

}  // namespace TavikVisionLib
