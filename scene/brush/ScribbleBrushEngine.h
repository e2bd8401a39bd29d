// ScribbleBrushEngine: grows the region of a scribbled class along a label
// scribble while the user drags. Every drag step takes a square around the
// newest stroke segment, sized by how fast the stroke moves, learns a colour
// model of the class (BrushColourTable), and cuts the square into inside and
// outside with a graph cut at the pyramid level where it is at most 200
// pixels wide. The cut's boundary band is then refined level by level down
// to the working resolution (refine_level, in ScribbleBrushEngineBand.cpp),
// the result pushed up to the coarser mask levels and the stroke path marked
// fixed inside at every level. The engine only ever adds pixels to the
// class.
//
// It reads two pyramids: the working image (four bytes a pixel: blue,
// green, red first) for colours, and the brush mask of ScribbleBrush, whose
// values are the BrushMaskValue codes. Everything runs on the caller's
// thread; the cuts go through BrushCutGraph (a fresh solver every cut). The
// stroke clock is the caller's, so strokes can be replayed exactly; every
// step writes its milliseconds to the debug output.
#pragma once

#include "foundation/math/ZIntRect.h"
#include "scene/brush/BrushColourTable.h"
#include "scene/brush/BrushCutGraph.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MipPyramid;
class ZGeneralPixelMap;

// The values of the brush mask and of the engine's scratch maps. A value
// above 127 means inside the scribbled class.
enum BrushMaskValue : uint8_t {
    BM_SEED_OUT = 0,    // fixed outside: seeded for another class (at coarser levels a block holding such a pixel)
    BM_OUT = 32,        // outside the scribbled class
    BM_NEAR_OUT = 64,   // scratch only: fixed outside, next to the undecided band
    BM_BAND = 127,      // scratch only: undecided band pixel
    BM_NEAR_IN = 191,   // scratch only: fixed inside, next to the band
    BM_IN = 223,        // inside the scribbled class
    BM_SEED_IN = 255    // fixed inside: seeded for the scribbled class, or on the stroke path
};

// Milliseconds of a monotonic clock.
using BrushClock = std::function<int64_t()>;
BrushClock brush_steady_clock();

class ScribbleBrushEngine {
public:
    // The capacity that ties a node to one side.
    static constexpr int fixed_capacity = 65536;
    // The coarse cut's region is at most this wide.
    static constexpr int max_cut_width = 200;

    // Over a four-byte working image and a pyramid over the brush mask, both
    // staying the caller's and outliving the engine. A null clock is the
    // steady clock.
    ScribbleBrushEngine(ZGeneralPixelMap& image, MipPyramid* mask_pyramid, BrushClock clock = BrushClock());
    // As the first, with a pyramid of the engine's own over the mask, every
    // level filled with BM_OUT.
    ScribbleBrushEngine(ZGeneralPixelMap& image, ZGeneralPixelMap& mask, BrushClock clock = BrushClock());
    ~ScribbleBrushEngine();
    ScribbleBrushEngine(const ScribbleBrushEngine&) = delete;
    ScribbleBrushEngine& operator=(const ScribbleBrushEngine&) = delete;

    // Starts a stroke at (x, y) (clamped into the mask) and makes its first
    // step. bounds gives the picture's width and height.
    ZIntRect start_stroke(int x, int y, const ZIntRect& bounds, bool narrow);
    // One drag step to (x, y); the level-0 rectangle whose mask pixels may
    // have changed, empty when nothing changed.
    ZIntRect continue_stroke(int x, int y, const ZIntRect& bounds, bool narrow);
    // Every mask level filled with BM_OUT, or inverted.
    void reset_mask();
    void invert_mask();
    // The colour model of a step from (px, py) to (x, y) over the bounds of
    // level 0.
    void build_colour_model(int x, int y, int px, int py, const ZIntRect& bounds);

    const BrushColourTable& inq_colour_table() const { return colour_table; }
    BrushColourTable& inq_colour_table() { return colour_table; }
    MipPyramid& inq_image_pyramid() { return *image_pyramid; }
    MipPyramid& inq_mask_pyramid() { return *mask_pyramid; }

    // The pieces of a step, open to the tests of the graphs they build.

    // The brush radius of a step d pixels long taken t milliseconds after
    // the last, on a picture of big_w x big_h: the faster, the larger.
    static int brush_radius(double d, int64_t t, int big_w, int big_h, bool narrow);
    // The coarse marking from the stroke pixel (x, y) of the scratch map
    // (nodes y w + x of the graph): the region it reaches becomes 223, or 127
    // where it meets the sink side, and the sink-side pixels it meets 127.
    static void mark_coarse_region(ZGeneralPixelMap& s, const BrushCutGraph& graph, int x, int y);
    // The fill of a level-0 mask view from (x, y): pixels neither fixed nor
    // on the sink side become 223.
    static void fill_fine_region(ZGeneralPixelMap& mask, const BrushCutGraph& graph, int x, int y);
    // The colour-edge spread of a region view around (cx, cy): false when the
    // central sample has no horizontal pixel pair.
    static bool edge_spread(const ZGeneralPixelMap& region, int cx, int cy, int& sigma);
    // The capacity between two neighbouring pixels (dx, dy) apart.
    static int arc_capacity(const uint8_t* a, const uint8_t* b, int dx, int dy, int sigma);
    // The coarse cut's graph over region rn of level n (nodes y w + x): its
    // arcs, the known map's bias, the colour terminals and the stroke from
    // (pxr, pyr) to (cx, cy) (region pixels) fixed inside. Pixels already
    // inside become 255 in the scratch map s.
    BrushCutGraph build_coarse_graph(int n, const ZIntRect& rn, ZGeneralPixelMap& s, int cx, int cy, int pxr, int pyr,
                                     int sigma);
    // The band's graph at level m over the fine region (level-m pixels), the
    // scratch map holding the doubled result at its top-left; node numbers
    // (or -1) go into nodes, one per fine pixel in row order.
    BrushCutGraph build_band_graph(const ZGeneralPixelMap& scratch, int m, const ZIntRect& region, int sigma,
                                   std::vector<int>& nodes);
    // The coarse cut at level n; sigma, 0 when the region is not cut.
    int coarse_cut(int cx, int cy, int n, const ZIntRect& rn, ZGeneralPixelMap& s, bool& changed);
    // Carries the result in the scratch map one level finer (to level m);
    // region turns from level m + 1 into level m pixels.
    void refine_level(int m, ZIntRect& region, ZGeneralPixelMap& scratch, int sigma);

private:
    int64_t now() const { return clock(); }
    void propagate(const ZIntRect& r0, int x, int y);

    std::unique_ptr<MipPyramid> image_pyramid;
    MipPyramid* mask_pyramid = nullptr;
    std::unique_ptr<MipPyramid> own_mask_pyramid;
    BrushColourTable colour_table;
    BrushClock clock;
    int previous_x = 0;
    int previous_y = 0;
    bool timer_started = false;
    int64_t stroke_time = 0;
};
