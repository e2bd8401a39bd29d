// The smart blur's passes against their earlier pixel-by-pixel form, kept
// here as the reference: every pixel equal at both depths, in colour and
// grey, for both methods, over radii, qualities, thresholds and sizes from
// 1 x 1 to 4001 x 3, whole and from inside the picture.
#include "operations/blur/SmartBlurOp.h"
#include "operations/blur/BlurFamily.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

using namespace blur_ops;

namespace {

// Declared without a body, so only the two specialisations below can be used: a reference pass
// over any other sample type fails to compile.
template <class T>
struct SmartDepth;

template <>
struct SmartDepth<uint8_t> : MaskScale<uint8_t> {
    static constexpr uint64_t mid = 127;
    // Equals 2 x 255 x 255. The three squared distances from mid sum to at most 3 x 128 x 128 =
    // 49152, so with a at 0 a contrast weight stays below 0.38 of its spatial weight.
    static constexpr uint64_t contrast_divisor = 130050;
    static constexpr double threshold_scale = 1.0;
};

template <>
struct SmartDepth<uint16_t> : MaskScale<uint16_t> {
    static constexpr uint64_t mid = 32767;
    // The 8-bit divisor times 257 x 257, as 65535 is 257 x 255. Squared differences grow by about
    // that factor too, which keeps the contrast weights in proportion at both depths.
    static constexpr uint64_t contrast_divisor = 8589672450ull;
    static constexpr double threshold_scale = 66049.0;
};

// Goes from 0.3 at quality 0 down to 0.2 at quality 1, so a higher quality samples more densely. A
// radius of 9.5 gives 2.85, cut to a step of 2, at quality 0, and 1.9, cut to 1, at quality 1.
inline float step_fraction(float q)
{
    return static_cast<float>((1.0 - q) * 0.3 + q * 0.2);
}

// One pass: a column pass over the frame into a map of its own, then a row
// pass over rect into dst. NC colour channels (1 or 3), Method 0 colour
// difference or 1 contrast, Masked with the Area. Products and sums are 64
// bits at both depths: a x w passes 2^32 already at 8 bits.
template <class T, int NC, int Method, bool Masked>
void reference_pass(const ZGeneralPixelMap& src, const ZIntRect& rect, const ZGeneralPixelMap* mask,
                const ZIntRect& mask_rect, ZGeneralPixelMap& dst, const ZIntPoint& dst_pos,
                const SmartBlurWeights& table, uint64_t a)
{
    using D = SmartDepth<T>;
    constexpr uint64_t M = PMOChannelTraits<T>::max_value;
    constexpr int stride = NC == 3 ? 4 : 1;
    const int n = table.half_width;
    // The window loops advance by s, so a step of 0 would never end them.
    const int s = std::max(1, table.step);
    // Points at the middle of the table so that it can be indexed by signed offsets: w[-n] is the
    // first entry and w[0] the centre's.
    const int64_t* w = table.weights.data() + n;
    const int W = src.inq_width();
    const int H = src.inq_height();
    // Only the columns are widened. The row pass reads up to n columns to either side from cp,
    // which must therefore hold them, while the column pass takes its neighbouring rows straight
    // from src. rect has to lie inside src, since cp's rows are counted from rect.y0 and not from
    // the clipped frame.
    ZIntRect frame(rect.x0 - n, rect.y0, rect.x1 + n, rect.y1);
    frame.intersect(ZIntRect(0, 0, W, H));
    if (frame.is_empty() || rect.is_empty())
        return;
    const int fw = frame.inq_width();
    const int fh = frame.inq_height();
    ZGeneralPixelMap cp(fw, fh, src.inq_pixel_type());
    // The carried weight of the masked passes: channel 3 of a colour map, a
    // map of its own for one channel.
    ZGeneralPixelMap carried(Masked && NC == 1 ? fw : 1, Masked && NC == 1 ? fh : 1, src.inq_pixel_type());
    auto carried_at = [&](int x, int y) -> T& {
        if (NC == 1)
            return pixel_at_mut<T>(carried, x, y, 1)[0];
        return pixel_at_mut<T>(cp, x, y, 4)[3];
    };
    // The mask is placed by its rectangle: mask_rect's corner lies over rect's corner, and
    // positions are picture positions. The columns of the frame outside rect are looked up the
    // same way, and whatever falls off the mask map counts as 0.
    auto mask_at = [&](int x, int y) -> uint64_t {
        if (!Masked)
            return 0;
        const int mx = x - rect.x0 + mask_rect.x0;
        const int my = y - rect.y0 + mask_rect.y0;
        if (mx < 0 || my < 0 || mx >= mask->inq_width() || my >= mask->inq_height())
            return 0;
        return pixel_at<T>(*mask, mx, my, 1)[0];
    };
    // The squared distance of a colour from mid grey, on top of a. One channel counts three times,
    // so a grey value weighs the same as a colour with that value in all three channels: 137 gives
    // a + 300 at 8 bits either way.
    auto contrast_factor = [&](const T* v) -> uint64_t {
        uint64_t f = a;
        for (int c = 0; c < NC; ++c) {
            const int64_t d = static_cast<int64_t>(D::mid) - v[c];
            f += static_cast<uint64_t>(d * d) * (NC == 1 ? 3 : 1);
        }
        return f;
    };
    // Method 0 lowers the spatial weight as the colours differ: with a = 100, a squared distance
    // of 300 and a spatial weight of 1000, it gives 100000 / 400 = 250. Equal colours have
    // distance 0, so a must be above 0. Method 1 ignores u and uses v's contrast, unless a nonzero
    // centre_factor is passed to replace it. Both divisions drop the remainder, which is part of
    // the result being compared.
    auto weight = [&](const T* u, const T* v, uint64_t spatial, uint64_t centre_factor) -> uint64_t {
        if (Method == 0) {
            uint64_t dist = 0;
            for (int c = 0; c < NC; ++c) {
                // Signed 64 bits, because the difference can be negative and its square at 16 bits
                // reaches 65535 x 65535 = 4294836225, more than a signed 32-bit integer holds.
                const int64_t d = static_cast<int64_t>(u[c]) - v[c];
                dist += static_cast<uint64_t>(d * d);
            }
            return (a * spatial) / (a + dist);
        }
        const uint64_t f = centre_factor ? centre_factor : contrast_factor(v);
        return (f * spatial) / D::contrast_divisor;
    };

    // Column pass.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int first = smart_window_first(y, n, s);
        // Offsets are relative to y and the window is cut at the last row, not mirrored or
        // repeated: with H = 3, y = 1 and n = 5, last is 1. Dividing by the sum of the weights
        // actually used makes up for the rows left out.
        const int last = std::min(H - 1, y + n) - y;
        for (int x = frame.x0; x < frame.x1; ++x) {
            const T* u = pixel_at<T>(src, x, y, stride);
            T* o = pixel_at_mut<T>(cp, x - frame.x0, y - rect.y0, stride);
            const uint64_t m = mask_at(x, y);
            if (Masked && m == 0) {
                for (int c = 0; c < NC; ++c)
                    o[c] = u[c];
                carried_at(x - frame.x0, y - rect.y0) = 0;
                continue;
            }
            uint64_t sums[NC] = {};
            uint64_t total = 0;
            uint64_t mass = 0;
            for (int off = first; off <= last; off += s) {
                const T* v = pixel_at<T>(src, x, y + off, stride);
                uint64_t spatial = static_cast<uint64_t>(w[off]);
                uint64_t ms = 0;
                if (Masked) {
                    ms = mask_at(x, y + off);
                    spatial = D::apply(ms, spatial);
                }
                const uint64_t e = weight(u, v, spatial, 0);
                for (int c = 0; c < NC; ++c)
                    sums[c] += v[c] * e;
                total += e;
                mass += ms * e;
            }
            // Integer division can bring every weight of the window to 0, as for contrast weights
            // of values at mid when a is 0. The pixel is then kept, which also avoids a division
            // by 0.
            if (total == 0) {
                for (int c = 0; c < NC; ++c)
                    o[c] = u[c];
                if (Masked)
                    carried_at(x - frame.x0, y - rect.y0) = static_cast<T>(m);
                continue;
            }
            for (int c = 0; c < NC; ++c) {
                // The mean is cut, not rounded: values 10 and 11 with equal weights give 10.
                const uint64_t mean = sums[c] / total;
                o[c] = Masked ? static_cast<T>(((M - m) * u[c] + mean * m) >> D::shift) : static_cast<T>(mean);
            }
            // The subtraction is unsigned and may wrap when the mean mask value is below m, but
            // adding M, which is at least m, brings it back: a mean of 10 with m = 20 and M = 255
            // gives 245.
            if (Masked)
                carried_at(x - frame.x0, y - rect.y0) = static_cast<T>(((mass / total - m + M) * m) >> D::shift);
        }
    }

    // Row pass, in the source's column numbering.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const int row = y - rect.y0;
        for (int x = rect.x0; x < rect.x1; ++x) {
            // The centre and its neighbours both come from cp, so the colour distances and
            // contrasts here are those of column-averaged pixels, not of the source.
            const T* u = pixel_at<T>(cp, x - frame.x0, row, stride);
            T* o = pixel_at_mut<T>(dst, dst_pos.x + x - rect.x0, dst_pos.y + row, stride);
            const uint64_t m = mask_at(x, y);
            if (Masked && m == 0) {
                for (int c = 0; c < NC; ++c)
                    o[c] = u[c];
                continue;
            }
            const int first = smart_window_first(x, n, s);
            // The window is cut at the picture's edge. The frame reaches n columns past rect or to
            // that same edge, so x + off - frame.x0 stays inside cp.
            const int last = std::min(W - 1, x + n) - x;
            // With a mask and the contrast method, the centre's contrast stands in for each
            // neighbour's, so the whole window shares one factor. Otherwise 0 tells weight to work
            // it out from the neighbour.
            const uint64_t centre_factor = Masked && Method == 1 ? contrast_factor(u) : 0;
            uint64_t sums[NC] = {};
            uint64_t total = 0;
            for (int off = first; off <= last; off += s) {
                const T* v = pixel_at<T>(cp, x + off - frame.x0, row, stride);
                uint64_t spatial = static_cast<uint64_t>(w[off]);
                if (Masked)
                    spatial = D::apply(carried_at(x + off - frame.x0, row), spatial);
                const uint64_t e = weight(u, v, spatial, centre_factor);
                for (int c = 0; c < NC; ++c)
                    sums[c] += v[c] * e;
                total += e;
            }
            for (int c = 0; c < NC; ++c) {
                if (total == 0) {
                    o[c] = u[c];
                    continue;
                }
                const uint64_t mean = sums[c] / total;
                o[c] = Masked ? static_cast<T>(((M - m) * u[c] + mean * m) >> D::shift) : static_cast<T>(mean);
            }
        }
    }
}


// The kernel's two-pass scheme over the reference pass, without an Area.
template <class T, int NC, int Method>
void reference_blur(const SmartBlurInternalTyped<T>& k, const ZGeneralPixelMap& in, const ZIntRect& region,
                    ZGeneralPixelMap& out)
{
    // The step is worked out here on its own, but the threshold comes from the kernel's
    // compute_threshold, so an error in that method would not show up as a difference.
    const float f = step_fraction(k.quality);
    const int s = static_cast<int>(std::max(1.0f, k.radius * f));
    SmartBlurWeights table;
    // A product of radius and fraction below 2 is cut to step 1, and one pass over each pixel of
    // the window is enough.
    if (s == 1) {
        table.prepare(k.radius, 1);
        reference_pass<T, NC, Method, false>(in, region, nullptr, ZIntRect(), out, ZIntPoint(0, 0), table,
                                             k.compute_threshold(k.threshold, false));
        return;
    }
    // The second pass is prepared with radius s and looks past the region, so the first pass makes
    // s more pixels on each side, as far as the picture goes.
    ZIntRect wide = region;
    wide.inflate(s);
    wide.intersect(ZIntRect(0, 0, in.inq_width(), in.inq_height()));
    ZGeneralPixelMap mid(wide.inq_width(), wide.inq_height(), in.inq_pixel_type());
    // At radius 9.5 and quality 0, s is 2: the first pass has radius 8.9 at step 2, and the second
    // radius 2 at step 1, as 2 x 0.3 is below 1.
    const float r1 = k.radius - 0.3f * static_cast<float>(s);
    const int s2 = static_cast<int>(std::max(1.0f, static_cast<float>(s) * f));
    const uint64_t a = k.compute_threshold(k.threshold, true);
    table.prepare(r1, s);
    reference_pass<T, NC, Method, false>(in, wide, nullptr, ZIntRect(), mid, ZIntPoint(0, 0), table, a);
    table.prepare(static_cast<float>(s), s2);
    // The region in mid's own numbering: a region from column 3 with s = 2 starts at column 1 in
    // wide and so at column 2 here.
    const ZIntRect local(region.x0 - wide.x0, region.y0 - wide.y0, region.x1 - wide.x0, region.y1 - wide.y0);
    reference_pass<T, NC, Method, false>(mid, local, nullptr, ZIntRect(), out, ZIntPoint(0, 0), table, a);
}

template <class T>
void expect_same_as_reference(int colour_type, int grey_type)
{
    struct Size {
        int w, h;
    };
    for (const bool grey : {false, true})
        for (const int method : {0, 1})
            for (const Size size : {Size{1, 1}, Size{6, 4}, Size{37, 23}, Size{4001, 3}})
                for (const float radius : {0.6f, 3.0f, 9.5f})
                    for (const float quality : {0.0f, 1.0f})
                        for (const float threshold : {0.0f, 0.2f, 1.0f}) {
                            SCOPED_TRACE(testing::Message()
                                         << (grey ? "grey " : "colour ") << sizeof(T) * 8 << " bits, method "
                                         << method << ", " << size.w << " x " << size.h << ", radius " << radius
                                         << ", quality " << quality << ", threshold " << threshold);
                            const int type = grey ? grey_type : colour_type;
                            const auto in = make_pattern(size.w, size.h, type, 8);
                            SmartBlurInternalTyped<T> kernel(grey ? 1 : 3);
                            kernel.method = method;
                            kernel.set_radius(radius, quality);
                            kernel.threshold = threshold;
                            const ZIntRect whole(0, 0, size.w, size.h);
                            // For 6 x 4 this is columns 3 to 5 of rows 2 and 3, with picture on
                            // the left and above for the windows to reach into. For 1 x 1 it is
                            // the whole picture again.
                            const ZIntRect inner(std::min(size.w - 1, 3), size.h / 2, size.w, size.h);
                            for (const ZIntRect& region : {whole, inner}) {
                                ZGeneralPixelMap a(size.w, size.h, type), b(size.w, size.h, type);
                                // Both results start at the top left corner, so an inner region
                                // leaves the rest of the maps unwritten. Clearing makes those
                                // parts equal, and a write past the region's size would show.
                                a.clear();
                                b.clear();
                                ZGeneralPixelMap* inputs[1] = {in.get()};
                                ZGeneralPixelMap* outputs[1] = {&a};
                                kernel.apply_to_region(inputs, &region, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
                                // Channel count and method are template arguments of the
                                // reference, so the run-time values choose among its four forms.
                                if (grey)
                                    method ? reference_blur<T, 1, 1>(kernel, *in, region, b)
                                           : reference_blur<T, 1, 0>(kernel, *in, region, b);
                                else
                                    method ? reference_blur<T, 3, 1>(kernel, *in, region, b)
                                           : reference_blur<T, 3, 0>(kernel, *in, region, b);
                                // The reference never writes channel 3 of a colour map, so only
                                // the three colour channels are compared.
                                ASSERT_EQ(max_difference(a, b, grey ? 1 : 3), 0) << "from column " << region.x0;
                            }
                        }
}

TEST(SmartBlurKernelTest, SameAsTheEarlierFormEverywhere)
{
    // A failed ASSERT leaves only the helper it is in, so the 16-bit comparison still runs after a
    // difference at 8 bits.
    expect_same_as_reference<uint8_t>(bgra8, grey8);
    expect_same_as_reference<uint16_t>(bgra16, grey16);
}

// The colour weights of the wide row forms: at 8 bits in single precision,
// each quotient estimated and put right, at 16 bits in doubles. Random
// colours give every colour distance, the thresholds a range of divisors,
// and rows 203 pixels wide run sixteen, eight, four and one pixel at a time.
// Each row form is asked for in turn (one the processor lacks gives way to
// a narrower one).
template <class T>
void expect_same_at_every_row_width(int type)
{
    const auto in = make_pattern(203, 29, type, 3);
    const ZIntRect whole(0, 0, 203, 29);
    for (const int widest : {512, 256, 0})
        for (const float radius : {2.5f, 6.0f, 14.0f})
            for (const float quality : {0.0f, 0.2f, 1.0f})
                for (int t = 0; t <= 20; ++t) {
                    const float threshold = 0.05f * static_cast<float>(t);
                    SCOPED_TRACE(testing::Message() << sizeof(T) * 8 << " bits, " << widest << "-bit rows, radius "
                                                    << radius << ", quality " << quality << ", threshold "
                                                    << threshold);
                    // The method is not set here, while the reference called below is the
                    // colour-difference form, so the comparison relies on a new kernel starting
                    // with method 0.
                    SmartBlurInternalTyped<T> kernel(3);
                    kernel.widest_rows = widest;
                    kernel.set_radius(radius, quality);
                    kernel.threshold = threshold;
                    ZGeneralPixelMap a(203, 29, type), b(203, 29, type);
                    a.clear();
                    b.clear();
                    ZGeneralPixelMap* inputs[1] = {in.get()};
                    ZGeneralPixelMap* outputs[1] = {&a};
                    kernel.apply_to_region(inputs, &whole, outputs, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
                    reference_blur<T, 3, 0>(kernel, *in, whole, b);
                    ASSERT_EQ(max_difference(a, b, 3), 0);
                }
}

TEST(SmartBlurKernelTest, ColourWeightsTheSameAtEveryRowWidth)
{
    expect_same_at_every_row_width<uint8_t>(bgra8);
    expect_same_at_every_row_width<uint16_t>(bgra16);
}

} // namespace
