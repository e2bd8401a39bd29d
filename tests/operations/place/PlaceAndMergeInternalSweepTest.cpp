// Every mode through the row frame against a per-pixel reference written
// straight from the frame's rules: at 8 bits every (base, sample) pair in
// every layout, variant, opacity and mask value; at 16 bits the edge values
// and a spread of others. Placed pictures are uniform, so the sample is
// known exactly; the blend value comes from the mode table, whose formulas
// have tests of their own.
#include "operations/place/PlaceAndMergeInternalModes.h"
#include "tests/operations/place/support/PlaceKernelTestSupport.h"

#include <gtest/gtest.h>

#include <random>
#include <utility>

using namespace place_test;

namespace {

// Modes whose mixed result is held to 0..top. The answer also decides which layout's base weight
// is taken from unit - 1, so a mode on the wrong side of this list gets wrong expected values in
// both respects.
bool is_clamped_mode(int type)
{
    switch (type) {
    case merge_add:
    case merge_subtract:
    case merge_inverse_changes:
    case merge_extrapolate:
    case merge_extrapolate_away:
    case merge_saturate:
    case merge_enhance_colour:
    case merge_vibrance:
    case merge_scalar_light:
        return true;
    default:
        return false;
    }
}

// The blend values of one pixel, pairing channels by layout.
template <class T, int Type, bool Masked>
void blend_values(const int64_t b[3], const int64_t s[3], int64_t r[3])
{
    using Blend = typename PlaceBlend<T, Type, Masked>::Blend;
    // Only the branch for the mode's shape is instantiated, so a Blend needs just the one function
    // its shape calls for.
    if constexpr (Blend::shape == BlendShape::pixel_unsigned) {
        const uint32_t bb[3] = {uint32_t(b[0]), uint32_t(b[1]), uint32_t(b[2])};
        const uint32_t ss[3] = {uint32_t(s[0]), uint32_t(s[1]), uint32_t(s[2])};
        uint32_t f[3];
        Blend::pixel(bb, ss, f);
        for (int c = 0; c < 3; ++c)
            r[c] = f[c];
    } else if constexpr (Blend::shape == BlendShape::pixel_signed) {
        const uint32_t bb[3] = {uint32_t(b[0]), uint32_t(b[1]), uint32_t(b[2])};
        const uint32_t ss[3] = {uint32_t(s[0]), uint32_t(s[1]), uint32_t(s[2])};
        // Signed results must stay signed until they are widened, as a negative blend value still
        // has to enter the mix before any clamp.
        int32_t f[3];
        Blend::pixel(bb, ss, f);
        for (int c = 0; c < 3; ++c)
            r[c] = f[c];
    } else {
        for (int c = 0; c < 3; ++c)
            r[c] = static_cast<int64_t>(Blend::value(static_cast<uint32_t>(b[c]), static_cast<uint32_t>(s[c])));
    }
}

// One configuration: base row of the given values, one uniform placed
// pixel per sample value, opacity and (masked) a uniform mask value.
template <class T, class K, int Type, bool Masked>
void sweep(int layout, float opacity, int mask, const std::vector<int>& bases, const std::vector<int>& samples)
{
    constexpr int64_t top = sizeof(T) == 1 ? 255 : 65535;
    constexpr int64_t unit = top + 1;
    constexpr int shift = sizeof(T) == 1 ? 8 : 16;
    // The layout packs both channel counts: 259 is 1 * 256 + 3, a grey base under a colour
    // picture.
    const int c1 = layout >> 8, c2 = layout & 255;
    K k(c1, c2, opacity);
    k.source_rect = ZIntRect(0, 0, 1, 1);
    k.mask_frame = 0;
    const bool colour_base = c1 == 3, colour_placed = c2 == 3, colour_out = layout != 257;
    const int ch1 = colour_base ? 4 : 1, ch2 = colour_placed ? 4 : 1, och = layout == 259 ? 4 : ch1;
    const int n = static_cast<int>(bases.size());
    // Gives the three colour channels different values, so swapped channels show up. At 8 bits 100
    // becomes 100, 191 and 155. Each formula is one-to-one over the range, so a full list of
    // values stays full in every channel.
    auto channel = [&](int v, int c) { return c == 0 ? v : c == 1 ? int((v * 7 + 3) % (top + 1)) : int(top - v); };
    std::vector<T> base(static_cast<size_t>(n) * ch1), out(static_cast<size_t>(n) * och), mask_row(n, T(mask));
    for (int i = 0; i < n; ++i)
        for (int c = 0; c < ch1; ++c)
            base[size_t(i) * ch1 + c] = static_cast<T>(c == 3 ? (i * 31) % (top + 1) : channel(bases[i], c));
    ZGeneralPixelMap placed(1, 1, colour_placed ? colour_type<T>() : grey_type<T>());
    // The span ends lie outside the row on both sides, so all n pixels are inside, and both ends
    // hold the centre of the single placed pixel.
    const PlaceRowSpan span{-1.0f, static_cast<float>(n), 0.5, 0.5, 0.5, 0.5, true};

    const bool clamped = is_clamped_mode(Type);
    const bool k_short = Masked && !clamped && layout == 259;
    // Masked weights add up to km. With unit - 1 the mix loses a step even at mask 0: a base of
    // 200 gives (200 * 255) >> 8 = 199.
    const int64_t km = Masked && ((!clamped && layout == 771) || (clamped && layout == 257)) ? unit - 1 : unit;
    // Plain weights are truncated separately and need not add up to unit: opacity 0.3 at 8 bits
    // gives 76 and 179, together 255.
    const int64_t blend_w = static_cast<int64_t>(k.blend_weight), keep_w = static_cast<int64_t>(k.keep_weight);
    // Mask 128 at opacity 0.3 gives (128 * 76) >> 8 = 38, which leaves the base 218, or 217 where
    // km is 255.
    const int64_t a = Masked ? (int64_t(mask) * blend_w) >> shift : blend_w;
    const int64_t keep = Masked ? km - a : keep_w;

    for (int sv : samples) {
        T* p = reinterpret_cast<T*>(placed.inq_data());
        // The placed alpha of 77 must never reach the output, whose fourth channel is checked
        // against the base below.
        for (int c = 0; c < ch2; ++c)
            p[c] = static_cast<T>(c == 3 ? 77 : channel(sv, c));
        k.template merge_row<place_frame::TableMode<T, Type, Masked>, Masked>(
            span, n, 0, ch1, ch2, placed, nullptr, base.data(), out.data(), mask_row.data());
        // In the short case an 8-bit 255 drops to 254 and then 253 before it is blended.
        int64_t s[3];
        for (int c = 0; c < 3; ++c) {
            const int64_t v = colour_placed ? channel(sv, c) : sv;
            // K = U - 1: each of the two interpolation steps keeps (U - 1) / U.
            s[c] = k_short ? (((v * (unit - 1)) >> shift) * (unit - 1)) >> shift : v;
        }
        for (int i = 0; i < n; ++i) {
            int64_t b[3];
            for (int c = 0; c < 3; ++c)
                b[c] = colour_base ? channel(bases[i], c) : bases[i];
            int64_t r[3];
            blend_values<T, Type, Masked>(b, s, r);
            const int nc = colour_out ? 3 : 1;
            for (int c = 0; c < nc; ++c) {
                // The sum is formed in 64 bits and shifted before the clamp. Modes outside the
                // clamped list are compared as they are, so an expected value beyond the range of
                // T would fail.
                int64_t want = (b[c] * keep + r[c] * a) >> shift;
                if (clamped)
                    want = want < 0 ? 0 : want > top ? top : want;
                const T got = out[size_t(i) * och + c];
                if (got != want) {
                    // Stops at the first mismatch, so a broken mode gives one report per
                    // configuration; later configurations still run.
                    ADD_FAILURE() << "mode " << Type << (Masked ? " masked" : " plain") << " layout " << layout
                                  << " opacity " << opacity << " mask " << mask << " base " << bases[i] << " sample "
                                  << sv << " channel " << c << ": " << int64_t(got) << " != " << want;
                    return;
                }
            }
            if (colour_out) {
                // A grey base has no alpha to carry over, so colour output over it must be opaque.
                const int64_t alpha = colour_base ? base[size_t(i) * ch1 + 3] : top;
                if (out[size_t(i) * och + 3] != alpha) {
                    ADD_FAILURE() << "alpha of mode " << Type << " layout " << layout;
                    return;
                }
            }
        }
    }
}

const int layouts[] = {257, 259, 769, 771};

// Runs 12 configurations per layout, 48 per mode, each over all 65536 pairs.
template <int Type>
void sweep8()
{
    std::vector<int> all(256);
    for (int i = 0; i < 256; ++i)
        all[i] = i;
    for (int layout : layouts)
        for (float opacity : {0.0f, 0.3f, 1.0f}) {
            sweep<uint8_t, Place8, Type, false>(layout, opacity, 0, all, all);
            // At opacity 0 every mask value gives the pixel weight 0.
            for (int mask : {0, 1, 128, 255})
                if (opacity > 0.0f || mask == 255)
                    sweep<uint8_t, Place8, Type, true>(layout, opacity, mask, all, all);
        }
}

template <int Type>
void sweep16(std::mt19937& rng)
{
    std::vector<int> values = {0, 1, 2, 255, 256, 32767, 32768, 65279, 65534, 65535};
    std::uniform_int_distribution<int> any(0, 65535);
    std::vector<int> bases = values, samples = values;
    // The ten edge values stay at the front of both lists, so every edge value meets every other
    // before the random ones fill up 600 bases and 100 samples.
    while (bases.size() < 600)
        bases.push_back(any(rng));
    while (samples.size() < 100)
        samples.push_back(any(rng));
    for (int layout : layouts) {
        for (float opacity : {0.0f, 0.3f, 1.0f})
            sweep<uint16_t, Place16, Type, false>(layout, opacity, 0, bases, samples);
        for (int mask : {0, 1, 40000, 65535})
            sweep<uint16_t, Place16, Type, true>(layout, 0.3f, mask, bases, samples);
        // Full mask at full opacity gives the blend 65535, not 65536, so the base keeps a weight
        // of 1, or 0 where km is 65535.
        sweep<uint16_t, Place16, Type, true>(layout, 1.0f, 65535, bases, samples);
    }
}

template <int... I>
void sweep_all8(std::integer_sequence<int, I...>)
{
    (sweep8<I>(), ...);
}

// The fold runs the modes in rising order on one shared generator, so each mode's random values
// depend on the draws of those before it.
template <int... I>
void sweep_all16(std::integer_sequence<int, I...>, std::mt19937& rng)
{
    (sweep16<I>(rng), ...);
}

} // namespace

// The mode number is a template argument, hence the integer sequence. It covers 0 to
// merge_type_count - 1, so a mode added within that count is swept too, and must be listed in
// is_clamped_mode if it clamps.
TEST(PlaceAndMergeInternalSweep, EveryModeAndPairAtEightBits)
{
    sweep_all8(std::make_integer_sequence<int, merge_type_count>{});
}

TEST(PlaceAndMergeInternalSweep, EveryModeOnEdgeAndSpreadValuesAtSixteenBits)
{
    // The fixed seed repeats the same values on each run with the same standard library.
    std::mt19937 rng(16);
    sweep_all16(std::make_integer_sequence<int, merge_type_count>{}, rng);
}
