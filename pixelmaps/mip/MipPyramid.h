// MipPyramid: a chain of successively halved copies of one map, computed on
// demand by box averaging. Level 0 is the map the pyramid was built over;
// level k + 1 is ((Wk + 1) / 2) x ((Hk + 1) / 2), so odd sizes round up, and
// the chain stops at the first level that is one pixel wide or high. A level
// asked for is reduced straight from the nearest existing finer level, each
// box sampled on a grid of at most 8 x 8 pixels, averages rounded up.
//
// Scaling down, triangle warping, the selection tools, the smart brush and
// the scene operations sample pyramids over their images and masks; after
// changing level 0 they call update_area with the changed rectangle.
//
// The pyramid owns every level but level 0, and level 0 only when it made it
// itself (the image-buffer constructor). It has no lock: one thread at a
// time; the reduction of large rectangles runs its rows on OpenMP threads.
#pragma once

#include "foundation/math/ZIntRect.h"

#include <cstdint>

class ZGeneralPixelMap;
class ZImageBuffer;

class MipPyramid {
public:
    // Over a map that stays the caller's. all_levels false gives level 0
    // only; allocate_only makes levels of the right size and type whose pixels
    // the caller fills.
    MipPyramid(ZGeneralPixelMap* level0, bool all_levels, bool allocate_only);
    // Over a view of the buffer's pixels, which the pyramid keeps as its own
    // level-0 map (the pixels stay the buffer's).
    MipPyramid(ZImageBuffer& buffer, bool all_levels, bool allocate_only);
    ~MipPyramid();
    MipPyramid(const MipPyramid&) = delete;
    MipPyramid& operator=(const MipPyramid&) = delete;

    // The map of a level (clamped to 0 .. n_levels - 1), computed first when
    // it is not. The map stays the pyramid's and valid until it is destroyed.
    ZGeneralPixelMap* inq_level(int level);
    // The coarsest level k whose width W0 >> k is still at least min_width;
    // level 0 when W0 / 2 is already below it.
    ZGeneralPixelMap* inq_level_for_width(int min_width);

    int inq_width() const;
    int inq_height() const;
    ZIntRect inq_rect() const;
    int inq_n_levels() const { return n_levels; }
    bool has_all_levels() const { return all_levels; }
    bool is_allocate_only() const { return allocate_only; }
    // The map of a level as it stands, null when it was never made; nothing
    // is computed. For the triangle renderers, which sample levels directly.
    ZGeneralPixelMap* inq_level_map(int level) const;
    bool is_level_computed(int level) const;

    // Level n (1 .. n_levels - 1): made when absent, then reduced from the
    // nearest existing finer level unless the pyramid only allocates.
    void compute_level(int level);
    // compute_level with the pixels computed even in allocate-only mode.
    void compute_level_now(int level);
    // Averages level src into level dst over r, given in destination-level
    // pixels (clipped to the destination level here).
    void downsample_area(int dst_level, int src_level, ZIntRect r);
    // Brings every existing level up to date after the caller changed
    // rectangle r0 (level-0 pixels) of level 0. Absent levels stay absent.
    void update_area(const ZIntRect& r0);
    // Levels 1 and up are recomputed into on their next request.
    void invalidate_levels();
    // Makes sure the coarsest level is computed and, unless it is 1 x 1
    // already, appends a 1 x 1 level holding the average of the former
    // coarsest level.
    void append_unit_level();

private:
    void init(ZGeneralPixelMap* level0);

    bool all_levels;
    bool allocate_only;
    int n_levels = 0;
    ZGeneralPixelMap** levels = nullptr;
    uint8_t* computed = nullptr;
    int max_samples = 8;
    ZGeneralPixelMap* own_map = nullptr;
};
