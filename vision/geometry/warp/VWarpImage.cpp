// VWarpImage: the mesh warps of vision images and the pixel-map group.
#include "vision/geometry/warp/VWarpImage.h"

#include "foundation/colour/ZPixel.h"
#include "foundation/math/ZIntArray.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/rendering/ZRenderTriangle.h"
#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/core/diagnostics/VError.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VParallel.h"
#include "vision/core/numerics/VScalar.h"
#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/quad/VQuad.h"

#include <algorithm>
#include <cmath>

namespace TavikVisionLib {

namespace {

// The renderer refuses a whole call when one point lies beyond the range its
// fixed-point set-up handles; a transform may throw a few grid points that
// far (or to infinity), so the triangles that use them are left out instead.
constexpr double max_coordinate = double(ZGeneralPixelMap::WRenderTriangle::max_input_coordinate) / 256.0;

// Points in the renderer's frame: y flipped against the height, then 1/256
// pixel units. usable[i] tells whether point i can be drawn.
ZIntArray to_renderer_points(const std::vector<VPoint2D>& points, size_t n, double height, double dx, double dy,
                             std::vector<char>& usable)
{
    // The caller must pass an n no larger than points.size(). The shift by (dx, dy) comes before
    // the flip: with height 100 and dy 10, a point at y = 30 lands at 100 - (30 - 10) = 80, which
    // is 20480 in 1/256 pixel units.
    std::vector<VPoint2D> flipped(n);
    usable.assign(n, 1);
    for (size_t i = 0; i < n; ++i) {
        const double x = points[i].x - dx;
        const double y = height - (points[i].y - dy);
        // The finite tests are needed beside the range tests, because a comparison with NaN is
        // false and would let it through.
        if (!std::isfinite(x) || !std::isfinite(y) || std::fabs(x) > max_coordinate ||
            std::fabs(y) > max_coordinate) {
            // The point is replaced by the origin and not removed, since triangles refer to points
            // by index and a gap would shift all later ones. The placeholder also keeps infinities
            // out of the fixed-point conversion; usable_triangles then drops the triangles that
            // refer to it.
            usable[i] = 0;
            flipped[i] = VPoint2D(0.0, 0.0);
        } else {
            flipped[i] = VPoint2D(x, y);
        }
    }
    return VPoint2D::to_fixed_point_array(flipped);
}

// The triangles whose three vertices exist and can be drawn.
ZIntArray usable_triangles(const ZIntArray& triangles, const std::vector<char>& source_usable,
                           const std::vector<char>& destination_usable)
{
    const int n = triangles.inq_count() / 3;
    // An index has to be valid in both lists, so the shorter one sets the limit.
    const int points = int(std::min(source_usable.size(), destination_usable.size()));
    ZIntArray kept(n * 3);
    int k = 0;
    for (int t = 0; t < n; ++t) {
        bool ok = true;
        for (int j = 0; j < 3; ++j) {
            const int i = triangles[3 * t + j];
            // The order of the tests matters: the range checks come first and stop the evaluation
            // before an index outside the lists is used on the flags.
            ok = ok && i >= 0 && i < points && source_usable[size_t(i)] && destination_usable[size_t(i)];
        }
        if (!ok)
            continue;
        // Kept triangles move up to close the gaps. With triangles (0, 1, 2) and (1, 2, 3) and
        // point 3 unusable, k ends at 3 and the resize leaves just the first one.
        for (int j = 0; j < 3; ++j)
            kept[k++] = triangles[3 * t + j];
    }
    kept.resize(k);
    return kept;
}

// Renders in row bands of the destination map, one per worker; each band is
// one call clipped to its rows, so the bands write disjoint pixels.
void render_in_bands(ZGeneralPixelMap& destination, MipPyramid& source, const ZIntArray& source_points,
                     const ZIntArray& destination_points, const ZIntArray& triangles, const ZIntRect& clip)
{
    if (triangles.inq_count() < 3 || clip.is_empty())
        return;
    // The pixel count is formed in 64 bits so that a large clip does not overflow int. It decides
    // how many workers are used, and with it the number of bands.
    const int threads = VParallelThreads(int64_t(clip.x1 - clip.x0) * (clip.y1 - clip.y0), v_parallel_min_elements);
    const std::vector<std::pair<int, int>> bands = VWarpImage::inq_row_bands(clip.y0, clip.y1, threads);
    const int n = int(bands.size());
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
    for (int k = 0; k < n; ++k) {
        // With more bands than rows some bands are empty, and they are skipped here.
        if (bands[size_t(k)].first >= bands[size_t(k)].second)
            continue;
        // Each call gets the full triangle list, so a triangle that crosses a band border is drawn
        // in part by each band it touches. The clip is what keeps two workers from writing the
        // same row.
        const ZIntRect band(clip.x0, bands[size_t(k)].first, clip.x1, bands[size_t(k)].second);
        destination.render_triangles(source, source_points, destination_points, triangles, band);
    }
}

// Lets a plain map go through the same band renderer as a pyramid, with the whole destination as
// the clip.
void render_map_in_bands(ZGeneralPixelMap& destination, const ZGeneralPixelMap& source,
                         const ZIntArray& source_points, const ZIntArray& destination_points,
                         const ZIntArray& triangles)
{
    // A pyramid without levels only reads level 0, which stays unchanged.
    MipPyramid pyramid(const_cast<ZGeneralPixelMap*>(&source), false, false);
    render_in_bands(destination, pyramid, source_points, destination_points, triangles,
                    ZIntRect(0, 0, destination.inq_width(), destination.inq_height()));
}

// Draws the image through the triangles (indices into both point lists)
// into out, whose rows the destination points address from tl. Both maps
// keep their bilinear render flag; triangles of both windings are drawn, as
// by the converting renderer's mask 3.
void warp_triangles_into(const VImage& image, VImage& out, const ZIntArray& triangles,
                         const std::vector<VPoint2D>& source_points, const std::vector<VPoint2D>& destination_points,
                         const VPoint2D& tl)
{
    // The source list sets the count. Callers have already checked that the destination list is at
    // least as long; its surplus points are ignored.
    const size_t n = source_points.size();
    std::vector<char> source_usable, destination_usable;
    const ZIntArray source_fixed =
        to_renderer_points(source_points, n, double(image.inq_no_rows()), 0.0, 0.0, source_usable);
    // Each list flips against the height of its own map. With an output of 200 rows and tl = (50,
    // 20), the destination point (60, 20) becomes x = 10 and y = 200 - 0 = 200, the top edge in
    // the renderer's frame.
    const ZIntArray destination_fixed =
        to_renderer_points(destination_points, n, double(out.inq_no_rows()), tl.x, tl.y, destination_usable);
    const ZIntArray drawn = usable_triangles(triangles, source_usable, destination_usable);

    const ZGeneralPixelMap source_map = image.to_z_general_pixel_map(true);
    // The map is made from out as it stands, so pixels outside the drawn triangles keep the values
    // out had on entry. The rendered pixels are carried back into out by the last call.
    ZGeneralPixelMap destination_map = out.to_z_general_pixel_map(true);
    render_map_in_bands(destination_map, source_map, source_fixed, destination_fixed, drawn);
    out.from_z_general_pixel_map(destination_map, true);
}

}  // namespace

// Splits the rows from top up to, but not including, bottom into n adjoining bands. The end of one
// band is computed by the same formula as the start of the next, so no row is lost or doubled: 0
// to 10 in three bands gives 0-3, 3-6 and 6-10. If n exceeds the number of rows some bands are
// empty: 0 to 2 in three gives 0-0, 0-1 and 1-2.
std::vector<std::pair<int, int>> VWarpImage::inq_row_bands(int top, int bottom, int n)
{
    std::vector<std::pair<int, int>> bands;
    if (n < 1)
        return bands;
    // 64 bits, because span * k can exceed int for tall ranges even though each quotient fits.
    const int64_t span = int64_t(bottom) - top;
    for (int k = 0; k < n; ++k)
        bands.emplace_back(int(top + span * k / n), int(top + span * (k + 1) / n));
    return bands;
}

VImage VWarpImage::non_linear_warp(const VImage& image, const std::vector<VPoint2D>& source_points,
                                   const std::vector<VPoint2D>& destination_points, const VRect& box)
{
    if (destination_points.size() < source_points.size()) {
        VError("VWarpImage::non_linear_warp -- there are fewer destination points than source points\n");
        return VImage();
    }
    const VPoint2D tl = box.inq_top_left();
    // The conversion cuts off fractions, so a box 99.7 high gives 99 rows, and a negative size
    // becomes 0.
    const int rows = std::max(0, int(box.height));
    const int cols = std::max(0, int(box.width));
    const int layers = std::max(1, image.inq_no_layers());
    VImage out(rows, cols, layers);
    // Too few points or an empty input is not treated as an error: the caller gets an image of the
    // requested size with nothing drawn. This test comes before the layer check, so an empty image
    // is not reported for its layers.
    if (image.inq_is_empty() || rows == 0 || cols == 0 || source_points.size() < 4)
        return out;
    if (layers != 1 && layers != 3) {
        VError("VWarpImage::non_linear_warp -- the image must have one or three layers\n");
        return VImage();
    }

    // The mesh over the source points; its first four points are the frame.
    VMesh mesh(source_points);
    // The triangles come from the source points alone, and the same indices are then used on the
    // destination points. Both lists must therefore pair up by position, and the destination
    // layout has no influence on which points are joined.
    const ZIntArray triangles = mesh.inq_triangle_indices(true);

    warp_triangles_into(image, out, triangles, source_points, destination_points, tl);
    return out;
}

// Works by a round trip through VImage, so the result carries no more precision than that type
// holds. Errors reported by the image overload arrive here as an empty image and leave as an empty
// array.
VArray VWarpImage::non_linear_warp(const VArray& image, const std::vector<VPoint2D>& source_points,
                                   const std::vector<VPoint2D>& destination_points, const VRect& box)
{
    const VImage bytes(image);
    if (bytes.inq_is_empty())
        return VArray();
    const VImage warped = non_linear_warp(bytes, source_points, destination_points, box);
    return warped.inq_is_empty() ? VArray() : VArray(warped);
}

// Unlike the image overloads, this one takes just the top left corner of the box, as an offset;
// its width and height are ignored. For 300 x 400 labels and a box of 50 x 50 the result is still
// 300 x 400.
VArrayInt VWarpImage::non_linear_warp(const VArrayInt& labels, const std::vector<VPoint2D>& source_points,
                                      const std::vector<VPoint2D>& destination_points, const VRect& box)
{
    if (labels.inq_no_layers() > 1) {
        VError("VWarpImage::non_linear_warp -- input image should have only one layer\n");
        return VArrayInt();
    }
    if (destination_points.size() < source_points.size()) {
        VError("VWarpImage::non_linear_warp -- there are fewer destination points than source points\n");
        return VArrayInt();
    }
    const int rows = labels.inq_no_rows(), cols = labels.inq_no_cols();
    VArrayInt out(rows, cols);
    if (rows == 0 || cols == 0 || source_points.size() < 4)
        return out;
    const VPoint2D tl = box.inq_top_left();

    VMesh mesh(source_points);
    const ZIntArray triangles = mesh.inq_triangle_indices(true);
    const size_t n = source_points.size();
    std::vector<char> source_usable, destination_usable;
    const ZIntArray source_fixed = to_renderer_points(source_points, n, double(rows), 0.0, 0.0, source_usable);
    // The result has the input's size, so destination points flip against
    // that height (the map's own frame).
    const ZIntArray destination_fixed =
        to_renderer_points(destination_points, n, double(rows), tl.x, tl.y, destination_usable);
    const ZIntArray drawn = usable_triangles(triangles, source_usable, destination_usable);

    const ZGeneralPixelMap source_map = labels.to_z_general_pixel_map_16bit(true);
    // Started from zeros: pixels no triangle covers read 0. Point sampling
    // (flags 0), so labels are copied, never blended.
    ZGeneralPixelMap destination_map = out.to_z_general_pixel_map_16bit(true);
    // Has to be set before rendering. With blending, a border between labels 2 and 6 could produce
    // 4, a label that neither side has.
    destination_map.set_render_flags(0);
    render_map_in_bands(destination_map, source_map, source_fixed, destination_fixed, drawn);
    out.from_z_general_pixel_map(destination_map, true);
    return out;
}

// Takes the triangulation from the caller's mesh, so destination_points must follow the order of
// the mesh's own points. There is no minimum of four points here, because no new mesh is built;
// without triangles the output is returned with nothing drawn.
VImage VWarpImage::non_linear_warp(const VImage& image, const VMesh& mesh, const VPoint2DVec& destination_points,
                                   const VRect& box)
{
    const std::vector<VPoint2D>& source_points = mesh.inq_points();
    if (destination_points.size() < source_points.size()) {
        VError("VWarpImage::non_linear_warp -- there are fewer destination points than mesh points\n");
        return VImage();
    }
    const VPoint2D tl = box.inq_top_left();
    const int rows = std::max(0, int(box.height));
    const int cols = std::max(0, int(box.width));
    const int layers = std::max(1, image.inq_no_layers());
    VImage out(rows, cols, layers);
    if (image.inq_is_empty() || rows == 0 || cols == 0)
        return out;
    if (layers != 1 && layers != 3) {
        VError("VWarpImage::non_linear_warp -- the image must have one or three layers\n");
        return VImage();
    }
    // The stored list, without an update.
    const ZIntArray triangles = mesh.inq_stored_triangle_indices();
    warp_triangles_into(image, out, triangles, source_points, destination_points, tl);
    return out;
}

// ---------------------------------------------------------------------------
// Pixel-map group
// ---------------------------------------------------------------------------

namespace {

// Renders mesh points onto a pixel map: source points flip against the
// pyramid's level-0 height, destination points against the map's.
void render_meshes(MipPyramid& source, ZGeneralPixelMap& destination, const std::vector<VPoint2D>& source_points,
                   const std::vector<VPoint2D>& destination_points, const ZIntArray& triangles,
                   const ZIntRect& clip)
{
    // No error is raised for lists of different length. The shorter one counts, and triangles that
    // need a point beyond it are dropped.
    const size_t n = std::min(source_points.size(), destination_points.size());
    std::vector<char> source_usable, destination_usable;
    // Source points are in level-0 pixels, whichever level the renderer reads from, so the flip
    // uses the pyramid's full height.
    const ZIntArray source_fixed =
        to_renderer_points(source_points, n, double(source.inq_height()), 0.0, 0.0, source_usable);
    const ZIntArray destination_fixed =
        to_renderer_points(destination_points, n, double(destination.inq_height()), 0.0, 0.0, destination_usable);
    const ZIntArray drawn = usable_triangles(triangles, source_usable, destination_usable);
    render_in_bands(destination, source, source_fixed, destination_fixed, drawn, clip);
}

// Pixel types other than the three tested here are left as they are, so such a map keeps its
// earlier content around the warp.
void fill_background(ZGeneralPixelMap& destination)
{
    const int type = destination.inq_pixel_type();
    if (type == bgra8 || type == bgra16)
        destination.fill_colour_all(Z8_Pixel(45, 45, 45, 0));
    else if (type == grey8)
        destination.fill_grey_all(0);
}

}  // namespace

// The triangles of the source mesh are applied to both point lists. The quad must therefore list
// its corners in the order in which a mesh made from a rectangle lists its own, or the picture
// comes out turned or mirrored. Nothing is filled beforehand: if a corner is unusable, the area of
// its triangles keeps the map's earlier pixels.
void VWarpImage::warp_quad_to_map(MipPyramid& source, ZGeneralPixelMap& destination,
                                  const std::array<VPoint2D, 4>& quad)
{
    VMesh from(quad[0], quad[1], quad[2], quad[3]);
    VMesh to(VRect(VPoint2D(0.0, 0.0), VPoint2D(double(destination.inq_width()), double(destination.inq_height()))));
    const std::vector<VPoint2D> source_points = from.inq_points(true);
    const std::vector<VPoint2D> destination_points = to.inq_points(true);
    render_meshes(source, destination, source_points, destination_points, from.inq_triangle_indices(true),
                  ZIntRect(0, 0, destination.inq_width(), destination.inq_height()));
}

void VWarpImage::warp_quad_to_map(MipPyramid& source, ZGeneralPixelMap& destination, const VQuad& quad)
{
    warp_quad_to_map(source, destination,
                     std::array<VPoint2D, 4>{quad.point_1, quad.point_2, quad.point_3, quad.point_4});
}

void VWarpImage::warp_rect_to_rect(MipPyramid& source, ZGeneralPixelMap& destination, const VRect& from,
                                   const VRect& to)
{
    VMesh from_mesh(from);
    VMesh to_mesh(to);
    const std::vector<VPoint2D> source_points = from_mesh.inq_points(true);
    const std::vector<VPoint2D> destination_points = to_mesh.inq_points(true);
    // Just the clip is enlarged by 4 in width and height. The target mesh was built from the
    // unchanged rectangle, so the scale and position of the picture do not depend on this margin.
    VRect grown = to;
    grown.width += 4.0;
    grown.height += 4.0;
    // The intersection confines the clip to the map, since the bands are cut from the clip's own
    // rows. A target wholly outside the map leaves an empty clip, and render_in_bands then returns
    // at once.
    const ZIntRect clip = grown.to_z_int_rect(destination.inq_height())
                              .intersected(ZIntRect(0, 0, destination.inq_width(), destination.inq_height()));
    render_meshes(source, destination, source_points, destination_points, from_mesh.inq_triangle_indices(true),
                  clip);
}

// Scales the frame evenly to fit inside the target and centres it. A 200 x 100 frame at the origin
// in a 400 x 400 target gives s = min(2, 4) = 2, dx = 0 and dy = 100, so (50, 50) goes to (100,
// 200). Only the target's size enters, not its position, so results are relative to its corner.
// The frame's width and height must not be zero, as both are divisors.
std::vector<VPoint2D> VWarpImage::fit_points(const std::vector<VPoint2D>& points, const VRect& target,
                                             const VRect& frame)
{
    const double fx = frame.inq_min_x(), fy = frame.inq_min_y();
    const double s = std::min(target.width / frame.width, target.height / frame.height);
    const double dx = target.width / 2 - frame.width * s / 2;
    const double dy = target.height / 2 - frame.height * s / 2;
    // Where the frame's origin lands; its fractional part is taken off every
    // point so that the origin falls on whole pixels.
    const double ox = (0.0 - fx) * s + dx, oy = (0.0 - fy) * s + dy;
    // For a 100 x 100 frame at the origin in a 101 x 100 target, s is 1 and ox is 0.5, so x = 10
    // ends at 10 and not at 10.5. Truncation keeps the sign: ox = -2.25 has the fraction -0.25,
    // and taking it off moves the origin to -2.
    const double fraction_x = ox - std::trunc(ox), fraction_y = oy - std::trunc(oy);
    std::vector<VPoint2D> result;
    result.reserve(points.size());
    for (const VPoint2D& p : points)
        result.emplace_back((p.x - fx) * s + dx - fraction_x, (p.y - fy) * s + dy - fraction_y);
    return result;
}

// Two corners are enough, because fit_points scales both axes by the same factor and does not
// rotate. Rounding, if asked for, happens before the scaling: a corner at 99.6 is fitted as 100,
// and the fitted corner itself may still be fractional.
VRect VWarpImage::fit_rect(const VRect& r, const VRect& target, const VRect& frame, bool round_corner)
{
    VPoint2D bottom_right = r.inq_bottom_right();
    if (round_corner)
        bottom_right = VPoint2D(VRound(bottom_right.x), VRound(bottom_right.y));
    const std::vector<VPoint2D> fitted = fit_points({r.inq_top_left(), bottom_right}, target, frame);
    return VRect(fitted[0], fitted[1]);
}

// The frame is given in pixels of the source and selects what fills the map. With the frame equal
// to a 200 x 100 source and a 400 x 400 map, the picture covers (0, 100) to (400, 300) and the
// fill shows above and below. A smaller frame enlarges the picture, and the clip cuts off what
// passes the map's edges.
void VWarpImage::fit_image_to_map(MipPyramid& source, ZGeneralPixelMap& destination, const VRect& frame)
{
    destination.fill_colour_all(Z8_Pixel(45, 45, 45, 0));
    const VRect source_rect(VPoint2D(0.0, 0.0), VPoint2D(double(source.inq_width()), double(source.inq_height())));
    const VRect destination_rect(VPoint2D(0.0, 0.0),
                                 VPoint2D(double(destination.inq_width()), double(destination.inq_height())));
    const VRect fitted = fit_rect(source_rect, destination_rect, frame, false);
    VMesh from(source_rect);
    VMesh to(fitted);
    render_meshes(source, destination, from.inq_points(true), to.inq_points(true), from.inq_triangle_indices(true),
                  ZIntRect(0, 0, destination.inq_width(), destination.inq_height()));
}

// The destination points go through the same fit as the image outline, so an unmoved mesh lands
// where fit_image_to_map would put the picture for the same frame. The mesh's own points are not
// fitted, because they address the source and not the map.
void VWarpImage::non_linear_warp_to_map(MipPyramid& source, ZGeneralPixelMap& destination, const VRect& frame,
                                        const VMesh& mesh, const std::vector<VPoint2D>& destination_points)
{
    const VRect destination_rect(VPoint2D(0.0, 0.0),
                                 VPoint2D(double(destination.inq_width()), double(destination.inq_height())));
    const std::vector<VPoint2D> fitted = fit_points(destination_points, destination_rect, frame);
    // The whole map is filled before drawing, since the clip below can be smaller than the map and
    // the warped mesh may leave gaps inside it.
    fill_background(destination);
    const VRect source_rect(VPoint2D(0.0, 0.0), VPoint2D(double(source.inq_width()), double(source.inq_height())));
    const VRect source_fitted = fit_rect(source_rect, destination_rect, frame, false);
    // The clip is the outline of the fitted, unwarped image. Parts that the warp pushes beyond
    // that outline are cut off, even where the map still has room for them.
    const ZIntRect clip = source_fitted.to_z_int_rect(destination.inq_height())
                              .intersected(ZIntRect(0, 0, destination.inq_width(), destination.inq_height()));
    render_meshes(source, destination, mesh.inq_points(), fitted, mesh.inq_stored_triangle_indices(), clip);
}

}  // namespace TavikVisionLib
