// Every Place And Merge mode through the kernel, against the per-pixel
// statement of the modes and mixes (support/PlaceModeReference.h): at 8
// bits every (base, sample) pair in every mode, mask variant, layout,
// opacity {0, 0.3, 1} and mask value {0, 1, 128, 255}; at 16 bits the same
// grid on over a million pairs per mode, edge values included.
//
// The placed picture is uniform and the frame reaches far beyond the rows
// under test, so every sample is exact and no edge fade applies: what is
// left is the mode, the mix and the layout. One kernel call renders a whole
// row of bases against one sample.
#include "operations/place/PlaceAndMergeInternal.h"
#include "operations/place/PlaceBlendModes.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/map/ZPixelType.h"
#include "tests/operations/place/support/PlaceModeReference.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr int placed_size = 8;

template <class T>
struct Depth;

template <>
struct Depth<uint8_t> {
    using Acc = uint32_t;
    static constexpr uint32_t top = 255;
    static place_ref::Depth ref() { return place_ref::depth8(); }
    static int grey() { return grey8; }
    static int colour() { return bgra8; }
};

template <>
struct Depth<uint16_t> {
    using Acc = uint64_t;
    static constexpr uint32_t top = 65535;
    static place_ref::Depth ref() { return place_ref::depth16(); }
    static int grey() { return grey16; }
    static int colour() { return bgra16; }
};

// Channels 1 and 2 of the colour pictures follow channel 0 by fixed
// permutations, so colour pixels are rarely grey and every pair of channel
// values still meets in channel 0.
template <class T>
uint32_t base_channel(uint32_t v, int k)
{
    constexpr uint32_t top = Depth<T>::top;
    if (k == 1)
        return (v + (top + 1) / 3) & top;
    if (k == 2)
        return (v * 7 + (top + 1) / 8 - 1) & top;
    return v;
}

template <class T>
uint32_t sample_channel(uint32_t v, int k)
{
    constexpr uint32_t top = Depth<T>::top;
    if (k == 1)
        return (v + 2 * (top + 1) / 3) & top;
    if (k == 2)
        return (v * 13 + 5) & top;
    return v;
}

template <class T>
T* px(const ZGeneralPixelMap& m, int x, int y)
{
    const int channels = m.is_grey() ? 1 : 4;
    return reinterpret_cast<T*>(m.inq_row(y)) + static_cast<std::ptrdiff_t>(x) * channels;
}

// The sample of a uniform value v as the frame takes it: exact with weights
// that sum to the unit, one unit short in each direction where they sum to
// 255 (65535).
inline int64_t squeezed(int64_t v, const place_ref::Depth& d)
{
    const int64_t h = (v * d.m) >> d.shift;
    return (h * d.m) >> d.shift;
}

struct Case {
    int type;
    bool masked;
    int layout;
    float opacity;
    uint32_t mask;  // at full scale of the depth
    int mask_frame; // 0: the base's selection, 1: the placed picture's
};

std::string describe(const Case& c)
{
    std::ostringstream o;
    o << "type " << c.type << (c.masked ? " masked" : " plain") << " layout " << c.layout << " opacity "
      << c.opacity;
    if (c.masked)
        o << " mask " << c.mask << " frame " << c.mask_frame;
    return o.str();
}

template <class T>
class Sweep {
public:
    using Acc = typename Depth<T>::Acc;

    explicit Sweep(const std::vector<uint32_t>& bases) : n(static_cast<int>(bases.size()))
    {
        for (int grey = 0; grey < 2; ++grey) {
            ZGeneralPixelMap& b = base[grey];
            b.init(n, 1, grey ? Depth<T>::grey() : Depth<T>::colour());
            for (int i = 0; i < n; ++i) {
                T* p = px<T>(b, i, 0);
                if (grey) {
                    p[0] = static_cast<T>(bases[i]);
                } else {
                    for (int k = 0; k < 3; ++k)
                        p[k] = static_cast<T>(base_channel<T>(bases[i], k));
                    p[3] = static_cast<T>((bases[i] * 37 + 11) & Depth<T>::top);
                }
            }
        }
        placed[0].init(placed_size, placed_size, Depth<T>::colour());
        placed[1].init(placed_size, placed_size, Depth<T>::grey());
        mask_base.init(n, 1, Depth<T>::grey());
        mask_placed.init(placed_size, placed_size, Depth<T>::grey());
        out_colour.init(n, 1, Depth<T>::colour());
        out_grey.init(n, 1, Depth<T>::grey());
    }

    // Renders every base of the row against each sample for one case and
    // compares with the reference; returns the number of wrong channels and
    // reports the first few.
    long run(const Case& c, const std::vector<uint32_t>& samples)
    {
        const bool base_colour = (c.layout >> 8) == 3;
        const bool placed_colour = (c.layout & 255) == 3;
        PlaceAndMergeInternalTyped<T, Acc> kernel(base_colour ? 3 : 1, placed_colour ? 3 : 1, c.opacity);
        // A frame reaching 4000 pixels past the row on every side: the row
        // maps into the middle of the placed picture, far from its fades.
        kernel.set_corners(ZDoublePoint(-4000, -4000), ZDoublePoint(n + 4000, 4001), ZDoublePoint(n + 4000, -4000),
                           ZDoublePoint(-4000, 4001), placed_size, placed_size, 0);
        kernel.set_source_rect(ZIntRect(0, 0, placed_size, placed_size));
        kernel.set_merge_type(c.type);
        kernel.set_has_area(c.masked);
        kernel.set_mask_frame(c.masked ? c.mask_frame : -1);
        if (c.masked) {
            kernel.set_mask_rect(c.mask_frame == 0 ? ZIntRect(0, 0, n, 1)
                                                   : ZIntRect(0, 0, placed_size, placed_size));
            fill_grey(mask_base, c.mask);
            fill_grey(mask_placed, c.mask);
        }

        const place_ref::Depth d = Depth<T>::ref();
        const bool clamped = place_ref::is_clamped(c.type);
        const bool short_weights = c.masked && !clamped && c.layout == 259;
        const int64_t keep = static_cast<int64_t>(kernel.keep_weight);
        const int64_t blend = static_cast<int64_t>(kernel.blend_weight);
        int64_t m = c.mask;
        if (c.masked && c.mask_frame == 1 && short_weights)
            m = squeezed(m, d);
        const int64_t a = (m * blend) >> d.shift;

        ZGeneralPixelMap& b = base[base_colour ? 0 : 1];
        ZGeneralPixelMap& p = placed[placed_colour ? 0 : 1];
        ZGeneralPixelMap& o = (base_colour || placed_colour) ? out_colour : out_grey;
        const int out_channels = o.is_grey() ? 1 : 4;
        ZGeneralPixelMap* inputs[3] = {&b, &p, c.mask_frame == 0 ? &mask_base : &mask_placed};
        const ZIntRect rects[3] = {ZIntRect(0, 0, n, 1), ZIntRect(0, 0, placed_size, placed_size),
                                   ZIntRect(0, 0, n, 1)};
        ZGeneralPixelMap* outputs[1] = {&o};

        long wrong = 0;
        for (uint32_t s : samples) {
            fill_placed(p, s, placed_colour);
            std::memset(o.inq_data(), 0xA5, static_cast<size_t>(o.inq_row_stride()));
            kernel.apply_to_region(inputs, rects, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);

            int64_t sv[3];
            for (int k = 0; k < 3; ++k) {
                sv[k] = placed_colour ? sample_channel<T>(s, k) : s;
                if (short_weights)
                    sv[k] = squeezed(sv[k], d);
            }
            for (int i = 0; i < n; ++i) {
                const T* bp = px<T>(b, i, 0);
                int64_t bv[3];
                for (int k = 0; k < 3; ++k)
                    bv[k] = base_colour ? bp[k] : bp[0];
                int64_t r[3];
                const int written = place_ref::blend_pixel(c.type, c.layout, bv, sv, r, d);
                const T* op = px<T>(o, i, 0);
                for (int k = 0; k < written; ++k) {
                    const int64_t want = c.masked ? place_ref::mix_masked(c.type, c.layout, bv[k], r[k], a, d)
                                                  : place_ref::mix_plain(c.type, bv[k], r[k], keep, blend, d);
                    if (op[k] != want && ++wrong <= 4)
                        ADD_FAILURE() << describe(c) << ": base " << bv[k] << " sample " << sv[k] << " channel "
                                      << k << ": kernel " << int64_t(op[k]) << ", expected " << want;
                }
                if (out_channels == 4) {
                    // The fourth channel is the base's; a grey base is opaque.
                    const int64_t alpha = base_colour ? bp[3] : Depth<T>::top;
                    if (op[3] != alpha && ++wrong <= 4)
                        ADD_FAILURE() << describe(c) << ": base " << bv[0] << " alpha " << int64_t(op[3])
                                      << ", expected " << alpha;
                }
            }
        }
        return wrong;
    }

private:
    static void fill_grey(ZGeneralPixelMap& m, uint32_t v)
    {
        for (int y = 0; y < m.inq_height(); ++y)
            for (int x = 0; x < m.inq_width(); ++x)
                *px<T>(m, x, y) = static_cast<T>(v);
    }

    static void fill_placed(ZGeneralPixelMap& m, uint32_t s, bool colour)
    {
        for (int y = 0; y < m.inq_height(); ++y) {
            for (int x = 0; x < m.inq_width(); ++x) {
                T* q = px<T>(m, x, y);
                if (!colour) {
                    q[0] = static_cast<T>(s);
                    continue;
                }
                for (int k = 0; k < 3; ++k)
                    q[k] = static_cast<T>(sample_channel<T>(s, k));
                q[3] = static_cast<T>(Depth<T>::top / 3);
            }
        }
    }

    int n;
    ZGeneralPixelMap base[2]; // colour, grey
    ZGeneralPixelMap placed[2];
    ZGeneralPixelMap mask_base;
    ZGeneralPixelMap mask_placed;
    ZGeneralPixelMap out_colour;
    ZGeneralPixelMap out_grey;
};

const int layouts[] = {257, 259, 769, 771};
const float opacities[] = {0.0f, 0.3f, 1.0f};

// Every case of one mode: both variants, four layouts, three opacities, and
// with the mask the four mask values read at the output pixel plus full and
// half masks sampled with the placed picture.
std::vector<Case> cases_of(int type, uint32_t top)
{
    const uint32_t masks[] = {0, 1, top / 2 + 1, top};
    std::vector<Case> cases;
    for (int layout : layouts) {
        for (float o : opacities) {
            cases.push_back(Case{type, false, layout, o, 0, -1});
            for (uint32_t m : masks)
                cases.push_back(Case{type, true, layout, o, m, 0});
            cases.push_back(Case{type, true, layout, o, top, 1});
            cases.push_back(Case{type, true, layout, o, top / 2 + 1, 1});
        }
    }
    return cases;
}

class PlaceKernelModes8 : public ::testing::TestWithParam<int> {};

TEST_P(PlaceKernelModes8, EveryPairAgreesWithTheWrittenModes)
{
    std::vector<uint32_t> all(256);
    for (uint32_t v = 0; v < 256; ++v)
        all[v] = v;
    Sweep<uint8_t> sweep(all);
    long wrong = 0;
    for (const Case& c : cases_of(GetParam(), 255))
        wrong += sweep.run(c, all);
    EXPECT_EQ(wrong, 0);
}

std::vector<uint32_t> edges16()
{
    return {0,     1,     2,     3,     127,   128,   255,   256,   1039,  1040,  4095,  4096,  16383,
            16384, 32766, 32767, 32768, 32769, 46341, 49151, 49152, 65279, 65533, 65534, 65535};
}

class PlaceKernelModes16 : public ::testing::TestWithParam<int> {};

TEST_P(PlaceKernelModes16, AMillionPairsAgreeWithTheWrittenModes)
{
    // 1024 bases (the edge values and random ones) against 24 samples per
    // case, drawn afresh per case: over a million pairs per mode.
    const int type = GetParam();
    std::mt19937 rng(1600 + type);
    std::uniform_int_distribution<uint32_t> any(0, 65535);
    std::vector<uint32_t> bases = edges16();
    while (bases.size() < 1024)
        bases.push_back(any(rng));
    Sweep<uint16_t> sweep(bases);
    long wrong = 0;
    const std::vector<Case> cases = cases_of(type, 65535);
    for (size_t i = 0; i < cases.size(); ++i) {
        std::vector<uint32_t> samples;
        const std::vector<uint32_t> edges = edges16();
        for (size_t k = 0; k < 8; ++k)
            samples.push_back(edges[(i * 8 + k) % edges.size()]);
        while (samples.size() < 24)
            samples.push_back(any(rng));
        wrong += sweep.run(cases[i], samples);
    }
    EXPECT_EQ(wrong, 0);
}

std::string mode_name(const ::testing::TestParamInfo<int>& info)
{
    return "type" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(AllModes, PlaceKernelModes8, ::testing::Range(0, static_cast<int>(merge_type_count)),
                         mode_name);
INSTANTIATE_TEST_SUITE_P(AllModes, PlaceKernelModes16, ::testing::Range(0, static_cast<int>(merge_type_count)),
                         mode_name);

} // namespace
