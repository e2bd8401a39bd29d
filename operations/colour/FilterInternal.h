// The pixel kernel of the Filter kinds: blends every pixel with the fill
// colour through one of the filter types (FilterModes.h) at an opacity, and
// through the Area mask when one is chosen. The opacity becomes two weights
// out of 256, each truncated (0.3 gives 179 and 76); under a mask the
// weight of the effect is mask x opacity weight, so a mask of 0 keeps the
// pixel exactly.
//
// Layout code: n x 256 + n for input 0's layout code n (257 one channel, 771
// blue, green and red of four-channel pixels); anything else writes
// nothing, and the fourth channel of an output pixel is never written.
#pragma once

#include "foundation/colour/ZPixel.h"
#include "operations/core/kernels/PMOInternal.h"

#include <cstdint>
#include <vector>

// The filter types, by their stored value.
enum FilterType : int32_t {
    filter_normal = 0,
    filter_add = 1,
    filter_subtract = 2,
    filter_subtract_from = 3,
    filter_multiply = 4,
    filter_screen = 5,
    filter_overlay = 6,
    filter_hard_light = 7,
    filter_colour_burn = 8,
    filter_colour_dodge = 9,
    filter_divide = 10,
    filter_darken = 11,
    filter_lighten = 12,
    filter_exclusion = 13,
    filter_changes = 14,
    filter_changes_away = 15,
    filter_inverse_changes = 16,
    filter_extrapolate = 17,
    filter_extrapolate_away = 18,
    filter_combine = 19,
    filter_set_base_colour = 20,
    filter_saturate = 21,
    filter_enhance_colour = 22,
    filter_vibrance = 23,
    filter_set_hue = 24,
    filter_set_saturation = 25,
    filter_set_luminosity = 26,
    filter_scalar_light = 27,
    filter_set_base_colour_2 = 28,
    filter_vibrance2 = 29,
    filter_vibrance3 = 30,
    n_filter_types = 31
};

class FilterInternal : public PMOInternal {
public:
    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    // Recomputes the two weights from an opacity of 0 to 1.
    virtual void set_opacity(float opacity) = 0;
    // Recomputes the three colour components (alpha is ignored); derived
    // colours may lie outside 0 to 1.
    virtual void set_colour(const ZF_Pixel& colour) = 0;
    // Tabulates the per-channel types for the current settings before a run
    // over n_pixels: every channel value's result then costs one look-up.
    // Runs use the tables only while the settings stay as they were
    // prepared; the colour and saturation types read whole pixels and
    // compute as they go.
    virtual void prepare(int64_t n_pixels) = 0;

    int32_t filter_type = filter_normal;
    bool use_mask = false;
    // Whether the types with a row form of their own (Set Hue, Set
    // Saturation, Set Luminosity) use it;
    // false keeps them on the general pixel loop. Both give the same
    // result; tests and benchmarks compare them.
    bool use_fast_rows = true;
};

template <class T, class S, class U>
class FilterInternalTyped : public FilterInternal {
public:
    // n: input 0's layout code (1 or 3).
    FilterInternalTyped(int n, float opacity);

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;
    void set_opacity(float opacity) override;
    void set_colour(const ZF_Pixel& colour) override;
    void prepare(int64_t n_pixels) override;

    int32_t layout_code;
    S inverse_weight = 0;
    S opacity_weight = 0;
    // Blue, green, red.
    S colour[3] = {0, 0, 0};

private:
    // Whether the tables were built for the current type, weights and colour.
    bool are_tables_current() const;
    template <template <class> class Mode>
    void build_tables();

    // Per channel and value: the type's result f (for the masked blend) and
    // the unmasked blended, clamped value.
    std::vector<int64_t> value_tables[3];
    std::vector<T> blend_tables[3];
    bool tables_built = false;
    int32_t table_type = -1;
    S table_weights[2] = {0, 0};
    S table_colour[3] = {0, 0, 0};

    // The per-channel types and their masked twins: one loop over the mode.
    template <template <class> class Mode, bool Masked>
    void filter_channels(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                         const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const;
    // The per-channel types through the prepared tables.
    template <bool Masked>
    void filter_by_tables(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                          const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const;
    // The colour and saturation types, which read the whole pixel.
    template <template <class> class Mode, bool Masked>
    void filter_colours(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                        const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const;
    template <bool Masked>
    void dispatch(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                  const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& out_pos) const;
};

using FilterInternal8 = FilterInternalTyped<uint8_t, int16_t, uint16_t>;
using FilterInternal16 = FilterInternalTyped<uint16_t, int64_t, uint64_t>;

extern template class FilterInternalTyped<uint8_t, int16_t, uint16_t>;
extern template class FilterInternalTyped<uint16_t, int64_t, uint64_t>;
