// The Merge kernel: blends the second picture (input 1) over the background
// (input 0) in one of the 26 modes, at an opacity, optionally weighted per
// pixel by the Area mask or by the Area and Area 2 masks together, and in
// the colour-over-colour layout optionally renormalised.
//
// Input maps of a job, in order: the background, the second picture, then
// the masks (one-channel maps of the kernel's depth). With both mask flags
// set, maps 2 and 3 are the Area and Area 2 masks; with one flag set, map 2
// is the one mask (the Area 2 mask when only "Area 2" is in use).
//
// The weights: base_weight = trunc((1 - opacity) x 256) and blend_weight =
// trunc(opacity x 256), so they sum to 255 where opacity x 256 is not whole.
// A mask value m turns blend_weight into the pixel's weight
// u = (m x blend_weight) >> 8 (>> 16 at 16 bits); two masks give
// (m1 x m2 x blend_weight) >> 16 (>> 32). The background then weighs 255 - u,
// or 256 - u in the colour-over-colour layout of the modes that renormalise.
//
// Channel 3 of a colour output is the background's (full scale over a grey
// background), so every written pixel is whole.
#pragma once

#include "operations/core/kernels/PMOInternal.h"
#include "operations/merge/MergeTypes.h"

#include <cstdint>

struct ZIntPoint;
struct ZIntRect;

class MergeInternal : public PMOInternal {
public:
    MergeInternal() = default;

    // Pixel by pixel: bands may be cut anywhere.
    bool is_cut_independent() const override { return true; }

    virtual void set_opacity(float opacity) = 0;

    void set_layout(int colour_channels_0, int colour_channels_1)
    {
        layout_code = 256 * colour_channels_0 + colour_channels_1;
    }
    void set_merge_type(int type) { blend_mode = type; }
    void set_post_process(int value) { post_process = value; }
    void set_area_flag(bool on) { use_area = on; }
    void set_area2_flag(bool on) { use_area2 = on; }

    int blend_mode = merge_normal;
    int post_process = merge_post_none;
    bool use_area = false;
    bool use_area2 = false;
    // A MergeLayoutCode; any other value writes nothing.
    int layout_code = 0;
};

// T the channel type, Acc the type the weights are kept in (anything that
// holds 256; the blend arithmetic picks its own widths). The merge kernels
// are <uint8_t, uint32_t> and <uint16_t, uint64_t>; the definitions are in
// MergeKernelWalk.h for kinds that instantiate others.
template <class T, class Acc>
class MergeInternalTyped : public MergeInternal {
public:
    MergeInternalTyped(int colour_channels_0, int colour_channels_1, float opacity);

    // Truncated, not rounded, from the double product.
    void set_opacity(float opacity) override;
    // Both weights as they stand, for owners that weigh each call apart
    // (sparkle sets keep = 256 - strength, blend = strength per paste).
    void set_weights(Acc keep, Acc blend)
    {
        base_weight = keep;
        blend_weight = blend;
    }

    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int thread_index) override;

    // One mode's three variants over a region (region[0] in the background's
    // pixels; the other rectangles give only where their rows start). Mode
    // is one of the functors of BlendModes.h for T.
    template <class Mode>
    void merge(const ZGeneralPixelMap& base_map, const ZIntRect* region, const ZGeneralPixelMap& second_map,
               const ZIntRect& second_rect, ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const;
    template <class Mode>
    void merge_area(const ZGeneralPixelMap& base_map, const ZIntRect* region, const ZGeneralPixelMap& second_map,
                    const ZIntRect& second_rect, const ZGeneralPixelMap& area_map, const ZIntRect& area_rect,
                    ZGeneralPixelMap& out_map, const ZIntPoint& out_pos) const;
    template <class Mode>
    void merge_area2(const ZGeneralPixelMap& base_map, const ZIntRect* region, const ZGeneralPixelMap& second_map,
                     const ZIntRect& second_rect, const ZGeneralPixelMap& area_map, const ZIntRect& area_rect,
                     const ZGeneralPixelMap& area2_map, const ZIntRect& area2_rect, ZGeneralPixelMap& out_map,
                     const ZIntPoint& out_pos) const;

    Acc base_weight = 0;
    Acc blend_weight = 0;

private:
    template <class Mode, int Variant>
    void walk(const ZGeneralPixelMap& base_map, const ZIntRect& region, const ZGeneralPixelMap& second_map,
              const ZIntRect& second_rect, const ZGeneralPixelMap* area_map, const ZIntRect* area_rect,
              const ZGeneralPixelMap* area2_map, const ZIntRect* area2_rect, ZGeneralPixelMap& out_map,
              const ZIntPoint& out_pos) const;
    template <template <class> class Mode>
    void run_mode(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects, ZGeneralPixelMap& out_map,
                  const ZIntPoint& out_pos) const;
};

extern template class MergeInternalTyped<uint8_t, uint32_t>;
extern template class MergeInternalTyped<uint16_t, uint64_t>;
