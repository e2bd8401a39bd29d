#include "operations/advanced/StraightenInternal.h"

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// The truncated quotient n / w of a numerator that changes by a constant
// step from one column to the next, carried as a floor quotient and a
// remainder so that the column loop only adds: the start of each and the
// steps.
struct SteppedQuotient {
    int q;
    int r;
    int dq;
    int dr;

    static int64_t floor_div(int64_t n, int64_t d)
    {
        int64_t q = n / d;
        if ((n % d) != 0 && n < 0)
            --q;
        return q;
    }

    SteppedQuotient(int64_t n, int64_t step, int divisor)
    {
        const int64_t fq = floor_div(n, divisor);
        q = static_cast<int>(fq);
        r = static_cast<int>(n - fq * divisor);
        const int64_t sq = floor_div(step, divisor);
        dq = static_cast<int>(sq);
        dr = static_cast<int>(step - sq * divisor);
    }
};

#if defined(__SSE2__)
// The weight pairs (16 - f, f) of each fraction f, four times over.
const __m128i* weight_pairs()
{
    struct Table {
        __m128i pairs[16];
    };
    static const Table table = [] {
        Table t;
        for (int f = 0; f < 16; ++f)
            t.pairs[f] = _mm_set_epi16(short(f), short(16 - f), short(f), short(16 - f), short(f), short(16 - f),
                                       short(f), short(16 - f));
        return t;
    }();
    return table.pairs;
}
#endif

// Row ends far outside any picture would overflow the fixed-point integers;
// such samples are outside the source either way.
constexpr double position_limit = 1 << 30;

int to_fixed(double v)
{
    // A NaN position (from a degenerate transform) has no integer either.
    if (std::isnan(v))
        return static_cast<int>(position_limit);
    return static_cast<int>(std::clamp(v, -position_limit, position_limit));
}

} // namespace

StraightenInternal::StraightenInternal(int frame_width, int frame_height, bool fill_outside)
    : frame_width(frame_width), frame_height(frame_height), fill_outside(fill_outside)
{
}

StraightenInternal::~StraightenInternal() = default;

void StraightenInternal::set_lines(QLineF last_row_line, QLineF first_row_line)
{
    this->last_row_line = last_row_line;
    this->first_row_line = first_row_line;
}

void StraightenInternal::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                         ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                         const ZIntPoint& level_position, int)
{
    for (int i = 0; i < n_maps; ++i) {
        if (input_maps[i] && output_maps[i])
            resample_region(*input_maps[i], input_rects[i], *output_maps[i], output_position, level_position);
    }
}

template <class T, class Sum>
void StraightenInternalTyped<T, Sum>::resample_region(const ZGeneralPixelMap& source, const ZIntRect& region,
                                                      ZGeneralPixelMap& target, const ZIntPoint& output_position,
                                                      const ZIntPoint& absolute_position)
{
    if (level < 0 || level > 30)
        return;
    // A frame under 2^level pixels has no samples at this level.
    const int W = frame_width >> level;
    const int H = frame_height >> level;
    if (W <= 0 || H <= 0)
        return;
    const int type = target.inq_pixel_type();
    const bool grey = type == grey8 || type == grey16;
    const bool colour = type == bgra8 || type == bgra16;
    if (!grey && !colour)
        return;
    const int n_elements = grey ? 1 : 4;
    const int element_bytes = static_cast<int>(sizeof(T)) * n_elements;
    if (target.inq_bytes_per_pixel() != element_bytes || source.inq_bytes_per_pixel() != element_bytes)
        return;
    const int width = region.x1 - region.x0;
    const int height = region.y1 - region.y0;
    if (width <= 0 || height <= 0)
        return;
    const int sw = source.inq_width();
    const int sh = source.inq_height();
    // Without the fill, samples are held inside the source, which needs a
    // whole 2 x 2 cell.
    if (!fill_outside && (sw < 2 || sh < 2))
        return;
    const int max_x = 16 * (sw - 2);
    const int max_y = 16 * (sh - 2);
    const double s = std::ldexp(1.0, level);
    const uint8_t* const src = source.inq_data();
    const std::ptrdiff_t stride = source.inq_row_stride();
#if defined(__SSE2__)
    [[maybe_unused]] const __m128i* const pairs = weight_pairs();
#endif
    const bool alpha = colour && resample_alpha;
    const int n_channels = alpha ? 4 : 3;

    for (int r = 0; r < height; ++r) {
        const int Y = absolute_position.y + r;
        double h = static_cast<double>(static_cast<float>(Y) / static_cast<float>(H));
        if (row_ratio != 1.0)
            h = h * row_ratio / (1.0 - h * (1.0 - row_ratio));
        const double k = 1.0 - h;
        int lx = to_fixed((last_row_line.x1() * h + first_row_line.x1() * k) * 16 / s);
        int ly = to_fixed((last_row_line.y1() * h + first_row_line.y1() * k) * 16 / s);
        int rx = to_fixed((last_row_line.x2() * h + first_row_line.x2() * k) * 16 / s);
        int ry = to_fixed((last_row_line.y2() * h + first_row_line.y2() * k) * 16 / s);
        if (colour) {
            lx = std::max(0, std::min(lx, max_x));
            rx = std::max(0, std::min(rx, max_x));
            ly = std::max(0, std::min(ly, max_y));
            ry = std::max(0, std::min(ry, max_y));
        }
        const int X0 = absolute_position.x;
        // Products in 64 bits: 16 x W x position passes 2^31 beyond 11,585
        // pixels.
        SteppedQuotient qlx(static_cast<int64_t>(lx) * (W - X0), -static_cast<int64_t>(lx), W);
        SteppedQuotient qrx(static_cast<int64_t>(rx) * X0, rx, W);
        SteppedQuotient qly(static_cast<int64_t>(ly) * (W - X0), -static_cast<int64_t>(ly), W);
        SteppedQuotient qry(static_cast<int64_t>(ry) * X0, ry, W);
        // The four quotients as plain locals sharing one divisor, so that the
        // column loop keeps them in registers.
        int q0 = qlx.q, r0 = qlx.r;
        int q1 = qrx.q, r1 = qrx.r;
        int q2 = qly.q, r2 = qly.r;
        int q3 = qry.q, r3 = qry.r;
        const int dq0 = qlx.dq, dr0 = qlx.dr;
        const int dq1 = qrx.dq, dr1 = qrx.dr;
        const int dq2 = qly.dq, dr2 = qly.dr;
        const int dq3 = qry.dq, dr3 = qry.dr;
        T* d = reinterpret_cast<T*>(target.inq_row(output_position.y + r)) +
               static_cast<std::ptrdiff_t>(output_position.x) * n_elements;
        for (int c = 0; c < width; ++c, d += n_elements) {
            // Truncated toward zero: a negative floor quotient with a
            // remainder is one too low.
            int sx = q0 + static_cast<int>((q0 < 0) & (r0 != 0)) + q1 + static_cast<int>((q1 < 0) & (r1 != 0));
            int sy = q2 + static_cast<int>((q2 < 0) & (r2 != 0)) + q3 + static_cast<int>((q3 < 0) & (r3 != 0));
            r0 += dr0;
            r1 += dr1;
            r2 += dr2;
            r3 += dr3;
            const int c0 = static_cast<int>(r0 >= W);
            const int c1 = static_cast<int>(r1 >= W);
            const int c2 = static_cast<int>(r2 >= W);
            const int c3 = static_cast<int>(r3 >= W);
            r0 -= c0 * W;
            r1 -= c1 * W;
            r2 -= c2 * W;
            r3 -= c3 * W;
            q0 += dq0 + c0;
            q1 += dq1 + c1;
            q2 += dq2 + c2;
            q3 += dq3 + c3;
            if (sx < 0 || sy < 0 || (sx >> 4) > sw - 2 || (sy >> 4) > sh - 2) {
                if (fill_outside) {
                    d[0] = fill_value;
                    if (colour) {
                        d[1] = fill_value;
                        d[2] = fill_value;
                        if (alpha)
                            d[3] = static_cast<T>(~T(0));
                    }
                    continue;
                }
                sx = std::max(0, std::min(sx, max_x));
                sy = std::max(0, std::min(sy, max_y));
            }
            const int xi = sx >> 4;
            const int yi = sy >> 4;
            const Sum fx = static_cast<Sum>(sx & 15);
            const Sum fy = static_cast<Sum>(sy & 15);
            const Sum w00 = static_cast<Sum>((16 - fx) * (16 - fy));
            const Sum w10 = static_cast<Sum>(fx * (16 - fy));
            const Sum w01 = static_cast<Sum>((16 - fx) * fy);
            const Sum w11 = static_cast<Sum>(fx * fy);
            const T* p0 = reinterpret_cast<const T*>(src + yi * stride) + static_cast<std::ptrdiff_t>(xi) * n_elements;
            const T* p1 = reinterpret_cast<const T*>(reinterpret_cast<const uint8_t*>(p0) + stride);
            if constexpr (sizeof(T) == 1) {
                if (colour) {
#if defined(__SSE2__)
                    // Across first, then down: (16 - fy) ((16 - fx) P00 +
                    // fx P10) + fy ((16 - fx) P01 + fx P11) is the same sum,
                    // and nothing overflows its lane.
                    const __m128i zero = _mm_setzero_si128();
                    __m128i top = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p0)), zero);
                    __m128i bottom = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p1)), zero);
                    // Each channel of the left pixel beside the same channel
                    // of the right one, weighted (16 - fx, fx) in one step.
                    top = _mm_unpacklo_epi16(top, _mm_srli_si128(top, 8));
                    bottom = _mm_unpacklo_epi16(bottom, _mm_srli_si128(bottom, 8));
                    const __m128i wx = pairs[sx & 15];
                    __m128i across = _mm_packs_epi32(_mm_madd_epi16(top, wx), _mm_madd_epi16(bottom, wx));
                    across = _mm_unpacklo_epi16(across, _mm_srli_si128(across, 8));
                    __m128i sum = _mm_srli_epi32(_mm_madd_epi16(across, pairs[sy & 15]), 8);
                    sum = _mm_packs_epi32(sum, sum);
                    const uint32_t v = static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(sum, sum)));
                    uint32_t old;
                    std::memcpy(&old, d, 4);
                    const uint32_t merged = alpha ? v : (v & 0x00FFFFFFu) | (old & 0xFF000000u);
                    std::memcpy(d, &merged, 4);
                    continue;
#else
                    // Two channels per 32-bit word: each lane's weighted sum
                    // stays below 65,536, so the lanes never carry into each
                    // other and every channel truncates as on its own.
                    uint32_t a, b, e, f;
                    std::memcpy(&a, p0, 4);
                    std::memcpy(&b, p0 + 4, 4);
                    std::memcpy(&e, p1, 4);
                    std::memcpy(&f, p1 + 4, 4);
                    constexpr uint32_t m = 0x00FF00FFu;
                    const uint32_t even = w00 * (a & m) + w10 * (b & m) + w01 * (e & m) + w11 * (f & m);
                    const uint32_t odd = w00 * ((a >> 8) & m) + w10 * ((b >> 8) & m) + w01 * ((e >> 8) & m) +
                                         w11 * ((f >> 8) & m);
                    uint32_t old;
                    std::memcpy(&old, d, 4);
                    const uint32_t v = ((even >> 8) & m) | (odd & (alpha ? 0xFF00FF00u : 0x0000FF00u)) |
                                       (alpha ? 0u : (old & 0xFF000000u));
                    std::memcpy(d, &v, 4);
                    continue;
#endif
                }
            }
            if (colour) {
                for (int ch = 0; ch < n_channels; ++ch) {
                    const Sum v = static_cast<Sum>(w00 * p0[ch] + w10 * p0[ch + 4] + w01 * p1[ch] + w11 * p1[ch + 4]);
                    d[ch] = static_cast<T>(v >> 8);
                }
            } else {
                const Sum v = static_cast<Sum>(w00 * p0[0] + w10 * p0[1] + w01 * p1[0] + w11 * p1[1]);
                d[0] = static_cast<T>(v >> 8);
            }
        }
    }
}

template class StraightenInternalTyped<unsigned char, unsigned short>;
template class StraightenInternalTyped<unsigned short, unsigned int>;
