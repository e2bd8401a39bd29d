// The mode dispatch of the Place And Merge kernel: the blend functor and mix
// family of each MergeType (PlaceBlendModes.h), and apply_to_region, which picks the band routine once per
// region. Included by the two files that instantiate the kernel.
#pragma once

#include "operations/place/PlaceAndMergeInternalFrame.h"
#include "operations/place/PlaceBlendModes.h"

namespace place_frame {

// The row frame's mode for a MergeType and variant: the table's blend
// functor, with the table's mix family.
template <class T, int Type, bool Masked>
struct TableMode : PlaceBlend<T, Type, Masked>::Blend {
    // The mix family becomes a compile-time bool, so a PlaceMix value other than clamped_mix reads
    // as false here.
    static constexpr bool place_clamped_mix = PlaceBlend<T, Type, Masked>::mix == PlaceMix::clamped_mix;
};

} // namespace place_frame

// Runs one region in two steps: inq_region_plan decides whether there is nothing to do, a plain
// copy or a blend, and for a blend the run-time merge_type is turned into template arguments for
// run_mode. The switch is thus taken once per region, not per pixel.
template <class T, class Acc>
void PlaceAndMergeInternalTyped<T, Acc>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                         const ZIntRect* input_rects,
                                                         ZGeneralPixelMap* const* output_maps,
                                                         const ZIntPoint& output_position,
                                                         const ZIntPoint& level_position, int)
{
    const int plan = inq_region_plan(input_maps, input_rects, output_maps, output_position);
    if (plan == plan_nothing)
        return;
    ZGeneralPixelMap& out = *output_maps[0];
    // A copy takes input 0 as it is and returns before the switch, so merge_type has no influence
    // on such a region.
    if (plan == plan_copy) {
        copy_region(*input_maps[0], input_rects[0], out, output_position);
        return;
    }
    // Any plan left other than plan_masked blends without the mask.
    const bool masked = plan == plan_masked;
    using namespace place_frame;
// The merge type is a template argument and must be a constant, hence one case per type. Each case
// instantiates both the masked and the unmasked mode, and the run-time flag goes along to
// run_mode.
#define ORVENNA_PLACE_CASE(type)                                                                                     \
    case type:                                                                                                       \
        run_mode<TableMode<T, type, true>, TableMode<T, type, false>>(input_maps, input_rects, out, output_position, \
                                                                       level_position, masked);                      \
        break;
    switch (merge_type) {
        ORVENNA_PLACE_CASE(merge_normal)
        ORVENNA_PLACE_CASE(merge_add)
        ORVENNA_PLACE_CASE(merge_subtract)
        ORVENNA_PLACE_CASE(merge_multiply)
        ORVENNA_PLACE_CASE(merge_screen)
        ORVENNA_PLACE_CASE(merge_overlay)
        ORVENNA_PLACE_CASE(merge_hard_light)
        ORVENNA_PLACE_CASE(merge_colour_burn)
        ORVENNA_PLACE_CASE(merge_colour_dodge)
        ORVENNA_PLACE_CASE(merge_divide)
        ORVENNA_PLACE_CASE(merge_darken)
        ORVENNA_PLACE_CASE(merge_lighten)
        ORVENNA_PLACE_CASE(merge_exclusion)
        ORVENNA_PLACE_CASE(merge_changes)
        ORVENNA_PLACE_CASE(merge_inverse_changes)
        ORVENNA_PLACE_CASE(merge_extrapolate)
        ORVENNA_PLACE_CASE(merge_extrapolate_away)
        ORVENNA_PLACE_CASE(merge_difference)
        ORVENNA_PLACE_CASE(merge_combine)
        ORVENNA_PLACE_CASE(merge_saturate)
        ORVENNA_PLACE_CASE(merge_enhance_colour)
        ORVENNA_PLACE_CASE(merge_vibrance)
        ORVENNA_PLACE_CASE(merge_hue)
        ORVENNA_PLACE_CASE(merge_saturation)
        ORVENNA_PLACE_CASE(merge_luminosity)
        ORVENNA_PLACE_CASE(merge_scalar_light)
    default:
        // A merge_type without a case above calls no run_mode and is skipped silently, so a new
        // type needs its line here besides its PlaceBlend entry.
        break;
    }
#undef ORVENNA_PLACE_CASE
}

// Sets only the channel layout and the opacity weights; the merge type, mask and corners have to
// be set separately before a run.
template <class T, class Acc>
PlaceAndMergeInternalTyped<T, Acc>::PlaceAndMergeInternalTyped(int c1, int c2, float opacity)
{
    set_layout(c1, c2);
    set_opacity(opacity);
}

template <class T, class Acc>
void PlaceAndMergeInternalTyped<T, Acc>::set_opacity(float opacity)
{
    // An opacity outside 0..1 (or not a number) would make the weights wrap.
    if (!(opacity >= 0.0f))
        opacity = 0.0f;
    if (opacity > 1.0f)
        opacity = 1.0f;
    constexpr double unit = place_frame::Depth<T>::unit;
    // Both weights are fractions of unit, and an integer Acc truncates each on its own, so their
    // sum can fall short of unit. With a unit of 1000, opacity 0.3f gives keep 699 (from
    // 699.99999) and blend 300.
    keep_weight = static_cast<Acc>((1.0 - static_cast<double>(opacity)) * unit);
    blend_weight = static_cast<Acc>(opacity * static_cast<float>(unit));
}
