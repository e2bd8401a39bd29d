// The pixel kernels of Quantiser and the histogram work they rest on.
//
// A pixel's shade is its brightness sum s = blue + green + red on an 8-bit
// scale (0 to 765; a 16-bit pixel counts its high bytes, so both depths
// share one histogram and one set of limits). The kernel takes a smoothed
// 768-bin histogram of the sums, places one limit per valley near each of
// the n - 1 evenly spaced points between n areas, and draws area k as a
// mask: inside where T[k] <= s < T[k + 1] (the lower limit belongs to the
// area; the last area runs past white), outside elsewhere.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>

class ZGeneralPixelMap;

namespace quantiser {

constexpr int bins = 768;
constexpr int max_areas = 8;

// Smooths the 768 bins in place with radius 16: bin i becomes
// trunc((S + T - 1) / S), S the sum of the weights 1 / (8 (j / (r + 1))^2 + 1)
// for j = -r .. r, r = min(16, i, 767 - i), T the weighted sum of the bins.
void smooth_bins(int32_t* histogram);

// The limits T[0] .. T[n] of n areas (2 to 8) from a smoothed histogram and
// the tweak (0 free valleys, 1 nearly even spacing).
void find_limits(const int32_t* histogram, int n, float tweak, int32_t* limits);

// The values written inside and outside an area for an output mode, at full
// scale full (255 or 65535); a mode outside 0 .. 3 gives 0 for both.
void mode_values(int mode, int full, int& inside, int& outside);

} // namespace quantiser

class QuantiserInternal : public PMOInternal {
public:
    QuantiserInternal() = default;

    // The histogram of a picture of the kernel's depth (all rows and
    // columns), smoothed; histogram_ready becomes true.
    virtual void calc_histogram(const ZGeneralPixelMap& map) = 0;
    // The limits from the histogram; thresholds_ready becomes true.
    virtual void calc_thresholds() = 0;

    bool histogram_ready = false;
    bool thresholds_ready = false;
    int method = 0;
    int n_areas = 2;
    int area_index = 0;
    int output_mode = 0;
    float tweak = 0.0f;
    int32_t histogram[quantiser::bins] = {};
    int32_t thresholds[quantiser::max_areas + 1] = {};
};

template <class T>
class QuantiserInternalTyped : public QuantiserInternal {
public:
    explicit QuantiserInternalTyped(int areas);

    void calc_histogram(const ZGeneralPixelMap& map) override;
    void calc_thresholds() override;
    // The area area_index of the region of input into the one-channel output
    // at position. An unknown method or output mode clears the region.
    void quantise_region(const ZGeneralPixelMap& input, const ZIntRect& region, ZGeneralPixelMap& output,
                         const ZIntPoint& position) const;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
};

extern template class QuantiserInternalTyped<uint8_t>;
extern template class QuantiserInternalTyped<uint16_t>;
