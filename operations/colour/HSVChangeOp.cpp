/*
 * Recolours BGRA pixel maps at 8 or 16 bits per channel by splitting each pixel into hue,
 * saturation and largest channel, adjusting those three, and rebuilding the colour from a shared
 * table. Controls are reduced beforehand to integer offsets and tone tables held by the kernel, so
 * the pixel loops need no floating-point curve work. The operation creates a kernel for the
 * input's depth, then on each compute passes in the sample count, rebuilds the tables that are
 * stale, sets the mask flag and runs it. Each band goes through an eight-pixel AVX2 path where
 * available and a scalar path for the rest, and both must give the same integers. The kind
 * describes the parameters, whose index layout the operation mirrors.
 */
#include "operations/colour/HSVChangeOp.h"

#include "imagefiles/colour/ZHermiteSegment.h"
#include "operations/colour/HsvLookupTables.h"
#include "operations/core/kernels/PMOChannelTraits.h"
#include "operations/core/kernels/WideRows.h"
#include "operations/core/operation/OpCategory.h"
#include "pixelmaps/map/OutputAreaMap.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

#if ORVENNA_WIDE_ROWS
#include <immintrin.h>
#endif

namespace {

// Hue steps per turn.
constexpr int32_t turn = 252;
// A sample acts while hue distance x match width stays below this; with an
// Area every sample's hue range is twice as wide.
constexpr int32_t reach_plain = 5461;
// Doubling the limit doubles the hue range: with a match width of 126 a sample reaches a distance
// of 43 unmasked (43 x 126 = 5418) and 86 masked (86 x 126 = 10836).
constexpr int32_t reach_masked = 10922;

// Indices 1-9 of the kind, in the order of global_meta.
const struct {
    // Row order must agree with the Global enum, because both the kind and compute_area address
    // these controls by position.
    const char* name;
    const char* help;
    float default_value, minimum, maximum;
    bool checks;
} global_rows[MetaHSVChangeOp::n_global] = {
    {"Exposure", "Adjust exposure of the image.", 0, -1, 5, true},
    {"Highlight clipping", "Fix clipping in the highlights.", 0.5f, 0, 1, false},
    {"Highlight Clipping Detail", "How much to preserve detail in the highlights", 0.5f, 0, 1, false},
    {"Vibrance", "Vibrance.", 0, -1, 1, true},
    {"Hue", "An offset for the hue.", 0, -1, 1, true},
    {"Saturation", "Saturation.", 0, -1, 1, true},
    {"Brightness", "Adjust overall image brightness.", 0, -3, 3, true},
    {"Gamma", "Change gamma correction value.", 0, -1, 5, true},
    {"Contrast", "Adjust contrast of the image.", 0, -1.5f, 4, true},
};

// Per sample after the colour: Fuzziness, Hue, Saturation, Brightness,
// Gamma, Contrast.
const struct {
    const char* name;
    const char* help;
    float default_value, minimum, maximum, slider_minimum, slider_maximum;
    bool checks;
} sample_rows[6] = {
    {"Fuzziness", "Selects how close a color must be to the chosen color to be chosen.", 0.5f, 0, 1, 0.1f, 0.5f,
     false},
    {"Hue", "An offset for the hue, for the chosen color.", 0, -1, 1, -1, 1, true},
    {"Saturation", "Saturation for the chosen color.", 0, -1, 1, -1, 1, true},
    {"Brightness", "Adjust the brightness for the chosen color.", 0, -3, 3, -3, 3, true},
    {"Gamma", "Adjust the gamma correction for the chosen color.", 0, -1, 5, -1, 5, true},
    {"Contrast", "Adjust the contrast for the chosen color.", 0, -1.5f, 4, -1.5f, 4, true},
};

// Positions in global_rows, global_meta and the operation's global array. Stored records also rely
// on the first four being exposure to vibrance, so reordering would change how records are read.
enum Global { exposure_i, clipping_i, detail_i, vibrance_i, hue_i, saturation_i, brightness_i, gamma_i, contrast_i };

// Converts to int32_t with defined results for every input: NaN gives 0 and values out of range
// stop at the int32_t limits, where a bare cast would be undefined.
int32_t truncated(double x)
{
    if (!(x == x))
        return 0;
    return static_cast<int32_t>(std::clamp(x, -2147483648.0, 2147483647.0));
}

// ceil(2^32 / d) for d = 1 to 255: n / d truncated is (|n| x r[d]) >> 32
// with the sign of n, exactly, while |n| x d < 2^32, which the 8-bit pixel
// rule's quotients (|n| <= 255 x 255, d <= 255) keep well within. A
// multiplication is several times quicker than a division.
const std::array<uint64_t, 256> small_reciprocals = [] {
    // Entries are 64-bit because r[1] is 2^32 itself, which does not fit in 32 bits. r[0] stays 0
    // and is not a usable reciprocal.
    std::array<uint64_t, 256> r{};
    for (uint64_t d = 1; d < 256; ++d)
        r[d] = ((uint64_t(1) << 32) + d - 1) / d;
    return r;
}();

// n / d truncated toward zero; 8-bit channels take the reciprocal.
template <class T>
inline int32_t divide(int32_t n, int32_t d)
{
    if constexpr (sizeof(T) == 1) {
        // The sign is taken off first because the shift would round a negative product down, not
        // toward zero. For 10710 / 255 the product is 10710 x 16843010, and its upper half is
        // exactly 42.
        const uint64_t magnitude = static_cast<uint64_t>(n < 0 ? -n : n);
        const int32_t q = static_cast<int32_t>((magnitude * small_reciprocals[static_cast<size_t>(d)]) >> 32);
        return n < 0 ? -q : q;
    } else {
        // The divisor must not be zero here; callers handle the grey case, where top equals
        // bottom, before dividing.
        return n / d;
    }
}

// The hue (0-252) of a colour whose channels lie in one range: the sector
// follows the smallest channel, red first, then green, else blue.
template <class T>
inline int32_t hue_of(int32_t r, int32_t g, int32_t b, int32_t top, int32_t bottom)
{
    // Greys have no hue and would divide by zero below, so they take 0.
    if (top == bottom)
        return 0;
    int32_t sector;
    int32_t delta;
    // The order of the tests settles ties, and set_sample_colour and the AVX2 rows must settle
    // them the same way or samples would be matched against different hues.
    if (r == bottom) {
        sector = 3;
        delta = g - b;
    } else if (g == bottom) {
        sector = 5;
        delta = b - r;
    } else {
        sector = 1;
        delta = r - g;
    }
    // A sector is 42 steps, a sixth of the turn, and its odd multiples are the sector centres.
    // Pure green gives 126 - 42 = 84, while pure red gives 210 + 42 = 252, which is the same hue
    // as 0 and is wrapped only at the end of the pixel rule.
    return 42 * sector - divide<T>(42 * delta, top - bottom);
}

} // namespace

// ---- Kernel ------------------------------------------------------------------------------------

template <class T>
void build_hsv_tone_table(T* table, int n, float brightness, float gamma, float contrast, float exposure,
                          float highlight_clipping, float highlight_detail)
{
    // With brightness and contrast at 0 the last two arguments of both curves are 1.
    const ZHermiteSegment bright_curve(0.0f, 1.0f, 0.0f, 1.0f, 1.0f + brightness, 1.0f - brightness);
    const ZHermiteSegment contrast_curve(0.0f, 1.0f, 0.0f, 1.0f, 1.0f - contrast, 1.0f - contrast);
    const float e = 1.0f + exposure;
    // The level above which raised exposures are compressed: a clipping of 0.5 puts it at 0.75,
    // and 1 puts it at 0.5.
    const double knee = 1.0 - static_cast<double>(highlight_clipping) / 2.0;
    for (int i = 0; i <= n; ++i) {
        const float v = static_cast<float>(i) / static_cast<float>(n);
        double x = static_cast<double>(v * e);
        // Squeezes the range from the knee to e into the range from the knee to 1, joining without
        // a step because the ratio is 1 at the knee. With e = 2, clipping 0.5 and detail 0.5 the
        // exponent is 1, so x = 1.2 becomes 1 - 0.25 x 0.8 / 1.25 = 0.84. A detail of 0 makes the
        // exponent 0, which flattens everything above the knee to the knee.
        if (highlight_clipping != 0.0f && e > 1.0f && x > knee)
            x = 1.0 - (1.0 - knee) * std::pow((e - x) / (e - knee), static_cast<double>(highlight_detail) * e);
        if (e < 1.0f && v > 0.8f) {
            // Dark exposures ease off towards the top, keeping highlights.
            const double w = 5.0 * (static_cast<double>(v) - 0.8);
            x = v * std::pow(static_cast<double>(e), 1.0 - w + 0.1 * w);
        }
        // The curve covers only 0 to 1; brighter values, which occur when exposure is raised
        // without highlight clipping, pass by it and are limited at the end.
        if (x >= 0.0 && x <= 1.0)
            x = bright_curve.evaluate(static_cast<float>(x));
        // A gamma of 0 leaves x as it is, positive values darken the mid-tones, and -1 makes the
        // exponent 0 so that every entry becomes 1.
        x = std::pow(x, 1.0 + static_cast<double>(gamma));
        if (x >= 0.0 && x <= 1.0)
            x = contrast_curve.evaluate(static_cast<float>(x));
        const double entry = x * n + 0.5;
        // The half added above rounds to the nearest entry. The negated test also sends NaN to 0,
        // which std::pow yields for a negative base with a fractional exponent, and large values
        // stop at n before the cast to int.
        table[i] = static_cast<T>(!(entry > 0.0) ? 0 : entry >= n ? n : static_cast<int>(entry));
    }
}

// The template body lives in this source file, so both channel types are instantiated here for use
// elsewhere.
template void build_hsv_tone_table<uint8_t>(uint8_t*, int, float, float, float, float, float, float);
template void build_hsv_tone_table<uint16_t>(uint16_t*, int, float, float, float, float, float, float);

HSVChangeInternal::HSVChangeInternal()
{
    // The shared tables have to be filled before any pixel is mapped. map_band later compares
    // hsv_table with this same pointer to decide whether the packed copy may stand in for it.
    init_hsv_lookup_tables();
    hsv_table = hsv_rgb_table;
}

// Turns a chosen colour, with channels from 0 to 1, into the hue centre and match width that the
// pixel loops compare against. The hue follows the same rule and scale as hue_of.
void HSVChangeInternal::set_sample_colour(int sample, float red, float green, float blue, float fuzziness)
{
    if (sample < 0 || sample >= MetaHSVChangeOp::max_samples)
        return;
    // Fuzziness beyond 0-1 (a damaged record) would give a negative width
    // and weights past the tables' ends.
    const double f = std::clamp(static_cast<double>(fuzziness), 0.0, 1.0);
    // A larger width means a narrower match, since it multiplies the hue distance. Fuzziness 0.5
    // gives 126; fuzziness 1 gives 0, so every hue is within reach. The 0.01 keeps the division
    // finite at fuzziness 0.
    match_width[sample] = truncated(f < 0.1 ? 22.68 / (f + 0.01) : (1.0 - f) * 252.0);
    const float r = red * 255.0f;
    const float g = green * 255.0f;
    const float b = blue * 255.0f;
    const int32_t top = truncated(std::max(r, std::max(g, b)));
    const int32_t bottom = truncated(std::min(r, std::min(g, b)));
    // Channels that truncate to the same level count as grey, which also keeps the division below
    // away from zero; the width set above still applies.
    if (top == bottom) {
        hue_centre[sample] = 0;
        return;
    }
    int32_t sector;
    int32_t delta;
    if (r <= g && r <= b) {
        sector = 3;
        delta = truncated(g - b);
    } else if (g <= b) {
        sector = 5;
        delta = truncated(b - r);
    } else {
        sector = 1;
        delta = truncated(r - g);
    }
    // For channels 1, 0.5 and 0 blue is smallest, so the sector is 1, delta is 127 and the hue is
    // 42 - 5334 / 255 = 22.
    hue_centre[sample] = 42 * sector - (42 * delta) / (top - bottom);
}

void HSVChangeInternal::set_n_samples(int n)
{
    // The pixel loops index the per-sample arrays up to this count without checking, so the limit
    // has to be enforced here.
    n_samples = std::clamp(n, 0, static_cast<int>(MetaHSVChangeOp::max_samples));
}

bool HSVChangeInternal::has_sample_tables(int sample) const
{
    // The flag belongs to this kernel alone, so a newly created kernel reports false for samples
    // whose parameters have not changed since.
    return sample >= 0 && sample < MetaHSVChangeOp::max_samples && sample_built[sample];
}

template <class T>
void HSVChangeInternalTyped<T>::set_global_adjustments(float hue, float saturation, float brightness, float gamma,
                                                       float contrast, float exposure, float highlight_clipping,
                                                       float highlight_detail, float vibrance_value)
{
    // A control value of 1 or -1 shifts the hue by one whole turn. The saturation and vibrance
    // factors go to -255 to 255 to suit the shifts by 8 and 16 in the pixel rule.
    hue_offset = truncated(static_cast<double>(hue) * 252.0);
    saturation_change = truncated(static_cast<double>(saturation) * 255.0);
    vibrance = truncated(static_cast<double>(vibrance_value) * 255.0);
    build_hsv_tone_table(tone_table, N, brightness, gamma, contrast, exposure, highlight_clipping, highlight_detail);
}

template <class T>
void HSVChangeInternalTyped<T>::set_sample_adjustments(int sample, float hue, float saturation, float brightness,
                                                       float gamma, float contrast)
{
    if (sample < 0 || sample >= MetaHSVChangeOp::max_samples)
        return;
    sample_hue_offset[sample] = truncated(static_cast<double>(hue) * 252.0);
    sample_saturation_change[sample] = truncated(static_cast<double>(saturation) * 255.0);
    // Zero exposure makes e exactly 1, so neither the highlight nor the dark-exposure branch runs,
    // and a sample's table depends only on brightness, gamma and contrast.
    build_hsv_tone_table(sample_tone_table[sample], N, brightness, gamma, contrast, 0.0f, 0.0f, 0.0f);
    // Set once the table is filled, so has_sample_tables does not report a sample whose table is
    // still unbuilt.
    sample_built[sample] = true;
}

// Maps pixels x0 to x1 - 1 of one row. This is the reference rule that map_row_avx2 must reproduce
// bit for bit, because a row can be split between the two and any difference would show at the
// join.
template <class T>
template <bool masked>
void HSVChangeInternalTyped<T>::map_pixels(const T* s, T* d, const T* m, int x0, int x1) const
{
    // Unsigned on purpose: at 16 bits the mask blend reaches 65535 x 65535, which fits 32 unsigned
    // bits but not a signed int.
    constexpr uint32_t M = N;
    constexpr int Q = sizeof(T) == 1 ? 8 : 16;
    constexpr int32_t reach = masked ? reach_masked : reach_plain;
    const int n = n_samples;
    const T* tone = tone_table;
    const int32_t sat_change = saturation_change;
    const int32_t vib = vibrance;
    const int32_t shift = hue_offset;
    const uint8_t* const* colours = hsv_table;
    for (int x = x0; x < x1; ++x) {
        const T* p = s + 4 * x;
        T* q = d + 4 * x;
        const int32_t b = p[0], g = p[1], r = p[2];
        q[3] = p[3];
        uint32_t mv = 0;
        if (masked) {
            mv = m[x];
            // Unselected pixels are copied, not blended, because the blend divides by 256 while
            // its weights add up to 255: a channel of 255 would come out as 255 x 255 >> 8 = 254.
            if (mv == 0) {
                q[0] = p[0];
                q[1] = p[1];
                q[2] = p[2];
                continue;
            }
        }
        const int32_t top = std::max(r, std::max(g, b));
        const int32_t bottom = std::min(r, std::min(g, b));
        int32_t hue = hue_of<T>(r, g, b, top, bottom);
        // Saturation on a 0 to 255 scale at either depth. Top is above bottom, hence above zero,
        // whenever the division runs.
        const int32_t s0 = top == bottom ? 0 : divide<T>(255 * (top - bottom), top);
        int32_t value = tone[top];
        // The shift rounds down, so a change of -255 on saturation 255 adds -65025 >> 8 = -255 and
        // gives exactly 0.
        int32_t sat = s0 + ((sat_change * s0) >> 8);
        // Vibrance acts with the square of the saturation, so vivid colours move more: at 255 it
        // adds 253 to a saturation of 255 but only 38 to one of 100.
        sat = sat + ((vib * sat * sat) >> 16);
        // The global shift comes before the samples, which therefore match the shifted hue and not
        // the one in the source.
        hue += shift;
        // Samples run in order on a running result: a hue moved by one sample is what the next is
        // compared with, so their order can change the outcome.
        for (int k = 0; k < n; ++k) {
            const int32_t c = hue_centre[k];
            // The second term measures across the wrap: hue 5 against centre 250 gives 245
            // directly but |257 - 250| = 7 a turn higher.
            const int32_t distance = std::min(std::abs(hue - c), std::abs(hue + turn - c));
            const int32_t reached = distance * match_width[k];
            if (reached >= reach)
                continue;
            // Falls linearly from s0 at the centre towards 0 at the limit and never exceeds 255.
            // Distance 20, width 126 and s0 = 200 give 2941 x 200 / 5461 = 107. Greys have s0 = 0,
            // so samples do not shift their hue or saturation.
            const int32_t weight = (reach - reached) * s0 / reach;
            hue += (sample_hue_offset[k] * weight) >> 8;
            sat += (sample_saturation_change[k] * weight) >> 8;
            // The weights sum to 255 and the result is divided by 256, so value stays a valid tone
            // table index for the next sample. An active sample of weight 0 still lowers it
            // slightly, 200 becoming 199, which the AVX2 rows have to copy.
            value = ((255 - weight) * value + weight * static_cast<int32_t>(sample_tone_table[k][value])) >> 8;
        }
        // The remainder keeps the sign of the hue, so negative results need a turn added before
        // they can index the table. A hue of 252 becomes 0 here.
        hue %= turn;
        if (hue < 0)
            hue += turn;
        sat = std::clamp(sat, 0, 255);
        // Each hue row holds three bytes, red, green and blue, per saturation step. The entry is
        // then scaled by value, which brings it to the depth of T.
        const uint8_t* rgb = colours[hue] + 3 * sat;
        const uint32_t rr = (static_cast<uint32_t>(rgb[0]) * static_cast<uint32_t>(value)) >> 8;
        const uint32_t gg = (static_cast<uint32_t>(rgb[1]) * static_cast<uint32_t>(value)) >> 8;
        const uint32_t bb = (static_cast<uint32_t>(rgb[2]) * static_cast<uint32_t>(value)) >> 8;
        if (masked) {
            q[2] = static_cast<T>(((M - mv) * p[2] + mv * rr) >> Q);
            q[1] = static_cast<T>(((M - mv) * p[1] + mv * gg) >> Q);
            q[0] = static_cast<T>(((M - mv) * p[0] + mv * bb) >> Q);
        } else {
            q[2] = static_cast<T>(rr);
            q[1] = static_cast<T>(gg);
            q[0] = static_cast<T>(bb);
        }
    }
}

#if ORVENNA_WIDE_ROWS
namespace {

// Eight pixels at a time in 32-bit lanes: the same integer rule as
// map_pixels. Every quotient is taken as a correctly rounded float
// division truncated toward zero, which equals the integer quotient
// because dividend + divisor stays below 2^24 (255 x 65535 + 65535 at 16
// bits). Returns how many pixels of the row it did (a multiple of eight).
#define ORVENNA_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

// num / den truncated toward zero.
ORVENNA_AVX2_INLINE __m256i quotient(__m256i num, __m256i den)
{
    // Callers keep den at 1 or more.
    return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(num), _mm256_cvtepi32_ps(den)));
}

// (rest x was + mv x now) >> Q as unsigned 32 bits, or was where keep is set.
template <int Q>
ORVENNA_AVX2_INLINE __m256i masked_blend(__m256i was, __m256i now, __m256i mv, __m256i rest, __m256i keep)
{
    // The sum may exceed the signed range at 16 bits, so the shift has to be the logical one; an
    // arithmetic shift would drag the top bit into the result.
    const __m256i mixed =
        _mm256_srli_epi32(_mm256_add_epi32(_mm256_mullo_epi32(rest, was), _mm256_mullo_epi32(mv, now)), Q);
    return _mm256_blendv_epi8(mixed, was, keep);
}

// The caller must finish the pixels from the returned count to w with map_pixels. Only whole
// groups of eight are loaded, so nothing beyond w is read or written in the rows.
template <class T, bool masked>
__attribute__((target("avx2"))) int map_row_avx2(const HSVChangeInternalTyped<T>& k, const T* s, T* d,
                                                 const T* m, int w)
{
    constexpr int32_t M = HSVChangeInternalTyped<T>::N;
    constexpr int Q = sizeof(T) == 1 ? 8 : 16;
    constexpr int32_t reach = masked ? reach_masked : reach_plain;
    const __m256i channel_mask = _mm256_set1_epi32(M);
    const __m256i zero = _mm256_setzero_si256();
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i c255 = _mm256_set1_epi32(255);
    const __m256i c42 = _mm256_set1_epi32(42);
    const __m256i turn_v = _mm256_set1_epi32(turn);
    const __m256i reach_v = _mm256_set1_epi32(reach);
    const __m256 reach_f = _mm256_set1_ps(static_cast<float>(reach));
    const __m256 turn_f = _mm256_set1_ps(static_cast<float>(turn));
    const __m256i sat_change = _mm256_set1_epi32(k.saturation_change);
    const __m256i vib = _mm256_set1_epi32(k.vibrance);
    const __m256i shift = _mm256_set1_epi32(k.hue_offset);
    // Gathers load four bytes per entry whatever T is, so reading the last entry touches three
    // bytes beyond it at 8 bits and two at 16. The tone tables must remain readable that far, and
    // channel_mask then drops the surplus.
    const int* tone = reinterpret_cast<const int*>(k.tone_table);
    const int* packed = reinterpret_cast<const int*>(hsv_rgb_packed_table);
    const int n = k.n_samples;
    // Reorders the 32-bit halves of four 16-bit pixels: low halves (blue,
    // green) first, then high halves (red, alpha); and back.
    const __m256i split = _mm256_setr_epi32(0, 2, 4, 6, 1, 3, 5, 7);
    const __m256i join = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
    int x = 0;
    for (; x + 8 <= w; x += 8) {
        __m256i b, g, r, high_bits;
        if constexpr (sizeof(T) == 1) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x));
            b = _mm256_and_si256(v, channel_mask);
            g = _mm256_and_si256(_mm256_srli_epi32(v, 8), channel_mask);
            r = _mm256_and_si256(_mm256_srli_epi32(v, 16), channel_mask);
            // Alpha stays in its place in the top bits and is merged back unchanged when the
            // pixels are stored.
            high_bits = _mm256_andnot_si256(_mm256_set1_epi32(0xffffff), v);
        } else {
            const __m256i v0 = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x)), split);
            const __m256i v1 = _mm256_permutevar8x32_epi32(
                _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + 4 * x + 16)), split);
            // After the split each 128-bit half holds one kind of pair, so this gathers blue and
            // green of all eight pixels in order, and the next line gathers red and alpha.
            const __m256i lo = _mm256_permute2x128_si256(v0, v1, 0x20);
            const __m256i hi = _mm256_permute2x128_si256(v0, v1, 0x31);
            b = _mm256_and_si256(lo, channel_mask);
            g = _mm256_srli_epi32(lo, 16);
            r = _mm256_and_si256(hi, channel_mask);
            high_bits = _mm256_andnot_si256(channel_mask, hi);
        }
        __m256i mv = zero;
        if constexpr (masked) {
            if constexpr (sizeof(T) == 1)
                mv = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(m + x)));
            else
                mv = _mm256_cvtepu16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(m + x)));
        }
        const __m256i top = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
        const __m256i bottom = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
        const __m256i spread = _mm256_sub_epi32(top, bottom);
        const __m256i grey = _mm256_cmpeq_epi32(spread, zero);
        const __m256i red_low = _mm256_cmpeq_epi32(r, bottom);
        // Excluding lanes where red is already lowest reproduces the order of tests in hue_of when
        // channels tie.
        const __m256i green_low = _mm256_andnot_si256(red_low, _mm256_cmpeq_epi32(g, bottom));
        const __m256i sector = _mm256_blendv_epi8(
            _mm256_blendv_epi8(c42, _mm256_set1_epi32(5 * 42), green_low), _mm256_set1_epi32(3 * 42), red_low);
        const __m256i delta = _mm256_blendv_epi8(
            _mm256_blendv_epi8(_mm256_sub_epi32(r, g), _mm256_sub_epi32(b, r), green_low), _mm256_sub_epi32(g, b),
            red_low);
        // Raising the divisor to at least 1 avoids 0 / 0 in grey lanes, whose hue and saturation
        // are then cleared by the grey mask.
        const __m256i divisor = _mm256_max_epi32(spread, one);
        __m256i hue = _mm256_andnot_si256(
            grey, _mm256_sub_epi32(sector, quotient(_mm256_mullo_epi32(delta, c42), divisor)));
        const __m256i s0 =
            _mm256_andnot_si256(grey, quotient(_mm256_mullo_epi32(spread, c255), _mm256_max_epi32(top, one)));
        __m256i value = _mm256_and_si256(_mm256_i32gather_epi32(tone, top, sizeof(T)), channel_mask);
        // Arithmetic shifts here match the scalar >> on negative products, rounding down.
        __m256i sat = _mm256_add_epi32(s0, _mm256_srai_epi32(_mm256_mullo_epi32(sat_change, s0), 8));
        sat = _mm256_add_epi32(sat, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_mullo_epi32(vib, sat), sat), 16));
        hue = _mm256_add_epi32(hue, shift);
        for (int j = 0; j < n; ++j) {
            const __m256i off = _mm256_sub_epi32(hue, _mm256_set1_epi32(k.hue_centre[j]));
            const __m256i distance =
                _mm256_min_epi32(_mm256_abs_epi32(off), _mm256_abs_epi32(_mm256_add_epi32(off, turn_v)));
            const __m256i reached = _mm256_mullo_epi32(distance, _mm256_set1_epi32(k.match_width[j]));
            const __m256i active = _mm256_cmpgt_epi32(reach_v, reached);
            // Skips the gather and blends when no lane is near this sample; otherwise inactive
            // lanes are held back by the masks below.
            if (_mm256_testz_si256(active, active))
                continue;
            // The product is at most 10922 x 255 = 2785110, which a float holds exactly, so
            // truncation agrees with the integer division. Inactive lanes get weight 0, which
            // leaves their hue and saturation as they were.
            const __m256i weight = _mm256_and_si256(
                active, _mm256_cvttps_epi32(_mm256_div_ps(
                            _mm256_cvtepi32_ps(_mm256_mullo_epi32(_mm256_sub_epi32(reach_v, reached), s0)),
                            reach_f)));
            hue = _mm256_add_epi32(
                hue, _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k.sample_hue_offset[j]), weight), 8));
            sat = _mm256_add_epi32(
                sat,
                _mm256_srai_epi32(_mm256_mullo_epi32(_mm256_set1_epi32(k.sample_saturation_change[j]), weight), 8));
            const __m256i toned = _mm256_and_si256(
                _mm256_i32gather_epi32(reinterpret_cast<const int*>(k.sample_tone_table[j]), value, sizeof(T)),
                channel_mask);
            const __m256i pulled = _mm256_srai_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(_mm256_sub_epi32(c255, weight), value),
                                 _mm256_mullo_epi32(weight, toned)),
                8);
            // Weight 0 is not enough for value, since the 255 / 256 scaling would still darken it,
            // so lanes out of reach must keep their old value explicitly.
            value = _mm256_blendv_epi8(value, pulled, active);
        }
        // hue mod turn, into 0 .. turn - 1.
        const __m256 turns = _mm256_floor_ps(_mm256_div_ps(_mm256_cvtepi32_ps(hue), turn_f));
        hue = _mm256_sub_epi32(hue, _mm256_mullo_epi32(_mm256_cvttps_epi32(turns), turn_v));
        sat = _mm256_min_epi32(_mm256_max_epi32(sat, zero), c255);
        // The packed table has 256 entries of four bytes per hue, with red in the low byte, then
        // green, then blue. The top byte has to be zero because blue is shifted down without a
        // mask.
        const __m256i rgb = _mm256_i32gather_epi32(packed, _mm256_add_epi32(_mm256_slli_epi32(hue, 8), sat), 4);
        __m256i nr = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(rgb, c255), value), 8);
        __m256i ng = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_and_si256(_mm256_srli_epi32(rgb, 8), c255), value), 8);
        __m256i nb = _mm256_srli_epi32(_mm256_mullo_epi32(_mm256_srli_epi32(rgb, 16), value), 8);
        if constexpr (masked) {
            const __m256i keep = _mm256_cmpeq_epi32(mv, zero);
            const __m256i rest = _mm256_sub_epi32(channel_mask, mv);
            nr = masked_blend<Q>(r, nr, mv, rest, keep);
            ng = masked_blend<Q>(g, ng, mv, rest, keep);
            nb = masked_blend<Q>(b, nb, mv, rest, keep);
        }
        if constexpr (sizeof(T) == 1) {
            const __m256i v = _mm256_or_si256(
                _mm256_or_si256(nb, _mm256_slli_epi32(ng, 8)), _mm256_or_si256(_mm256_slli_epi32(nr, 16), high_bits));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), v);
        } else {
            const __m256i lo = _mm256_or_si256(nb, _mm256_slli_epi32(ng, 16));
            const __m256i hi = _mm256_or_si256(nr, high_bits);
            // Undoes the split: each half again has four blue-green pairs followed by four
            // red-alpha pairs, and join interleaves them into whole pixels.
            const __m256i v0 = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(lo, hi, 0x20), join);
            const __m256i v1 = _mm256_permutevar8x32_epi32(_mm256_permute2x128_si256(lo, hi, 0x31), join);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x), v0);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + 4 * x + 16), v1);
        }
    }
    return x;
}

#undef ORVENNA_AVX2_INLINE

} // namespace
#endif

// Walks the rows of rect, writing them from pos in out. Mask rows start at mask_rect and have one
// channel per pixel, whereas image rows have four, hence the different pointer steps.
template <class T>
template <bool masked>
void HSVChangeInternalTyped<T>::map_band(const ZGeneralPixelMap& in, const ZIntRect& rect,
                                         const ZGeneralPixelMap* mask, const ZIntRect& mask_rect,
                                         ZGeneralPixelMap& out, const ZIntPoint& pos) const
{
    const int w = rect.inq_width();
#if ORVENNA_WIDE_ROWS
    // The wide rows read the packed copy of the shared colour table.
    const bool wide = use_wide_rows && has_avx2_rows() && hsv_table == hsv_rgb_table;
#endif
    for (int y = 0; y < rect.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in.inq_row(rect.y0 + y)) + 4 * rect.x0;
        T* d = reinterpret_cast<T*>(out.inq_row(pos.y + y)) + 4 * pos.x;
        const T* m = masked ? reinterpret_cast<const T*>(mask->inq_row(mask_rect.y0 + y)) + mask_rect.x0 : nullptr;
        int x = 0;
#if ORVENNA_WIDE_ROWS
        // The wide path covers the largest multiple of eight, for instance 16 pixels of a row of
        // 21, and map_pixels does the other 5. When it does not run, x stays 0 and the scalar loop
        // does the whole row.
        if (wide)
            x = map_row_avx2<T, masked>(*this, s, d, m, w);
#endif
        map_pixels<masked>(s, d, m, x, w);
    }
}

// Checks that the maps have the layout map_band casts to: four channels of T for the image and one
// for the mask. On a mismatch or a null map it returns without writing to the output.
template <class T>
void HSVChangeInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                ZGeneralPixelMap* const* output_maps,
                                                const ZIntPoint& output_position, const ZIntPoint&, int)
{
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    const int channel = static_cast<int>(sizeof(T));
    if (!in || !out || !hsv_table || in->inq_bytes_per_pixel() != 4 * channel ||
        out->inq_bytes_per_pixel() != 4 * channel)
        return;
    if (use_mask) {
        const ZGeneralPixelMap* mask = input_maps[1];
        if (!mask || mask->inq_bytes_per_pixel() != channel)
            return;
        map_band<true>(*in, input_rects[0], mask, input_rects[1], *out, output_position);
    } else {
        // The mask rectangle is only a placeholder here, as the unmasked version never reads it.
        map_band<false>(*in, input_rects[0], nullptr, input_rects[0], *out, output_position);
    }
}

template class HSVChangeInternalTyped<uint8_t>;
template class HSVChangeInternalTyped<uint16_t>;

// ---- Kind ------------------------------------------------------------------------------------

MetaHSVChangeOp::MetaHSVChangeOp()
    : count_meta(QObject::tr("Number of samples"), QObject::tr("The number of colors to match against"), false, 0, 0,
                 max_samples, 0)
{
    // Fills the descriptions by position, so inq_parameter can find each one by arithmetic on its
    // index.
    for (int i = 0; i < n_global; ++i) {
        const auto& row = global_rows[i];
        MetaParameterTyped<float>& m = global_meta[static_cast<size_t>(i)];
        m.name = QObject::tr(row.name);
        m.help = QObject::tr(row.help);
        m.set_values(row.checks, row.default_value, row.minimum, row.maximum, 0.0f);
    }
    const ZF_Pixel none(0.0, 0.0, 0.0, 0.0);
    for (int s = 0; s < max_samples; ++s) {
        MetaParameterColour& c = colour_meta[static_cast<size_t>(s)];
        c.name = QObject::tr("Color");
        c.help = QStringLiteral("Select a color to match against");
        c.set_values(none, false, none, s);
        // Every sample gets the same six descriptions, which differ only in the sample index s
        // attached to them as the extra value.
        for (int k = 0; k < 6; ++k) {
            const auto& row = sample_rows[k];
            MetaParameterTyped<float>& m = sample_meta[static_cast<size_t>(s)][static_cast<size_t>(k)];
            m.name = QString::fromLatin1(row.name);
            m.help = QString::fromLatin1(row.help);
            m.set_values(row.checks, row.default_value, row.minimum, row.maximum, 0.0f);
            m.slider_minimum = row.slider_minimum;
            m.slider_maximum = row.slider_maximum;
            m.set_extra_value(s);
        }
    }
}

// Maps the flat index: 0 is the area, 1 to 9 the global controls, 10 the count, then one block per
// sample with its colour first and its six values after. HSVChangeOp::inq_parameter must keep the
// same layout.
const MetaParameter* MetaHSVChangeOp::inq_parameter(int index) const
{
    if (index == 0)
        return &area_meta;
    if (index >= 1 && index <= n_global)
        return &global_meta[static_cast<size_t>(index - 1)];
    if (index == 10)
        return &count_meta;
    if (index > 10 && index < max_parameters) {
        const int s = (index - 11) / n_per_sample;
        const int k = (index - 11) % n_per_sample;
        if (k == 0)
            return &colour_meta[static_cast<size_t>(s)];
        return &sample_meta[static_cast<size_t>(s)][static_cast<size_t>(k - 1)];
    }
    return nullptr;
}

QString MetaHSVChangeOp::inq_group_name(int group) const
{
    // Negative groups belong to the base class; sample groups start at 0 and are shown to the user
    // from 1.
    if (group < 0)
        return MetaMaskedOneToOnePMO::inq_group_name(group);
    return QObject::tr("Color %1").arg(group + 1);
}

QString MetaHSVChangeOp::inq_group_description(int group) const
{
    if (group < 0)
        return MetaMaskedOneToOnePMO::inq_group_description(group);
    return QObject::tr("A color that you want to change values of");
}

int32_t MetaHSVChangeOp::inq_accepted_input_types(int) const
{
    return 4;
}

OpTypeId MetaHSVChangeOp::inq_type_id() const
{
    return OpTypeIds::hsv_change;
}

QString MetaHSVChangeOp::inq_name() const
{
    return QObject::tr("Hue Saturation Brightness");
}

QStringList MetaHSVChangeOp::inq_categories() const
{
    return QStringList{QString::fromLatin1(OpCategory::colour)};
}

QString MetaHSVChangeOp::inq_description() const
{
    return QStringLiteral("Play with the hue, saturation and brightness for the whole picture, or change the number "
                          "of color swatches to tweak individual colors.");
}

bool MetaHSVChangeOp::is_count_parameter(const MetaParameter* parameter) const
{
    return parameter == &count_meta;
}

PixelMapOperation* MetaHSVChangeOp::create_operation()
{
    return new HSVChangeOp(this);
}

HSVChangeOp::HSVChangeOp(MetaHSVChangeOp* meta) : MaskedOneToOnePMO(meta), count(1, &meta->count_meta, this)
{
    // Parameters for all possible samples are created up front, so changing the count neither
    // creates nor destroys any and a sample's settings survive while it is hidden.
    for (size_t i = 0; i < global.size(); ++i)
        global[i] = std::make_unique<ParameterTyped<float>>(1, &meta->global_meta[i], this);
    for (size_t s = 0; s < colours.size(); ++s) {
        colours[s] = std::make_unique<ParameterTyped<ZF_Pixel>>(1, &meta->colour_meta[s], this);
        for (size_t k = 0; k < 6; ++k)
            samples[s][k] = std::make_unique<ParameterTyped<float>>(1, &meta->sample_meta[s][k], this);
    }
}

HSVChangeOp::~HSVChangeOp()
{
    // The operation owns the kernel through a plain pointer, and create_kernel replaces it.
    delete kernel;
}

int HSVChangeOp::inq_n_samples() const
{
    return std::clamp(count.inq_value(), 0, static_cast<int>(MetaHSVChangeOp::max_samples));
}

int HSVChangeOp::inq_n_parameters() const
{
    // The fixed 11 are the area, the nine global controls and the count; only the samples in use
    // are added.
    return 11 + MetaHSVChangeOp::n_per_sample * inq_n_samples();
}

int HSVChangeOp::inq_n_parameter_groups() const
{
    return inq_n_samples() + 1;
}

bool HSVChangeOp::is_parameter_group_active(int group) const
{
    // Also true for negative groups, which therefore stay active when there are no samples.
    return group < inq_n_samples();
}

Parameter* HSVChangeOp::inq_parameter(int index)
{
    if (index == 0)
        return &area;
    if (index >= 1 && index <= MetaHSVChangeOp::n_global)
        return global[static_cast<size_t>(index - 1)].get();
    if (index == 10)
        return &count;
    // The bound is the maximum, not the current count, so parameters of samples not in use can
    // still be reached.
    if (index > 10 && index < MetaHSVChangeOp::max_parameters) {
        const size_t s = static_cast<size_t>((index - 11) / MetaHSVChangeOp::n_per_sample);
        const int k = (index - 11) % MetaHSVChangeOp::n_per_sample;
        if (k == 0)
            return colours[s].get();
        return samples[s][static_cast<size_t>(k - 1)].get();
    }
    return nullptr;
}

// Translates a position in a stored record to a parameter. Changing this mapping would assign
// values in existing records to the wrong controls.
Parameter* HSVChangeOp::inq_stored_parameter(int index)
{
    // Records keep the older order: the whole-picture tone first, the
    // count, the samples, and the controls added later at the end.
    static constexpr int stored_globals[5] = {hue_i, saturation_i, brightness_i, gamma_i, contrast_i};
    if (index == 0)
        return &area;
    if (index >= 1 && index <= 5)
        return global[static_cast<size_t>(stored_globals[index - 1])].get();
    if (index == 6)
        return &count;
    // The sample blocks keep their inner order and merely start four places earlier, since
    // exposure, the two highlight controls and vibrance are stored last: 7 maps to 11 and 62 to
    // 66.
    if (index >= 7 && index < 63)
        return inq_parameter(index + 4);
    if (index >= 63 && index <= 66)
        return global[static_cast<size_t>(index - 63)].get();
    return nullptr;
}

void HSVChangeOp::handle_parameter_change(Parameter* parameter)
{
    // The count determines inq_n_parameters and the number of groups, so listeners are told before
    // the base class handles the change.
    if (parameter == &count)
        emit n_parameters_changed();
    MaskedOneToOnePMO::handle_parameter_change(parameter);
}

void HSVChangeOp::create_outputs(int, PixelMapOperation*)
{
    make_output_like_input(4);
}

void HSVChangeOp::create_kernel()
{
    delete kernel;
    // Cleared before the input is looked up, so without an input the pointer is null instead of
    // dangling and compute_area returns false.
    kernel = nullptr;
    if (ZVirtualGeneralPixelMap* in = inq_input_map(0))
        kernel = create_typed_kernel<HSVChangeInternal, HSVChangeInternalTyped>(in->inq_depth());
}

// Brings the kernel up to date with the parameters, then runs it over the bounds of the requested
// area. Tone tables are rebuilt only when needed, since each takes several power and curve
// evaluations per channel level.
bool HSVChangeOp::compute_area(int level, int, const OutputAreaMap& requested)
{
    if (!kernel)
        return false;
    // Read before inq_n_samples so that the count used below comes after this read.
    count.read_value(0);
    const int n = inq_n_samples();
    kernel->set_n_samples(n);
    bool global_changed = false;
    for (auto& p : global)
        global_changed = p->has_changed(0) || global_changed;
    if (global_changed || !kernel->is_tables_ready()) {
        float v[MetaHSVChangeOp::n_global];
        for (size_t i = 0; i < global.size(); ++i)
            v[i] = global[i]->read_value(0);
        // The argument order differs from the parameter order, which is why the enum names are
        // used to pick the values.
        kernel->set_global_adjustments(v[hue_i], v[saturation_i], v[brightness_i], v[gamma_i], v[contrast_i],
                                       v[exposure_i], v[clipping_i], v[detail_i], v[vibrance_i]);
    }
    for (int s = 0; s < n; ++s) {
        auto& p = samples[static_cast<size_t>(s)];
        bool changed = false;
        // Starts at 1 because entry 0 is the fuzziness, which does not enter the tables and is
        // read separately below.
        for (size_t k = 1; k < 6; ++k)
            changed = p[k]->has_changed(0) || changed;
        // A sample this kernel has no tables for yet builds them whatever its
        // flags say: they may have been taken by an earlier kernel.
        if (changed || !kernel->is_tables_ready() || !kernel->has_sample_tables(s)) {
            float v[6];
            for (size_t k = 1; k < 6; ++k)
                v[k] = p[k]->read_value(0);
            kernel->set_sample_adjustments(s, v[1], v[2], v[3], v[4], v[5]);
        }
        // Fuzziness and colour cost only a few operations to convert, so they are passed on every
        // time without asking whether they changed.
        const float fuzziness = p[0]->read_value(0);
        const ZF_Pixel c = colours[static_cast<size_t>(s)]->read_value(0);
        kernel->set_sample_colour(s, static_cast<float>(c.red), static_cast<float>(c.green),
                                  static_cast<float>(c.blue), fuzziness);
    }
    area.read_value(0);
    kernel->set_use_mask(is_masked());
    // Has to follow the sample loop, which still relies on the flag being unset to build every
    // table on a kernel's first run.
    kernel->set_tables_ready();
    return run_kernel(kernel, requested.inq_bounds(), level, 0, nullptr);
}
