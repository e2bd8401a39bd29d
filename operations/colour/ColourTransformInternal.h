// The pixel kernels of Color Transform. Each chosen colour pulls a pixel by
// its offset (relative to mid grey) with a weight that falls off with the
// squared distance between the pixel and the colour, divided by a term of
// the colour's fuzziness; the pixel moves by the weighted average of the
// offsets (Additive) or is scaled by it (Multiplicative). A fixed base
// weight keeps far pixels almost unchanged.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class ColourTransformInternal : public PMOInternal {
public:
    static constexpr int max_colours = 8;
    static constexpr int table_size = 4096;
    enum Mode { additive = 0, multiplicative = 1 };

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // fuzziness 0 to 1; colour and offset components 0 to 1. Colours
    // outside 0 to 7 are ignored.
    virtual void set_colour_change(int k, float fuzziness, float red, float green, float blue, float offset_red,
                                   float offset_green, float offset_blue) = 0;

    // Counts outside 0 to 8 are held at the nearest end.
    void set_n_colours(int n);
    void set_mode(int m) { mode = m; }
    void set_use_mask(bool flag) { use_mask = flag; }

    bool use_mask = false;
    int32_t n_colours = 0;
    int32_t mode = additive;
};

// W: the signed wide integer of the sums (32 bits at 8-bit channels, 64
// bits at 16-bit channels).
template <class T, class W>
class ColourTransformInternalTyped : public ColourTransformInternal {
public:
    ColourTransformInternalTyped();

    void set_colour_change(int k, float fuzziness, float red, float green, float blue, float offset_red,
                           float offset_green, float offset_blue) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // The changed channels of one pixel, before limiting: v[0..2] for B, G, R.
    void transform(const T* pixel, W* v) const;

    W target[max_colours][3] = {};
    W divisor[max_colours] = {};
    // 1 / divisor, and the squared distance from which the last entry of
    // the table applies.
    double inverse[max_colours] = {};
    W limit[max_colours] = {};
    W offset[max_colours][3] = {};
    W weight_table[table_size];
};

using ColourTransformInternal8 = ColourTransformInternalTyped<uint8_t, int32_t>;
using ColourTransformInternal16 = ColourTransformInternalTyped<uint16_t, int64_t>;

extern template class ColourTransformInternalTyped<uint8_t, int32_t>;
extern template class ColourTransformInternalTyped<uint16_t, int64_t>;
