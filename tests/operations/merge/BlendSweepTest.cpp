// Every mode, mask variant and layout against the plain model of
// support/BlendReference: at 8 bits over all 65,536 pairs of background and
// blend values (with every mask value) at opacity 0.3, and over a grid of
// pairs at the other opacities and mask values; at 16 bits over a million
// pairs that include the values where the arithmetic turns.
#include "operations/merge/MergeInternal.h"
#include "tests/operations/blur/support/BlurTestSupport.h"
#include "tests/operations/merge/support/BlendReference.h"
#include "tests/operations/merge/support/MergeKernelHarness.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <vector>

namespace {

using A3 = std::array<int64_t, 3>;
using Value = std::function<int(int x, int y, int channel)>;

struct Pictures {
    std::unique_ptr<ZGeneralPixelMap> base;
    std::unique_ptr<ZGeneralPixelMap> second;
    std::unique_ptr<ZGeneralPixelMap> mask1;
    std::unique_ptr<ZGeneralPixelMap> mask2;
};

void fill(ZGeneralPixelMap& map, const Value& v)
{
    const int channels = map.inq_n_channels_of_map();
    for (int y = 0; y < map.inq_height(); ++y)
        for (int x = 0; x < map.inq_width(); ++x)
            for (int k = 0; k < channels; ++k)
                set_sample(map, x, y, k, v(x, y, k));
}

// Runs the kernel and the model over the pictures; returns the number of
// differing pixels (and describes the first few).
int compare(const BlendSetup& s, const Pictures& p, std::string& report)
{
    const int w = p.base->inq_width();
    const int h = p.base->inq_height();
    auto out = make_out_map(s, w, h);
    const int out_channels = out->inq_n_channels_of_map();
    fill(*out, [](int, int, int) { return 3; });
    run_blend(s, *p.base, *p.second, s.masks >= 1 ? p.mask1.get() : nullptr, s.masks == 2 ? p.mask2.get() : nullptr,
              *out);

    RefSetup r;
    r.top = s.depth == 0 ? 255 : 65535;
    r.mode = s.mode;
    r.layout = s.layout;
    r.masks = s.masks;
    r.post = s.post;
    ref_weights(s.opacity, r.w0, r.w1);
    const bool grey_base = (s.layout >> 8) == 1;
    const bool grey_second = (s.layout & 255) == 1;
    int bad = 0;
    std::ostringstream text;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            A3 a{}, b{}, expected{};
            for (int c = 0; c < 3; ++c) {
                a[c] = sample(*p.base, x, y, grey_base ? 0 : c);
                b[c] = sample(*p.second, x, y, grey_second ? 0 : c);
            }
            const int m1 = s.masks >= 1 ? sample(*p.mask1, x, y, 0) : 0;
            const int m2 = s.masks == 2 ? sample(*p.mask2, x, y, 0) : 0;
            const bool written = ref_blend(r, a, b, m1, m2, expected);
            bool same = true;
            for (int c = 0; c < (out_channels == 1 ? 1 : 3); ++c)
                same = same && sample(*out, x, y, c) == (written ? expected[c] : 3);
            if (out_channels == 4 && written)
                same = same && sample(*out, x, y, 3) == (grey_base ? r.top : sample(*p.base, x, y, 3));
            if (!same && ++bad <= 3)
                text << " (" << a[0] << "," << a[1] << "," << a[2] << ")/(" << b[0] << "," << b[1] << "," << b[2]
                     << ") masks " << m1 << "," << m2 << " gave " << sample(*out, x, y, 0) << " expected "
                     << expected[0] << ";";
        }
    report = text.str();
    return bad;
}

// The layout cases with the post-process values that matter for each.
struct LayoutPost {
    int layout;
    int post;
};
const LayoutPost layout_posts[] = {{257, 0}, {259, 0}, {769, 0}, {771, 0}, {771, 1}};

Pictures make_pictures(int depth, int layout, int w, int h, const Value& a, const Value& b, const Value& m1,
                       const Value& m2)
{
    BlendSetup s{depth, 0, layout, 0, 1.0f, 0};
    Pictures p{make_base_map(s, w, h), make_second_map(s, w, h), make_mask_map(s, w, h), make_mask_map(s, w, h)};
    fill(*p.base, a);
    fill(*p.second, b);
    fill(*p.mask1, m1);
    fill(*p.mask2, m2);
    return p;
}

void sweep(int depth, const std::vector<float>& opacities, const std::vector<std::pair<int, int>>& masks,
           const std::function<Pictures(int layout)>& pictures, const std::vector<int>& variants = {0, 1, 2})
{
    for (const LayoutPost& lp : layout_posts) {
        const Pictures p = pictures(lp.layout);
        for (int mode = 0; mode < merge_type_count; ++mode)
            for (int variant : variants)
                for (float opacity : opacities)
                    for (const auto& mv : masks) {
                        if (variant == 0 && &mv != &masks.front())
                            continue;
                        Pictures q{nullptr, nullptr, nullptr, nullptr};
                        const Pictures* use = &p;
                        if (mv.first >= 0) {
                            // Constant masks for this pass.
                            q = pictures(lp.layout);
                            fill(*q.mask1, [&](int, int, int) { return mv.first; });
                            fill(*q.mask2, [&](int, int, int) { return mv.second; });
                            use = &q;
                        }
                        const BlendSetup s{depth, mode, lp.layout, variant, opacity, lp.post};
                        std::string report;
                        const int bad = compare(s, *use, report);
                        EXPECT_EQ(bad, 0) << "mode " << mode << " layout " << lp.layout << " post " << lp.post
                                          << " masks " << variant << " opacity " << opacity << " mask values "
                                          << mv.first << "," << mv.second << ":" << report;
                    }
    }
}

// Background channel 0 runs over x and the blend's over y (channel 1 the
// other way round), so each colour picture holds every pair twice; channel 2
// mixes them and channel 3 is a pattern the output must copy.
int pair_a(int x, int y, int k)
{
    switch (k) {
    case 0:
        return x;
    case 1:
        return y;
    case 2:
        return (x * 37 + y * 11) & 255;
    default:
        return (x ^ y) & 255;
    }
}
int pair_b(int x, int y, int k)
{
    switch (k) {
    case 0:
        return y;
    case 1:
        return x;
    case 2:
        return (x * 7 + y * 3 + 5) & 255;
    default:
        return 200;
    }
}

TEST(BlendSweepTest, EightBitsEveryPairAgainstTheModel)
{
    // Every pair, with masks that run through every value, at opacity 0.3.
    sweep(0, {0.3f}, {{-1, -1}}, [](int layout) {
        return make_pictures(0, layout, 256, 256, pair_a, pair_b,
                             [](int x, int y, int) { return (x + 3 * y) & 255; },
                             [](int x, int y, int) { return (5 * x + y + 128) & 255; });
    });
}

TEST(BlendSweepTest, EightBitsOpacitiesAndMaskValuesOnAGrid)
{
    // 32 values from 0 to 255 on each side, both ends included.
    auto grid = [](int i) { return i * 255 / 31; };
    const std::vector<std::pair<int, int>> masks = {{0, 255}, {1, 255}, {127, 128}, {128, 255}, {255, 255}, {255, 0}};
    sweep(0, {0.0f, 0.3f, 0.5f, 1.0f}, masks, [&](int layout) {
        return make_pictures(
            0, layout, 32, 32, [&](int x, int y, int k) { return grid(pair_a(x, y, k) & 31); },
            [&](int x, int y, int k) { return grid(pair_b(x, y, k) & 31); }, [](int, int, int) { return 0; },
            [](int, int, int) { return 0; });
    });
}

// Values where the 16-bit arithmetic turns: the ends, the middle, the
// divisor floor, the Scalar Light threshold; the rest random.
int special16(std::mt19937& rng)
{
    static const int specials[] = {0, 1, 2, 3, 1039, 1040, 16384, 32766, 32767, 32768, 32769, 49151, 65534, 65535};
    if (rng() % 4 == 0)
        return specials[rng() % (sizeof specials / sizeof specials[0])];
    return static_cast<int>(rng() % 65536);
}

Pictures random16(int layout, int w, int h, uint32_t seed)
{
    std::mt19937 rng(seed);
    BlendSetup s{1, 0, layout, 0, 1.0f, 0};
    Pictures p{make_base_map(s, w, h), make_second_map(s, w, h), make_mask_map(s, w, h), make_mask_map(s, w, h)};
    for (ZGeneralPixelMap* m : {p.base.get(), p.second.get(), p.mask1.get(), p.mask2.get()})
        fill(*m, [&](int, int, int) { return special16(rng); });
    return p;
}

TEST(BlendSweepTest, SixteenBitsAMillionPairsAgainstTheModel)
{
    // A million pairs per mode unmasked in the colour layout (three per
    // pixel), every variant and layout on 65,536 pixels.
    for (const LayoutPost& lp : layout_posts)
        for (int variant = 0; variant < 3; ++variant) {
            const bool big = lp.layout == 771 && lp.post == 0 && variant == 0;
            const int side = big ? 580 : 128;
            const Pictures p = random16(lp.layout, side, side, static_cast<uint32_t>(lp.layout + variant));
            for (int mode = 0; mode < merge_type_count; ++mode)
                for (float opacity : {0.3f, 1.0f}) {
                    if (big && opacity == 1.0f)
                        continue;
                    const BlendSetup s{1, mode, lp.layout, variant, opacity, lp.post};
                    std::string report;
                    EXPECT_EQ(compare(s, p, report), 0) << "mode " << mode << " layout " << lp.layout << " post "
                                                        << lp.post << " masks " << variant << ":" << report;
                }
        }
}

} // namespace
