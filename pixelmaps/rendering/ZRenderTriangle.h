// ZGeneralPixelMap::WRenderTriangle: the triangle renderer shared by every
// sampler. It warps a source (a MipPyramid) into a destination map one
// triangle at a time: every destination pixel whose centre falls inside the
// destination triangle receives the source sampled at the affinely mapped
// position. Rotation, crop-and-rotate, mesh warps and the enlarging
// resample are built on it.
//
// Units: input points are x, y pairs of int32 in 1/256 pixel; inside, points
// carry 14 fraction bits (1/16384 pixel) and rounding adds 8192 before an
// arithmetic shift. Pixel column c covers [c, c + 1) with its centre at
// c + 0.5; row r likewise. Rows are the maps' own memory order: the renderer
// never flips.
//
// One renderer serves one call of the entry points (ZGeneralPixelMap::
// render_triangles and its siblings): constructed with the cull mask,
// optionally clipped, given the level-0 map, fed triangles, then deleted.
// The samplers (ZRenderTriangleSamplers.h) implement the two span loops; the
// set-up here decides which loop a triangle takes.
//
// One renderer is used by one thread. Several renderers may draw into one
// destination at the same time when their clip rectangles do not overlap;
// the on-demand computation of pyramid levels is not guarded, so a pyramid
// with levels is not shared between threads while its levels are computed.
#pragma once

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/rendering/TriangleEdge.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <cstdint>

class MipPyramid;

class ZGeneralPixelMap::WRenderTriangle {
public:
    // A point with 14 fraction bits.
    using FixedPoint = ZIntPoint;

    // The largest magnitude of an input coordinate (1/256 pixel) the set-up
    // takes: 65,536 pixels, so that every position inside stays within
    // 2^30 / 16384 pixels and no sum of two positions overflows 32 bits.
    static constexpr int max_input_coordinate = 1 << 24;

    // The point arrays hold x, y pairs in 1/256 pixel (source points in
    // level-0 pixels of the pyramid); neither they nor the maps are owned.
    // The clip starts as the whole destination.
    WRenderTriangle(ZGeneralPixelMap* destination, MipPyramid* source, const int* source_points,
                    const int* destination_points, int cull_mask);
    virtual ~WRenderTriangle() = default;
    WRenderTriangle(const WRenderTriangle&) = delete;
    WRenderTriangle& operator=(const WRenderTriangle&) = delete;

    // Limits drawing to clip intersected with the destination; an empty
    // intersection admits nothing.
    void set_clip_rect(const ZIntRect& clip);
    // The bounds of the map sampled from now on.
    void set_source_map(const ZGeneralPixelMap& map);

    // Renders one triangle. All six are indices into both point arrays:
    // top, middle and bottom are the vertices sorted by destination y, i0, i1
    // and i2 the same vertices in the caller's order (for culling). The
    // caller has checked the indices and the coordinates' range.
    void render_triangle(int top, int middle, int bottom, int i0, int i1, int i2);

    // Bit 1: x < clip_x0, 2: x >= clip_x1, 4: y < clip_y0, 8: y >= clip_y1.
    int clip_outcode(const FixedPoint& p) const;
    // The same four bits for a source vertex at a mip level: set when the
    // vertex lies within half a pixel of the level's first column (row) or
    // beyond, or in its last column (row) or beyond, where a bilinear
    // sample may need a pixel outside the map.
    int source_outcode(const FixedPoint& s, int level) const;

    // Point index of an array of x, y pairs in 1/256 pixel, as a point with
    // 14 fraction bits.
    static FixedPoint to_fixed(const int* points, int index)
    {
        return FixedPoint(points[2 * index] * 64, points[2 * index + 1] * 64);
    }
    // x0 (y1 - y2) + x1 (y2 - y0) + x2 (y0 - y1) in pixels: positive when,
    // going from p0 to p2 with growing y, p1 lies at larger x.
    static double twice_signed_area(const FixedPoint& p0, const FixedPoint& p1, const FixedPoint& p2);

    // The span loops, for the rows first_row .. first_row + row_count - 1
    // between the two edges; both step the edges once per row. The source is
    // the map of the chosen level, or null for a triangle without source
    // (RENDER_CLEAR_DEGENERATE). render_rows is given triangles whose source
    // vertices keep every sample inside the map, render_rows_checked the
    // others. Both read without tests only the samples of a span proven to
    // lie inside the map and test the rest, so they write the same values;
    // render_rows merely skips the search for a span's inner run when the
    // span's ends are inside.
    virtual void render_rows(int first_row, int row_count, TriangleEdge& left, TriangleEdge& right,
                             const ZGeneralPixelMap* source) = 0;
    virtual void render_rows_checked(int first_row, int row_count, TriangleEdge& left, TriangleEdge& right,
                                     const ZGeneralPixelMap* source) = 0;

protected:
    // The row and span stepping every sampler shares (defined beside the
    // samplers): Kernel decides what a covered pixel receives.
    template <class Kernel, bool checked>
    void walk_rows(int first_row, int row_count, TriangleEdge& left, TriangleEdge& right,
                   const ZGeneralPixelMap* source);

    ZGeneralPixelMap* destination;
    MipPyramid* source;
    const int* source_points;
    const int* destination_points;
    // The destination area that may be written, 14 fraction bits, upper
    // bounds exclusive.
    int32_t clip_x0;
    int32_t clip_x1;
    int32_t clip_y0;
    int32_t clip_y1;
    // Level 0 of the source, 14 fraction bits.
    int32_t source_x0;
    int32_t source_x1;
    int32_t source_y0;
    int32_t source_y1;
    // Bit 1 admits triangles of non-negative signed area in the caller's
    // vertex order, bit 2 those of negative area.
    int32_t cull_mask;
    // Of the map sampled now, 14 fraction bits: the positions a point sample
    // may take, and those a bilinear sample may take after the shift of half
    // a pixel to the pixel centres.
    ZIntRect point_bounds;
    ZIntRect bilinear_bounds;
    bool clip_set = false;
    ZIntRect clip_rect;
};
