// The Place And Merge blend values on single pixels: the mode table's
// functors against a literal statement of each formula (every 8-bit pair, a
// million 16-bit pairs with the edge values) and the worked values the modes
// are known by, before the mix and, through the written mix of each family
// with its layout complements, after it.
#include "operations/place/PlaceBlendModes.h"
#include "tests/operations/place/support/PlaceModeReference.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace {

// Blend values of one pixel as a row kernel forms them: the base and sample
// colours by layout (a grey value stands in all three channels), then the
// mode's functor per channel or on the whole pixel.
template <class T, int Type>
void blend_of(int layout, const uint32_t* b, const uint32_t* s, int64_t* r)
{
    using Row = PlaceBlend<T, Type, true>;
    using Mode = typename Row::Blend;
    // A layout packs the base's channel count in the high byte and the placed picture's in the low
    // byte: 257 is grey on grey (1 * 256 + 1), 259 colour on a grey base, 769 grey on a colour
    // base and 771 colour on colour.
    const bool base_colour = (layout >> 8) == 3;
    const bool placed_colour = (layout & 255) == 3;
    uint32_t base[3];
    uint32_t blend[3];
    for (int k = 0; k < 3; ++k) {
        base[k] = base_colour ? b[k] : b[0];
        blend[k] = placed_colour ? s[k] : s[0];
    }
    if constexpr (Row::is_pixel) {
        // The signed modes can leave the sample range on either side, so their results pass
        // through int32_t. Read as unsigned, a -397 would widen to 4294966899 in the int64_t
        // result.
        if constexpr (Row::is_signed) {
            int32_t f[3];
            Mode::pixel(base, blend, f);
            for (int k = 0; k < 3; ++k)
                r[k] = f[k];
        } else {
            uint32_t f[3];
            Mode::pixel(base, blend, f);
            for (int k = 0; k < 3; ++k)
                r[k] = f[k];
        }
    } else {
        // All three channels are computed whatever the layout. With grey on grey they are equal,
        // so callers using layout 257 look at channel 0 alone.
        for (int k = 0; k < 3; ++k)
            r[k] = static_cast<int64_t>(Mode::value(base[k], blend[k]));
    }
}

using BlendFn = void (*)(int, const uint32_t*, const uint32_t*, int64_t*);

// The pack expands to one instance per mode in ascending order, so an entry's index is its mode
// number. Taking the addresses also compiles each mode's functor for T, so a mode without one
// would fail the build.
template <class T, int... I>
constexpr std::array<BlendFn, sizeof...(I)> blend_table(std::integer_sequence<int, I...>)
{
    return {&blend_of<T, I>...};
}

// Turns a mode known only at run time into the instance compiled for it. The index is not checked:
// type must lie from 0 to merge_type_count - 1, as it does in the loops and tables below.
template <class T>
BlendFn blend_fn(int type)
{
    static constexpr auto table = blend_table<T>(std::make_integer_sequence<int, merge_type_count>{});
    return table[type];
}

// The mixes as written, which the row-kernel sweep holds the kernels to:
// checked here against the worked values known after the mix.
template <class T>
int64_t mix_plain(int type, uint32_t b, int64_t r, uint64_t keep, uint64_t weight)
{
    // The sample type only selects the depth constants; the arithmetic is the reference's. keep
    // and weight are the shares of the base and of the blend, in 256ths at 8 bits and in 65536ths
    // at 16.
    const place_ref::Depth d = sizeof(T) == 1 ? place_ref::depth8() : place_ref::depth16();
    return place_ref::mix_plain(type, b, r, int64_t(keep), int64_t(weight), d);
}

template <class T>
int64_t mix_masked(int type, int layout, uint32_t b, int64_t r, uint32_t a)
{
    // Unlike the plain mix, this one takes a single mask weight a. The base's share is its
    // complement, which depends on both the mode's family and the layout, so both are passed on.
    const place_ref::Depth d = sizeof(T) == 1 ? place_ref::depth8() : place_ref::depth16();
    return place_ref::mix_masked(type, layout, b, r, a, d);
}

// Channels are signed and wide because expected blend values are held before any clamp: the table
// below contains -397 as well as 381 at 8 bits, and 167047 at 16.
struct Rgb {
    int64_t c[3];
};

Rgb grey(int64_t v)
{
    return Rgb{{v, v, v}};
}

// ---------------------------------------------------------------------------
// The table.

TEST(PlaceBlendTable, FamiliesAreTheClampedNineAndTheUnsignedRest)
{
    // The family decides which mix a kernel applies, so a mode listed under the wrong one would
    // round or clamp differently. Comparing with the reference for each number catches a mode
    // added to one side only.
    for (int type = 0; type < merge_type_count; ++type) {
        const bool clamped = place_mix_of(type) == PlaceMix::clamped_mix;
        EXPECT_EQ(clamped, place_ref::is_clamped(type)) << "type " << type;
    }
    // Out of range is no mode; it takes the harmless family.
    EXPECT_EQ(place_mix_of(-1), PlaceMix::unsigned_mix);
    // merge_type_count is one past the last mode, so this and -1 are the nearest numbers outside
    // the range on each side.
    EXPECT_EQ(place_mix_of(merge_type_count), PlaceMix::unsigned_mix);
}

TEST(PlaceBlendTable, MaskedAndPlainShareTheFunctorAndOnlyDivideLeavesMerge)
{
    // The type checks run at compile time, so a changed functor stops the build instead of failing
    // a test. Divide is taken from place_blend with and without a mask, while the modes checked
    // after it show the functor shared or taken from merge_blend.
    static_assert(std::is_same_v<PlaceBlend<uint8_t, merge_divide, true>::Blend, place_blend::Divide<uint8_t>>);
    static_assert(std::is_same_v<PlaceBlend<uint16_t, merge_divide, false>::Blend, place_blend::Divide<uint16_t>>);
    static_assert(std::is_same_v<PlaceBlend<uint8_t, merge_colour_burn, true>::Blend,
                                 PlaceBlend<uint8_t, merge_colour_burn, false>::Blend>);
    static_assert(std::is_same_v<PlaceBlend<uint16_t, merge_saturation, true>::Blend,
                                 merge_blend::Saturation<uint16_t>>);
    static_assert(std::is_same_v<PlaceBlend<uint8_t, merge_scalar_light, false>::Blend,
                                 merge_blend::ScalarLight<uint8_t>>);
    // Merge floors its divisor; a dark sample is where the two part.
    EXPECT_EQ(place_blend::Divide<uint8_t>::value(1, 2), 127u);
    // With base 1 and sample 2 the plain quotient is 255 / 2 = 127. Merge's 63 is what a divisor
    // of 4 would give.
    EXPECT_EQ(merge_blend::Divide<uint8_t>::value(1, 2), 63u);
}

// ---------------------------------------------------------------------------
// The functors against the formulas as written.

TEST(PlaceBlendModes, EveryChannelModeMatchesItsFormulaForEvery8BitPair)
{
    const place_ref::Depth d = place_ref::depth8();
    for (int type = 0; type < merge_type_count; ++type) {
        // Modes that need the whole colour have no value for a single channel; they are compared
        // in check_pixel_modes instead.
        if (place_ref::is_pixel_mode(type))
            continue;
        int bad = 0;
        // All 65536 pairs are tried, but both loops stop after three mismatches, so a broken mode
        // does not bury the others in output. The count starts again for each mode.
        for (uint32_t b = 0; b < 256 && bad < 3; ++b) {
            for (uint32_t s = 0; s < 256 && bad < 3; ++s) {
                const uint32_t bc[3] = {b, 0, 0};
                const uint32_t sc[3] = {s, 0, 0};
                int64_t r[3];
                blend_fn<uint8_t>(type)(257, bc, sc, r);
                const int64_t want = place_ref::channel_value(type, b, s, d);
                if (r[0] != want) {
                    ++bad;
                    ADD_FAILURE() << "type " << type << " b " << b << " s " << s << ": " << r[0] << " != " << want;
                }
            }
        }
    }
}

// Values at both ends of the range, about its middle and on either side of several powers of two,
// where rounding or a changed branch is most likely to show. The square of 46341 is 2147488281,
// just above the largest signed 32-bit value, 2147483647.
std::vector<uint32_t> edge_values16()
{
    return {0, 1, 2, 3, 127, 128, 255, 256, 1039, 1040, 1041, 4095, 4096, 16383, 16384, 32766, 32767, 32768, 32769,
            46341, 49151, 49152, 65279, 65533, 65534, 65535};
}

TEST(PlaceBlendModes, EveryChannelModeMatchesItsFormulaOnAMillion16BitPairs)
{
    const place_ref::Depth d = place_ref::depth16();
    std::mt19937 rng(24);
    std::uniform_int_distribution<uint32_t> any(0, 65535);
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    const std::vector<uint32_t> edges = edge_values16();
    // The 26 edge values are first paired with one another in both roles, which gives 676 pairs
    // that do not depend on the random draws.
    for (uint32_t b : edges)
        for (uint32_t s : edges)
            pairs.emplace_back(b, s);
    // Each pass adds two pairs, one wholly random and one with a random base and a sample from the
    // edge values. Starting from 676, the list ends at exactly 1000000. The seed is fixed, so a
    // failing pair comes back on the next run.
    while (pairs.size() < 1000000) {
        pairs.emplace_back(any(rng), any(rng));
        pairs.emplace_back(any(rng), edges[pairs.size() % edges.size()]);
    }
    for (int type = 0; type < merge_type_count; ++type) {
        if (place_ref::is_pixel_mode(type))
            continue;
        int bad = 0;
        for (const auto& [b, s] : pairs) {
            const uint32_t bc[3] = {b, 0, 0};
            const uint32_t sc[3] = {s, 0, 0};
            int64_t r[3];
            blend_fn<uint16_t>(type)(257, bc, sc, r);
            const int64_t want = place_ref::channel_value(type, b, s, d);
            // The increment sits inside the condition, so each mismatch is counted while only the
            // first three of a mode are reported. The loop itself runs on to the end of the pairs.
            if (r[0] != want && ++bad <= 3)
                ADD_FAILURE() << "type " << type << " b " << b << " s " << s << ": " << r[0] << " != " << want;
        }
    }
}

// Compares the whole-pixel functors with the reference on n colour pairs for each mode. top is the
// largest sample value of T and must agree with the depth passed in d.
template <class T>
void check_pixel_modes(const place_ref::Depth& d, uint32_t top, int n)
{
    std::mt19937 rng(21);
    std::uniform_int_distribution<uint32_t> any(0, top);
    const uint32_t edges[] = {0, 1, top / 2, top / 2 + 1, top - 1, top};
    // The whole-pixel modes are the six numbers 19 to 24. The range must match what is_pixel_mode
    // accepts: a mode skipped by the channel tests and lying outside it would be compared by
    // neither sweep.
    for (int type = 19; type <= 24; ++type) {
        int bad = 0;
        for (int i = 0; i < n && bad < 3; ++i) {
            uint32_t b[3];
            uint32_t s[3];
            for (int k = 0; k < 3; ++k) {
                // Every fourth colour draws from the edge values, so grey,
                // black, white and equal channels come up often.
                b[k] = i % 4 == 0 ? edges[any(rng) % 6] : any(rng);
                // The base takes its edge values when i % 4 is 0 and the sample when it is 1, so
                // the two are never both drawn from the edges in the same round.
                s[k] = i % 4 == 1 ? edges[any(rng) % 6] : any(rng);
            }
            // One round in sixteen makes the base grey and another the sample, by copying channel
            // 0. Equal channels leave no spread between the largest and the smallest, a case that
            // random colours seldom reach.
            if (i % 16 == 2)
                b[1] = b[2] = b[0];
            if (i % 16 == 3)
                s[1] = s[2] = s[0];
            // The same colours are used in all four layouts. Where an input counts as grey,
            // blend_of spreads its channel 0, while the reference gets the untouched colours and
            // must apply the layout itself.
            for (int layout : {257, 259, 769, 771}) {
                int64_t r[3];
                int64_t want[3];
                blend_fn<T>(type)(layout, b, s, r);
                const int64_t bb[3] = {b[0], b[1], b[2]};
                const int64_t ss[3] = {s[0], s[1], s[2]};
                // The reference returns how many channels it filled in, and only those are
                // compared; the rest of want is uninitialised.
                const int n_out = place_ref::blend_pixel(type, layout, bb, ss, want, d);
                for (int k = 0; k < n_out; ++k) {
                    if (r[k] != want[k] && ++bad <= 3)
                        ADD_FAILURE() << "type " << type << " layout " << layout << " channel " << k << " base ("
                                      << b[0] << "," << b[1] << "," << b[2] << ") sample (" << s[0] << "," << s[1]
                                      << "," << s[2] << "): " << r[k] << " != " << want[k];
                }
            }
        }
    }
}

TEST(PlaceBlendModes, WholePixelModesMatchTheirFormulasInEveryLayout)
{
    // Each depth runs 200000 colour pairs through six modes and four layouts, 4800000 blends when
    // nothing fails.
    check_pixel_modes<uint8_t>(place_ref::depth8(), 255, 200000);
    check_pixel_modes<uint16_t>(place_ref::depth16(), 65535, 200000);
}

// ---------------------------------------------------------------------------
// Worked values of the blend value.

struct Worked {
    const char* what;
    int depth; // 8 or 16
    int type;
    int layout;
    Rgb b;
    Rgb s;
    Rgb want; // channel 0 alone in layout 257
};

// The values are written out by hand, so they also hold the reference to account, not just the
// functors. Multiply 100 by 200 is 20000 / 255 = 78 truncated. Colour burn 200 by 100 is 255 - 55
// * 255 / 100 = 255 - 140 = 115. Hue gives the base's smallest and largest values to the sample's
// order and scales the middle: for base (40, 120, 200) and sample (10, 200, 100) it is 40 + 90 *
// 160 / 190 = 115.
const Worked worked[] = {
    {"multiply", 8, merge_multiply, 257, grey(100), grey(200), grey(78)},
    {"multiply 16", 16, merge_multiply, 257, grey(30000), grey(40000), grey(18310)},
    {"multiply 16 halves", 16, merge_multiply, 257, grey(32768), grey(32768), grey(16384)},
    {"multiply 16 small", 16, merge_multiply, 257, grey(1000), grey(30000), grey(457)},
    {"multiply 259", 8, merge_multiply, 259, grey(128), {{0, 128, 255}}, {{0, 64, 128}}},
    {"multiply 769", 8, merge_multiply, 769, {{0, 100, 255}}, grey(128), {{0, 50, 128}}},
    {"screen", 8, merge_screen, 257, grey(100), grey(100), grey(161)},
    {"screen 1 1", 8, merge_screen, 257, grey(1), grey(1), grey(2)},
    {"screen 16", 16, merge_screen, 257, grey(1000), grey(30000), grey(30543)},
    {"screen 259", 8, merge_screen, 259, grey(128), {{0, 128, 255}}, {{128, 192, 255}}},
    {"screen 769", 8, merge_screen, 769, {{0, 100, 255}}, grey(128), {{128, 178, 255}}},
    {"combine white", 8, merge_combine, 257, grey(255), grey(255), grey(254)},
    {"combine", 8, merge_combine, 257, grey(100), grey(50), grey(34)},
    {"combine away from the middle", 8, merge_combine, 771, {{64, 192, 127}}, {{64, 192, 127}}, {{25, 230, 126}}},
    {"combine 16 white", 16, merge_combine, 257, grey(65535), grey(65535), grey(65534)},
    {"combine 259", 8, merge_combine, 259, grey(100), {{0, 100, 255}}, {{0, 74, 254}}},
    {"combine 769 middle", 8, merge_combine, 769, {{255, 0, 1}}, grey(128), {{254, 0, 1}}},
    {"colour burn", 8, merge_colour_burn, 257, grey(200), grey(100), grey(115)},
    {"colour burn clamps first", 8, merge_colour_burn, 257, grey(100), grey(100), grey(0)},
    {"colour burn black sample", 8, merge_colour_burn, 257, grey(255), grey(0), grey(0)},
    {"colour burn 16", 16, merge_colour_burn, 771, {{65535, 1000, 40000}}, {{1, 30000, 65535}},
     {{65535, 0, 40000}}},
    {"colour burn 16 mid", 16, merge_colour_burn, 257, grey(50000), grey(30000), grey(31599)},
    {"colour dodge", 8, merge_colour_dodge, 257, grey(100), grey(100), grey(164)},
    {"colour dodge 16", 16, merge_colour_dodge, 257, grey(30000), grey(30000), grey(55327)},
    {"colour dodge white sample", 16, merge_colour_dodge, 257, grey(0), grey(65535), grey(65535)},
    {"divide", 8, merge_divide, 257, grey(127), grey(128), grey(253)},
    {"divide below the clamp", 8, merge_divide, 771, {{100, 100, 50}}, {{200, 101, 100}}, {{127, 252, 127}}},
    {"divide black sample black base", 8, merge_divide, 257, grey(0), grey(0), grey(255)},
    {"divide 16", 16, merge_divide, 771, {{65535, 1000, 30000}}, {{1, 30000, 60000}}, {{65535, 2184, 32767}}},
    {"divide 16 clamps whole", 16, merge_divide, 257, grey(60000), grey(30000), grey(65535)},
    {"divide 259", 8, merge_divide, 259, grey(128), {{255, 128, 64}}, {{128, 255, 255}}},
    {"divide 769", 8, merge_divide, 769, {{0, 100, 255}}, grey(128), {{0, 199, 255}}},
    {"exclusion", 8, merge_exclusion, 771, {{1, 128, 100}}, {{254, 1, 200}}, {{255, 129, 144}}},
    {"exclusion 16", 16, merge_exclusion, 771, {{50000, 46341, 0}}, {{50000, 46341, 65535}},
     {{23706, 27146, 65535}}},
    {"exclusion 259", 8, merge_exclusion, 259, grey(100), {{50, 100, 150}}, {{112, 122, 134}}},
    {"difference 259", 8, merge_difference, 259, grey(100), {{0, 100, 255}}, {{100, 0, 155}}},
    {"exclusion 259 plain", 8, merge_exclusion, 259, grey(100), {{0, 100, 255}}, {{100, 122, 155}}},
    {"multiply 769 mixed", 8, merge_multiply, 769, {{50, 150, 200}}, grey(100), {{19, 58, 78}}},
    {"darken 769 mixed", 8, merge_darken, 769, {{50, 150, 200}}, grey(100), {{50, 100, 100}}},
    {"lighten 259 mixed", 8, merge_lighten, 259, grey(100), {{50, 150, 200}}, {{100, 150, 200}}},
    {"darken 16", 16, merge_darken, 257, grey(30000), grey(40000), grey(30000)},
    {"darken 769", 8, merge_darken, 769, {{10, 200, 255}}, grey(128), {{10, 128, 128}}},
    {"lighten 259", 8, merge_lighten, 259, grey(100), {{50, 100, 150}}, {{100, 100, 150}}},
    {"difference 769", 8, merge_difference, 769, {{10, 200, 255}}, grey(128), {{118, 72, 127}}},
    {"overlay about the middle", 8, merge_overlay, 771, {{127, 128, 127}}, {{255, 255, 128}}, {{254, 255, 127}}},
    {"overlay one above", 8, merge_overlay, 771, {{128, 127, 128}}, {{0, 0, 128}}, {{1, 0, 129}}},
    {"overlay and hard light part", 8, merge_overlay, 257, grey(200), grey(100), grey(189)},
    {"hard light", 8, merge_hard_light, 257, grey(200), grey(100), grey(156)},
    {"overlay 16", 16, merge_overlay, 771, {{32767, 32768, 32768}}, {{65535, 65535, 0}}, {{65534, 65535, 1}}},
    {"overlay 259", 8, merge_overlay, 259, grey(128), {{0, 128, 255}}, {{1, 129, 255}}},
    {"hard light 769", 8, merge_hard_light, 769, {{0, 100, 255}}, grey(128), {{1, 101, 255}}},
    {"scalar light white", 8, merge_scalar_light, 771, grey(255), {{126, 127, 128}}, {{252, 251, 253}}},
    {"scalar light ends", 8, merge_scalar_light, 771, {{255, 1, 3}}, {{129, 255, 255}}, {{255, 127, 381}}},
    {"scalar light 16", 16, merge_scalar_light, 771, grey(65535), {{32766, 32767, 32769}},
     {{65532, 65531, 65535}}},
    {"scalar light 16 white", 16, merge_scalar_light, 257, grey(2), grey(65535), grey(65534)},
    {"subtract", 8, merge_subtract, 257, grey(200), grey(50), grey(150)},
    {"subtract below zero", 8, merge_subtract, 257, grey(50), grey(100), grey(-50)},
    {"add", 8, merge_add, 259, grey(100), {{30, 60, 90}}, {{130, 160, 190}}},
    {"changes", 8, merge_changes, 771, {{255, 0, 9}}, {{0, 255, 9}}, {{255, 0, 127}}},
    {"inverse changes", 8, merge_inverse_changes, 257, grey(0), grey(128), grey(1)},
    {"extrapolate", 8, merge_extrapolate, 257, grey(100), grey(110), grey(260)},
    {"extrapolate away", 8, merge_extrapolate_away, 257, grey(100), grey(110), grey(-60)},
    {"vibrance", 8, merge_vibrance, 769, {{200, 100, 50}}, grey(128), {{200, 44, -34}}},
    {"vibrance saturates", 8, merge_vibrance, 771, {{50, 100, 200}}, grey(127), {{-37, 42, 200}}},
    {"vibrance flattens", 8, merge_vibrance, 771, {{50, 100, 200}}, grey(255), grey(200)},
    {"vibrance near grey", 8, merge_vibrance, 771, {{100, 100, 101}}, grey(127), {{100, 100, 101}}},
    {"vibrance grey base 259", 8, merge_vibrance, 259, grey(90), {{0, 128, 255}}, grey(90)},
    {"saturate neutral", 8, merge_saturate, 771, {{50, 100, 200}}, grey(191), {{50, 100, 200}}},
    {"saturate black", 8, merge_saturate, 771, {{50, 100, 200}}, grey(0), {{-397, -198, 200}}},
    {"saturate 16 white", 16, merge_saturate, 771, {{51400, 25700, 12850}}, grey(65535), grey(51400)},
    {"enhance colour", 8, merge_enhance_colour, 771, {{50, 100, 200}}, grey(128), {{50, 150, 350}}},
    {"enhance colour 16 white", 16, merge_enhance_colour, 771, {{51400, 25700, 12850}}, grey(65535),
     {{167047, 64249, 12850}}},
    {"hue", 8, merge_hue, 771, {{10, 20, 30}}, {{200, 100, 0}}, {{30, 20, 10}}},
    {"hue two equal", 8, merge_hue, 771, {{10, 20, 30}}, {{0, 0, 200}}, {{10, 10, 30}}},
    {"hue middle", 8, merge_hue, 771, {{40, 120, 200}}, {{10, 200, 100}}, {{40, 200, 115}}},
    {"hue grey placed 769", 8, merge_hue, 769, {{40, 120, 200}}, grey(7), grey(120)},
    {"hue 16", 16, merge_hue, 771, {{10000, 30000, 50000}}, {{2000, 50000, 25000}}, {{10000, 50000, 29166}}},
    {"saturation", 8, merge_saturation, 771, {{10, 20, 30}}, {{200, 100, 0}}, {{0, 20, 40}}},
    {"saturation full", 8, merge_saturation, 771, {{200, 100, 50}}, {{255, 0, 0}}, {{250, 83, 0}}},
    {"saturation light", 8, merge_saturation, 771, {{250, 200, 150}}, {{0, 128, 255}}, {{255, 200, 145}}},
    {"saturation middle", 8, merge_saturation, 771, {{40, 120, 200}}, {{10, 200, 100}}, {{11, 119, 228}}},
    {"saturation white sample", 8, merge_saturation, 771, {{10, 20, 30}}, grey(255), grey(20)},
    {"saturation 16", 16, merge_saturation, 771, {{1000, 2000, 3000}}, {{0, 32768, 65535}}, {{0, 2000, 4000}}},
    {"saturation 16 grey placed", 16, merge_saturation, 769, {{1000, 2000, 3001}}, grey(9), grey(2000)},
    {"saturation 16 grey base 259", 16, merge_saturation, 259, grey(40000), {{0, 9, 65535}}, grey(40000)},
    {"luminosity halvings", 8, merge_luminosity, 771, {{0, 250, 250}}, grey(255), {{253, 255, 255}}},
    {"luminosity two overflow", 8, merge_luminosity, 771, {{200, 100, 0}}, grey(200), {{255, 255, 88}}},
    {"luminosity order 0", 8, merge_luminosity, 771, {{100, 0, 0}}, {{200, 150, 100}}, {{255, 97, 97}}},
    {"luminosity order 2", 8, merge_luminosity, 771, {{0, 0, 100}}, {{200, 150, 100}}, {{97, 97, 255}}},
    {"luminosity black base", 8, merge_luminosity, 771, grey(0), {{30, 60, 90}}, grey(60)},
    {"luminosity spill", 8, merge_luminosity, 771, {{10, 10, 200}}, grey(200), {{172, 172, 255}}},
    {"luminosity 259", 8, merge_luminosity, 259, grey(90), {{30, 60, 91}}, grey(60)},
    {"luminosity 769", 8, merge_luminosity, 769, {{10, 20, 30}}, grey(40), {{20, 40, 60}}},
    {"luminosity 16", 16, merge_luminosity, 771, {{2570, 2570, 51400}}, grey(51400), {{44332, 44332, 65535}}},
};

TEST(PlaceBlendModes, WorkedValues)
{
    for (const Worked& w : worked) {
        uint32_t b[3];
        uint32_t s[3];
        for (int k = 0; k < 3; ++k) {
            // Inputs are plain samples and never negative, so the narrowing loses nothing. want
            // stays signed, since it can lie below zero.
            b[k] = static_cast<uint32_t>(w.b.c[k]);
            s[k] = static_cast<uint32_t>(w.s.c[k]);
        }
        int64_t r[3];
        if (w.depth == 8)
            blend_fn<uint8_t>(w.type)(w.layout, b, s, r);
        else
            blend_fn<uint16_t>(w.type)(w.layout, b, s, r);
        // A grey result has one value to compare, and the two unused channels of want are not
        // looked at.
        const int n = w.layout == 257 ? 1 : 3;
        for (int k = 0; k < n; ++k)
            EXPECT_EQ(r[k], w.want.c[k]) << w.what << ", channel " << k;
    }
}

// ---------------------------------------------------------------------------
// The mixes.

struct PlainMix {
    const char* what;
    int depth;
    int type;
    // The two shares need not add up to the whole. An opacity of 0.3 at 8 bits gives 179 and 76,
    // which is 255 and not 256, so a white pixel mixed with white comes out as 255 * 255 / 256 =
    // 254.
    uint64_t keep;
    uint64_t weight;
    int64_t b;
    int64_t s;
    // The stored sample, after the mix has been divided down, truncated and held to the range of
    // the depth.
    int64_t want;
};

// Subtract at 0.3 blends 200 and 50 to 150, then (179 * 200 + 76 * 150) / 256 = 184. Extrapolate
// away at half opacity shows that the clamp comes last: base 16 and sample 0 blend to 272, and (16
// + 272) / 2 = 144, where a blend first cut to 255 would end at 135.
const PlainMix plain_mixes[] = {
    {"subtract full", 8, merge_subtract, 0, 256, 200, 50, 150},
    {"subtract 0.3", 8, merge_subtract, 179, 76, 200, 50, 184},
    {"subtract floors at 0", 8, merge_subtract, 0, 256, 200, 250, 0},
    {"subtract 16 black sample", 16, merge_subtract, 0, 65536, 60000, 0, 60000},
    {"add clamps", 8, merge_add, 0, 256, 200, 100, 255},
    {"add half", 8, merge_add, 128, 128, 100, 100, 150},
    {"add none", 8, merge_add, 256, 0, 100, 255, 100},
    {"add 16", 16, merge_add, 0, 65536, 40000, 30000, 65535},
    {"screen full", 8, merge_screen, 0, 256, 100, 100, 161},
    {"multiply half", 8, merge_multiply, 128, 128, 200, 100, 139},
    {"normal 0.3 white", 8, merge_normal, 179, 76, 255, 255, 254},
    {"darken 0.3 loses one", 8, merge_darken, 179, 76, 200, 255, 199},
    {"changes same", 8, merge_changes, 0, 256, 90, 90, 127},
    {"changes same 16", 16, merge_changes, 0, 65536, 9000, 9000, 32767},
    {"changes white over black", 8, merge_changes, 0, 256, 255, 0, 255},
    {"combine 0.3 middle", 8, merge_combine, 179, 76, 100, 128, 99},
    {"combine 0.3 white", 8, merge_combine, 179, 76, 255, 128, 253},
    {"extrapolate", 8, merge_extrapolate, 0, 256, 127, 128, 143},
    {"extrapolate away", 8, merge_extrapolate_away, 0, 256, 127, 128, 111},
    {"inverse changes", 8, merge_inverse_changes, 0, 256, 127, 128, 128},
    {"extrapolate half", 8, merge_extrapolate, 128, 128, 127, 128, 135},
    {"extrapolate away half", 8, merge_extrapolate_away, 128, 128, 16, 0, 144},
    {"inverse changes half", 8, merge_inverse_changes, 128, 128, 255, 0, 127},
    {"extrapolate 16", 16, merge_extrapolate, 0, 65536, 32767, 32768, 32783},
    {"extrapolate away 16", 16, merge_extrapolate_away, 0, 65536, 32767, 32768, 32751},
    {"inverse changes 16", 16, merge_inverse_changes, 0, 65536, 40000, 40000, 54465},
    {"inverse changes 16 half", 16, merge_inverse_changes, 32768, 32768, 0, 65535, 32767},
    {"scalar light caps", 8, merge_scalar_light, 0, 256, 3, 255, 255},
    {"scalar light 16 half", 16, merge_scalar_light, 32768, 32768, 60000, 30000, 57466},
    {"scalar light 16 none", 16, merge_scalar_light, 65536, 0, 65535, 65535, 65535},
};

TEST(PlaceBlendMix, PlainMixByTheOpacityWeights)
{
    for (const PlainMix& p : plain_mixes) {
        const uint32_t b[3] = {uint32_t(p.b), 0, 0};
        const uint32_t s[3] = {uint32_t(p.s), 0, 0};
        int64_t r[3];
        int64_t out;
        if (p.depth == 8) {
            // The blend comes from the functor under test and only the mix from the reference, so
            // a wrong result can stem from either step; the sweeps above tell them apart.
            blend_fn<uint8_t>(p.type)(257, b, s, r);
            out = mix_plain<uint8_t>(p.type, b[0], r[0], p.keep, p.weight);
        } else {
            blend_fn<uint16_t>(p.type)(257, b, s, r);
            out = mix_plain<uint16_t>(p.type, b[0], r[0], p.keep, p.weight);
        }
        EXPECT_EQ(out, p.want) << p.what;
    }
}

TEST(PlaceBlendMix, PlainColourModesMixTheUnclampedValue)
{
    // Saturate base (200, 100, 50), sample 128 at half opacity: the blend
    // (200, 2, -97) is mixed before it is clamped.
    const uint32_t base[3] = {200, 100, 50};
    const uint32_t s128[3] = {128, 128, 128};
    const uint32_t white[3] = {255, 255, 255};
    int64_t r[3];
    blend_fn<uint8_t>(merge_saturate)(771, base, s128, r);
    // The last channel mixes to (50 - 97) / 2, which is below zero and is stored as 0. Clamping
    // the blend to 0 before the mix would give 25.
    const int64_t half_sat[3] = {200, 51, 0};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mix_plain<uint8_t>(merge_saturate, base[k], r[k], 128, 128), half_sat[k]) << k;
    blend_fn<uint8_t>(merge_enhance_colour)(771, base, white, r);
    const int64_t half_enh[3] = {255, 174, 50};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mix_plain<uint8_t>(merge_enhance_colour, base[k], r[k], 128, 128), half_enh[k]) << k;

    const uint32_t base16[3] = {51400, 25700, 12850};
    const uint32_t white16[3] = {65535, 65535, 65535};
    blend_fn<uint16_t>(merge_enhance_colour)(771, base16, white16, r);
    // The blend here is (167047, 64249, 12850), as in the worked values. Half of 51400 + 167047 is
    // 109223 and is held to 65535; half of 25700 + 64249 truncates to 44974.
    const int64_t half_enh16[3] = {65535, 44974, 12850};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mix_plain<uint16_t>(merge_enhance_colour, base16[k], r[k], 32768, 32768), half_enh16[k]) << k;
    blend_fn<uint16_t>(merge_saturate)(771, base16, white16, r);
    // A white sample lifts the weaker channels to the strongest, 51400, so half opacity leaves
    // them midway: (25700 + 51400) / 2 = 38550 and (12850 + 51400) / 2 = 32125.
    const int64_t half_sat16[3] = {51400, 38550, 32125};
    for (int k = 0; k < 3; ++k)
        EXPECT_EQ(mix_plain<uint16_t>(merge_saturate, base16[k], r[k], 32768, 32768), half_sat16[k]) << k;

    // A grey base keeps its value, mixed with itself: 0.3 loses one.
    const uint32_t grey200[3] = {200, 200, 200};
    blend_fn<uint8_t>(merge_vibrance)(257, grey200, s128, r);
    // The shares 179 and 76 add up to 255, so the result is 255 * 200 / 256 = 199.
    EXPECT_EQ(mix_plain<uint8_t>(merge_vibrance, 200, r[0], 179, 76), 199);
}

struct MaskedMix {
    const char* what;
    int depth;
    int type;
    int layout;
    // The mask weight of the pixel, from 0 to the largest sample value. It cannot reach 256 or
    // 65536, which is why a full mask can still fall one short of the blend.
    int64_t a;
    int64_t b;
    // One value stands for all three channels, for the base as well as the sample, so channel 0 is
    // enough to check in the colour layouts too.
    int64_t s;
    int64_t want;
};

// The base's share is either 255 - a or 256 - a, and rows with a = 0 show which. Subtract keeps
// 200 in layout 259 (256 * 200 / 256) but 199 in 257 (255 * 200 / 256). Screen keeps 77 in 769 but
// 76 in 771. So the two families lose the last step in different layouts, and swapping them would
// be off by one. Extrapolate with a = 16 blends 40 and 200 to 2600, and (240 * 40 + 16 * 2600) /
// 256 = 200.
const MaskedMix masked_mixes[] = {
    {"add 299 stored as 255", 8, merge_add, 771, 255, 200, 100, 255},
    {"add 16 79999 stored as 65535", 16, merge_add, 771, 65535, 50000, 30000, 65535},
    {"add grey keeps 255 - a", 8, merge_add, 257, 0, 200, 100, 199},
    {"subtract", 8, merge_subtract, 771, 255, 100, 50, 50},
    {"subtract floors", 8, merge_subtract, 771, 255, 50, 100, 0},
    {"subtract no weight 259", 8, merge_subtract, 259, 0, 200, 100, 200},
    {"subtract no weight 257", 8, merge_subtract, 257, 0, 200, 100, 199},
    {"subtract 16 no weight", 16, merge_subtract, 771, 0, 65535, 100, 65535},
    {"multiply half mask", 8, merge_multiply, 257, 128, 200, 128, 150},
    {"screen", 8, merge_screen, 257, 127, 100, 100, 130},
    {"divide black sample 257", 8, merge_divide, 257, 255, 100, 0, 254},
    {"divide black sample 771", 8, merge_divide, 771, 255, 100, 0, 254},
    {"screen no weight 769", 8, merge_screen, 769, 0, 77, 9, 77},
    {"screen no weight 771", 8, merge_screen, 771, 0, 77, 9, 76},
    {"normal full mask 771", 8, merge_normal, 771, 255, 0, 255, 254},
    {"multiply 16 257", 16, merge_multiply, 257, 65535, 40000, 65535, 40000},
    {"multiply 16 771", 16, merge_multiply, 771, 65535, 40000, 65535, 39999},
    {"normal 16 white no weight", 16, merge_normal, 769, 0, 65535, 0, 65535},
    {"difference equal full", 8, merge_difference, 257, 255, 90, 90, 0},
    {"extrapolate clamps high", 8, merge_extrapolate, 771, 255, 100, 110, 255},
    {"extrapolate away clamps low", 8, merge_extrapolate_away, 771, 255, 100, 110, 0},
    {"extrapolate a = 16 reaches the sample", 8, merge_extrapolate, 769, 16, 40, 200, 200},
    {"extrapolate same 257", 8, merge_extrapolate, 257, 200, 255, 255, 254},
    {"inverse changes black base", 8, merge_inverse_changes, 771, 255, 0, 255, 254},
    {"inverse changes middle", 8, merge_inverse_changes, 769, 200, 77, 128, 77},
    {"inverse changes below middle", 8, merge_inverse_changes, 259, 1, 77, 127, 76},
    {"changes 16 mid grey", 16, merge_changes, 769, 65535, 30000, 30000, 32766},
    {"scalar light caps", 8, merge_scalar_light, 771, 255, 3, 255, 255},
    {"saturate grey 257", 8, merge_saturate, 257, 100, 128, 0, 127},
};

TEST(PlaceBlendMix, MaskedMixTakesTheLayoutComplementOfItsFamily)
{
    for (const MaskedMix& p : masked_mixes) {
        // The base and the sample are grey even where the layout says colour, so the whole-pixel
        // modes among the rows see no colour spread and return the base.
        const uint32_t b[3] = {uint32_t(p.b), uint32_t(p.b), uint32_t(p.b)};
        const uint32_t s[3] = {uint32_t(p.s), uint32_t(p.s), uint32_t(p.s)};
        int64_t r[3];
        int64_t out;
        if (p.depth == 8) {
            blend_fn<uint8_t>(p.type)(p.layout, b, s, r);
            out = mix_masked<uint8_t>(p.type, p.layout, b[0], r[0], uint32_t(p.a));
        } else {
            blend_fn<uint16_t>(p.type)(p.layout, b, s, r);
            out = mix_masked<uint16_t>(p.type, p.layout, b[0], r[0], uint32_t(p.a));
        }
        EXPECT_EQ(out, p.want) << p.what;
    }
}

TEST(PlaceBlendMix, SaturateMaskedAt16Bits)
{
    // Base (12850, 25700, 51400) at full weight: the neutral sample returns
    // it, white flattens it to 51399 (the base keeps 1/65536), black drives
    // the weaker channels to 0.
    const uint32_t base[3] = {12850, 25700, 51400};
    // One row for each kind of sample: the neutral one, white and black. The expected values are
    // the samples stored after the mix, not the blend values.
    const struct {
        uint32_t s;
        int64_t want[3];
    } rows[] = {{49151, {12850, 25700, 51400}}, {65535, {51399, 51399, 51400}}, {0, {0, 0, 51400}}};
    for (const auto& row : rows) {
        const uint32_t s[3] = {row.s, row.s, row.s};
        int64_t r[3];
        // Layout 771 with a = 65535 leaves the base a share of 1 in this family. For white the
        // first channel is (12850 + 65535 * 51400) / 65536, which truncates to 51399, while the
        // strongest channel equals its blend and stays at 51400.
        blend_fn<uint16_t>(merge_saturate)(771, base, s, r);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(mix_masked<uint16_t>(merge_saturate, 771, base[k], r[k], 65535), row.want[k])
                << "sample " << row.s << " channel " << k;
    }
}

} // namespace
