// The pixel kernels of the Level correct and Color correct kinds: per-channel
// histograms of the picture (or of the pixels where the Area mask is at
// least half on), a levels table per channel built from a histogram and a
// darken / lighten pair, and the pass that sends every pixel through the
// tables, blending with the input through the Area mask.
//
// Each histogram bin is raised by an offset f = (n / 100) / M, n the number
// of counted pixels, so that sparse histograms do not move the black point
// on a few stray pixels; the black index is the last value whose running
// sum stays below M f, the white index the last whose sum stays below the
// total less M f.
#pragma once

#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>
#include <vector>

template <typename T>
class ParameterTyped;

class ColourCorrectInternal : public PMOInternal {
public:
    enum HistogramState : int32_t { histograms_none = 0, histograms_stale = 1, histograms_current = 2 };

    explicit ColourCorrectInternal(int layout) : layout(layout) {}

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // Histograms of the pixels whose mask value is on (above half scale).
    virtual void compute_histograms_masked(PixelMapContainerBase* image, PixelMapContainerBase* mask) = 0;
    virtual void compute_histograms(PixelMapContainerBase* image) = 0;
    // Builds the table of one channel; clears change flag 0 of both
    // parameters.
    virtual void build_levels_table(ParameterTyped<float>* darken, ParameterTyped<float>* lighten, int channel) = 0;

    int32_t histogram_state = histograms_none;
    bool use_mask = false;
    // 1: one channel per pixel; 3: blue, green, red of four-channel pixels.
    int32_t layout;
};

template <class T>
class ColourCorrectInternalTyped : public ColourCorrectInternal {
public:
    static constexpr uint32_t M = sizeof(T) == 1 ? 255u : 65535u;

    explicit ColourCorrectInternalTyped(int layout);

    void compute_histograms_masked(PixelMapContainerBase* image, PixelMapContainerBase* mask) override;
    void compute_histograms(PixelMapContainerBase* image) override;
    void build_levels_table(ParameterTyped<float>* darken, ParameterTyped<float>* lighten, int channel) override;
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // The same counting on plain maps (the containers' maps once locked).
    void count(const ZGeneralPixelMap& image, const ZGeneralPixelMap* mask);
    // The table from the measured indexes and two strengths; what
    // build_levels_table does once it has read the parameters.
    void build_table(float darken, float lighten, int channel);
    // The black and white indexes of a channel's histogram.
    void find_indexes(int channel, uint32_t& black, uint32_t& white) const;

    int n_channels() const { return layout == 3 ? 3 : (layout == 1 ? 1 : 0); }

    uint64_t total_count = 0;
    uint32_t bin_offset = 0;
    // Channel c's M + 1 bins and M + 1 table entries.
    std::vector<std::vector<uint32_t>> histograms;
    std::vector<std::vector<T>> tables;

private:
    template <bool Masked, int Channels>
    void map_rows(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                  const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const;
};

extern template class ColourCorrectInternalTyped<uint8_t>;
extern template class ColourCorrectInternalTyped<uint16_t>;
