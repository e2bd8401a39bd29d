// The pixel kernels of Black And White. Every pixel's grey level is its
// value (largest channel) mixed, in the proportion of its saturation, with
// a target brightness: the saturated brightness times the value, raised by
// the colour samples whose hue lies near the pixel's. Hues run from 0 to 6,
// one unit per sixth of the colour circle.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class BlackAndWhiteInternal : public PMOInternal {
public:
    static constexpr int max_samples = 8;

    BlackAndWhiteInternal() = default;

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // Counts outside 0 to 8 are held at the nearest end: they index the
    // per-sample arrays.
    void set_n_samples(int n);
    void set_saturated_brightness(float value) { saturated_brightness = value; }
    void set_use_mask(bool flag) { use_mask = flag; }
    // Colour components and fuzziness 0 to 1; brightness 0 to 2. Samples
    // outside 0 to 7 are ignored.
    void set_sample(int s, float brightness, float red, float green, float blue, float fuzziness);

    // The hue of a colour, 0 to 6; 0 for a grey.
    static float hue_of(float red, float green, float blue);

    bool use_mask = false;
    // Whether runs take the row form (vectorized, AVX2 where the processor
    // has it) or the pixel loop through grey_of; the two give the same
    // result, which tests and benchmarks compare.
    bool use_row_form = true;
    int32_t n_samples = 0;
    float saturated_brightness = 1.0f / 3.0f;
    float sample_brightness[max_samples] = {};
    float sample_hue[max_samples] = {};
    float sample_width[max_samples] = {};
};

template <class T>
class BlackAndWhiteInternalTyped : public BlackAndWhiteInternal {
public:
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // The grey level of one pixel (B, G, R), before any mask.
    T grey_of(int b, int g, int r) const;
};

extern template class BlackAndWhiteInternalTyped<uint8_t>;
extern template class BlackAndWhiteInternalTyped<uint16_t>;
