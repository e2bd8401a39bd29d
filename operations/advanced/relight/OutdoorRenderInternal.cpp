#include "operations/advanced/relight/OutdoorRenderInternal.h"

#include "operations/core/kernels/WideRows.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/filters/NeighbourhoodFilter.h"
#include "pixelmaps/map/ZPixelType.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>
#include <vector>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace {

// The scales of one channel type: M the maximum, U a factor of one, C a
// normal component of zero, F and S where the far fade starts and its
// length, and the shift of a soften value's split into table and weight.
template <class T>
struct RelightScale;

template <>
struct RelightScale<uint8_t> {
    static constexpr int64_t M = 255;
    static constexpr int64_t U = 127;
    static constexpr int64_t C = 127;
    static constexpr int64_t F = 224;
    static constexpr int64_t S = 31;
    static constexpr int soften_shift = 7;
    static constexpr int index_shift = 0;
};

template <>
struct RelightScale<uint16_t> {
    static constexpr int64_t M = 65535;
    static constexpr int64_t U = 32767;
    static constexpr int64_t C = 32767;
    static constexpr int64_t F = 57344;
    static constexpr int64_t S = 8191;
    static constexpr int soften_shift = 15;
    static constexpr int index_shift = 8;
};

// The texture column of the image columns x_first, x_first + 1, ...:
// a = (x (W3 - 1)) / W, carried from pixel to pixel with its remainder
// instead of divided anew.
template <class S>
struct TextureColumn {
    TextureColumn(int x_first, int texture_width, int image_width)
        : w(std::max(image_width, 1)), a(S((int64_t(x_first) * S(texture_width - 1)) / w)),
          rest(S((int64_t(x_first) * S(texture_width - 1)) % w)), step_whole(S(texture_width - 1) / w),
          step_rest(S(texture_width - 1) % w)
    {
    }
    void next()
    {
        a += step_whole;
        rest += step_rest;
        if (rest >= w) {
            rest -= w;
            ++a;
        }
    }
    S w;
    S a;
    S rest;
    S step_whole;
    S step_rest;
};

// The texture row a depth d reads, the ground laid in perspective:
// M (H3 - 1) / (11 M - 10 d) within 0 .. H3 - 1. One quotient: reduced to
// a row of M + 1 first, a texture taller than that would be read only at
// every (H3 - 1) / M-th row, its shadows magnified in steps.
template <class S>
inline S texture_row_of_depth(S d, S m, int h3)
{
    return std::clamp<S>((m * S(h3 - 1)) / (11 * m - 10 * d), 0, S(h3 - 1));
}

// The depths lo .. hi (within 0 .. M) that read texture row r of
// texture_row_of_depth, r one it gives: the row grows with the depth, and
// r <= (M (H3 - 1)) / (11 M - 10 d) < r + 1 bounds 10 d from below by
// 11 M - (M (H3 - 1)) / r and from above by 11 M - (M (H3 - 1)) / (r + 1) - 1.
template <class S>
inline void depths_of_texture_row(S r, S m, int h3, S& lo, S& hi)
{
    const S a = m * S(h3 - 1);
    hi = std::min(m, (11 * m - a / (r + 1) - 1) / 10);
    lo = r > 0 ? std::max<S>(0, (11 * m - a / r + 9) / 10) : 0;
}

// The shade of a normal: table 0 at its cell, or with a soften value m the
// blend of the two tables it falls between.
template <class S, int Shift>
inline S soft_shade(const uint16_t* const* tables, int cell, S m)
{
    constexpr S one = S(1) << Shift;
    const S k = m >> Shift;
    const S f = m - (k << Shift);
    return (S(tables[k][cell]) * (one - f) + S(tables[k + 1][cell]) * f) >> Shift;
}

// sigma, the light a texture value v lets through at depth d: (v scale +
// keep M) / M, faded towards the maximum past the far fade's start.
template <class Sc, class S>
inline S shadow_sigma(S v, S d, S scale, S keep_m)
{
    S sigma = (v * scale + keep_m) / S(Sc::M);
    if (d > S(Sc::F)) {
        const S e = d - S(Sc::F);
        sigma = ((S(Sc::S) - e) * sigma + e * S(Sc::M)) / S(Sc::S);
    }
    return sigma;
}

#if ORVENNA_WIDE_ROWS

// The reciprocal of a whole d > 0 raised by 2^-50 of itself, for
// small_quotient.
inline double raised_reciprocal(double d)
{
    return (1.0 / d) * (1.0 + 0x1p-50);
}

// x / d truncated, for whole 0 <= x < 2^49 and a whole d > 0 given with its
// raised reciprocal r: with its three roundings x r is still above x / d
// (by at most 11 x / d 2^-53), so it truncates to the quotient unless it
// reaches the next whole number, which lies at least 1 / d above x / d.
__attribute__((target("avx2"))) inline __m256d small_quotient(__m256d x, __m256d r)
{
    return _mm256_round_pd(_mm256_mul_pd(x, r), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// x / y truncated toward zero for whole |x| < 2^53 and y: the rounded
// quotient of a fraction never reaches the next whole number, since the
// fraction is at least 1 / |y| away from it.
__attribute__((target("avx2"))) inline __m256d truncated_quotient(__m256d x, __m256d y)
{
    return _mm256_round_pd(_mm256_div_pd(x, y), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// Four channels of a pixel as doubles, and back (each value within 0 .. M).
__attribute__((target("avx2"))) inline __m256d load_pixel(const uint8_t* p)
{
    int32_t v;
    std::memcpy(&v, p, 4);
    return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
}
__attribute__((target("avx2"))) inline __m256d load_pixel(const uint16_t* p)
{
    return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p))));
}
__attribute__((target("avx2"))) inline void store_pixel(__m256d v, uint8_t* p)
{
    const __m128i w = _mm256_cvttpd_epi32(v);
    const int32_t b = _mm_cvtsi128_si32(_mm_packus_epi16(_mm_packus_epi32(w, w), w));
    std::memcpy(p, &b, 4);
}
__attribute__((target("avx2"))) inline void store_pixel(__m256d v, uint16_t* p)
{
    const __m128i w = _mm256_cvttpd_epi32(v);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi32(w, w));
}

// Four pixels' channel c as doubles, and four channel values (each within
// 0 .. M, as 32-bit lanes) written back as pixels with the photo's fourth
// channel.
template <int c>
__attribute__((target("avx2"))) inline __m256d channel_of_four(const uint8_t* p)
{
    const __m128i pick = _mm_setr_epi8(char(c), -1, -1, -1, char(c + 4), -1, -1, -1, char(c + 8), -1, -1, -1,
                                       char(c + 12), -1, -1, -1);
    return _mm256_cvtepi32_pd(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pick));
}
template <int c>
__attribute__((target("avx2"))) inline __m256d channel_of_four(const uint16_t* p)
{
    const char b = char(2 * c);
    const __m128i pick = _mm_setr_epi8(b, char(b + 1), -1, -1, char(b + 8), char(b + 9), -1, -1, -1, -1, -1, -1, -1,
                                       -1, -1, -1);
    const __m128i first = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), pick);
    const __m128i second = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)), pick);
    return _mm256_cvtepi32_pd(_mm_unpacklo_epi64(first, second));
}
__attribute__((target("avx2"))) inline void store_four(const __m128i o[3], const uint8_t* src, uint8_t* out)
{
    const __m128i alpha = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)),
                                        _mm_set1_epi32(int32_t(0xff000000u)));
    const __m128i bg = _mm_or_si128(o[0], _mm_slli_epi32(o[1], 8));
    const __m128i bgr = _mm_or_si128(bg, _mm_slli_epi32(o[2], 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_or_si128(bgr, alpha));
}
__attribute__((target("avx2"))) inline void store_four(const __m128i o[3], const uint16_t* src, uint16_t* out)
{
    const __m128i pick = _mm_setr_epi8(6, 7, -1, -1, 14, 15, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m128i alpha =
        _mm_unpacklo_epi64(_mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), pick),
                           _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 8)), pick));
    const __m128i bg = _mm_or_si128(o[0], _mm_slli_epi32(o[1], 16));
    const __m128i ra = _mm_or_si128(o[2], _mm_slli_epi32(alpha, 16));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi32(bg, ra));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi32(bg, ra));
}

// One channel of four pixels lit: min(M, (p factor) / U) with the factor
// ambient + (directional hs) / (255 U), as whole numbers.
__attribute__((target("avx2"))) inline __m128i lit_four(__m256d p, __m256d hs, __m256d ambient, __m256d directional,
                                                       __m256d directional_inverse, __m256d u_inverse, __m256d m)
{
    const __m256d factor =
        _mm256_add_pd(ambient, small_quotient(_mm256_mul_pd(directional, hs), directional_inverse));
    return _mm256_cvttpd_epi32(_mm256_min_pd(m, small_quotient(_mm256_mul_pd(p, factor), u_inverse)));
}

// The texture row of four depths d, texture_row_of_depth's: (M (H3 - 1)) /
// (11 M - 10 d) within 0 .. H3 - 1 (the numerator stays below 2^53).
__attribute__((target("avx2"))) inline __m256d texture_row_of(__m256d d, __m256d m_last_row, __m256d eleven_m,
                                                             __m256d ten, __m256d last_row, __m256d zero)
{
    const __m256d ty = truncated_quotient(m_last_row, _mm256_sub_pd(eleven_m, _mm256_mul_pd(ten, d)));
    return _mm256_min_pd(_mm256_max_pd(ty, zero), last_row);
}

// Four depths as doubles; a group cut by the row's end reads zeros past it.
template <class T>
__attribute__((target("avx2"))) inline __m256d depths_of_four(const T* d, int valid)
{
    using Word = std::conditional_t<sizeof(T) == 1, int32_t, int64_t>;
    Word v = 0;
    if (valid == 4)
        std::memcpy(&v, d, sizeof(Word));
    else
        for (int i = 0; i < valid; ++i)
            v |= Word(d[i]) << (8 * int(sizeof(T)) * i);
    if constexpr (sizeof(T) == 1)
        return _mm256_cvtepi32_pd(_mm_cvtepu8_epi32(_mm_cvtsi32_si128(v)));
    else
        return _mm256_cvtepi32_pd(_mm_cvtepu16_epi32(_mm_cvtsi64_si128(v)));
}

// Whether the wide form below gives the plain loop's values: every
// quantity stays whole, non-negative where it is divided by a constant,
// and below the bounds its quotients take, which holds for colours and a
// shadow scale within the channel range, a texture of at most wide_side
// pixels a side whose bytes an int32 offset reaches, and image columns from
// 0 to wide_side.
constexpr int wide_side = 1 << 24;
bool takes_wide_lighting(const OutdoorRenderInternal& k, int64_t maximum)
{
    for (int c = 0; c < 3; ++c)
        if (k.ambient[c] < 0 || k.ambient[c] > maximum || k.directional[c] < 0 || k.directional[c] > maximum)
            return false;
    return k.shadow_scale >= 0 && k.shadow_scale <= maximum && k.shadow_keep >= 0;
}
bool takes_wide_texture(const ZGeneralPixelMap& texture)
{
    return texture.inq_width() <= wide_side && texture.inq_height() <= wide_side &&
           int64_t(texture.inq_row_stride()) * texture.inq_height() < (int64_t(1) << 31);
}

// The depth row of relight_depth_row in AVX2 instructions, the same
// values. In runs of up to 64 pixels: the shade is read pixel by pixel;
// with a texture, its position follows four pixels at a time (where the
// plain loop keeps the last row and column or steps the column, this
// computes them anew, to the same values) as a byte offset into the
// texture, read pixel by pixel; then, four pixels at a time, sigma (the
// maximum without a texture), its product with the shade, the factors and
// the output with one channel of the four pixels in the lanes (a group cut
// by the row's end goes pixel by pixel with its channels in the lanes).
template <class T, bool Soft, bool Textured>
__attribute__((target("avx2"))) void depth_row_avx2(const OutdoorRenderInternal& k, const T* src, const T* nrm,
                                                    const T* depth, const T* soft, T* out, int n, int x_first,
                                                    const ZGeneralPixelMap* texture)
{
    using Sc = RelightScale<T>;
    using S = int64_t;
    constexpr double M = double(Sc::M);
    constexpr double U = double(Sc::U);
    const auto* t0 = reinterpret_cast<const uint16_t*>(k.shading_tables[0].inq_data());
    const int stride0 = k.shading_tables[0].inq_row_stride() / 2;
    const uint16_t* tables[3] = {t0, nullptr, nullptr};
    if (Soft)
        for (int i = 1; i < 3; ++i)
            tables[i] = reinterpret_cast<const uint16_t*>(k.shading_tables[i].inq_data());

    const int w3 = Textured ? texture->inq_width() : 1;
    const int h3 = Textured ? texture->inq_height() : 1;
    const S cx = S(w3 - 1) / 2;
    const uint8_t* texture_data = Textured ? texture->inq_data() : nullptr;
    // The texture column a = (x (W3 - 1)) / W of image column x.
    const __m256d column_step = _mm256_set1_pd(double(w3 - 1));
    const __m256d width_inverse = _mm256_set1_pd(raised_reciprocal(double(std::max(k.width, 1))));
    const __m256d lane_offsets = _mm256_setr_pd(0.0, 1.0, 2.0, 3.0);
    const __m256d texture_stride = _mm256_set1_pd(Textured ? double(texture->inq_row_stride()) : 0.0);
    const __m256d texture_bpp = _mm256_set1_pd(Textured ? double(texture->inq_bytes_per_pixel()) : 0.0);

    const __m256d m = _mm256_set1_pd(M);
    const __m256d m_inverse = _mm256_set1_pd(raised_reciprocal(M));
    const __m256d zero = _mm256_setzero_pd();
    const __m256d m_last_row = _mm256_set1_pd(M * double(h3 - 1));
    const __m256d eleven_m = _mm256_set1_pd(11.0 * M);
    const __m256d ten = _mm256_set1_pd(10.0);
    const __m256d three_m = _mm256_set1_pd(3.0 * M);
    const __m256d last_row = _mm256_set1_pd(double(h3 - 1));
    const __m256d last_column = _mm256_set1_pd(double(w3 - 1));
    const __m256d centre = _mm256_set1_pd(double(cx));
    const __m256d scale = _mm256_set1_pd(double(k.shadow_scale));
    const __m256d keep_m = _mm256_set1_pd(double(k.shadow_keep) * M);
    const __m256d fade_start = _mm256_set1_pd(double(Sc::F));
    const __m256d fade_length = _mm256_set1_pd(double(Sc::S));
    const __m256d fade_inverse = _mm256_set1_pd(raised_reciprocal(double(Sc::S)));
    const __m256d directional_inverse = _mm256_set1_pd(raised_reciprocal(255.0 * U));
    const __m256d u_inverse = _mm256_set1_pd(raised_reciprocal(U));
    // Per channel for four pixels, and a pixel's channels in the lanes (the
    // fourth lane passing the photo's value through as a factor of one).
    const __m256d ambient_of[3] = {_mm256_set1_pd(k.ambient[0]), _mm256_set1_pd(k.ambient[1]),
                                   _mm256_set1_pd(k.ambient[2])};
    const __m256d directional_of[3] = {_mm256_set1_pd(k.directional[0]), _mm256_set1_pd(k.directional[1]),
                                       _mm256_set1_pd(k.directional[2])};
    const __m256d ambient = _mm256_setr_pd(k.ambient[0], k.ambient[1], k.ambient[2], U);
    const __m256d directional = _mm256_setr_pd(k.directional[0], k.directional[1], k.directional[2], 0.0);

    const __m256d sign_bit = _mm256_set1_pd(-0.0);
    double kept_depth = -1.0;
    __m256d kept_row = zero;
    __m256d kept_squeeze = zero;

    constexpr int run = 64;
    alignas(32) int32_t shade[run];
    alignas(32) int32_t offsets[run];
    alignas(32) int32_t values[run];
    alignas(32) double shade_sigma[4];
    for (int j0 = 0; j0 < n; j0 += run) {
        const int count = std::min(run, n - j0);
        const int lanes = (count + 3) & ~3;
        for (int j = 0; j < count; ++j) {
            const T* q = nrm + 4 * (j0 + j);
            const int cell = (int(q[1]) >> Sc::index_shift) * stride0 + (int(q[0]) >> Sc::index_shift);
            shade[j] = Soft ? int32_t(soft_shade<S, Sc::soften_shift>(tables, cell, S(soft[j0 + j]))) : t0[cell];
        }
        for (int j = count; j < lanes; ++j)
            shade[j] = 0;
        // The lanes past the row's end read the texture where the row's
        // next pixels would at depth 0.
        for (int j = 0; Textured && j < lanes; j += 4) {
            const __m256d d = depths_of_four(depth + j0 + j, std::min(4, count - j));
            const __m256d x = _mm256_add_pd(_mm256_set1_pd(double(x_first + j0 + j)), lane_offsets);
            const __m256d a = small_quotient(_mm256_mul_pd(x, column_step), width_inverse);
            const __m256d shifted = _mm256_mul_pd(_mm256_sub_pd(a, centre), m);
            __m256d ty;
            __m256d t;
            const __m256d first_depth = _mm256_permute4x64_pd(d, 0);
            if (_mm256_movemask_pd(_mm256_cmp_pd(d, first_depth, _CMP_EQ_OQ)) == 15) {
                // Four pixels at one depth, mostly the last group's: its row
                // and the reciprocal of its squeeze are kept, and the
                // squeezed column is the quotient of the magnitude with the
                // sign put back (a truncation toward zero).
                if (_mm256_cvtsd_f64(d) != kept_depth) {
                    kept_depth = _mm256_cvtsd_f64(d);
                    kept_row = texture_row_of(d, m_last_row, eleven_m, ten, last_row, zero);
                    kept_squeeze = _mm256_set1_pd(raised_reciprocal(kept_depth + 3.0 * M));
                }
                ty = kept_row;
                const __m256d sign = _mm256_and_pd(shifted, sign_bit);
                t = _mm256_xor_pd(small_quotient(_mm256_andnot_pd(sign_bit, shifted), kept_squeeze), sign);
            } else {
                ty = texture_row_of(d, m_last_row, eleven_m, ten, last_row, zero);
                t = truncated_quotient(shifted, _mm256_add_pd(d, three_m));
            }
            const __m256d tx = _mm256_min_pd(_mm256_max_pd(_mm256_add_pd(t, centre), zero), last_column);
            const __m256d offset = _mm256_add_pd(_mm256_mul_pd(ty, texture_stride), _mm256_mul_pd(tx, texture_bpp));
            _mm_store_si128(reinterpret_cast<__m128i*>(offsets + j), _mm256_cvttpd_epi32(offset));
        }
        for (int j = 0; Textured && j < lanes; ++j)
            values[j] = *reinterpret_cast<const T*>(texture_data + offsets[j]);
        for (int j = 0; j < lanes; j += 4) {
            const int valid = std::min(4, count - j);
            const __m256d h = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(shade + j)));
            __m256d sigma = m;
            if (Textured) {
                const __m256d d = depths_of_four(depth + j0 + j, valid);
                const __m256d v = _mm256_cvtepi32_pd(_mm_load_si128(reinterpret_cast<const __m128i*>(values + j)));
                sigma = small_quotient(_mm256_add_pd(_mm256_mul_pd(v, scale), keep_m), m_inverse);
                // The far fade, where the depth is past its start.
                const __m256d far = _mm256_cmp_pd(d, fade_start, _CMP_GT_OQ);
                if (_mm256_movemask_pd(far) != 0) {
                    const __m256d e = _mm256_sub_pd(d, fade_start);
                    const __m256d faded = small_quotient(
                        _mm256_add_pd(_mm256_mul_pd(_mm256_sub_pd(fade_length, e), sigma), _mm256_mul_pd(e, m)),
                        fade_inverse);
                    sigma = _mm256_blendv_pd(sigma, faded, far);
                }
            }
            const __m256d hs = _mm256_mul_pd(h, sigma);
            const T* p = src + 4 * (j0 + j);
            T* o = out + 4 * (j0 + j);
            if (valid == 4) {
                const __m128i result[3] = {
                    lit_four(channel_of_four<0>(p), hs, ambient_of[0], directional_of[0], directional_inverse,
                             u_inverse, m),
                    lit_four(channel_of_four<1>(p), hs, ambient_of[1], directional_of[1], directional_inverse,
                             u_inverse, m),
                    lit_four(channel_of_four<2>(p), hs, ambient_of[2], directional_of[2], directional_inverse,
                             u_inverse, m)};
                store_four(result, p, o);
                continue;
            }
            _mm256_store_pd(shade_sigma, hs);
            for (int i = 0; i < valid; ++i) {
                const __m256d factor = _mm256_add_pd(
                    ambient, small_quotient(_mm256_mul_pd(directional, _mm256_broadcast_sd(shade_sigma + i)),
                                            directional_inverse));
                store_pixel(_mm256_min_pd(m, small_quotient(_mm256_mul_pd(load_pixel(p + 4 * i), factor), u_inverse)),
                            o + 4 * i);
            }
        }
    }
}

// The 8-bit depth rows in eight lanes, the same values: whole numbers in
// 32-bit lanes, and the three quotients of every channel in single
// precision, where each value stays whole and below 2^24, so exact:
// - the squeezed column (a - cx) M / (d + 3M), as the rounded quotient
//   truncated: with |a - cx| M at most 2^15 M for textures up to
//   wide_texture_side8 wide, the quotient stays below 2^14 in magnitude, so
//   its rounding (within 2^-11) cannot reach the next whole number away from
//   zero, which a quotient that is not whole lies 1 / (d + 3M) > 2^-10 short
//   of;
// - (directional hs) / (255 U), below 2^24 over 32385, from the product
//   with 1 / 32385 lowered by 2^-21 of itself: with its own rounding and
//   the product's (each within 2^-24) that product stays below the quotient
//   and above it less one (quotients go up to 512), so that the remainder
//   only ever says to step up;
// - (p factor) / U, below 2^18 over 127, as the product of p with
//   factor / U, summed from ambient / U and the directional quotient's
//   multiples of 1 / U, with 1 / U raised by 2^-20 of itself: the roundings
//   (each within 2^-24, at most six of them) leave the product above the
//   quotient and below the next whole number for every p factor under 2^19.
// sigma's quotients by M and by the fade length are exact multiplications
// by (x 32897) >> 23 and (x 67651) >> 21 for the numerators they take (up
// to 65025 and 7905). The shade tables are read a 32-bit word at a time at
// the word holding the entry, so no read passes a table's end; the texture
// is read at its pixels' first four bytes.
constexpr int wide_texture_side8 = 1 << 16;

struct Lanes8 {
    __m256 ambient_over_u[3];
    __m256 directional[3];
};

// Eight 16-bit entries of a table at cells (in entries from its start).
__attribute__((target("avx2"))) inline __m256i table_entries(const uint16_t* table, __m256i cell)
{
    const __m256i words = _mm256_i32gather_epi32(reinterpret_cast<const int*>(table), _mm256_srli_epi32(cell, 1), 4);
    const __m256i shift = _mm256_slli_epi32(_mm256_and_si256(cell, _mm256_set1_epi32(1)), 4);
    return _mm256_and_si256(_mm256_srlv_epi32(words, shift), _mm256_set1_epi32(0xffff));
}

// The cells of eight pixels' normals, when each is the first pixel's or the
// last's (neighbours mostly share their normal): then a table's entries
// are two reads put in place instead of a gather.
struct SharedCells {
    bool two;
    __m256i at_first;
    int first;
    int last;
};

__attribute__((target("avx2"))) inline SharedCells shared_cells(__m256i cell)
{
    const int first = _mm_cvtsi128_si32(_mm256_castsi256_si128(cell));
    const int last = _mm256_extract_epi32(cell, 7);
    const __m256i at_first = _mm256_cmpeq_epi32(cell, _mm256_set1_epi32(first));
    const __m256i at_last = _mm256_cmpeq_epi32(cell, _mm256_set1_epi32(last));
    return {_mm256_movemask_epi8(_mm256_or_si256(at_first, at_last)) == -1, at_first, first, last};
}

__attribute__((target("avx2"))) inline __m256i shade_entries(const uint16_t* table, __m256i cell,
                                                            const SharedCells& shared)
{
    if (shared.two)
        return _mm256_blendv_epi8(_mm256_set1_epi32(table[shared.last]), _mm256_set1_epi32(table[shared.first]),
                                  shared.at_first);
    return table_entries(table, cell);
}

template <bool Soft, bool Textured>
__attribute__((target("avx2"))) int depth_row8_avx2(const OutdoorRenderInternal& k, const uint8_t* src,
                                                    const uint8_t* nrm, const uint8_t* depth, const uint8_t* soft,
                                                    uint8_t* out, int n, const int32_t* columns,
                                                    const OutdoorRenderInternal::TexturePlan* plan,
                                                    const ZGeneralPixelMap* texture)
{
    const auto* t0 = reinterpret_cast<const uint16_t*>(k.shading_tables[0].inq_data());
    const __m256i stride0 = _mm256_set1_epi32(k.shading_tables[0].inq_row_stride() / 2);
    const uint16_t* t1 = Soft ? reinterpret_cast<const uint16_t*>(k.shading_tables[1].inq_data()) : nullptr;
    const uint16_t* t2 = Soft ? reinterpret_cast<const uint16_t*>(k.shading_tables[2].inq_data()) : nullptr;
    const int w3 = Textured ? texture->inq_width() : 1;
    const uint8_t* texture_data = Textured ? texture->inq_data() : nullptr;
    const __m256i centre = _mm256_set1_epi32((w3 - 1) / 2);
    const __m256i last_column = _mm256_set1_epi32(w3 - 1);
    const __m256i texture_bpp = _mm256_set1_epi32(Textured ? texture->inq_bytes_per_pixel() : 0);
    const __m256i plane_span = _mm256_set1_epi32(Textured ? plan->span : 0);
    const __m256i plane_first = _mm256_set1_epi32(Textured ? plan->first_column : 0);
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i scale = _mm256_set1_epi32(k.shadow_scale);
    const __m256i keep_m = _mm256_set1_epi32(k.shadow_keep * 255);
    const __m256i fade_start = _mm256_set1_epi32(224);
    const __m256i fade_length = _mm256_set1_epi32(31);
    const __m256i m = _mm256_set1_epi32(255);
    const __m256 three_m = _mm256_set1_ps(765.0f);
    const __m256 directional_divisor = _mm256_set1_ps(32385.0f);
    const __m256 directional_inverse = _mm256_set1_ps(float((1.0 / 32385.0) * (1.0 - 0x1p-21)));
    const __m256 u_inverse = _mm256_set1_ps(float((1.0 / 127.0) * (1.0 + 0x1p-20)));
    Lanes8 lanes;
    for (int c = 0; c < 3; ++c) {
        lanes.ambient_over_u[c] = _mm256_mul_ps(_mm256_set1_ps(float(k.ambient[c])), u_inverse);
        lanes.directional[c] = _mm256_set1_ps(float(k.directional[c]));
    }

    int j = 0;
    for (; j + 8 <= n; j += 8) {
        const __m256i q = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(nrm + 4 * j));
        const __m256i cell =
            _mm256_add_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(q, 8), byte), stride0),
                             _mm256_and_si256(q, byte));
        const SharedCells shared = shared_cells(cell);
        __m256i h = shade_entries(t0, cell, shared);
        if (Soft) {
            // m = soft: the table k = m >> 7 (0 or 1) and the next, mixed
            // by the low seven bits.
            const __m256i mv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(soft + j)));
            const __m256i h1 = shade_entries(t1, cell, shared);
            const __m256i upper = _mm256_cmpgt_epi32(mv, _mm256_set1_epi32(127));
            const __m256i low_table = _mm256_blendv_epi8(h, h1, upper);
            const __m256i high_table = _mm256_blendv_epi8(h1, shade_entries(t2, cell, shared), upper);
            const __m256i f = _mm256_and_si256(mv, _mm256_set1_epi32(127));
            h = _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(low_table, _mm256_sub_epi32(_mm256_set1_epi32(128), f)),
                                                   _mm256_mullo_epi32(high_table, f)),
                                  7);
        }
        __m256i sigma = m;
        if (Textured) {
            const __m256i d = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(depth + j)));
            const __m256i shifted = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + j));
            const __m256 divisor = _mm256_add_ps(_mm256_cvtepi32_ps(d), three_m);
            const __m256i t = _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(shifted), divisor));
            const __m256i tx = _mm256_min_epi32(_mm256_max_epi32(_mm256_add_epi32(t, centre), _mm256_setzero_si256()),
                                                last_column);
            if (plan->sigmas) {
                const __m256i at = _mm256_add_epi32(_mm256_mullo_epi32(d, plane_span),
                                                    _mm256_sub_epi32(tx, plane_first));
                sigma = _mm256_and_si256(
                    _mm256_i32gather_epi32(reinterpret_cast<const int*>(plan->sigmas), at, 1), byte);
            } else {
                const __m256i offset = _mm256_add_epi32(_mm256_i32gather_epi32(plan->row_offsets, d, 4),
                                                        _mm256_mullo_epi32(tx, texture_bpp));
                const __m256i v = _mm256_and_si256(
                    _mm256_i32gather_epi32(reinterpret_cast<const int*>(texture_data), offset, 1), byte);
                sigma = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, scale), keep_m),
                                                             _mm256_set1_epi32(32897)),
                                          23);
                const __m256i e = _mm256_max_epi32(_mm256_sub_epi32(d, fade_start), _mm256_setzero_si256());
                if (!_mm256_testz_si256(e, e)) {
                    // Past the fade's start; where e is 0 the quotient gives
                    // sigma back.
                    const __m256i faded =
                        _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(fade_length, e), sigma),
                                         _mm256_mullo_epi32(e, m));
                    sigma = _mm256_srli_epi32(_mm256_mullo_epi32(faded, _mm256_set1_epi32(67651)), 21);
                }
            }
        }
        const __m256 hs = _mm256_cvtepi32_ps(_mm256_mullo_epi32(h, sigma));
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + 4 * j));
        __m256i pixels = _mm256_andnot_si256(_mm256_set1_epi32(0x00ffffff), p);
        for (int c = 0; c < 3; ++c) {
            const __m256 x = _mm256_mul_ps(lanes.directional[c], hs);
            const __m256 q0 =
                _mm256_round_ps(_mm256_mul_ps(x, directional_inverse), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
            // The factor over U: ambient / U + q0 / U, a step of 1 / U up
            // where q0 falls one short.
            const __m256 rest = _mm256_sub_ps(x, _mm256_mul_ps(q0, directional_divisor));
            const __m256 step = _mm256_and_ps(_mm256_cmp_ps(rest, directional_divisor, _CMP_GE_OQ), u_inverse);
            const __m256 factor_over_u =
                _mm256_add_ps(_mm256_add_ps(_mm256_mul_ps(q0, u_inverse), lanes.ambient_over_u[c]), step);
            const __m256 channel = _mm256_cvtepi32_ps(_mm256_and_si256(_mm256_srli_epi32(p, 8 * c), byte));
            const __m256i lit = _mm256_cvttps_epi32(_mm256_mul_ps(channel, factor_over_u));
            pixels = _mm256_or_si256(pixels, _mm256_slli_epi32(_mm256_min_epi32(lit, m), 8 * c));
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 4 * j), pixels);
    }
    return j;
}

// depth_row8_avx2 sixteen pixels at a time in AVX-512, the same steps;
// the output quotients' corrections are masked additions.
#define RELIGHT_AVX512 __attribute__((target("avx512f,avx512dq,avx512vl,avx2,fma")))

RELIGHT_AVX512 inline __m512i table_entries16(const uint16_t* table, __m512i cell)
{
    const __m512i words = _mm512_i32gather_epi32(_mm512_srli_epi32(cell, 1), table, 4);
    const __m512i shift = _mm512_slli_epi32(_mm512_and_si512(cell, _mm512_set1_epi32(1)), 4);
    return _mm512_and_si512(_mm512_srlv_epi32(words, shift), _mm512_set1_epi32(0xffff));
}

// shared_cells and shade_entries for sixteen pixels, compared by their
// normals' blue and green bytes (the key) so that the cells are worked out
// in lanes only where the pixels need a gather.
struct SharedCells16 {
    bool two;
    __mmask16 at_first;
    int first;
    int last;
};

RELIGHT_AVX512 inline SharedCells16 shared_cells16(__m512i key, int stride)
{
    const int first_key = _mm_cvtsi128_si32(_mm512_castsi512_si128(key));
    const int last_key = _mm_extract_epi32(_mm512_extracti32x4_epi32(key, 3), 3);
    const __mmask16 at_first = _mm512_cmpeq_epi32_mask(key, _mm512_set1_epi32(first_key));
    const __mmask16 at_last = _mm512_cmpeq_epi32_mask(key, _mm512_set1_epi32(last_key));
    return {__mmask16(at_first | at_last) == 0xffff, at_first, (first_key >> 8) * stride + (first_key & 0xff),
            (last_key >> 8) * stride + (last_key & 0xff)};
}

RELIGHT_AVX512 inline __m512i shade_entries16(const uint16_t* table, __m512i key, int stride,
                                              const SharedCells16& shared)
{
    if (shared.two)
        return _mm512_mask_blend_epi32(shared.at_first, _mm512_set1_epi32(table[shared.last]),
                                       _mm512_set1_epi32(table[shared.first]));
    const __m512i cell = _mm512_add_epi32(_mm512_mullo_epi32(_mm512_srli_epi32(key, 8), _mm512_set1_epi32(stride)),
                                          _mm512_and_si512(key, _mm512_set1_epi32(0xff)));
    return table_entries16(table, cell);
}

template <bool Soft, bool Textured>
RELIGHT_AVX512 int depth_row8_avx512(const OutdoorRenderInternal& k, const uint8_t* src, const uint8_t* nrm,
                                     const uint8_t* depth, const uint8_t* soft, uint8_t* out, int n,
                                     const int32_t* columns, const OutdoorRenderInternal::TexturePlan* plan,
                                     const ZGeneralPixelMap* texture)
{
    const auto* t0 = reinterpret_cast<const uint16_t*>(k.shading_tables[0].inq_data());
    const int stride0 = k.shading_tables[0].inq_row_stride() / 2;
    const uint16_t* t1 = Soft ? reinterpret_cast<const uint16_t*>(k.shading_tables[1].inq_data()) : nullptr;
    const uint16_t* t2 = Soft ? reinterpret_cast<const uint16_t*>(k.shading_tables[2].inq_data()) : nullptr;
    const int w3 = Textured ? texture->inq_width() : 1;
    const uint8_t* texture_data = Textured ? texture->inq_data() : nullptr;
    const __m512i centre = _mm512_set1_epi32((w3 - 1) / 2);
    const __m512i last_column = _mm512_set1_epi32(w3 - 1);
    const __m512i texture_bpp = _mm512_set1_epi32(Textured ? texture->inq_bytes_per_pixel() : 0);
    const __m512i plane_span = _mm512_set1_epi32(Textured ? plan->span : 0);
    const __m512i plane_first = _mm512_set1_epi32(Textured ? plan->first_column : 0);
    const __m512i sixteen = _mm512_set1_epi32(16);
    const __m512i byte = _mm512_set1_epi32(0xff);
    const __m512i scale = _mm512_set1_epi32(k.shadow_scale);
    const __m512i keep_m = _mm512_set1_epi32(k.shadow_keep * 255);
    const __m512i fade_start = _mm512_set1_epi32(224);
    const __m512i fade_length = _mm512_set1_epi32(31);
    const __m512i m = _mm512_set1_epi32(255);
    const __m512i zero = _mm512_setzero_si512();
    const __m512 three_m = _mm512_set1_ps(765.0f);
    const __m512 directional_divisor = _mm512_set1_ps(32385.0f);
    const __m512 directional_inverse = _mm512_set1_ps(float((1.0 / 32385.0) * (1.0 - 0x1p-21)));
    const __m512 u_inverse = _mm512_set1_ps(float((1.0 / 127.0) * (1.0 + 0x1p-20)));
    __m512 ambient_over_u[3];
    __m512 directional[3];
    for (int c = 0; c < 3; ++c) {
        ambient_over_u[c] = _mm512_mul_ps(_mm512_set1_ps(float(k.ambient[c])), u_inverse);
        directional[c] = _mm512_set1_ps(float(k.directional[c]));
    }

    // A run of pixels at a time: sigma of every pixel of the run first,
    // then the pixels lit. Each step of sigma waits on the one before it
    // (the depth, the quotient, the column, the plan's read), and so does
    // the lighting on sigma: in one pass the chain of a group outlasts what
    // the processor can hold in flight, in two each pass overlaps its groups.
    constexpr int run = 256;
    alignas(64) int32_t sigmas[run];
    const int whole = n & ~15;
    for (int j0 = 0; j0 < whole; j0 += run) {
        const int count = std::min(run, whole - j0);
        for (int jr = 0; Textured && jr < count; jr += 16) {
            const int j = j0 + jr;
            __m512i sigma = m;
            const __m512i d = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + j)));
            const __m512i shifted = _mm512_loadu_si512(columns + j);
            const __m512 divisor = _mm512_add_ps(_mm512_cvtepi32_ps(d), three_m);
            const __m512i t = _mm512_cvttps_epi32(_mm512_div_ps(_mm512_cvtepi32_ps(shifted), divisor));
            const __m512i tx = _mm512_min_epi32(_mm512_max_epi32(_mm512_add_epi32(t, centre), zero), last_column);
            if (plan->sigmas) {
                // Sixteen pixels at the depths of the first and the last
                // (neighbours mostly share theirs), the columns of each
                // depth within sixteen of its first's or its last's, read
                // a stretch of each depth's row of the plan; others gather.
                const int d0 = depth[j];
                const int d1 = depth[j + 15];
                const __mmask16 later = _mm512_cmpneq_epi32_mask(d, _mm512_set1_epi32(d0));
                const int first_tx = _mm_cvtsi128_si32(_mm512_castsi512_si128(tx));
                const int last_tx = _mm_extract_epi32(_mm512_extracti32x4_epi32(tx, 3), 3);
                const __m512i base =
                    _mm512_mask_set1_epi32(_mm512_set1_epi32(first_tx), later, last_tx - 15);
                const __m512i within = _mm512_sub_epi32(tx, base);
                if ((later & _mm512_cmpneq_epi32_mask(d, _mm512_set1_epi32(d1))) == 0 &&
                    _mm512_cmpge_epu32_mask(within, sixteen) == 0) {
                    const uint8_t* row0 = plan->sigmas + std::ptrdiff_t(d0) * plan->span - plan->first_column;
                    const uint8_t* row1 = plan->sigmas + std::ptrdiff_t(d1) * plan->span - plan->first_column;
                    const __m512i w0 =
                        _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(row0 + first_tx)));
                    const __m512i w1 = _mm512_cvtepu8_epi32(
                        _mm_loadu_si128(reinterpret_cast<const __m128i*>(row1 + (last_tx - 15))));
                    sigma = _mm512_permutex2var_epi32(w0, _mm512_mask_or_epi32(within, later, within, sixteen), w1);
                } else {
                    const __m512i at =
                        _mm512_add_epi32(_mm512_mullo_epi32(d, plane_span), _mm512_sub_epi32(tx, plane_first));
                    sigma = _mm512_and_si512(_mm512_i32gather_epi32(at, plan->sigmas, 1), byte);
                }
            } else {
                const __m512i offset = _mm512_add_epi32(_mm512_i32gather_epi32(d, plan->row_offsets, 4),
                                                        _mm512_mullo_epi32(tx, texture_bpp));
                const __m512i v = _mm512_and_si512(_mm512_i32gather_epi32(offset, texture_data, 1), byte);
                sigma = _mm512_srli_epi32(_mm512_mullo_epi32(_mm512_add_epi32(_mm512_mullo_epi32(v, scale), keep_m),
                                                             _mm512_set1_epi32(32897)),
                                          23);
                const __m512i e = _mm512_max_epi32(_mm512_sub_epi32(d, fade_start), zero);
                if (_mm512_test_epi32_mask(e, e) != 0) {
                    const __m512i faded =
                        _mm512_add_epi32(_mm512_mullo_epi32(_mm512_sub_epi32(fade_length, e), sigma),
                                         _mm512_mullo_epi32(e, m));
                    sigma = _mm512_srli_epi32(_mm512_mullo_epi32(faded, _mm512_set1_epi32(67651)), 21);
                }
            }
            _mm512_store_si512(sigmas + jr, sigma);
        }
        for (int jr = 0; jr < count; jr += 16) {
            const int j = j0 + jr;
            const __m512i key = _mm512_and_si512(_mm512_loadu_si512(nrm + 4 * j), _mm512_set1_epi32(0xffff));
            const SharedCells16 shared = shared_cells16(key, stride0);
            __m512i h = shade_entries16(t0, key, stride0, shared);
            if (Soft) {
                const __m512i mv = _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(soft + j)));
                const __m512i h1 = shade_entries16(t1, key, stride0, shared);
                const __mmask16 upper = _mm512_cmpgt_epi32_mask(mv, _mm512_set1_epi32(127));
                const __m512i low_table = _mm512_mask_blend_epi32(upper, h, h1);
                const __m512i high_table = _mm512_mask_blend_epi32(upper, h1, shade_entries16(t2, key, stride0, shared));
                const __m512i f = _mm512_and_si512(mv, _mm512_set1_epi32(127));
                h = _mm512_srli_epi32(
                    _mm512_add_epi32(_mm512_mullo_epi32(low_table, _mm512_sub_epi32(_mm512_set1_epi32(128), f)),
                                     _mm512_mullo_epi32(high_table, f)),
                    7);
            }
            const __m512i sigma = Textured ? _mm512_load_si512(sigmas + jr) : m;
            const __m512 hs = _mm512_cvtepi32_ps(_mm512_mullo_epi32(h, sigma));
            const __m512i p = _mm512_loadu_si512(src + 4 * j);
            __m512i pixels = _mm512_andnot_si512(_mm512_set1_epi32(0x00ffffff), p);
            // Unrolled, so that the channel shifts are constants.
#pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                const __m512 x = _mm512_mul_ps(directional[c], hs);
                const __m512 q0 = _mm512_roundscale_ps(_mm512_mul_ps(x, directional_inverse), _MM_FROUND_TO_ZERO);
                // The factor over U: ambient / U + q0 / U, a step of 1 / U up
                // where q0 falls one short.
                const __m512 rest = _mm512_fnmadd_ps(q0, directional_divisor, x);
                const __m512 short_factor = _mm512_fmadd_ps(q0, u_inverse, ambient_over_u[c]);
                const __m512 factor_over_u = _mm512_mask_add_ps(
                    short_factor, _mm512_cmp_ps_mask(rest, directional_divisor, _CMP_GE_OQ), short_factor, u_inverse);
                const __m512 channel = _mm512_cvtepi32_ps(_mm512_and_si512(_mm512_srli_epi32(p, 8 * c), byte));
                const __m512i lit = _mm512_cvttps_epi32(_mm512_mul_ps(channel, factor_over_u));
                pixels = _mm512_or_si512(pixels, _mm512_slli_epi32(_mm512_min_epi32(lit, m), 8 * c));
            }
            _mm512_storeu_si512(out + 4 * j, pixels);
        }
    }
    return whole;
}

// The 16-bit depth rows eight pixels at a time in AVX-512: depth_row_avx2's
// quotients in eight double lanes (every sum but the factor's adds whole
// numbers held exactly, so that no fused form could change it), the output's
// by one product with the factor over U, the shade tables read as the 8-bit
// rows read them, and the texture column's distance from the centre, a - cx,
// taken from the region's plan. A run of pixels at a time: sigma of every
// pixel, then the pixels lit. The depth mostly changes from pixel to pixel
// at 16 bits, but the texture row only every few hundred depths over the
// near ground: the row of a range of depths is kept, and eight pixels of one
// row whose columns lie within eight of each other read the texture with
// one load; others gather.
RELIGHT_AVX512 inline __m512d small_quotient8(__m512d x, __m512d r)
{
    return _mm512_roundscale_pd(_mm512_mul_pd(x, r), _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
}

// shared_cells16 and shade_entries16 for eight 16-bit normals, one a 64-bit
// lane, keyed by the high bytes of blue and green that index the tables.
struct SharedCellsOfEight {
    bool two;
    __mmask8 at_first;
    int first;
    int last;
};

inline int cell_of_key(int64_t key, int stride)
{
    return int(key >> 24) * stride + int((key >> 8) & 0xff);
}

RELIGHT_AVX512 inline SharedCellsOfEight shared_cells_of_eight(__m512i key, int stride)
{
    const int64_t first_key = _mm_cvtsi128_si64(_mm512_castsi512_si128(key));
    const int64_t last_key = _mm_extract_epi64(_mm512_extracti64x2_epi64(key, 3), 1);
    const __mmask8 at_first = _mm512_cmpeq_epi64_mask(key, _mm512_set1_epi64(first_key));
    const __mmask8 at_last = _mm512_cmpeq_epi64_mask(key, _mm512_set1_epi64(last_key));
    return {__mmask8(at_first | at_last) == 0xff, at_first, cell_of_key(first_key, stride),
            cell_of_key(last_key, stride)};
}

RELIGHT_AVX512 inline __m256i shade_entries_of_eight(const uint16_t* table, __m512i key, int stride,
                                                     const SharedCellsOfEight& shared)
{
    if (shared.two)
        return _mm256_mask_blend_epi32(shared.at_first, _mm256_set1_epi32(table[shared.last]),
                                       _mm256_set1_epi32(table[shared.first]));
    const __m256i b = _mm512_cvtepi64_epi32(_mm512_srli_epi64(_mm512_and_si512(key, _mm512_set1_epi64(0xff00)), 8));
    const __m256i g = _mm512_cvtepi64_epi32(_mm512_srli_epi64(key, 24));
    return table_entries(table, _mm256_add_epi32(_mm256_mullo_epi32(g, _mm256_set1_epi32(stride)), b));
}

template <bool Soft, bool Textured>
RELIGHT_AVX512 int depth_row16_avx512(const OutdoorRenderInternal& k, const uint16_t* src, const uint16_t* nrm,
                                      const uint16_t* depth, const uint16_t* soft, uint16_t* out, int n,
                                      const int32_t* columns, const ZGeneralPixelMap* texture)
{
    using Sc = RelightScale<uint16_t>;
    constexpr double M = double(Sc::M);
    constexpr double U = double(Sc::U);
    const auto* t0 = reinterpret_cast<const uint16_t*>(k.shading_tables[0].inq_data());
    const int stride0 = k.shading_tables[0].inq_row_stride() / 2;
    const uint16_t* t1 = Soft ? reinterpret_cast<const uint16_t*>(k.shading_tables[1].inq_data()) : nullptr;
    const uint16_t* t2 = Soft ? reinterpret_cast<const uint16_t*>(k.shading_tables[2].inq_data()) : nullptr;
    const int w3 = Textured ? texture->inq_width() : 1;
    const int h3 = Textured ? texture->inq_height() : 1;
    const uint8_t* texture_data = Textured ? texture->inq_data() : nullptr;
    const __m256i centre = _mm256_set1_epi32((w3 - 1) / 2);
    const __m256i last_column = _mm256_set1_epi32(w3 - 1);
    const __m256i texture_stride = _mm256_set1_epi32(Textured ? texture->inq_row_stride() : 0);
    const __m256i texture_bpp = _mm256_set1_epi32(Textured ? texture->inq_bytes_per_pixel() : 0);
    const int row_stride = Textured ? texture->inq_row_stride() : 0;
    // Eight neighbouring texture pixels are one load where the pixels are
    // of eight bytes and the texture is at least eight wide.
    const bool windowed = Textured && texture->inq_bytes_per_pixel() == 8 && w3 >= 8;
    const int last_window = w3 - 8;
    const __m256i eight = _mm256_set1_epi32(8);
    const __m512d m = _mm512_set1_pd(M);
    const __m512d m_inverse = _mm512_set1_pd(raised_reciprocal(M));
    const __m512d zero = _mm512_setzero_pd();
    const __m512d m_last_row = _mm512_set1_pd(M * double(h3 - 1));
    const __m512d eleven_m = _mm512_set1_pd(11.0 * M);
    const __m512d ten = _mm512_set1_pd(10.0);
    const __m512d three_m = _mm512_set1_pd(3.0 * M);
    const __m512d last_row = _mm512_set1_pd(double(h3 - 1));
    const __m512d scale = _mm512_set1_pd(double(k.shadow_scale));
    const __m512d keep_m = _mm512_set1_pd(double(k.shadow_keep) * M);
    const __m512d fade_start = _mm512_set1_pd(double(Sc::F));
    const __m512d fade_length = _mm512_set1_pd(double(Sc::S));
    const __m512d fade_inverse = _mm512_set1_pd(raised_reciprocal(double(Sc::S)));
    const __m512d directional_inverse = _mm512_set1_pd(raised_reciprocal(255.0 * U));
    const __m512d u_inverse = _mm512_set1_pd(raised_reciprocal(U));
    const __m512i word = _mm512_set1_epi64(0xffff);
    // The output p factor / U is the product of p with factor / U, summed
    // from ambient / U and the directional term's multiples of 1 / U: with
    // the reciprocal raised by 2^-50 of itself, the roundings (each within
    // 2^-53, five of them with the reciprocal's own two) leave the product
    // above the quotient and, for p factor below 2^49, below the next whole
    // number.
    __m512d ambient_over_u[3];
    __m512d directional[3];
    for (int c = 0; c < 3; ++c) {
        ambient_over_u[c] = _mm512_mul_pd(_mm512_set1_pd(double(k.ambient[c])), u_inverse);
        directional[c] = _mm512_set1_pd(double(k.directional[c]));
    }

    constexpr int run = 128;
    alignas(64) double sigmas[run];
    // The texture row of the depths kept_lo .. kept_hi (none at first).
    __m256i kept_row = _mm256_setzero_si256();
    __m256i kept_lo = _mm256_set1_epi32(1);
    __m256i kept_hi = _mm256_setzero_si256();
    const int whole = n & ~7;
    for (int j0 = 0; j0 < whole; j0 += run) {
        const int count = std::min(run, whole - j0);
        if (Textured) {
            for (int j = 0; j < count; j += 8) {
                const __m256i di =
                    _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(depth + j0 + j)));
                const __m512d d = _mm512_cvtepi32_pd(di);
                const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(columns + j0 + j));
                // texture_row_of_depth's quotient, and the squeezed column's.
                // Both go to whole numbers by the conversion's truncation;
                // the row's limits, whole numbers themselves, may come
                // before it.
                const __m512d t = _mm512_div_pd(_mm512_mul_pd(_mm512_cvtepi32_pd(a), m), _mm512_add_pd(d, three_m));
                const __m256i tx = _mm256_min_epi32(
                    _mm256_max_epi32(_mm256_add_epi32(_mm512_cvttpd_epi32(t), centre), _mm256_setzero_si256()),
                    last_column);
                // Depths within the kept row's take it without a quotient;
                // a group of one other row becomes the kept one.
                __m256i row = kept_row;
                bool one_row = true;
                if ((_mm256_cmplt_epi32_mask(di, kept_lo) | _mm256_cmpgt_epi32_mask(di, kept_hi)) != 0) {
                    const __m512d ty = _mm512_min_pd(
                        _mm512_max_pd(_mm512_div_pd(m_last_row, _mm512_sub_pd(eleven_m, _mm512_mul_pd(ten, d))),
                                      zero),
                        last_row);
                    row = _mm512_cvttpd_epi32(ty);
                    const int r = _mm256_cvtsi256_si32(row);
                    one_row = _mm256_cmpneq_epi32_mask(row, _mm256_set1_epi32(r)) == 0;
                    if (one_row) {
                        int64_t lo = 0;
                        int64_t hi = 0;
                        depths_of_texture_row<int64_t>(r, Sc::M, h3, lo, hi);
                        kept_row = row;
                        kept_lo = _mm256_set1_epi32(int32_t(lo));
                        kept_hi = _mm256_set1_epi32(int32_t(hi));
                    }
                }
                __m512i texels;
                const int first_row = _mm256_cvtsi256_si32(row);
                const int base = std::clamp(_mm256_cvtsi256_si32(tx) - 3, 0, last_window);
                const __m256i within = _mm256_sub_epi32(tx, _mm256_set1_epi32(base));
                if (windowed && one_row && _mm256_cmpge_epu32_mask(within, eight) == 0) {
                    // One texture row and columns within eight of each
                    // other, as neighbours mostly read: one load of the
                    // eight pixels from the row's base, put in place.
                    const uint8_t* at =
                        texture_data + std::ptrdiff_t(first_row) * row_stride + std::ptrdiff_t(base) * 8;
                    texels = _mm512_permutexvar_epi64(_mm512_cvtepu32_epi64(within), _mm512_loadu_si512(at));
                } else {
                    const __m256i offset = _mm256_add_epi32(_mm256_mullo_epi32(row, texture_stride),
                                                            _mm256_mullo_epi32(tx, texture_bpp));
                    texels = _mm512_cvtepu32_epi64(
                        _mm256_i32gather_epi32(reinterpret_cast<const int*>(texture_data), offset, 1));
                }
                const __m512d v = _mm512_cvtepi64_pd(_mm512_and_si512(texels, word));
                __m512d sigma = small_quotient8(_mm512_add_pd(_mm512_mul_pd(v, scale), keep_m), m_inverse);
                const __mmask8 far = _mm512_cmp_pd_mask(d, fade_start, _CMP_GT_OQ);
                if (far != 0) {
                    const __m512d e = _mm512_sub_pd(d, fade_start);
                    const __m512d faded = small_quotient8(
                        _mm512_add_pd(_mm512_mul_pd(_mm512_sub_pd(fade_length, e), sigma), _mm512_mul_pd(e, m)),
                        fade_inverse);
                    sigma = _mm512_mask_blend_pd(far, sigma, faded);
                }
                _mm512_store_pd(sigmas + j, sigma);
                // The lighting below waits on memory, this on the
                // arithmetic: the run's photo and normals are fetched, and
                // its output claimed, a line (eight pixels) a group while
                // the arithmetic goes on.
                _mm_prefetch(reinterpret_cast<const char*>(src + 4 * (j0 + j)), _MM_HINT_T0);
                _mm_prefetch(reinterpret_cast<const char*>(nrm + 4 * (j0 + j)), _MM_HINT_T0);
                _m_prefetchw(out + 4 * (j0 + j));
            }
        }
        for (int jr = 0; jr < count; jr += 8) {
            const int j = j0 + jr;
            // Each pixel a 64-bit lane; the tables are indexed by the high
            // bytes of blue and green.
            const __m512i key = _mm512_and_si512(_mm512_loadu_si512(nrm + 4 * j), _mm512_set1_epi64(0xff00ff00));
            const SharedCellsOfEight shared = shared_cells_of_eight(key, stride0);
            __m256i h = shade_entries_of_eight(t0, key, stride0, shared);
            if (Soft) {
                const __m256i mv = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(soft + j)));
                const __m256i h1 = shade_entries_of_eight(t1, key, stride0, shared);
                const __m256i upper = _mm256_cmpgt_epi32(mv, _mm256_set1_epi32(32767));
                const __m256i low_table = _mm256_blendv_epi8(h, h1, upper);
                const __m256i high_table =
                    _mm256_blendv_epi8(h1, shade_entries_of_eight(t2, key, stride0, shared), upper);
                const __m256i f = _mm256_and_si256(mv, _mm256_set1_epi32(32767));
                h = _mm256_srli_epi32(
                    _mm256_add_epi32(_mm256_mullo_epi32(low_table, _mm256_sub_epi32(_mm256_set1_epi32(32768), f)),
                                     _mm256_mullo_epi32(high_table, f)),
                    15);
            }
            const __m512d sigma = Textured ? _mm512_load_pd(sigmas + jr) : m;
            const __m512d hs = _mm512_mul_pd(_mm512_cvtepi32_pd(h), sigma);
            const __m512i p = _mm512_loadu_si512(src + 4 * j);
            __m512i pixels = _mm512_andnot_si512(_mm512_set1_epi64(0x0000ffffffffffffll), p);
    #pragma GCC unroll 3
            for (int c = 0; c < 3; ++c) {
                const __m512d factor_over_u =
                    _mm512_fmadd_pd(small_quotient8(_mm512_mul_pd(directional[c], hs), directional_inverse),
                                    u_inverse, ambient_over_u[c]);
                const __m512d channel = _mm512_cvtepi64_pd(_mm512_and_si512(_mm512_srli_epi64(p, 16 * c), word));
                // min(M, trunc(y)) as trunc(min(y, M)).
                const __m512d lit = _mm512_min_pd(m, _mm512_mul_pd(channel, factor_over_u));
                pixels = _mm512_or_si512(pixels, _mm512_slli_epi64(_mm512_cvttpd_epi64(lit), 16 * c));
            }
            _mm512_storeu_si512(out + 4 * j, pixels);
        }
    }
    const int j = whole;
    return j;
}

// One depth's row of the 8-bit rows' sigma plan: shadow_sigma at depth d of
// the texture values (the first byte of span pixels of four bytes from row
// on), eight at a time by the wide rows' exact products, the last few from
// by_value, the depth's sigma by texture value.
__attribute__((target("avx2"))) void sigma_plan_row(const uint8_t* row, int span, int32_t d, int32_t scale,
                                                    int32_t keep_m, const uint8_t* by_value, uint8_t* to)
{
    using Sc = RelightScale<uint8_t>;
    const __m256i byte = _mm256_set1_epi32(0xff);
    const __m256i scales = _mm256_set1_epi32(scale);
    const __m256i keeps = _mm256_set1_epi32(keep_m);
    const int32_t e = std::max(0, d - int32_t(Sc::F));
    const __m256i fade_kept = _mm256_set1_epi32(int32_t(Sc::S) - e);
    const __m256i fade_added = _mm256_set1_epi32(e * int32_t(Sc::M));
    int i = 0;
    for (; i + 8 <= span; i += 8) {
        const __m256i v = _mm256_and_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row + 4 * i)), byte);
        __m256i sigma = _mm256_srli_epi32(
            _mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(v, scales), keeps), _mm256_set1_epi32(32897)), 23);
        if (e > 0)
            sigma = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_add_epi32(_mm256_mullo_epi32(fade_kept, sigma), fade_added),
                                                         _mm256_set1_epi32(67651)),
                                      21);
        const __m128i words = _mm_packus_epi32(_mm256_castsi256_si128(sigma), _mm256_extracti128_si256(sigma, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(to + i), _mm_packus_epi16(words, words));
    }
    for (; i < span; ++i)
        to[i] = by_value[row[4 * i]];
}

// Whether the 8-bit wide rows give the plain loop's values: besides the
// lighting's bounds, a shadow scale and keep that add up to at most the
// maximum (so sigma's numerator stays within 65025), shade tables whose
// rows hold whole 32-bit words, and a texture at most wide_texture_side8
// wide with pixels of four bytes or more.
bool takes_wide_rows8(const OutdoorRenderInternal& k, const ZGeneralPixelMap* texture)
{
    if (k.shadow_scale + k.shadow_keep > 255)
        return false;
    for (int i = 0; i < (k.has_soften ? 3 : 1); ++i) {
        const ZGeneralPixelMap& t = k.shading_tables[i];
        if (t.inq_row_stride() % 4 != 0 || reinterpret_cast<uintptr_t>(t.inq_data()) % 4 != 0)
            return false;
    }
    return !texture || (texture->inq_width() <= wide_texture_side8 && texture->inq_bytes_per_pixel() >= 4);
}

// Whether the 16-bit AVX-512 rows give the plain loop's values: besides the
// lighting's and the texture's bounds of depth_row_avx2, shade tables whose
// rows hold whole 32-bit words (the texture's pixels, of eight bytes, are
// read at their first four).
bool takes_wide_rows16(const OutdoorRenderInternal& k)
{
    for (int i = 0; i < (k.has_soften ? 3 : 1); ++i) {
        const ZGeneralPixelMap& t = k.shading_tables[i];
        if (t.inq_row_stride() % 4 != 0 || reinterpret_cast<uintptr_t>(t.inq_data()) % 4 != 0)
            return false;
    }
    return true;
}

#endif // ORVENNA_WIDE_ROWS

} // namespace

OutdoorRenderInternal::OutdoorRenderInternal() = default;

OutdoorRenderInternal::~OutdoorRenderInternal() = default;

void OutdoorRenderInternal::light_direction(float horizontal, float vertical, float direction[3])
{
    const float a_degrees = static_cast<float>(static_cast<double>(horizontal) * 90.0);
    const float b_degrees = static_cast<float>(static_cast<double>(vertical) * 90.0);
    const float to_radians = static_cast<float>(M_PI / 180.0);
    const float a = a_degrees * to_radians;
    const float b = b_degrees * to_radians;
    direction[0] = std::sin(a) * std::cos(b);
    direction[1] = -std::sin(b);
    direction[2] = std::cos(a) * std::cos(b);
}

void OutdoorRenderInternal::build_lighting(int maximum, const ZF_Pixel& shadows, const ZF_Pixel& highlights,
                                           float horizontal, float vertical, float shadow_scale_value,
                                           float strength)
{
    const double s = static_cast<double>(strength);
    const ZF_Pixel a = interpolate_colour(s, ZF_Pixel(0.5, 0.5, 0.5, 1.0), shadows);
    const ZF_Pixel d = interpolate_colour(s, ZF_Pixel(0.0, 0.0, 0.0, 1.0), highlights);
    const double m = static_cast<double>(maximum);
    ambient[0] = static_cast<int>(a.blue * m);
    ambient[1] = static_cast<int>(a.green * m);
    ambient[2] = static_cast<int>(a.red * m);
    directional[0] = static_cast<int>(d.blue * m);
    directional[1] = static_cast<int>(d.green * m);
    directional[2] = static_cast<int>(d.red * m);

    float l[3];
    light_direction(horizontal, vertical, l);
    for (int k = 0; k < 3; ++k) {
        light[k] = static_cast<int>(l[k] * 255.0f);
        light_fine[k] = static_cast<int64_t>(l[k] * 65535.0f);
    }

    shadow_scale = static_cast<int>(shadow_scale_value * static_cast<float>(maximum));
    shadow_keep = maximum - shadow_scale;

    // Without a cloud shadow sigma is the maximum: the factor then depends
    // on the shade alone.
    const int64_t unit = maximum == 255 ? 127 : 32767;
    for (int c = 0; c < 3; ++c)
        for (int h = 0; h < table_side; ++h)
            unshadowed_factor[c][h] = ambient[c] + (int64_t(directional[c]) * h * maximum) / (255 * unit);

    build_tables();
}

void OutdoorRenderInternal::fill_falloff_table(const int direction[3], ZGeneralPixelMap& table)
{
    table.resize(table_side, table_side, grey16);
    for (int r = 0; r < table_side; ++r) {
        auto* row = reinterpret_cast<uint16_t*>(table.inq_row(r));
        const int y = r - table_centre;
        for (int c = 0; c < table_side; ++c) {
            const int x = c - table_centre;
            const int z = int_sqrt(std::max(0, hemisphere_radius_sq - x * x - y * y));
            const int dot = direction[0] * x + direction[1] * y + direction[2] * z;
            row[c] = static_cast<uint16_t>(std::clamp(dot, 0, 255 * 127) / 127);
        }
    }
}

void OutdoorRenderInternal::build_tables()
{
    ZGeneralPixelMap& plain = shading_tables[0];
    fill_falloff_table(light, plain);
    NeighbourhoodFilter(&plain).gaussian_blur(plain_blur_radius);

    if (!has_soften)
        return;
    ZGeneralPixelMap& soft = shading_tables[1];
    soft.resize(table_side, table_side, grey16);
    soft.copy_from(plain);
    NeighbourhoodFilter(&soft).gaussian_blur(soft_blur_radius);
    uint32_t sum = 0;
    for (int r = 0; r < table_side; ++r) {
        const auto* row = reinterpret_cast<const uint16_t*>(soft.inq_row(r));
        for (int c = 0; c < table_side; ++c)
            sum += row[c];
    }
    const int mean = static_cast<int>(sum >> 16);
    ZGeneralPixelMap& flat = shading_tables[2];
    flat.resize(table_side, table_side, grey16);
    flat.fill_grey16(mean, flat.inq_rect());
}

void OutdoorRenderInternal::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                            ZGeneralPixelMap* const* output_maps, const ZIntPoint& output_position,
                                            const ZIntPoint& level_position, int)
{
    if (!input_maps[0] || !input_maps[1] || !input_maps[2] || !output_maps[0])
        return;
    const ZGeneralPixelMap* texture = has_texture && !is_cloud ? input_maps[3] : nullptr;
    const ZGeneralPixelMap* soften = has_soften ? input_maps[4] : nullptr;
    // The soften layer comes whole: its region is where the image region
    // lies in it.
    ZIntRect soften_region;
    if (soften) {
        const ZIntPoint p(level_position.x - soften_origin.x, level_position.y - soften_origin.y);
        soften_region = ZIntRect(p, input_rects[0].inq_width(), input_rects[0].inq_height());
    }
    relight_region(*input_maps[0], input_rects[0], *input_maps[1], input_rects[1], *input_maps[2], input_rects[2],
                   texture, soften, soften_region, *output_maps[0], output_position, level_position);
}

template <class T, class A>
void OutdoorRenderInternalTyped<T, A>::set_lighting(const ZF_Pixel& shadows, const ZF_Pixel& highlights,
                                                    float horizontal, float vertical, float shadow_scale_value,
                                                    float strength)
{
    build_lighting(static_cast<int>(RelightScale<T>::M), shadows, highlights, horizontal, vertical,
                   shadow_scale_value, strength);
}

template <class T, class A>
void OutdoorRenderInternalTyped<T, A>::depth_row(const T* src, const T* nrm, const T* depth, const T* soft, T* out,
                                                 int n, int x_first, const ZGeneralPixelMap* texture,
                                                 const int32_t* columns, const TexturePlan* plan) const
{
    if (n <= 0)
        return;
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows() && takes_wide_lighting(*this, RelightScale<T>::M) && (!texture || takes_wide_texture(*texture)) &&
        x_first >= 0 && x_first + n <= wide_side) {
        if constexpr (std::is_same<T, uint8_t>::value) {
            // Eight pixels at a time where the region's texture plan is
            // there; the last few through the plain loop.
            if (texture ? columns != nullptr : takes_wide_rows8(*this, nullptr)) {
                int done = 0;
                if (has_avx512_rows()) {
                    if (soft && texture)
                        done = depth_row8_avx512<true, true>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                    else if (soft)
                        done = depth_row8_avx512<true, false>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                    else if (texture)
                        done = depth_row8_avx512<false, true>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                    else
                        done = depth_row8_avx512<false, false>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                }
                const int start = done;
                src += 4 * start;
                nrm += 4 * start;
                depth += start;
                soft = soft ? soft + start : nullptr;
                out += 4 * start;
                columns = columns ? columns + start : nullptr;
                n -= start;
                x_first += start;
                if (soft && texture)
                    done = depth_row8_avx2<true, true>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                else if (soft)
                    done = depth_row8_avx2<true, false>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                else if (texture)
                    done = depth_row8_avx2<false, true>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                else
                    done = depth_row8_avx2<false, false>(*this, src, nrm, depth, soft, out, n, columns, plan, texture);
                if (done < n)
                    depth_row_plain(src + 4 * done, nrm + 4 * done, depth + done, soft ? soft + done : nullptr,
                                    out + 4 * done, n - done, x_first + done, texture);
                return;
            }
        }
        if constexpr (std::is_same<T, uint16_t>::value) {
            // Eight pixels at a time in AVX-512 where the region's plan is
            // there; the rest in the rows below.
            if (has_avx512_rows() && (!texture || columns) && takes_wide_rows16(*this)) {
                int done = 0;
                if (soft && texture)
                    done = depth_row16_avx512<true, true>(*this, src, nrm, depth, soft, out, n, columns, texture);
                else if (soft)
                    done = depth_row16_avx512<true, false>(*this, src, nrm, depth, soft, out, n, columns, texture);
                else if (texture)
                    done = depth_row16_avx512<false, true>(*this, src, nrm, depth, soft, out, n, columns, texture);
                else
                    done = depth_row16_avx512<false, false>(*this, src, nrm, depth, soft, out, n, columns, texture);
                src += 4 * done;
                nrm += 4 * done;
                depth += done;
                soft = soft ? soft + done : nullptr;
                out += 4 * done;
                n -= done;
                x_first += done;
                if (n == 0)
                    return;
            }
        }
        if (soft && texture)
            depth_row_avx2<T, true, true>(*this, src, nrm, depth, soft, out, n, x_first, texture);
        else if (soft)
            depth_row_avx2<T, true, false>(*this, src, nrm, depth, soft, out, n, x_first, texture);
        else if (texture)
            depth_row_avx2<T, false, true>(*this, src, nrm, depth, soft, out, n, x_first, texture);
        else
            depth_row_avx2<T, false, false>(*this, src, nrm, depth, soft, out, n, x_first, texture);
        return;
    }
#else
    (void)columns;
    (void)plan;
#endif
    depth_row_plain(src, nrm, depth, soft, out, n, x_first, texture);
}

template <class T, class A>
void OutdoorRenderInternalTyped<T, A>::depth_row_plain(const T* src, const T* nrm, const T* depth, const T* soft,
                                                       T* out, int n, int x_first,
                                                       const ZGeneralPixelMap* texture) const
{
    // One loop per combination keeps the branches out of the pixel loop.
    if (soft && texture)
        relight_depth_row<true, true>(src, nrm, depth, soft, out, n, x_first, texture);
    else if (soft)
        relight_depth_row<true, false>(src, nrm, depth, soft, out, n, x_first, texture);
    else if (texture)
        relight_depth_row<false, true>(src, nrm, depth, soft, out, n, x_first, texture);
    else
        relight_depth_row<false, false>(src, nrm, depth, soft, out, n, x_first, texture);
}

template <class T, class A>
template <bool Soft, bool Textured>
void OutdoorRenderInternalTyped<T, A>::relight_depth_row(const T* src, const T* nrm, const T* depth, const T* soft,
                                                         T* out, int n, int x_first,
                                                         const ZGeneralPixelMap* texture) const
{
    using Sc = RelightScale<T>;
    using S = std::make_signed_t<A>;
    constexpr S M = static_cast<S>(Sc::M);
    constexpr S U = static_cast<S>(Sc::U);
    constexpr S directional_divisor = 255 * U;
    const auto* t0 = reinterpret_cast<const uint16_t*>(shading_tables[0].inq_data());
    const int stride0 = shading_tables[0].inq_row_stride() / 2;
    const uint16_t* soft_tables[3] = {t0, nullptr, nullptr};
    if (Soft)
        for (int k = 1; k < 3; ++k)
            soft_tables[k] = reinterpret_cast<const uint16_t*>(shading_tables[k].inq_data());

    const S amb[3] = {S(ambient[0]), S(ambient[1]), S(ambient[2])};
    const S dir[3] = {S(directional[0]), S(directional[1]), S(directional[2])};

    // The texture's geometry; a kernel width below one (a one-pixel image
    // at a coarse level) counts as one.
    const int w3 = Textured ? texture->inq_width() : 1;
    const int h3 = Textured ? texture->inq_height() : 1;
    const S cx = S(w3 - 1) / 2;
    const S keep_m = S(shadow_keep) * M;
    const std::ptrdiff_t texture_bpp = Textured ? texture->inq_bytes_per_pixel() : 0;
    S last_depth = -1;
    const uint8_t* texture_row = nullptr;
    // The image column scaled to the texture, and the last squeezed
    // column, kept while the column and the depth stay.
    TextureColumn<S> column(Textured ? x_first : 0, w3, width);
    S last_a = -1;
    S t = 0;

    for (int j = 0; j < n; ++j) {
        const T* p = src + 4 * j;
        const T* q = nrm + 4 * j;
        const int bi = static_cast<int>(q[0]) >> Sc::index_shift;
        const int gi = static_cast<int>(q[1]) >> Sc::index_shift;
        const int cell = gi * stride0 + bi;
        const S h = Soft ? soft_shade<S, Sc::soften_shift>(soft_tables, cell, S(soft[j])) : S(t0[cell]);

        S sigma = M;
        if (Textured) {
            const S d = depth[j];
            // Neighbours mostly share their depth: its texture row is kept
            // from the last pixel.
            const bool new_depth = d != last_depth;
            if (new_depth) {
                last_depth = d;
                texture_row = texture->inq_row(static_cast<int>(texture_row_of_depth(d, M, h3)));
            }
            const S a = column.a;
            if (new_depth || a != last_a) {
                last_a = a;
                t = (a - cx) * M / (d + 3 * M);
            }
            const S tx = std::clamp<S>(t + cx, 0, w3 - 1);
            const S v = *reinterpret_cast<const T*>(texture_row + static_cast<std::ptrdiff_t>(tx) * texture_bpp);
            sigma = shadow_sigma<Sc>(v, d, S(shadow_scale), keep_m);
            column.next();
        }

        T* o = out + 4 * j;
        if (Textured) {
            const S hs = h * sigma;
            for (int c = 0; c < 3; ++c) {
                const S factor = amb[c] + (dir[c] * hs) / directional_divisor;
                o[c] = static_cast<T>(std::min<A>(A(M), (A(p[c]) * A(factor)) / A(U)));
            }
        } else {
            for (int c = 0; c < 3; ++c)
                o[c] = static_cast<T>(std::min<A>(A(M), (A(p[c]) * A(unshadowed_factor[c][h])) / A(U)));
        }
        o[3] = p[3];
    }
}

template <class T, class A>
void OutdoorRenderInternalTyped<T, A>::relight_cloud_row(const T* src, const T* nrm, const T* mask, T* out,
                                                         int n) const
{
    using Sc = RelightScale<T>;
    using S = std::make_signed_t<A>;
    constexpr S M = static_cast<S>(Sc::M);
    constexpr S U = static_cast<S>(Sc::U);
    constexpr S C = static_cast<S>(Sc::C);
    const S l[3] = {std::is_same<T, uint8_t>::value ? S(light[0]) : S(light_fine[0]),
                    std::is_same<T, uint8_t>::value ? S(light[1]) : S(light_fine[1]),
                    std::is_same<T, uint8_t>::value ? S(light[2]) : S(light_fine[2])};
    const S amb[3] = {S(ambient[0]), S(ambient[1]), S(ambient[2])};
    const S dir[3] = {S(directional[0]), S(directional[1]), S(directional[2])};
    for (int j = 0; j < n; ++j) {
        const T* p = src + 4 * j;
        T* o = out + 4 * j;
        if (mask[j] == 0) {
            for (int c = 0; c < 4; ++c)
                o[c] = p[c];
            continue;
        }
        const T* q = nrm + 4 * j;
        const S dot = l[0] * (S(q[0]) - C) + l[1] * (S(q[1]) - C) + l[2] * (S(q[2]) - C);
        // A normal map that is not of unit length can take the dot product
        // below -2 U U: the shade then stops at 0 instead of turning the
        // factor negative.
        const S s = std::max<S>(0, ((dot + 2 * U * U) / 3) / U);
        for (int c = 0; c < 3; ++c) {
            const S factor = amb[c] + (dir[c] * s) / U;
            o[c] = static_cast<T>(std::min<S>(M, (S(p[c]) * factor) / U));
        }
        o[3] = p[3];
    }
}

template <class T, class A>
void OutdoorRenderInternalTyped<T, A>::relight_region(const ZGeneralPixelMap& image, const ZIntRect& image_region,
                                                      const ZGeneralPixelMap& normals, const ZIntRect& normals_region,
                                                      const ZGeneralPixelMap& layer, const ZIntRect& layer_region,
                                                      const ZGeneralPixelMap* texture,
                                                      const ZGeneralPixelMap* soften, const ZIntRect& soften_region,
                                                      ZGeneralPixelMap& output, const ZIntPoint& write_position,
                                                      const ZIntPoint& image_position)
{
    const int n = image_region.inq_width();
    const int rows = image_region.inq_height();
    if (n <= 0 || rows <= 0)
        return;
    // A texture without pixels casts no shadow.
    if (texture && (texture->inq_width() <= 0 || texture->inq_height() <= 0))
        texture = nullptr;
    const int x0 = image_position.x;
    // The 8-bit wide rows read the texture through a plan made once for
    // the region: the squeeze's numerator of every column, and the
    // region's TexturePlan.
    std::vector<int32_t> columns;
    TexturePlan plan;
    std::vector<uint8_t> sigmas;
#if ORVENNA_WIDE_ROWS
    if constexpr (std::is_same<T, uint8_t>::value) {
        if (texture && !is_cloud && has_avx2_rows() && takes_wide_rows8(*this, texture)) {
            using Sc = RelightScale<T>;
            const int32_t w3 = texture->inq_width();
            const int32_t h3 = texture->inq_height();
            const int32_t cx = (w3 - 1) / 2;
            columns.resize(size_t(n));
            TextureColumn<int32_t> column(x0, w3, width);
            for (int j = 0; j < n; ++j, column.next())
                columns[size_t(j)] = (column.a - cx) * int32_t(Sc::M);
            const int32_t m = int32_t(Sc::M);
            for (int32_t d = 0; d < table_side; ++d) {
                plan.row_offsets[d] = texture_row_of_depth(d, m, h3) * texture->inq_row_stride();
            }
            // The squeezed column grows with the numerator and, for one
            // numerator, moves monotonically with the depth: the region's
            // first and last columns at the nearest and farthest depth bound
            // every column it reads.
            const int32_t near = 3 * m;
            const int32_t far = near + m;
            const int32_t first = std::clamp(cx + std::min(columns.front() / near, columns.front() / far), 0, w3 - 1);
            const int32_t last = std::clamp(cx + std::max(columns.back() / near, columns.back() / far), 0, w3 - 1);
            const int32_t span = last - first + 1;
            if (int64_t(table_side) * span <= int64_t(n) * rows) {
                sigmas.resize(16 + size_t(table_side) * size_t(span) + 16);
                const int32_t bpp = texture->inq_bytes_per_pixel();
                const int32_t scale = shadow_scale;
                const int32_t keep_m = shadow_keep * m;
                // sigma by texture value, for the depths up to the far
                // fade's start (which share it) and then for each depth.
                uint8_t by_value[256];
                int32_t valued_depth = -1;
                for (int32_t d = 0; d < table_side; ++d) {
                    const int32_t faded_depth = std::max(d, int32_t(Sc::F));
                    if (faded_depth != valued_depth) {
                        valued_depth = faded_depth;
                        for (int32_t v = 0; v < 256; ++v)
                            by_value[v] = uint8_t(shadow_sigma<Sc>(v, faded_depth, scale, keep_m));
                    }
                    const uint8_t* row = texture->inq_data() + plan.row_offsets[d] + std::ptrdiff_t(first) * bpp;
                    uint8_t* to = sigmas.data() + 16 + size_t(d) * size_t(span);
                    if (bpp == 4) {
                        sigma_plan_row(row, span, d, scale, keep_m, by_value, to);
                        continue;
                    }
                    for (int32_t i = 0; i < span; ++i)
                        to[i] = by_value[row[std::ptrdiff_t(i) * bpp]];
                }
                plan.sigmas = sigmas.data() + 16;
                plan.first_column = first;
                plan.span = span;
            }
        }
    } else {
        // The 16-bit rows take a - cx alone: its product with M passes 32
        // bits.
        if (texture && !is_cloud && has_avx512_rows() && takes_wide_texture(*texture) &&
            texture->inq_bytes_per_pixel() >= 4) {
            const int32_t w3 = texture->inq_width();
            const int32_t cx = (w3 - 1) / 2;
            columns.resize(size_t(n));
            TextureColumn<int64_t> column(x0, w3, width);
            for (int j = 0; j < n; ++j, column.next())
                columns[size_t(j)] = int32_t(column.a - cx);
        }
    }
#endif
    for (int i = 0; i < rows; ++i) {
        const T* src = reinterpret_cast<const T*>(image.inq_row(image_region.y0 + i)) + 4 * image_region.x0;
        const T* nrm = reinterpret_cast<const T*>(normals.inq_row(normals_region.y0 + i)) + 4 * normals_region.x0;
        const T* lay = reinterpret_cast<const T*>(layer.inq_row(layer_region.y0 + i)) + layer_region.x0;
        T* out = reinterpret_cast<T*>(output.inq_row(write_position.y + i)) + 4 * write_position.x;
        if (is_cloud) {
            relight_cloud_row(src, nrm, lay, out, n);
            continue;
        }
        // The soften layer covers the area asked of it; any part of the row
        // it does not reach is lit unsoftened.
        int a = n;
        int b = n;
        const T* soft = nullptr;
        const int sy = soften_region.y0 + i;
        if (soften && sy >= 0 && sy < soften->inq_height()) {
            a = std::clamp(-soften_region.x0, 0, n);
            b = std::clamp(soften->inq_width() - soften_region.x0, a, n);
            soft = reinterpret_cast<const T*>(soften->inq_row(sy)) + (soften_region.x0 + a);
        }
        const int32_t* c = columns.empty() ? nullptr : columns.data();
        depth_row(src, nrm, lay, nullptr, out, a, x0, texture, c, &plan);
        if (b > a)
            depth_row(src + 4 * a, nrm + 4 * a, lay + a, soft, out + 4 * a, b - a, x0 + a, texture, c ? c + a : c,
                      &plan);
        if (n > b)
            depth_row(src + 4 * b, nrm + 4 * b, lay + b, nullptr, out + 4 * b, n - b, x0 + b, texture, c ? c + b : c,
                      &plan);
    }
}

template class OutdoorRenderInternalTyped<uint8_t, uint32_t>;
template class OutdoorRenderInternalTyped<uint16_t, uint64_t>;
