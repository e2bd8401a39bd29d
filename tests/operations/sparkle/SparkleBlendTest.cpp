// The blend kernels of the pastes: the merge template with its weights kept
// in 16 bits (8-bit channels) and 32 bits (16-bit channels). The worked
// values of the modes, and that the narrow kernels write exactly what the
// merge operation's wide ones write, in every mode, mask variant and layout.
#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/merge/MergeInternal.h"
#include "operations/merge/MergeTypes.h"
#include "operations/sparkle/ColourBlurInternal.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <random>

namespace {

// One grey pixel blended at keep weight k and blend weight b.
template <class T, class A>
int blend_grey(int mode, int a, int b, int k, int w)
{
    // The sample size picks the map type, because the depth of the maps has to agree with T.
    const int type = sizeof(T) == 1 ? grey8 : grey16;
    auto base = make_flat(1, 1, type, a);
    auto over = make_flat(1, 1, type, b);
    MergeInternalTyped<T, A> kernel(1, 1, 1.0f);
    kernel.set_merge_type(mode);
    kernel.set_weights(static_cast<A>(k), static_cast<A>(w));
    ZGeneralPixelMap* in[4] = {base.get(), over.get(), nullptr, nullptr};
    // The base map is also the output, as when a stamp is pasted into a picture, so the result is
    // read back from it after the call.
    ZGeneralPixelMap* out[1] = {base.get()};
    const ZIntRect rects[4] = {ZIntRect(0, 0, 1, 1), ZIntRect(0, 0, 1, 1), ZIntRect(), ZIntRect()};
    kernel.apply_to_region(in, rects, out, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    return sample(*base, 0, 0, 0);
}

// The default weights keep nothing of a and take the full result of the mode; 128 and 128 mix the
// two half and half.
int blend8(int mode, int a, int b, int k = 0, int w = 256)
{
    return blend_grey<uint8_t, uint16_t>(mode, a, b, k, w);
}

// The weights stay on the scale of 256 at this depth too; 65535 * 256 = 16776960 is why they need
// the 32-bit type.
int blend16(int mode, int a, int b, int k = 0, int w = 256)
{
    return blend_grey<uint16_t, uint32_t>(mode, a, b, k, w);
}

// The expected values are fixed numbers, so a mistake shared by the narrow and the wide kernels,
// which the comparison test further down cannot see, still shows here.
TEST(SparkleBlendTest, WorkedValuesOfTheModes)
{
    struct Case {
        int mode, a, b, k, w, r;
    };
    // Add is weighed before it is clamped: 200 and 100 at 128 and 128 give (128 * 200 + 128 * 300)
    // >> 8 = 250, where a sum cut to 255 first would give 227. The shift drops the fraction:
    // Divide of 10 by 20 is 127, and mixed half and half with 10 it is 17536 >> 8 = 68. Overlay
    // turns between a = 127 and 128, Hard Light between the same values of b, hence the pairs 234
    // and 236.
    const Case cases8[] = {
        {merge_add, 200, 100, 0, 256, 255},          {merge_add, 200, 100, 128, 128, 250},
        {merge_subtract, 50, 100, 0, 256, 0},        {merge_subtract, 100, 50, 0, 256, 50},
        {merge_multiply, 128, 128, 0, 256, 64},      {merge_screen, 128, 128, 0, 256, 192},
        {merge_overlay, 127, 235, 0, 256, 234},      {merge_overlay, 128, 235, 0, 256, 236},
        {merge_hard_light, 235, 127, 0, 256, 234},   {merge_hard_light, 235, 128, 0, 256, 236},
        {merge_colour_burn, 255, 0, 0, 256, 0},      {merge_colour_burn, 200, 100, 0, 256, 115},
        {merge_colour_dodge, 0, 255, 0, 256, 255},   {merge_colour_dodge, 100, 100, 0, 256, 164},
        {merge_divide, 3, 0, 0, 256, 191},           {merge_divide, 10, 20, 0, 256, 127},
        {merge_divide, 10, 20, 128, 128, 68},        {merge_exclusion, 128, 128, 0, 256, 128},
        {merge_changes, 90, 90, 0, 256, 127},        {merge_inverse_changes, 90, 128, 0, 256, 91},
        {merge_extrapolate, 100, 101, 0, 256, 116},  {merge_extrapolate, 100, 90, 0, 256, 0},
        {merge_extrapolate_away, 100, 101, 0, 256, 84}, {merge_combine, 200, 200, 0, 256, 237},
        {merge_combine, 100, 50, 0, 256, 34},        {merge_combine, 200, 200, 128, 128, 218},
        {merge_combine, 100, 50, 128, 128, 67},      {merge_normal, 100, 200, 256, 0, 100},
        // A paste of the weakest strength that is made: keep 239, blend 17.
        {merge_normal, 100, 255, 239, 17, (239 * 100 + 17 * 255) >> 8},
    };
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    for (const Case& c : cases8)
        EXPECT_EQ(blend8(c.mode, c.a, c.b, c.k, c.w), c.r) << "mode " << c.mode << " a " << c.a << " b " << c.b;

    // 16 bits: Subtract a = 50, b = 100 (widened) writes 0; Divide floors
    // its divisor at 1040; Combine of white on white is one below white.
    EXPECT_EQ(blend16(merge_subtract, 50 * 257, 100 * 257), 0);
    // The factor 257 widens 8 bits to 16, as 255 * 257 = 65535, so this repeats the 8-bit row
    // where 100 less 50 is 50.
    EXPECT_EQ(blend16(merge_subtract, 100 * 257, 50 * 257), 50 * 257);
    // 1 * 65535 / 1040 is 63.01, cut to 63; without the floor the divisor would be zero.
    EXPECT_EQ(blend16(merge_divide, 1, 0), 63);
    EXPECT_EQ(blend16(merge_combine, 65535, 65535), 65534);
    EXPECT_EQ(blend16(merge_combine, 32768, 32768), 32768);
    // Equal inputs give half of full scale rounded down, 65535 / 2 = 32767, just as 90 and 90 give
    // 127 at 8 bits.
    EXPECT_EQ(blend16(merge_changes, 4000, 4000), 32767);
}

// Random pixels through the narrow (sparkle) and the wide (merge) kernels of
// each depth: the same pixels in every mode, variant and layout, in place.
template <class T, class ANarrow, class AWide>
void compare_with_merge_kernels()
{
    const bool wide = sizeof(T) == 2;
    const int colour = wide ? bgra16 : bgra8;
    const int grey = wide ? grey16 : grey8;
    // A width of 97 leaves one pixel over after groups of 2, 4, 8, 16 or 32, so the tail of a row
    // is compared as well as its body.
    const int n = 97;
    // The fixed seed draws the same blend weights on each run, so a failure can be repeated.
    std::mt19937 rng(7);
    // Channel counts of the base and of the map laid over it: 3 goes with a bgra map, 1 with a
    // grey one.
    const int layouts[4][2] = {{1, 1}, {1, 3}, {3, 1}, {3, 3}};
    for (const auto& layout : layouts) {
        auto base = make_pattern(n, 3, layout[0] == 3 ? colour : grey, 11);
        auto over = make_pattern(n, 3, layout[1] == 3 ? colour : grey, 12);
        auto m1 = make_pattern(n, 3, grey, 13);
        auto m2 = make_pattern(n, 3, grey, 14);
        // Full scale and zero where the modes turn.
        for (int x = 0; x < 8; ++x)
            set_sample(*over, x, 0, 0, x % 2 ? (wide ? 65535 : 255) : 0);
        const int out_type = layout[0] == 1 && layout[1] == 1 ? grey : colour;
        // Variant 0 sets neither area flag, 1 sets the first and 2 sets both; each runs with
        // post-processing off and on.
        for (int mode = 0; mode < merge_type_count; ++mode)
            for (int variant = 0; variant < 3; ++variant)
                for (int post = 0; post < 2; ++post) {
                    // Both ends are included: v = 0 keeps the base at 256, v = 256 keeps nothing
                    // of it. One draw serves both kernels, since unequal weights alone would make
                    // their outputs differ.
                    const int v = std::uniform_int_distribution<int>(0, 256)(rng);
                    auto out_narrow = make_flat(n, 3, out_type, 0);
                    auto out_wide = make_flat(n, 3, out_type, 0);
                    ZIntRect rects[4] = {ZIntRect(0, 0, n, 3), ZIntRect(0, 0, n, 3), ZIntRect(0, 0, n, 3),
                                         ZIntRect(0, 0, n, 3)};
                    ZGeneralPixelMap* in[4] = {base.get(), over.get(), m1.get(), m2.get()};
                    MergeInternalTyped<T, ANarrow> narrow(layout[0], layout[1], 1.0f);
                    MergeInternalTyped<T, AWide> wider(layout[0], layout[1], 1.0f);
                    narrow.set_weights(static_cast<ANarrow>(256 - v), static_cast<ANarrow>(v));
                    wider.set_weights(static_cast<AWide>(256 - v), static_cast<AWide>(v));
                    // Mode and flags are set through the common base class; the weights are set
                    // above on the typed kernels because their type differs.
                    for (MergeInternal* k : {static_cast<MergeInternal*>(&narrow), static_cast<MergeInternal*>(&wider)}) {
                        k->set_merge_type(mode);
                        k->set_post_process(post);
                        k->set_area_flag(variant >= 1);
                        k->set_area2_flag(variant == 2);
                    }
                    ZGeneralPixelMap* o1[1] = {out_narrow.get()};
                    ZGeneralPixelMap* o2[1] = {out_wide.get()};
                    narrow.apply_to_region(in, rects, o1, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
                    wider.apply_to_region(in, rects, o2, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
                    // A failed ASSERT leaves this function, so the first mismatch ends the
                    // comparison for this depth, while the calling test still goes on to the next
                    // one.
                    ASSERT_TRUE(same_pixels(*out_narrow, *out_wide, out_type == grey ? 1 : 4))
                        << "depth " << sizeof(T) * 8 << " layout " << layout[0] << layout[1] << " mode " << mode
                        << " variant " << variant << " post " << post;
                }
    }
}

TEST(SparkleBlendTest, NarrowKernelsWriteWhatTheMergeKernelsWrite)
{
    // 200 + 100 at a blend weight of 256 comes to 76800, more than 16 bits hold, so the narrow
    // kernel has to agree even where a plain 16-bit product would wrap.
    compare_with_merge_kernels<uint8_t, uint16_t, uint32_t>();
    compare_with_merge_kernels<uint16_t, uint32_t, uint64_t>();
}

} // namespace
