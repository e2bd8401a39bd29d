// The depth-of-field kernel against its earlier pixel-by-pixel form, kept
// here as the reference: every pixel equal at both depths, with and without
// the coarse level, over sizes from 1 x 1 to 4001 x 3, selection offsets,
// odd level positions and strengths from none to the largest radius.
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace {

// Sets how much sharper a neighbour must be before its weight is divided by one more. Both depths
// give divisors from 1 to 64: 255 / 4 + 1 and 65535 / 1024 + 1.
template <class T>
struct FocusDepth;
template <>
struct FocusDepth<uint8_t> {
    static constexpr int64_t q = 4;
};
template <>
struct FocusDepth<uint16_t> {
    static constexpr int64_t q = 1024;
};

// The earlier kernel, unchanged but for its name.
template <class T>
class ReferenceDepthOfField : public DepthOfFieldInternal {
public:
    using DepthOfFieldInternal::DepthOfFieldInternal;
    // Walks input_rects[0] in the picture map's own coordinates and writes three colour channels
    // from output_position on. Each pixel is a weighted mean whose weights follow from its own
    // selection value s; with the coarse level, s also decides which maps are read. The early
    // returns leave the output as it was.
    void apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                         const ZIntPoint& level_position, int) override
    {
    constexpr int64_t M = PMOChannelTraits<T>::max_value;
    constexpr int64_t q = FocusDepth<T>::q;
    const ZGeneralPixelMap* in = input_maps[0];
    const ZGeneralPixelMap* sel = input_maps[1];
    ZGeneralPixelMap* out = output_maps[0];
    if (layout != 3 || !in || !sel || !out)
        return;
    const ZGeneralPixelMap* coarse = has_coarse ? input_maps[2] : nullptr;
    const ZGeneralPixelMap* coarse_sel = has_coarse ? input_maps[3] : nullptr;
    if (has_coarse && (!coarse || !coarse_sel || coarse->inq_width() < 1 || coarse->inq_height() < 1 ||
                       coarse_sel->inq_width() < 1 || coarse_sel->inq_height() < 1))
        return;
    // An empty selection would give std::clamp in sel_at an upper bound of -1, below its lower
    // bound of 0, which is undefined.
    if (sel->inq_width() < 1 || sel->inq_height() < 1)
        return;
    const ZIntRect& r0 = input_rects[0];
    const ZIntRect& r1 = input_rects[1];
    const int w = in->inq_width();
    const int h = in->inq_height();
    // Where the coarse maps start, in coarse pixels of the picture.
    int cox = 0, coy = 0, csx = 0, csy = 0;
    if (has_coarse) {
        // Level column 5 with the coarse rect at 1 gives cox = 2. The pixel there then asks for
        // coarse columns -1, 0 and 1, and the first is skipped.
        cox = (level_position.x - input_rects[2].x0) >> 1;
        coy = (level_position.y - input_rects[2].y0) >> 1;
        csx = (level_position.x - input_rects[3].x0) >> 1;
        csy = (level_position.y - input_rects[3].y0) >> 1;
    }
    // Moves a picture position into the selection map by the distance between the two rects and
    // holds it at the border. With a margin of 2, picture column 0 reads selection column 2.
    auto sel_at = [&](int x, int y) -> int64_t {
        const int sx = std::clamp(x + (r1.x0 - r0.x0), 0, sel->inq_width() - 1);
        const int sy = std::clamp(y + (r1.y0 - r0.y0), 0, sel->inq_height() - 1);
        return reinterpret_cast<const T*>(sel->inq_row(sy))[sx];
    };
    // A sharper neighbour counts less.
    auto sharpen = [&](int64_t weight, int64_t s, int64_t sn) -> int64_t {
        // At eight bits, s = 200 and sn = 100 give the divisor 100 / 4 + 1 = 26, so a weight of
        // 255 falls to 9. A neighbour up to 3 levels sharper keeps its full weight.
        return sn < s ? weight / ((s - sn) / q + 1) : weight;
    };

    for (int y = r0.y0; y < r0.y1; ++y) {
        T* dst = reinterpret_cast<T*>(out->inq_row(output_position.y + y - r0.y0)) +
                 static_cast<size_t>(output_position.x) * 4;
        const int ay = level_position.y + (y - r0.y0);
        for (int x = r0.x0; x < r0.x1; ++x) {
            const T* v = reinterpret_cast<const T*>(in->inq_row(y)) + static_cast<size_t>(x) * 4;
            T* o = dst + static_cast<size_t>(x - r0.x0) * 4;
            const int64_t s = sel_at(x, y);
            int64_t sums[3] = {0, 0, 0};
            int64_t total = 0;
            auto add = [&](const T* px, int64_t weight) {
                for (int c = 0; c < 3; ++c)
                    sums[c] += weight * px[c];
                total += weight;
            };
            if (!has_coarse) {
                const int64_t t = strength * s / M;
                // With t = 0 both stay 0 and only the centre counts, so 255 * v / 255 gives the
                // pixel back exactly.
                int64_t w1 = 0, w2 = 0;
                if (t > 0 && t < table_t) {
                    w1 = edge_weights[t];
                    w2 = corner_weights[t];
                } else if (t > 0) {
                    // By this formula t = 100 gives 65025 / (6 + 255) = 249 for an edge neighbour
                    // and 65025 / (13 + 255) = 242 for a corner. From t = 361 on both inner
                    // quotients are 0 and both weights are 255, as much as the centre.
                    w1 = 65025 / (65025 / (t * t) + 255);
                    w2 = 65025 / (130050 / (t * t) + 255);
                }
                for (int dy = -1; dy <= 1; ++dy) {
                    // Rows beyond the picture repeat the border row, while columns beyond it are
                    // left out. The mean still holds because total adds up just the weights used.
                    const int ny = std::clamp(y + dy, 0, h - 1);
                    for (int dx = -1; dx <= 1; ++dx) {
                        const int nx = x + dx;
                        if (nx < 0 || nx >= w)
                            continue;
                        const int64_t base = dx == 0 && dy == 0 ? 255 : (dx == 0 || dy == 0 ? w1 : w2);
                        const T* np = reinterpret_cast<const T*>(in->inq_row(ny)) + static_cast<size_t>(nx) * 4;
                        add(np, sharpen(base, s, sel_at(nx, ny)));
                    }
                }
            } else {
                // The value a picks the sources: below 64 none, so the pixel is copied; 64 to 765
                // the fine neighbours; 766 to 1019 both, added into the same sums; above that the
                // coarse map alone. At strength 2295 and eight bits a = 9 * s, so s = 7 copies, s
                // = 85 is fine, s = 86 mixes and s = 114 is coarse only.
                const int64_t a = s * strength / M;
                if (a >= 766) {
                    const int ax = level_position.x + (x - r0.x0);
                    const int cp = ax & 1;
                    const int rp = ay & 1;
                    for (int k = 0; k < 3; ++k) {
                        const int cy = std::clamp((ay >> 1) - 1 + k - coy, 0, coarse->inq_height() - 1);
                        const int sy = std::clamp((ay >> 1) - 1 + k - csy, 0, coarse_sel->inq_height() - 1);
                        for (int l = 0; l < 3; ++l) {
                            const int cx = (ax >> 1) - 1 + l - cox;
                            const int sx = (ax >> 1) - 1 + l - csx;
                            // A column needs both its colour and its selection value, and the two
                            // maps can start at different columns, so it counts only when inside
                            // both.
                            if (cx < 0 || cx >= coarse->inq_width() || sx < 0 || sx >= coarse_sel->inq_width())
                                continue;
                            const int64_t sn = reinterpret_cast<const T*>(coarse_sel->inq_row(sy))[sx];
                            const T* cpx = reinterpret_cast<const T*>(coarse->inq_row(cy)) + static_cast<size_t>(cx) * 4;
                            add(cpx, sharpen(inq_upsample_weight(cp, rp, l, k), s, sn));
                        }
                    }
                }
                if (a >= 64 && a <= 1019) {
                    for (int dy = -1; dy <= 1; ++dy) {
                        const int ny = std::clamp(y + dy, 0, h - 1);
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int nx = x + dx;
                            if (nx < 0 || nx >= w)
                                continue;
                            const int64_t base = fine_weights[dy * dy + dx * dx][a];
                            const T* np = reinterpret_cast<const T*>(in->inq_row(ny)) + static_cast<size_t>(nx) * 4;
                            add(np, sharpen(base, s, sel_at(nx, ny)));
                        }
                    }
                }
            }
            // The total can be 0, as when a is below 64; the input pixel then passes through and
            // nothing is divided by zero.
            for (int c = 0; c < 3; ++c)
                o[c] = total > 0 ? static_cast<T>(sums[c] / total) : v[c];
        }
    }
    }
};

// T must match the sample size of type, since the channel count comes from it. With extremes,
// samples 0, 10, 20 of a row are 0 and samples 5, 15, 25 the maximum, so a wide enough selection
// asks for both no blur and full blur.
template <class T>
std::unique_ptr<ZGeneralPixelMap> random_map(int w, int h, int type, std::mt19937& rng, bool extremes)
{
    auto map = std::make_unique<ZGeneralPixelMap>(w, h, type);
    const int channels = map->inq_bytes_per_pixel() / static_cast<int>(sizeof(T));
    const int top = static_cast<int>(PMOChannelTraits<T>::max_value);
    std::uniform_int_distribution<int> any(0, top);
    for (int y = 0; y < h; ++y) {
        T* row = reinterpret_cast<T*>(map->inq_row(y));
        for (int i = 0; i < w * channels; ++i)
            row[i] = static_cast<T>(extremes && (i % 5 == 0) ? (i % 2 ? top : 0) : any(rng));
    }
    return map;
}

struct Case {
    int w, h;         // the picture's size at the level
    int sel_margin;   // how much wider the selection is on each side
    int lx, ly;       // the level position of the region
    bool coarse;
    int64_t strength;
};

template <class T>
void expect_same_as_reference(const Case& c, int colour_type, int grey_type, std::mt19937& rng, bool sixteen_wide)
{
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " margin " << c.sel_margin << " at " << c.lx << ","
                                    << c.ly << (c.coarse ? " coarse" : "") << " strength " << c.strength
                                    << (sixteen_wide ? "" : " eight wide"));
    auto in = random_map<T>(c.w, c.h, colour_type, rng, false);
    auto sel = random_map<T>(c.w + 2 * c.sel_margin, c.h + 2 * c.sel_margin, grey_type, rng, true);
    const int cw = (c.w + 1) / 2 + 2;
    const int ch = (c.h + 1) / 2 + 2;
    auto coarse = random_map<T>(cw, ch, colour_type, rng, false);
    // One column wider than the coarse map, and its rect starts one column further left, so mixing
    // up the two maps' widths or offsets can show as a difference.
    auto coarse_sel = random_map<T>(cw + 1, ch, grey_type, rng, true);

    DepthOfFieldInternalTyped<T> fast(3);
    fast.sixteen_wide = sixteen_wide;
    ReferenceDepthOfField<T> reference(3);
    for (DepthOfFieldInternal* k : {static_cast<DepthOfFieldInternal*>(&fast), static_cast<DepthOfFieldInternal*>(&reference)}) {
        k->has_coarse = c.coarse;
        k->strength = c.strength;
    }
    ZGeneralPixelMap* inputs[4] = {in.get(), sel.get(), coarse.get(), coarse_sel.get()};
    // The region: the whole picture, then rows and columns inside it.
    for (const ZIntRect region : {ZIntRect(0, 0, c.w, c.h), ZIntRect(std::min(1, c.w - 1), c.h / 3, c.w, c.h)}) {
        // The second region is not empty at any size used: 1 x 1 gives the whole picture again, 37
        // x 23 starts at column 1, row 7. Of the coarse rects the reference reads just x0 and y0.
        const ZIntRect rects[4] = {region,
                                   ZIntRect(region.x0 + c.sel_margin, region.y0 + c.sel_margin,
                                            region.x1 + c.sel_margin, region.y1 + c.sel_margin),
                                   ZIntRect(((c.lx + region.x0) >> 1) - 1, ((c.ly + region.y0) >> 1) - 1, cw, ch),
                                   ZIntRect(((c.lx + region.x0) >> 1) - 2, ((c.ly + region.y0) >> 1) - 1, cw, ch)};
        const ZIntPoint level(c.lx + region.x0, c.ly + region.y0);
        ZGeneralPixelMap a(c.w, c.h, colour_type), b(c.w, c.h, colour_type);
        // The second region can leave pixels unwritten, and these must be equal in both maps when
        // they are compared.
        a.clear();
        b.clear();
        ZGeneralPixelMap* out_a[1] = {&a};
        ZGeneralPixelMap* out_b[1] = {&b};
        fast.apply_to_region(inputs, rects, out_a, ZIntPoint(0, 0), level, 0);
        reference.apply_to_region(inputs, rects, out_b, ZIntPoint(0, 0), level, 0);
        ASSERT_EQ(max_difference(a, b, 3), 0) << "region from row " << region.y0;
    }
}

// Both widths of the 8-bit row forms (sixteen pixels at a time, where the
// processor can, and eight).
TEST(DepthOfFieldKernelTest, SameAsTheEarlierFormEverywhere)
{
    // The fixed seed makes a failure come back on a rerun. One generator serves all cases in turn,
    // so adding or moving a case changes the maps of those after it.
    std::mt19937 rng(29);
    // At full selection a equals the strength. With the coarse level, 0 and 57 therefore copy
    // everything, 229 and 700 stay fine, 900 reaches the mixed range, and 2295 and 13770 go on to
    // coarse only.
    const int64_t strengths[] = {0, 57, 229, 700, 900, 2295, 13770};
    const int sizes[][2] = {{1, 1}, {2, 2}, {7, 5}, {37, 23}, {4001, 3}};
    for (const auto& size : sizes)
        for (const int64_t strength : strengths)
            for (const bool coarse : {false, true})
                for (const int margin : {0, 2})
                    // Level columns from 6 on start the eight-pixel blocks at
                    // odd columns too.
                    for (const int lx : {0, 5, 6}) {
                        const Case c{size[0], size[1], margin, lx, margin ? 3 : 0, coarse, strength};
                        for (const bool sixteen_wide : {true, false})
                            expect_same_as_reference<uint8_t>(c, bgra8, grey8, rng, sixteen_wide);
                        expect_same_as_reference<uint16_t>(c, bgra16, grey16, rng, true);
                    }
}

// The division by a sharper neighbour's divisor is a multiplication: exact
// for every weight and divisor the kernel can meet.
TEST(DepthOfFieldKernelTest, SharperWeightDividesExactly)
{
    // The divisor limit of 64 is what a full difference in selection gives at either depth.
    for (uint32_t weight = 0; weight <= 1024; ++weight)
        for (int divisor = 1; divisor <= 64; ++divisor)
            ASSERT_EQ(DepthOfFieldInternal::sharper_weight(weight, divisor), weight / divisor)
                << weight << " / " << divisor;
}

} // namespace
