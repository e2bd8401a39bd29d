// Entry points of triangle rendering onto a ZGeneralPixelMap (the map is the
// destination). Each picks a sampler from the destination's pixel type and
// render flags (and, for the converting pair, the source's pixel type),
// creates one renderer, feeds it every triangle of the mesh with its vertices
// sorted by destination y, and frees it.
//
// The mesh: source points (x, y pairs in 1/256 pixel of the source's level
// 0), destination points (x, y pairs in 1/256 pixel of the destination, in
// its row order) and triangles (three vertex indices each; one or two
// indices left over are ignored). Meshes come from files and user edits, so
// a call first checks, once, that every index lies within both point arrays,
// that every point used lies within the range the fixed-point set-up
// handles, and that the source has the pixel type the chosen sampler reads;
// a call that fails a check reports a program error and draws nothing.
//
// Destination pixels outside the covered triangles and outside the clip stay
// unchanged; the mesh warps rely on that to render one mesh in row bands from
// several threads at once.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "foundation/math/ZIntArray.h"
#include "foundation/errors/ZProgramErrorOutput.h"
#include "foundation/text/ZWideString.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "pixelmaps/rendering/ZRenderTriangleSamplers.h"

#include <memory>

namespace {

// Reports of this unit name the warp, which is where a caller's mesh went
// wrong.
void report_warp_error(const char* message, int line)
{
    if (report_program_error(ZWideString(message), "ZGeneralPixelMap_warp", line))
        program_error_break();
}

#define ZGPM_WARP_REPORT(message) report_warp_error((message), __LINE__)

using WRenderTriangle = ZGeneralPixelMap::WRenderTriangle;
using RendererFactory = WRenderTriangle* (*)(ZGeneralPixelMap*, MipPyramid*, const int*, const int*, int);

template <class Sampler>
WRenderTriangle* make_renderer(ZGeneralPixelMap* destination, MipPyramid* source, const int* source_points,
                               const int* destination_points, int cull_mask)
{
    return new Sampler(destination, source, source_points, destination_points, cull_mask);
}

// A sampler class and the source pixel type it reads.
struct SamplerChoice {
    RendererFactory make = nullptr;
    int source_type = -1;
};

template <class Sampler>
SamplerChoice choice(int source_type)
{
    return SamplerChoice{&make_renderer<Sampler>, source_type};
}

enum class Outcome { draw, skip, inconsistent };

// The sampler of render_triangles for a destination, reading a source of the
// destination's own type. Types above bgra16 are skipped; a destination whose
// bytes per pixel do not fit its type is inconsistent.
Outcome choose_sampler(const ZGeneralPixelMap& destination, SamplerChoice& result)
{
    using M = ZGeneralPixelMap;
    const int type = destination.inq_pixel_type();
    if (type < 0 || type > bgra16)
        return Outcome::skip;
    const int flags = destination.inq_render_flags();
    if (flags & M::RENDER_BILINEAR) {
        switch (type) {
        case bgra8:
            if (flags & M::RENDER_BGRZ)
                result = choice<M::WRenderTriangleBilinSampleBGRZ8>(bgra8);
            else if (flags & M::RENDER_BGRX)
                result = choice<M::WRenderTriangleBilinSampleBGRX8>(bgra8);
            else
                result = choice<M::WRenderTriangleBilinSampleBGRA8>(bgra8);
            return Outcome::draw;
        case grey8:
            result = choice<M::WRenderTriangleBilinSampleAlpha8>(grey8);
            return Outcome::draw;
        case bgra16:
            if (flags & M::RENDER_BGRZ)
                result = choice<M::WRenderTriangleBilinSampleBGRZ16>(bgra16);
            else if (flags & M::RENDER_BGRX)
                result = choice<M::WRenderTriangleBilinSampleBGRX16>(bgra16);
            else
                result = choice<M::WRenderTriangleBilinSampleBGRA16>(bgra16);
            return Outcome::draw;
        case grey16:
            result = choice<M::WRenderTriangleBilinSampleAlpha16>(grey16);
            return Outcome::draw;
        default:
            break;
        }
    }
    switch (destination.inq_bytes_per_pixel()) {
    case 1:
        result = choice<M::WRenderTrianglePointSample1bpp>(type);
        return Outcome::draw;
    case 2:
        result = choice<M::WRenderTrianglePointSample2bpp>(type);
        return Outcome::draw;
    case 4:
        result = choice<M::WRenderTrianglePointSample4bpp>(type);
        return Outcome::draw;
    case 8:
        result = choice<M::WRenderTrianglePointSample8bpp>(type);
        return Outcome::draw;
    default:
        return Outcome::inconsistent;
    }
}

// The converting pairs come first and sample bilinearly whatever the flags;
// every other pair is render_triangles' choice.
Outcome choose_converting_sampler(const ZGeneralPixelMap& destination, int source_type, SamplerChoice& result)
{
    using M = ZGeneralPixelMap;
    const int type = destination.inq_pixel_type();
    const bool bgrz = (destination.inq_render_flags() & M::RENDER_BGRZ) != 0;
    if (type == bgra8 && source_type == bgra16) {
        result = bgrz ? choice<M::WRenderTriangleBilinSampleBGRZ16to8>(bgra16)
                      : choice<M::WRenderTriangleBilinSampleBGRX16to8>(bgra16);
        return Outcome::draw;
    }
    if (type == grey8 && source_type == grey16) {
        result = choice<M::WRenderTriangleBilinSampleAlpha16to8>(grey16);
        return Outcome::draw;
    }
    if (type == bgra16 && source_type == bgra8) {
        result = bgrz ? choice<M::WRenderTriangleBilinSampleBGRZ8to16>(bgra8)
                      : choice<M::WRenderTriangleBilinSampleBGRX8to16>(bgra8);
        return Outcome::draw;
    }
    if (type == grey16 && source_type == grey8) {
        result = choice<M::WRenderTriangleBilinSampleAlpha8to16>(grey8);
        return Outcome::draw;
    }
    return choose_sampler(destination, result);
}

// Whether point index i exists in an array of x, y pairs and lies within
// the range the set-up handles.
bool is_point_usable(const ZIntArray& points, int i)
{
    if (i < 0 || 2 * static_cast<int64_t>(i) + 1 >= points.inq_count())
        return false;
    const int x = points[2 * i];
    const int y = points[2 * i + 1];
    constexpr int limit = WRenderTriangle::max_input_coordinate;
    return x >= -limit && x <= limit && y >= -limit && y <= limit;
}

// The checks of the mesh and the source, once per call; false after a
// report.
bool check_input(const ZGeneralPixelMap* level0, const SamplerChoice& sampler, const ZIntArray& source_points,
                 const ZIntArray& destination_points, const ZIntArray& triangles)
{
    if (!level0) {
        ZGPM_WARP_REPORT("ZGeneralPixelMap::render_triangles() - the source has no level 0");
        return false;
    }
    if (level0->inq_pixel_type() != sampler.source_type) {
        ZGPM_WARP_REPORT("ZGeneralPixelMap::render_triangles() - the source's pixel type does not fit the "
                         "destination's sampler");
        return false;
    }
    const int n_indices = triangles.inq_count() / 3 * 3;
    for (int k = 0; k < n_indices; ++k) {
        const int i = triangles[k];
        if (!is_point_usable(source_points, i) || !is_point_usable(destination_points, i)) {
            ZGPM_WARP_REPORT("ZGeneralPixelMap::render_triangles() - a triangle index lies outside the point "
                             "arrays or names a point out of range");
            return false;
        }
    }
    return true;
}

// Feeds every triangle to the renderer with its vertices sorted by
// destination y. The decision tree fixes the order of equal y values; the
// coverage does not depend on it.
void render_mesh(WRenderTriangle& renderer, const ZIntArray& destination_points, const ZIntArray& triangles)
{
    const int n = triangles.inq_count() / 3;
    for (int i = 0; i < n; ++i) {
        const int a = triangles[3 * i];
        const int b = triangles[3 * i + 1];
        const int c = triangles[3 * i + 2];
        const int ya = destination_points[2 * a + 1];
        const int yb = destination_points[2 * b + 1];
        const int yc = destination_points[2 * c + 1];
        int top, middle, bottom;
        if (ya < yb) {
            if (ya < yc) {
                top = a;
                middle = yb < yc ? b : c;
                bottom = yb < yc ? c : b;
            } else {
                top = c;
                middle = a;
                bottom = b;
            }
        } else if (yb < yc) {
            top = b;
            middle = ya < yc ? a : c;
            bottom = ya < yc ? c : a;
        } else {
            top = c;
            middle = b;
            bottom = a;
        }
        renderer.render_triangle(top, middle, bottom, a, b, c);
    }
}

// Everything after the sampler choice. clip is null for the converting
// operations, which draw over the whole destination.
void render_with(ZGeneralPixelMap& destination, const SamplerChoice& sampler, MipPyramid& source,
                 const ZIntArray& source_points, const ZIntArray& destination_points, const ZIntArray& triangles,
                 const ZIntRect* clip, int cull_mask)
{
    ZGeneralPixelMap* level0 = source.inq_level_map(0);
    if (!check_input(level0, sampler, source_points, destination_points, triangles))
        return;
    if (triangles.inq_count() < 3)
        return;
    std::unique_ptr<WRenderTriangle> renderer(sampler.make(
        &destination, &source, source_points.inq_values(), destination_points.inq_values(), cull_mask));
    if (clip)
        renderer->set_clip_rect(*clip);
    renderer->set_source_map(*level0);
    render_mesh(*renderer, destination_points, triangles);
}

} // namespace

void ZGeneralPixelMap::render_triangles(MipPyramid& source, const ZIntArray& source_points,
                                        const ZIntArray& destination_points, const ZIntArray& triangles,
                                        const ZIntRect& clip)
{
    SamplerChoice sampler;
    switch (choose_sampler(*this, sampler)) {
    case Outcome::skip:
        return;
    case Outcome::inconsistent:
        ZGPM_WARP_REPORT("ZGeneralPixelMap::render_triangles() - the destination's bytes per pixel do not fit "
                         "its pixel type");
        return;
    case Outcome::draw:
        break;
    }
    render_with(*this, sampler, source, source_points, destination_points, triangles, &clip, 3);
}

void ZGeneralPixelMap::render_triangles_from_map(const ZGeneralPixelMap& source, const ZIntArray& source_points,
                                                 const ZIntArray& destination_points, const ZIntArray& triangles,
                                                 const ZIntRect& clip)
{
    // A pyramid without levels only reads its level 0, so the source stays
    // unchanged despite the pyramid's non-const pointer.
    MipPyramid pyramid(const_cast<ZGeneralPixelMap*>(&source), false, false);
    render_triangles(pyramid, source_points, destination_points, triangles, clip);
}

void ZGeneralPixelMap::render_triangles_converting(MipPyramid& source, const ZIntArray& source_points,
                                                   const ZIntArray& destination_points, const ZIntArray& triangles,
                                                   int cull_mask)
{
    const ZGeneralPixelMap* level0 = source.inq_level_map(0);
    SamplerChoice sampler;
    switch (choose_converting_sampler(*this, level0 ? level0->inq_pixel_type() : -1, sampler)) {
    case Outcome::skip:
        return;
    case Outcome::inconsistent:
        ZGPM_WARP_REPORT("ZGeneralPixelMap::render_triangles_converting() - the destination's bytes per pixel do "
                         "not fit its pixel type");
        return;
    case Outcome::draw:
        break;
    }
    render_with(*this, sampler, source, source_points, destination_points, triangles, nullptr, cull_mask);
}

void ZGeneralPixelMap::render_triangles_converting_from_map(const ZGeneralPixelMap& source,
                                                            const ZIntArray& source_points,
                                                            const ZIntArray& destination_points,
                                                            const ZIntArray& triangles, int cull_mask)
{
    MipPyramid pyramid(const_cast<ZGeneralPixelMap*>(&source), false, false);
    render_triangles_converting(pyramid, source_points, destination_points, triangles, cull_mask);
}
