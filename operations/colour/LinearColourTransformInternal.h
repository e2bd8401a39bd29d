// The pixel kernels of Linear Color Transform: every output channel is a
// sum of the three input channels through a 3 x 3 matrix of non-negative
// entries in units of the channel maximum N, divided by N and limited to N.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class LinearColourTransformInternal : public PMOInternal {
public:
    // The row of input channel k (0 red, 1 green, 2 blue) becomes the colour
    // that a full value of that channel turns into; components 0 to 1.
    virtual void set_channel_colour(int k, float red, float green, float blue) = 0;
    void set_use_mask(bool flag) { use_mask = flag; }
    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    bool use_mask = false;
};

// W: the unsigned type of the entries and sums (32 bits at 8-bit channels,
// 64 bits at 16-bit channels).
template <class T, class W>
class LinearColourTransformInternalTyped : public LinearColourTransformInternal {
public:
    void set_channel_colour(int k, float red, float green, float blue) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Rows in channel order blue, green, red; in each row the contribution
    // to output blue, green and red.
    W matrix[3][3] = {};
};

using LinearColourTransformInternal8 = LinearColourTransformInternalTyped<uint8_t, uint32_t>;
using LinearColourTransformInternal16 = LinearColourTransformInternalTyped<uint16_t, uint64_t>;

extern template class LinearColourTransformInternalTyped<uint8_t, uint32_t>;
extern template class LinearColourTransformInternalTyped<uint16_t, uint64_t>;
