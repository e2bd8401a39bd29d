/*
 * Recolours pixels according to their closeness to a set of chosen colours. Setting a colour
 * converts its fractions into integer targets, offsets and a distance divisor. A run copies these
 * values once, then looks up a weight per colour, averages the offsets and adds the average to
 * each channel or scales the channel by it. Limiting to the channel range comes last, after any
 * mask blend, so intermediate values may lie outside it. The count, mode, mask flag and colours
 * must be set before a run.
 */
#include "operations/colour/ColourTransformInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>

void ColourTransformInternal::set_n_colours(int n)
{
    n_colours = std::clamp(n, 0, max_colours);
}

namespace {

template <class T>
constexpr bool is_wide = sizeof(T) == 2;

} // namespace

template <class T, class W>
ColourTransformInternalTyped<T, W>::ColourTransformInternalTyped()
{
    // The table falls from exp(0) to nearly exp(-9). At 8 bits that is 65536 down to 8; at 16 bits
    // the first entry is 2^32, which needs the 64-bit type.
    const double scale = is_wide<T> ? 4294967296.0 : 65536.0;
    for (int i = 0; i < table_size; ++i)
        weight_table[i] = static_cast<W>(std::exp(-static_cast<double>(i) * 9.0 / 4096.0) * scale);
}

template <class T, class W>
void ColourTransformInternalTyped<T, W>::set_colour_change(int k, float f, float r, float g, float b, float or_,
                                                           float og, float ob)
{
    if (k < 0 || k >= max_colours)
        return;
    constexpr float N = is_wide<T> ? 65535.0f : 255.0f;
    // The 16-bit divisor is not scaled to the wider range: squared 16-bit
    // distances are 257^2 times the 8-bit ones, so far colours reach the end
    // of the table sooner at 16 bits.
    const float spread = f * (is_wide<T> ? 20.0f : 4.0f);
    // Fuzziness 0.5 at 8 bits gives a spread of 2 and a divisor of 2 * 3 + 1 = 7. The lower bound
    // of 1 keeps the reciprocal below finite.
    divisor[k] = std::max<W>(1, static_cast<W>(static_cast<double>(spread) * 3.0 + 1.0));
    inverse[k] = 1.0 / static_cast<double>(divisor[k]);
    // For a divisor of 7 this is 28665: any smaller squared distance gives an index of at most
    // 4094, so the lookup stays inside the table.
    limit[k] = divisor[k] * (table_size - 1);
    // Targets and offsets are stored blue, green, red, the channel order of the pixels, although
    // the arguments come red first.
    target[k][0] = static_cast<W>(b * N);
    target[k][1] = static_cast<W>(g * N);
    target[k][2] = static_cast<W>(r * N);
    // Mid grey, 0.5, becomes 0. At 8 bits 1.0 becomes 127 and 0.0 becomes -127, as the cast
    // truncates 127.5 toward zero.
    offset[k][0] = static_cast<W>((ob - 0.5f) * N);
    offset[k][1] = static_cast<W>((og - 0.5f) * N);
    offset[k][2] = static_cast<W>((or_ - 0.5f) * N);
}

namespace {

// Integer quotients through a reciprocal, corrected to the exact quotient
// truncated toward zero: divisions are most of the cost of a pixel, and the
// values stay far below 2^53, so one correction step is enough.
template <class W>
inline W index_quotient(W n, W d, double inverse)
{
    W q = static_cast<W>(static_cast<double>(n) * inverse);
    if ((q + 1) * d <= n)
        ++q;
    else if (q * d > n)
        --q;
    return q;
}

template <class W>
inline W signed_quotient(W n, W d, double inverse)
{
    W q = static_cast<W>(static_cast<double>(n) * inverse);
    // The remainder shows whether the rounded reciprocal missed: truncation toward zero wants it
    // to have the sign of n and a size below d. For -7 by 2, q is -3 and the remainder -1, so
    // nothing is corrected.
    const W r = n - q * d;
    if (n >= 0) {
        if (r >= d)
            ++q;
        else if (r < 0)
            --q;
    } else {
        if (r <= -d)
            --q;
        else if (r > 0)
            ++q;
    }
    return q;
}

} // namespace

namespace {

// The values of a run, copied out of the kernel: the pixel loop stores
// through byte pointers, which could alias the kernel's members and would
// make the compiler reload them for every pixel.
template <class W>
struct Prepared {
    int n;
    int mode;
    W target[ColourTransformInternal::max_colours][3];
    W divisor[ColourTransformInternal::max_colours];
    double inverse[ColourTransformInternal::max_colours];
    W limit[ColourTransformInternal::max_colours];
    W offset[ColourTransformInternal::max_colours][3];
    const W* weights;
};

template <class T, class W>
inline void transform_pixel(const Prepared<W>& p, const T* px, W* v)
{
    constexpr W half = is_wide<T> ? 32767 : 127;
    constexpr int shift = is_wide<T> ? 15 : 7;
    const W x[3] = {px[0], px[1], px[2]};
    W a[3] = {0, 0, 0};
    if (p.n > 0) {
        // Starting above zero keeps the divisor positive whatever the weights. At 8 bits an exact
        // match with offset 127 gives 65536 * 127 / 65552, truncated to 126.
        W sum_w = is_wide<T> ? 4096 : 16;
        W sum[3] = {0, 0, 0};
        for (int k = 0; k < p.n; ++k) {
            const W d0 = x[0] - p.target[k][0];
            const W d1 = x[1] - p.target[k][1];
            const W d2 = x[2] - p.target[k][2];
            const W dist = d0 * d0 + d1 * d1 + d2 * d2;
            const W index = dist >= p.limit[k] ? W(ColourTransformInternal::table_size - 1)
                                               : index_quotient<W>(dist, p.divisor[k], p.inverse[k]);
            const W w = p.weights[index];
            sum_w += w;
            sum[0] += w * p.offset[k][0];
            sum[1] += w * p.offset[k][1];
            sum[2] += w * p.offset[k][2];
        }
        const double inverse_w = 1.0 / static_cast<double>(sum_w);
        for (int c = 0; c < 3; ++c)
            a[c] = signed_quotient<W>(sum[c], sum_w, inverse_w);
    }
    // In multiplicative mode at 8 bits, an average of 0 turns 200 into (200 * 127) >> 7 = 198, and
    // an average of 63 gives 296, which the caller must limit. With no colours the averages are 0,
    // but this step still runs.
    for (int c = 0; c < 3; ++c)
        v[c] = p.mode == ColourTransformInternal::additive ? x[c] + a[c] : (x[c] * (a[c] + half)) >> shift;
}

} // namespace

namespace {

template <class T, class W>
Prepared<W> prepared_of(const ColourTransformInternalTyped<T, W>& kernel)
{
    Prepared<W> p;
    p.n = kernel.n_colours;
    p.mode = kernel.mode;
    for (int k = 0; k < ColourTransformInternal::max_colours; ++k) {
        for (int c = 0; c < 3; ++c) {
            p.target[k][c] = kernel.target[k][c];
            p.offset[k][c] = kernel.offset[k][c];
        }
        p.divisor[k] = kernel.divisor[k];
        p.inverse[k] = kernel.inverse[k];
        p.limit[k] = kernel.limit[k];
    }
    p.weights = kernel.weight_table;
    return p;
}

} // namespace

template <class T, class W>
void ColourTransformInternalTyped<T, W>::transform(const T* px, W* v) const
{
    // Copies the whole parameter set for a single pixel, so loops over many pixels should prepare
    // it once, as apply_to_region does.
    transform_pixel<T, W>(prepared_of(*this), px, v);
}

template <class T, class W>
void ColourTransformInternalTyped<T, W>::apply_to_region(ZGeneralPixelMap* const* input_maps,
                                                         const ZIntRect* input_rects,
                                                         ZGeneralPixelMap* const* output_maps,
                                                         const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    constexpr W N = is_wide<T> ? 65535 : 255;
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    // A missing map or a pixel size other than four channels of T ends the run with the output
    // untouched; an unknown mode or an unsuitable mask does the same.
    if (!in || !out || in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    if (mode != additive && mode != multiplicative)
        return;
    const ZGeneralPixelMap* mask = use_mask ? input_maps[1] : nullptr;
    if (use_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    const Prepared<W> p = prepared_of(*this);
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    for (int y = 0; y < r.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        const T* m = mask ? reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0
                          : nullptr;
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            d[3] = s[3];
            // Pixels outside the mask are copied because the blend would not return them exactly:
            // 200 * 255 >> 8 is 199.
            if (m && m[x] == 0) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                continue;
            }
            W v[3];
            transform_pixel<T, W>(p, s, v);
            if (!m) {
                for (int c = 0; c < 3; ++c)
                    d[c] = static_cast<T>(std::clamp<W>(v[c], 0, N));
            } else if constexpr (!is_wide<T>) {
                const W mv = m[x];
                for (int c = 0; c < 3; ++c) {
                    // With a source of 100, a changed value of 200 and a mask of 128, this is 100
                    // * 127 + 200 * 128 = 38300, which shifts down to 149.
                    const W t = static_cast<W>(s[c]) * (255 - mv) + v[c] * mv;
                    d[c] = t < 0 ? 0 : t > 65535 ? 255 : static_cast<T>(t >> 8);
                }
            } else {
                // The top byte of the mask weighs the blend, as at 8 bits.
                const int64_t mv = m[x] >> 8;
                for (int c = 0; c < 3; ++c) {
                    const int64_t t = (static_cast<int64_t>(s[c]) * (255 - mv) + static_cast<int64_t>(v[c]) * mv) >> 8;
                    d[c] = static_cast<T>(std::clamp<int64_t>(t, 0, 65535));
                }
            }
        }
    }
}

// The header declares these two instantiations extern, so their code has to be produced here;
// another pair of types would need a line in both places.
template class ColourTransformInternalTyped<uint8_t, int32_t>;
template class ColourTransformInternalTyped<uint16_t, int64_t>;
