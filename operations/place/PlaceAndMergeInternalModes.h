// The mode dispatch of the Place And Merge kernel: which blend functor each
// MergeType runs, and apply_to_region, which picks the band routine once per
// region. Included by the two files that instantiate the kernel.
#pragma once

#include "operations/merge/BlendModes.h"
#include "operations/place/PlaceAndMergeInternalFrame.h"

namespace place_frame {

template <class T, int Type>
struct ModeOf;

#define ORVENNA_PLACE_MODE(type, functor)                                                                            \
    template <class T>                                                                                               \
    struct ModeOf<T, type> {                                                                                         \
        using mode = functor<T>;                                                                                     \
    };
ORVENNA_PLACE_MODE(merge_normal, merge_blend::Normal)
ORVENNA_PLACE_MODE(merge_add, merge_blend::Add)
ORVENNA_PLACE_MODE(merge_subtract, merge_blend::Subtract)
ORVENNA_PLACE_MODE(merge_multiply, merge_blend::Multiply)
ORVENNA_PLACE_MODE(merge_screen, merge_blend::Screen)
ORVENNA_PLACE_MODE(merge_overlay, merge_blend::Overlay)
ORVENNA_PLACE_MODE(merge_hard_light, merge_blend::HardLight)
ORVENNA_PLACE_MODE(merge_colour_burn, merge_blend::ColourBurn)
ORVENNA_PLACE_MODE(merge_colour_dodge, merge_blend::ColourDodge)
ORVENNA_PLACE_MODE(merge_divide, merge_blend::Divide)
ORVENNA_PLACE_MODE(merge_darken, merge_blend::Darken)
ORVENNA_PLACE_MODE(merge_lighten, merge_blend::Lighten)
ORVENNA_PLACE_MODE(merge_exclusion, merge_blend::Exclusion)
ORVENNA_PLACE_MODE(merge_changes, merge_blend::Changes)
ORVENNA_PLACE_MODE(merge_inverse_changes, merge_blend::InverseChanges)
ORVENNA_PLACE_MODE(merge_extrapolate, merge_blend::Extrapolate)
ORVENNA_PLACE_MODE(merge_extrapolate_away, merge_blend::ExtrapolateAway)
ORVENNA_PLACE_MODE(merge_difference, merge_blend::Difference)
ORVENNA_PLACE_MODE(merge_combine, merge_blend::Combine)
ORVENNA_PLACE_MODE(merge_saturate, merge_blend::Saturate)
ORVENNA_PLACE_MODE(merge_enhance_colour, merge_blend::EnhanceColour)
ORVENNA_PLACE_MODE(merge_vibrance, merge_blend::Vibrance)
ORVENNA_PLACE_MODE(merge_hue, merge_blend::Hue)
ORVENNA_PLACE_MODE(merge_saturation, merge_blend::Saturation)
ORVENNA_PLACE_MODE(merge_luminosity, merge_blend::Luminosity)
ORVENNA_PLACE_MODE(merge_scalar_light, merge_blend::ScalarLight)
#undef ORVENNA_PLACE_MODE

} // namespace place_frame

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
    if (plan == plan_copy) {
        copy_region(*input_maps[0], input_rects[0], out, output_position);
        return;
    }
    const bool masked = plan == plan_masked;
    using namespace place_frame;
#define ORVENNA_PLACE_CASE(type)                                                                                     \
    case type:                                                                                                       \
        run_mode<typename ModeOf<T, type>::mode>(input_maps, input_rects, out, output_position, level_position,     \
                                                 masked);                                                            \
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
        break;
    }
#undef ORVENNA_PLACE_CASE
}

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
    keep_weight = static_cast<Acc>((1.0 - static_cast<double>(opacity)) * unit);
    blend_weight = static_cast<Acc>(opacity * static_cast<float>(unit));
}
