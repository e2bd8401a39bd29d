// The pixel kernels of RGB Color Match and the histogram matching they rest
// on: three smoothed cumulative histograms of a picture in a colour space,
// and per channel a lookup table that carries the target's levels onto the
// source's so that the target's cumulative distribution follows the
// source's, weakened by a weight (0: the full match, 1: no change).
//
// Colour spaces (channels 0, 1, 2):
//   0 "Red Green Blue": R, G, B.
//   1 "Value Green Blue": V = (B + G + R) / 3, then (B - V) x 3 / 4 + H and
//     (G - V) x 3 / 4 + H with H = 127 or 32767: the blue and green
//     differences, squeezed to fit the channel range; red follows from V.
//   2 as 0, with the mask reaching its full effect at half its range. The
//     enumeration does not offer it; records cannot select it.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>
#include <memory>

class ZGeneralPixelMap;

namespace colour_match {

// Histogram lengths and the chroma offset of the two channel depths.
template <class T>
struct Depth;
template <>
struct Depth<uint8_t> {
    static constexpr int length = 256;
    static constexpr int full = 255;
    static constexpr int half = 127;
    static constexpr int shift = 8;
};
template <>
struct Depth<uint16_t> {
    static constexpr int length = 65536;
    static constexpr int full = 65535;
    static constexpr int half = 32767;
    static constexpr int shift = 16;
};

// The sampling step that visits about 65536 pixels of a w x h picture.
int sampling_step(int width, int height);

} // namespace colour_match

// Fills h0, h1, h2 (length entries each: 256 for T = uint8_t, 65536 for
// uint16_t) with the picture's channel histograms in the colour space,
// sampled on a grid and counted only where the mask (one channel of the
// picture's depth, same size; may be null) selects; smoothed, then summed
// up when cumulative is set. A picture without counted pixels gives
// histograms of ones before smoothing, so the totals are never 0. The
// picture is a four-channel map of T.
template <class T>
void build_cumulative_histograms(const ZGeneralPixelMap& picture, const ZGeneralPixelMap* mask, int* h0, int* h1,
                                 int* h2, int length, int colour_space, bool cumulative);

// The table (table_length entries of T) that maps a target level k onto
// the source level whose cumulative count, scaled to the target's total,
// first reaches the target's at k; mixed with k by weight (0: pure match,
// 1: k). source and target are cumulative histograms; their lengths may
// differ (the source's levels are scaled to the table's length). A source
// whose total is not positive gives the identity.
template <class T>
void build_match_table(const int* source, int source_length, const int* target, int target_length, T* table,
                       int table_length, float weight);

class RGBColourMatchInternal : public PMOInternal {
public:
    enum HistogramState { no_statistics = 0, stale = 1, current = 2 };

    RGBColourMatchInternal() = default;

    // The target's statistics from a picture of the kernel's depth and an
    // optional mask of the same size; the state becomes current.
    virtual void compute_target_histograms(const ZGeneralPixelMap& picture, const ZGeneralPixelMap* mask) = 0;
    // The table of channel c from a cumulative source histogram.
    virtual void build_channel_table(int channel, float weight, const int* source, int source_length) = 0;

    void set_colour_space(int space) { colour_space = space; }
    void set_use_mask(bool flag) { use_mask = flag; }
    int inq_histogram_state() const { return histogram_state; }
    int inq_colour_space() const { return colour_space; }
    void mark_histograms_stale()
    {
        if (histogram_state == current)
            histogram_state = stale;
    }

protected:
    int histogram_state = no_statistics;
    bool use_mask = false;
    int colour_space = 0;
};

template <class T>
class RGBColourMatchInternalTyped : public RGBColourMatchInternal {
public:
    static constexpr int length = colour_match::Depth<T>::length;

    RGBColourMatchInternalTyped();

    void compute_target_histograms(const ZGeneralPixelMap& picture, const ZGeneralPixelMap* mask) override;
    void build_channel_table(int channel, float weight, const int* source, int source_length) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    const int* inq_target_histogram(int c) const { return target_histograms[c].get(); }
    const T* inq_channel_table(int c) const { return channel_tables[c].get(); }
    // Tests and benchmarks set tables directly.
    T* inq_channel_table_for_write(int c) { return channel_tables[c].get(); }

private:
    std::unique_ptr<int[]> target_histograms[3];
    std::unique_ptr<T[]> channel_tables[3];
};

extern template class RGBColourMatchInternalTyped<uint8_t>;
extern template class RGBColourMatchInternalTyped<uint16_t>;
