// The blend value of each Place And Merge mode and the family of the final
// mix that takes it back to the base. The row kernels sample the placed
// picture, ask the mode's functor for the blend value of each written
// channel (or of the whole pixel) and hand it to the mix of the mode's
// family (PlaceAndMergeInternal.h).
//
// The functors are merge's (operations/merge/BlendModes.h) wherever the
// place-and-merge value is the same number at both depths, so the two
// operations cannot drift apart; only Divide has a functor of its own here.
// Every functor takes the base value first and the placed sample second,
// and a mode uses the same functor and family with and without the Area
// mask.
//
// Two mix families:
// - unsigned: the blend value lies in 0..M, the mix is unsigned and needs
//   no clamp;
// - clamped: the blend value may leave 0..M (Add, Subtract, the
//   extrapolations, Inverse Changes, Saturate, Enhance Color, Vibrance,
//   Scalar Light); the mix is formed signed at full width, shifted
//   arithmetically and clamped to 0..M.
// Both families mix by the opacity weights without a mask and by the
// alpha weight a (mask x opacity) with one; with a mask the base's weight
// is 255 - a (65535 - a at 16 bits) instead of 256 - a in one layout per
// family: colour over colour for the unsigned modes, grey over grey for the
// clamped ones.
#pragma once

#include "operations/merge/BlendModes.h"
#include "operations/merge/MergeTypes.h"

#include <cstdint>
#include <type_traits>
#include <utility>

enum class PlaceMix { unsigned_mix, clamped_mix };

namespace place_blend {

// The base divided by the sample, limited to full scale; a black sample
// gives full scale. Merge's Divide floors the divisor (4, or 1040 at 16
// bits) so that dark blend colours do not explode; placing divides by the
// sample itself, so dark samples below that floor give larger values here
// (base 1 over sample 2 is 127, not 63).
template <class T>
struct Divide {
    static constexpr bool renormalises = true;
    static constexpr BlendShape shape = BlendShape::channel_unsigned;
    static uint32_t value(uint32_t b, uint32_t s)
    {
        constexpr uint32_t m = BlendDepth<T>::top;
        if (s == 0)
            return m;
        // b x M reaches 65535^2 at 16 bits, which still fits 32 bits.
        const uint32_t q = b * m / s;
        return q < m ? q : m;
    }
};

} // namespace place_blend

// The mode table: the functor (Blend) and the mix family of each MergeType,
// with and without the Area mask (Masked). Blend has merge's functor shape:
// value(b, s) for the channel modes, pixel(base, sample, result) for the
// whole-pixel ones, with Blend::shape telling which and whether the value
// can leave 0..M.
template <class Mode, PlaceMix Mix>
struct PlaceBlendRow {
    using Blend = Mode;
    static constexpr PlaceMix mix = Mix;
    static constexpr bool is_pixel =
        Mode::shape == BlendShape::pixel_unsigned || Mode::shape == BlendShape::pixel_signed;
    static constexpr bool is_signed =
        Mode::shape == BlendShape::channel_signed || Mode::shape == BlendShape::pixel_signed;
    // A value that may leave the channel range must go to the clamped mix,
    // and only such a value does.
    static_assert(is_signed == (Mix == PlaceMix::clamped_mix), "mix family and blend shape disagree");
};

template <class T, int Type, bool Masked>
struct PlaceBlend;

#define ORVENNA_PLACE_BLEND(type, functor, family)                                                                   \
    template <class T, bool Masked>                                                                                  \
    struct PlaceBlend<T, type, Masked> : PlaceBlendRow<functor<T>, PlaceMix::family> {}

ORVENNA_PLACE_BLEND(merge_normal, merge_blend::Normal, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_add, merge_blend::Add, clamped_mix);
ORVENNA_PLACE_BLEND(merge_subtract, merge_blend::Subtract, clamped_mix);
ORVENNA_PLACE_BLEND(merge_multiply, merge_blend::Multiply, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_screen, merge_blend::Screen, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_overlay, merge_blend::Overlay, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_hard_light, merge_blend::HardLight, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_colour_burn, merge_blend::ColourBurn, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_colour_dodge, merge_blend::ColourDodge, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_divide, place_blend::Divide, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_darken, merge_blend::Darken, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_lighten, merge_blend::Lighten, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_exclusion, merge_blend::Exclusion, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_changes, merge_blend::Changes, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_inverse_changes, merge_blend::InverseChanges, clamped_mix);
ORVENNA_PLACE_BLEND(merge_extrapolate, merge_blend::Extrapolate, clamped_mix);
ORVENNA_PLACE_BLEND(merge_extrapolate_away, merge_blend::ExtrapolateAway, clamped_mix);
ORVENNA_PLACE_BLEND(merge_difference, merge_blend::Difference, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_combine, merge_blend::Combine, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_saturate, merge_blend::Saturate, clamped_mix);
ORVENNA_PLACE_BLEND(merge_enhance_colour, merge_blend::EnhanceColour, clamped_mix);
ORVENNA_PLACE_BLEND(merge_vibrance, merge_blend::Vibrance, clamped_mix);
ORVENNA_PLACE_BLEND(merge_hue, merge_blend::Hue, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_saturation, merge_blend::Saturation, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_luminosity, merge_blend::Luminosity, unsigned_mix);
ORVENNA_PLACE_BLEND(merge_scalar_light, merge_blend::ScalarLight, clamped_mix);

#undef ORVENNA_PLACE_BLEND

// The family of a mode chosen at run time (the band routines dispatch on
// the kernel's merge type), read from the table above; the same for both
// depths and both variants.
template <int... I>
constexpr PlaceMix place_mix_from_table(int type, std::integer_sequence<int, I...>)
{
    constexpr PlaceMix rows[] = {PlaceBlend<uint8_t, I, false>::mix...};
    return type >= 0 && type < static_cast<int>(sizeof...(I)) ? rows[type] : PlaceMix::unsigned_mix;
}

constexpr PlaceMix place_mix_of(int type)
{
    return place_mix_from_table(type, std::make_integer_sequence<int, merge_type_count>{});
}
