// The pixel kernels of HSV Color Match and the histogram work they rest on.
//
// A pixel is reduced to three bins: hue (0-252, 42 bins per sixth of the
// colour circle; 0 and 252 are both red; 253-255 exist but stay empty),
// saturation (0-255) and brightness (the largest channel, 0-255 or
// 0-65535). The kernel measures the target's hue histogram and cumulative
// saturation and brightness histograms, matches them against the source's
// into three lookup maps, and rebuilds each pixel from hsv_rgb_table at the
// mapped hue and saturation, scaled by the mapped brightness. Full white so
// comes out as 254 (65279): the table's bytes are scaled by v >> 8.
//
// An optional area mask (the target's "Copy colors to" selection) limits
// the measurement to pixels above half scale and blends the result as
// (new x m + old x (M - m)) >> 8 (>> 16 at 16 bits). The fourth channel of
// every output pixel is the input's.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>
#include <memory>

class ZGeneralPixelMap;

namespace hsv_match {

// Hue and saturation bins of one pixel (channel values out of full).
struct Bins {
    int hue;
    int saturation;
};

// The bins of red r, green g, blue b on a scale of full (255 or 65535), in
// single precision as the histograms and the kernels count them.
Bins pixel_bins(int r, int g, int b, float full);

// The rotation (0-255) under which the source hue histogram (source_length
// entries, normally 256) matches the target's (256) at the lowest cost;
// equal costs keep the lower rotation. A side without counts gives 0.
int best_hue_rotation(const int* source, int source_length, const int* target);

} // namespace hsv_match

// Fills hue (256), saturation (256) and brightness (n: 256 for T = uint8_t,
// 65536 for uint16_t) from a grid sample of image (four channels of T),
// counting only where mask (one channel of T, same size, may be null) is
// above half scale. Hue starts at a small prior so empty hues keep some
// weight; all three are smoothed, and saturation and brightness summed up.
// A sample that counts no pixel leaves all three at zero.
template <class T>
void build_hsv_histograms(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask, int* hue, int* saturation,
                          int* brightness, int n);

// The hue map (256 entries) that carries the target hue histogram onto the
// source's under the best of 256 rotations (hue is circular), mixed with
// the unchanged hue by weight (1: every bin keeps its hue). A source or
// target without counts gives the identity.
template <class MapT>
void match_hue_histograms(float weight, const int* source, int source_length, const int* target, MapT* map);

class HSVColourMatchInternal : public PMOInternal {
public:
    enum MeasureState { never_measured = 0, stale = 1, measured = 2 };

    HSVColourMatchInternal() = default;

    // The target's statistics from a picture of the kernel's depth and its
    // area mask (same size) or null; the state becomes measured.
    virtual void measure_histograms(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask) = 0;
    // The hue map from the source hue histogram (256 entries).
    virtual void build_hue_map(float weight, const int* source, int length) = 0;
    // The saturation (channel 1) or brightness (channel 2) map from a
    // cumulative source histogram of any length (256 or 65536); an empty
    // or countless source gives the identity.
    virtual void build_channel_map(int channel, float weight, const int* source, int length) = 0;

    int measure_state = never_measured;
    bool has_area = false;
};

template <class T>
class HSVColourMatchInternalTyped : public HSVColourMatchInternal {
public:
    static constexpr int brightness_bins = T(~T(0)) + 1;

    HSVColourMatchInternalTyped();

    void measure_histograms(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask) override;
    void build_hue_map(float weight, const int* source, int length) override;
    void build_channel_map(int channel, float weight, const int* source, int length) override;
    // Pixel by pixel through maps built before the run: bands may be cut
    // anywhere.
    bool is_cut_independent() const override { return true; }
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // Entries: 256, 256 and brightness_bins.
    const int* inq_histogram(int index) const { return histograms[index].get(); }
    const T* inq_map(int index) const { return maps[index].get(); }
    // Tests and benchmarks set maps and histograms directly.
    T* inq_map_for_write(int index) { return maps[index].get(); }
    int* inq_histogram_for_write(int index) { return histograms[index].get(); }

    static int inq_length(int index) { return index == 2 ? brightness_bins : 256; }

private:
    std::unique_ptr<int[]> histograms[3];
    std::unique_ptr<T[]> maps[3];
};

extern template class HSVColourMatchInternalTyped<uint8_t>;
extern template class HSVColourMatchInternalTyped<uint16_t>;
