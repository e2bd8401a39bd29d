// MakeCirclesSelectionInternal: the mask kernel of Select Circles. Each pixel
// gets the largest value over the circles in use: full inside the inner
// radius, a linear fall over whole-pixel distances across the soft ring, 0
// from the outer radius on. Circles are stored at the level being computed,
// as integers, so the loop touches no float outside the ring.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

// The largest s with s x s <= n (0 for n <= 0).
int int_sqrt(int32_t n);

class MakeCirclesSelectionInternal : public PMOInternal {
public:
    static constexpr int max_circles = 64;

    MakeCirclesSelectionInternal();
    ~MakeCirclesSelectionInternal() override;

    // Circle i (0 .. 63) at (cx, cy) with outer radius r, all in pixels of
    // the level; softness the faded fraction of r.
    void set_circle(int i, int cx, int cy, int r, float softness);
    // Held to 0 .. 64.
    void set_n_circles(int n);

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Writes the region's mask into output from output_position on;
    // level_position is the region's first pixel in the level's picture.
    virtual void make_circles_area(const ZGeneralPixelMap* input, const ZIntRect& region, ZGeneralPixelMap& output,
                                   const ZIntPoint& output_position, const ZIntPoint& level_position) = 0;

    int32_t centre_x[max_circles];
    int32_t centre_y[max_circles];
    int32_t outer_sq[max_circles];
    int32_t fade_width[max_circles];
    int32_t inner_radius[max_circles];
    int32_t inner_sq[max_circles];
    int32_t n_circles = 0;
};

// T: uint8_t (full value 255) or uint16_t (65535).
template <class T>
class MakeCirclesSelectionInternalTyped : public MakeCirclesSelectionInternal {
public:
    void make_circles_area(const ZGeneralPixelMap* input, const ZIntRect& region, ZGeneralPixelMap& output,
                           const ZIntPoint& output_position, const ZIntPoint& level_position) override;
};

extern template class MakeCirclesSelectionInternalTyped<uint8_t>;
extern template class MakeCirclesSelectionInternalTyped<uint16_t>;
