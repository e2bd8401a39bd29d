// The soft-max kernel against its earlier pixel-by-pixel form, kept here as
// the reference: every pixel equal at both depths, in colour and grey, with
// and without an area, brightening and darkening, over radii, qualities
// (steps between taps, windows of up to 101 taps) and sizes from 1 x 1 to
// 4001 x 3.
#include "operations/blur/SoftMaxOp.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// One sample of the column window. The list is rebuilt for each row, because the map's top and
// bottom cut the window differently there.
struct Tap {
    // Rows from the current row, negative above it; r + offset is the index into the kernel's
    // weights.
    int offset;
    // Weight times sample has to fit in 32 signed bits: 900000 * 255 is 229500000, and at 16 bits
    // 9000 * 65535 is 589815000.
    int32_t weight;
};

// The earlier kernel, unchanged but for reading the kernel's fields.
template <class T, bool Darken, bool Masked>
void reference_passes(const SoftMaxInternalTyped<T>& k, const ZGeneralPixelMap& in, const ZIntRect& rect,
                      const ZGeneralPixelMap* mask, const ZIntRect& mask_rect, ZGeneralPixelMap& out,
                      const ZIntPoint& out_pos)
{
    constexpr int32_t MAX = static_cast<int32_t>(PMOChannelTraits<T>::max_value);
    // The blend divides by 256 or 65536 instead of MAX, so even a full mask darkens slightly: 200
    // * 255 >> 8 is 199.
    constexpr int shift = (sizeof(T) == 1 ? 8 : 16);
    if (rect.is_empty())
        return;
    const int W = in.inq_width();
    const int H = in.inq_height();
    const int r = k.half_width;
    const int s = k.step;
    // The row pass reads up to r columns to each side, so the column pass has to fill those too.
    // The rows need no such apron, since the column pass reads them straight from the input.
    ZIntRect f(rect.x0 - r, rect.y0, rect.x1 + r, rect.y1);
    f.intersect(ZIntRect(0, 0, W, H));
    if (f.is_empty())
        return;
    if (k.layout != 1 && k.layout != 3)
        return;
    const int nc = k.layout == 3 ? 3 : 1;
    // A colour pixel takes four samples but only three are filtered. The fourth is never written,
    // neither in the intermediate map nor in the output.
    const int ps = k.layout == 3 ? 4 : 1;
    const int fw = f.inq_width();
    const int fh = f.inq_height();
    // Holds the column pass's result; its sample (0, 0) is input pixel (f.x0, rect.y0), so both
    // passes subtract that origin.
    ZGeneralPixelMap mid(fw, fh, in.inq_pixel_type());
    const int dx = mask_rect.x0 - rect.x0;
    const int dy = mask_rect.y0 - rect.y0;
    // The mask value of input pixel (x, y); outside the mask map it counts
    // as 0 (unselected), so the apron columns never read past the map.
    auto mask_at = [&](int x, int y) -> uint32_t {
        const int mx = x + dx;
        const int my = y + dy;
        if (!Masked || mx < 0 || my < 0 || mx >= mask->inq_width() || my >= mask->inq_height())
            return 0;
        return reinterpret_cast<const T*>(mask->inq_row(my))[mx];
    };
    const uint32_t ws = static_cast<uint32_t>(k.weight_scale);
    // Takes the weight scale out again and, when darkening, undoes the inversion. A 255 seen
    // through weight 200817 at scale 900000 gives 56, or 255 - 56 = 199 when darkening.
    auto filtered = [&](int32_t a) -> uint32_t {
        const uint32_t q = static_cast<uint32_t>(a) / ws;
        return Darken ? static_cast<uint32_t>(MAX) - q : q;
    };

    std::vector<Tap> taps;
    // A window spans at most 2r rows and so has at most 2r / s + 1 taps; the list never grows past
    // this.
    taps.reserve(static_cast<size_t>(2 * r / s + 2));
    std::vector<int32_t> best(static_cast<size_t>(fw) * nc);

    // Column pass: the taps depend on the row only.
    for (int y = rect.y0; y < rect.y1; ++y) {
        // The first tap sits on the window's cut-off end, not on a multiple of the step. With r =
        // 10, s = 5 and y = 7 the offsets are -7, -2, 3 and 8, so the row itself is not among
        // them.
        const int lo = std::max(0, y - r) - y;
        const int hi = std::min(H - 1, y + r) - y;
        taps.clear();
        int64_t sum = 0;
        for (int d = lo; d <= hi; d += s) {
            taps.push_back(Tap{d, k.weights[static_cast<size_t>(r + d)]});
            sum += k.weights[static_cast<size_t>(r + d)];
        }
        const T* own = reinterpret_cast<const T*>(in.inq_row(y)) + static_cast<size_t>(f.x0) * ps;
        T* dst = reinterpret_cast<T*>(mid.inq_row(y - rect.y0));
        // With no weight at all the maximum would stay 0 and turn the row black, or white when
        // darkening, so the input row is copied instead.
        if (sum == 0) {
            for (int j = 0; j < fw; ++j)
                for (int c = 0; c < nc; ++c)
                    dst[j * ps + c] = own[j * ps + c];
            continue;
        }
        // Weighted samples are never negative, so 0 is a neutral start. Without the reset the
        // maxima of the previous row would carry over.
        std::fill(best.begin(), best.end(), 0);
        for (const Tap& t : taps) {
            const T* src = reinterpret_cast<const T*>(in.inq_row(y + t.offset)) + static_cast<size_t>(f.x0) * ps;
            const int32_t w = t.weight;
            int32_t* b = best.data();
            for (int j = 0; j < fw; ++j, b += nc, src += ps)
                for (int c = 0; c < nc; ++c) {
                    // Darkening takes the maximum of inverted samples, which is a weighted minimum
                    // of the samples themselves.
                    const int32_t v = Darken ? MAX - static_cast<int32_t>(src[c]) : static_cast<int32_t>(src[c]);
                    b[c] = std::max(b[c], w * v);
                }
        }
        for (int j = 0; j < fw; ++j) {
            // The two blend factors add up to MAX, so the sum is at most MAX squared; at 16 bits
            // that is 4294836225, which still fits in 32 unsigned bits. Unselected pixels keep
            // their input value here, and the row pass of selected neighbours reads them so.
            const uint32_t m = mask_at(f.x0 + j, y);
            for (int c = 0; c < nc; ++c) {
                const uint32_t v = filtered(best[static_cast<size_t>(j) * nc + c]);
                if (!Masked)
                    dst[j * ps + c] = static_cast<T>(v);
                else if (m == 0)
                    dst[j * ps + c] = own[j * ps + c];
                else
                    dst[j * ps + c] = static_cast<T>(
                        (static_cast<uint32_t>(own[j * ps + c]) * (static_cast<uint32_t>(MAX) - m) + v * m) >> shift);
            }
        }
    }

    // Row pass: the taps start at the cut-off left end of each window.
    for (int y = rect.y0; y < rect.y1; ++y) {
        const T* row = reinterpret_cast<const T*>(mid.inq_row(y - rect.y0));
        T* dst = reinterpret_cast<T*>(out.inq_row(out_pos.y + y - rect.y0)) + static_cast<size_t>(out_pos.x) * ps;
        for (int x = rect.x0; x < rect.x1; ++x) {
            const T* self = row + static_cast<size_t>(x - f.x0) * ps;
            T* o = dst + static_cast<size_t>(x - rect.x0) * ps;
            const uint32_t m = Masked ? mask_at(x, y) : 0;
            // The column pass left this pixel at its input value, so copying it from the
            // intermediate map gives the untouched input.
            if (Masked && m == 0) {
                for (int c = 0; c < nc; ++c)
                    o[c] = self[c];
                continue;
            }
            // The window is cut at the map's edge and not at rect's; f was widened by r and cut
            // the same way, so cx - f.x0 is never negative.
            const int lo = std::max(0, x - r);
            const int hi = std::min(W - 1, x + r);
            int32_t a[3] = {0, 0, 0};
            int64_t sum = 0;
            for (int cx = lo; cx <= hi; cx += s) {
                const int32_t w = k.weights[static_cast<size_t>(r + cx - x)];
                sum += w;
                const T* v = row + static_cast<size_t>(cx - f.x0) * ps;
                for (int c = 0; c < nc; ++c) {
                    const int32_t sv = Darken ? MAX - static_cast<int32_t>(v[c]) : static_cast<int32_t>(v[c]);
                    a[c] = std::max(a[c], w * sv);
                }
            }
            for (int c = 0; c < nc; ++c) {
                if (sum == 0) {
                    o[c] = self[c];
                    continue;
                }
                const uint32_t v = filtered(a[c]);
                if (!Masked)
                    o[c] = static_cast<T>(v);
                else
                    o[c] = static_cast<T>(
                        (static_cast<uint32_t>(self[c]) * (static_cast<uint32_t>(MAX) - m) + v * m) >> shift);
            }
        }
    }
}

// Runs each of the kernel's four entry points and the reference into two maps that start out
// equal, then compares the whole maps, so a write outside the region shows up too. T must match
// the depth of both pixel types, because the reference casts the rows to T.
template <class T>
void expect_same_as_reference(int colour_type, int grey_type)
{
    struct Size {
        int w, h;
    };
    for (const bool grey : {false, true})
        for (const Size size : {Size{1, 1}, Size{5, 3}, Size{37, 23}, Size{4001, 3}})
            for (const float radius : {0.5f, 2.0f, 6.5f, 10.0f, 50.0f})
                for (const float quality : {0.2f, 0.6f, 1.0f}) {
                    SCOPED_TRACE(testing::Message() << (grey ? "grey " : "colour ") << sizeof(T) * 8 << " bits "
                                                    << size.w << " x " << size.h << " radius " << radius
                                                    << " quality " << quality);
                    const int type = grey ? grey_type : colour_type;
                    const auto in = make_pattern(size.w, size.h, type, 4);
                    // The mask is larger than the input and read at an offset of (2, 1), so
                    // swapping input and mask coordinates would change the result.
                    const auto mask = make_pattern(size.w + 3, size.h + 1, grey_type, 6);
                    SoftMaxInternalTyped<T> kernel(grey ? 1 : 3);
                    // Kernel and reference share these weights and this step, so only the passes
                    // are compared here; SoftMaxOpTest checks the table itself.
                    kernel.set_kernel(radius, quality);
                    const ZIntRect whole(0, 0, size.w, size.h);
                    // A region that starts inside the map, so its left apron holds real pixels: 5
                    // x 3 gives columns 2 to 4 and rows 1 to 2. At 1 x 1 it equals the whole map.
                    const ZIntRect inner(std::min(size.w - 1, 2), size.h / 2, size.w, size.h);
                    for (const ZIntRect& rect : {whole, inner}) {
                        const ZIntRect mask_rect(rect.x0 + 2, rect.y0 + 1, rect.x1 + 2, rect.y1 + 1);
                        ZGeneralPixelMap a(size.w, size.h, type), b(size.w, size.h, type);
                        // The fourth channel too: the kernel leaves it as found.
                        const int channels = grey ? 1 : 4;
                        auto compare = [&](const char* what) {
                            EXPECT_EQ(max_difference(a, b, channels), 0) << what << " from column " << rect.x0;
                        };
                        // Neither side writes channel 3 or anything outside the region, so both
                        // maps need the same known content there before they are compared.
                        a.clear();
                        b.clear();
                        kernel.soft_max_brighten(*in, rect, a, ZIntPoint(0, 0));
                        // The null mask is never touched: with Masked false, mask_at returns
                        // before it looks at the pointer.
                        reference_passes<T, false, false>(kernel, *in, rect, nullptr, ZIntRect(), b, ZIntPoint(0, 0));
                        compare("brighten");
                        kernel.soft_max_darken(*in, rect, a, ZIntPoint(0, 0));
                        reference_passes<T, true, false>(kernel, *in, rect, nullptr, ZIntRect(), b, ZIntPoint(0, 0));
                        compare("darken");
                        kernel.soft_max_brighten_area(*in, rect, *mask, mask_rect, a, ZIntPoint(0, 0));
                        reference_passes<T, false, true>(kernel, *in, rect, mask.get(), mask_rect, b, ZIntPoint(0, 0));
                        compare("brighten in an area");
                        kernel.soft_max_darken_area(*in, rect, *mask, mask_rect, a, ZIntPoint(0, 0));
                        reference_passes<T, true, true>(kernel, *in, rect, mask.get(), mask_rect, b, ZIntPoint(0, 0));
                        compare("darken in an area");
                    }
                }
}

TEST(SoftMaxKernelTest, SameAsTheEarlierFormEverywhere)
{
    expect_same_as_reference<uint8_t>(bgra8, grey8);
    expect_same_as_reference<uint16_t>(bgra16, grey16);
}

} // namespace
