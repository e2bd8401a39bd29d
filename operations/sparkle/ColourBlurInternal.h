// The Sparkle kernel: copies the picture (input 0) into the output, then
// pastes the small second image (input 1) centred on every grid point where
// the picture is close to a target colour, each paste blended by a merge
// blend kernel at a strength that falls off with the colour distance.
//
// Strength at a grid point: d^2 is the squared distance of the picture's
// colour from the target in channel units, T^2 the squared threshold, and
// v = fade_weight / (d^2 / T^2 + 1); with the Area mask (input 2) v is
// scaled by the mask value, and points where the mask is nearly zero are
// skipped. Pastes of strength 16 or less (of 256) are not made.
//
// The grid is anchored to the picture: points lie at multiples of the step
// in pixels of the level, so where they fall never depends on how a run is
// cut into jobs. Each job writes only its own rectangle: it copies the base
// there and then applies, in raster order of the grid, every paste whose
// footprint reaches into it, clipped to it. Neighbouring jobs therefore never
// write the same pixels, and a pixel comes out the same whether it is
// computed in a full redraw, a partial one or by any number of workers.
//
// Job geometry (see PMOInternal.h): input_rects[0] is the job in input 0's
// map; level_position is where it starts in the picture at the level. Input
// 0 and the mask are read around the job (up to half the pasted image's size
// beyond it); the operation's supported area keeps those reads inside the
// maps. Input 1 is read whole from its map.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/merge/MergeInternal.h"

#include <cstdint>
#include <memory>
#include <vector>

class ColourBlurInternal : public PMOInternal {
public:
    // Layouts are 3 for a four-channel map, 1 for a one-channel map.
    ColourBlurInternal(int layout_0, int layout_1) : layout_code(256 * layout_0 + layout_1) {}

    // Target colour, each of 0..1 scaled to the channel maximum and
    // truncated; alpha is not used.
    virtual void set_colour(double blue, double green, double red, double alpha) = 0;
    virtual void set_merge_type(int value) = 0;
    // T = trunc(t x M + 1) in single precision; squared threshold T^2.
    virtual void set_threshold(float t) = 0;

    void set_masked(bool on) { masked = on; }
    void set_step(int value) { step = value < 1 ? 1 : value; }
    void set_fade(float x) { fade_weight = static_cast<int>(x * 256.0f); }
    // The picture's size at the level being computed: the grid stays inside
    // it whatever part of it a run computes.
    void set_picture_size(int width, int height)
    {
        picture_width = width;
        picture_height = height;
    }

    bool is_masked() const { return masked; }
    int inq_step() const { return step; }
    int inq_fade_weight() const { return fade_weight; }
    int inq_target(int channel) const { return target[channel]; }
    int64_t inq_squared_threshold() const { return squared_threshold; }
    int inq_layout_code() const { return layout_code; }

protected:
    bool masked = false;
    int step = 1;
    int fade_weight = 256;
    // Blue, green, red in channel units.
    int target[3] = {0, 0, 0};
    int64_t squared_threshold = 1;
    int layout_code;
    int picture_width = 0;
    int picture_height = 0;
};

// T the channel type, A the type the blend kernels keep their weights in.
template <class T, class A>
class ColourBlurInternalTyped : public ColourBlurInternal {
public:
    // One blend kernel per worker of the pool (at least one).
    ColourBlurInternalTyped(int layout_0, int layout_1, int n_workers);
    ~ColourBlurInternalTyped() override;

    void set_colour(double blue, double green, double red, double alpha) override;
    void set_merge_type(int value) override;
    void set_threshold(float t) override;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // The strength of a paste at a picture colour (blue, green, red) with
    // mask value m (full scale without a mask); 0 when the point is skipped.
    int strength(int blue, int green, int red, int m) const;

    int inq_n_blend_kernels() const { return static_cast<int>(blends.size()); }

private:
    void copy_base(const ZGeneralPixelMap& in, const ZIntRect& rect, ZGeneralPixelMap& out,
                   const ZIntPoint& at) const;
    void paste_sparkles(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects, ZGeneralPixelMap& out,
                        const ZIntPoint& at, const ZIntPoint& level_position, MergeInternalTyped<T, A>& blend) const;

    int merge_type = 0;
    std::vector<std::unique_ptr<MergeInternalTyped<T, A>>> blends;
};

extern template class MergeInternalTyped<uint8_t, uint16_t>;
extern template class MergeInternalTyped<uint16_t, uint32_t>;
extern template class ColourBlurInternalTyped<uint8_t, uint16_t>;
extern template class ColourBlurInternalTyped<uint16_t, uint32_t>;
