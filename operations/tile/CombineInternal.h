// The 3 Way Combine kernel: changes a background a (input 0) by the
// relation between two further pictures b and c (inputs 1 and 2) at the
// same place, per colour channel, and blends the result t over a by the
// opacity or through the Area mask (input 3):
//   "Replace"            t = a + c - b
//   "Replace ratio"      t = floor(a x c / (b + 1))
//   "Merge differences"  t = a + 2 (b + c - M)    (b and c centred on M / 2)
//   "Minimum"/"Maximum"  the smallest / largest of a, b, c
// Unmasked v = (t x blend_weight + a x base_weight) >> 8; through a mask
// value m, C = (m x blend_weight) >> 8 (>> 16 at 16 bits) and v = (t x C +
// a x (256 - C)) >> 8; the shift is arithmetic and v is clamped to 0..M.
//
// Inputs 1 and 2 share one layout; a grey input takes part with its value
// in all three colour channels. Channel 3 of a colour output is the
// background's (full scale over a grey background).
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class ZGeneralPixelMap;
struct ZIntPoint;
struct ZIntRect;

enum CombineType : int {
    combine_replace = 0,
    combine_replace_ratio = 1,
    combine_merge_differences = 2,
    combine_minimum = 3,
    combine_maximum = 4,
    combine_type_count = 5
};

class CombineInternal : public PMOInternal {
public:
    CombineInternal() = default;

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    virtual void set_opacity(float opacity) = 0;

    void set_combine_type(int type) { combine_type = type; }
    void set_has_mask(bool on) { has_mask = on; }

    int combine_type = combine_replace;
    bool has_mask = false;
    // 256 x colour channels of input 0 + those of input 1 (257, 259, 769 or
    // 771); any other value writes nothing.
    int layout_code = 0;
};

// <uint8_t, uint16_t> and <uint16_t, uint32_t>.
template <class T, class W>
class CombineInternalTyped : public CombineInternal {
public:
    CombineInternalTyped(int colour_channels_0, int colour_channels_1, float opacity);

    // Truncated, not rounded, from the double products.
    void set_opacity(float opacity) override;

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    W base_weight = 0;
    W blend_weight = 0;

private:
    template <class Type, bool Masked>
    void combine(ZGeneralPixelMap* const* maps, const ZIntRect* rects, ZGeneralPixelMap& out,
                 const ZIntPoint& out_pos) const;
};

extern template class CombineInternalTyped<uint8_t, uint16_t>;
extern template class CombineInternalTyped<uint16_t, uint32_t>;
