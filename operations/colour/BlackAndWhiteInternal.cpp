/*
 * Turns colour pixels grey, with a brightness that depends on how near their hue lies to a set of
 * sample hues, and can blend the result in through a mask. The setters store each sample as
 * brightness, width and hue; the pixel code only reads these, so they must be set before a run.
 * apply_to_region checks the formats, then uses either the block-wise row form or grey_of pixel by
 * pixel. The two must give identical results, so a change to the arithmetic of one has to be made
 * in the other.
 */
#include "operations/colour/BlackAndWhiteInternal.h"

#include "foundation/math/ZIntPoint.h"
#include "foundation/math/ZIntRect.h"
#include "operations/core/kernels/WideRows.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

// Declared without a body, so a sample type other than the two below fails to compile. The shift
// replaces a division in the mask blend.
template <class T>
struct Scale;
template <>
struct Scale<uint8_t> {
    static constexpr uint32_t full = 255;
    static constexpr int shift = 8;
};
template <>
struct Scale<uint16_t> {
    static constexpr uint32_t full = 65535;
    static constexpr int shift = 16;
};

// Hue and saturation in single precision: the channel that is smallest
// first (red, then green) picks the sector.
inline float hue_from(float r, float g, float b, float mx, float mn)
{
    // The caller must have ruled out mx == mn, which would divide by zero. The result is in sixths
    // of the circle: pure red gives 5 + 1 = 6.
    if (r == mn)
        return 3.0f - (g - b) / (mx - mn);
    if (g == mn)
        return 5.0f - (b - r) / (mx - mn);
    return 1.0f - (r - g) / (mx - mn);
}

// x / N for every 8-bit value: the same quotients as the division, without
// it in the pixel loop.
struct UnitTable {
    float v[256];
    UnitTable()
    {
        for (int i = 0; i < 256; ++i)
            v[i] = static_cast<float>(i) / 255.0f;
    }
};
const UnitTable unit_table;

template <class T>
inline float unit(int x)
{
    // Only 8-bit samples use the table, so x must lie within 0 to 255 there.
    if constexpr (sizeof(T) == 1)
        return unit_table.v[x];
    else
        return static_cast<float>(x) / 65535.0f;
}

// The row form: grey_of written without branches, for the compiler to
// vectorize. Every quotient is taken with a divisor that is never 0 and
// the results are chosen between afterwards; the operations, their order
// and their precision are grey_of's, so each pixel comes out bit for bit
// the same (x / 255.0f is the unit table's entry).
template <class T, bool Masked>
__attribute__((always_inline)) inline void grey_row(const BlackAndWhiteInternal& k, const T* s, T* d, const T* m,
                                                    int width)
{
    constexpr float N = static_cast<float>(Scale<T>::full);
    constexpr uint32_t M = Scale<T>::full;
    constexpr int Q = Scale<T>::shift;
    // Blocks of pixels, each step a loop over the block, so that the
    // samples' loop runs inside the block rather than inside each pixel.
    constexpr int block = 64;
    // Local copies, since stores through a byte-sized d might alias the kernel's fields and force
    // them to be read again.
    const int n = k.n_samples;
    const bool divide = k.use_mask;
    const float saturated = k.saturated_brightness;
    for (int x0 = 0; x0 < width; x0 += block) {
        // The last block may be shorter: a width of 150 is done as 64, 64 and 22.
        const int nb = std::min(block, width - x0);
        const T* sb = s + 4 * x0;
        T* db = d + 4 * x0;
        float hue[block], value[block], sat[block], target[block];
        for (int j = 0; j < nb; ++j) {
            const float r = static_cast<float>(sb[4 * j + 2]) / N;
            const float g = static_cast<float>(sb[4 * j + 1]) / N;
            const float b = static_cast<float>(sb[4 * j]) / N;
            const float mx = std::max(r, std::max(g, b));
            const float mn = std::min(r, std::min(g, b));
            const bool grey = mx == mn;
            // Same order of tests as hue_from, red before green, so ties fall into the same
            // sector.
            const float base = r == mn ? 3.0f : (g == mn ? 5.0f : 1.0f);
            const float along = r == mn ? g - b : (g == mn ? b - r : r - g);
            // Greys divide by 1 instead of 0; the quotient is dropped two lines below.
            const float hue_step = along / (grey ? 1.0f : mx - mn);
            const float chroma = (mx - mn) / (grey ? 1.0f : mx);
            hue[j] = grey ? 0.0f : base - hue_step;
            sat[j] = grey ? 0.0f : chroma;
            value[j] = mx;
            // The starting brightness, which a sample can raise but never lower.
            target[j] = saturated * mx;
        }
        for (int i = 0; i < n; ++i) {
            const float c = k.sample_hue[i];
            const float w = k.sample_width[i];
            const float brightness = k.sample_brightness[i];
            for (int j = 0; j < nb; ++j) {
                const float dist = std::min(std::fabs(hue[j] - c), std::fabs(hue[j] + 6.0f - c));
                const float t = divide ? dist / w : w * dist;
                const double v = (1.0 - static_cast<double>(t)) * brightness * value[j];
                // The plain & evaluates both sides and so adds no branch. Samples do not add up:
                // the brightest match wins.
                const bool raises = (t < 1.0f) & (v > target[j]);
                target[j] = raises ? static_cast<float>(v) : target[j];
            }
        }
        for (int j = 0; j < nb; ++j) {
            // Saturation mixes the pixel's own value with the target. Value 0.4, target 0.6 and
            // saturation 0.5 give 0.5; a grey keeps its value whatever the samples say.
            float q = static_cast<float>((1.0 - static_cast<double>(sat[j])) * value[j] +
                                         static_cast<double>(sat[j]) * target[j]);
            // Must come before the cast, because a bright sample can lift q above what T can hold.
            q = std::min(q, 1.0f);
            const uint32_t v = static_cast<T>(q * N);
            if (Masked) {
                // Mask 0 is a case of its own because the shift loses a little: 255 x 200 >> 8 is
                // 199, not the original 200. At 16 bits the weighted sum is at most 65535 x 65535,
                // which fits uint32_t.
                const uint32_t mv = m[x0 + j];
                for (int c = 0; c < 3; ++c) {
                    const uint32_t was = sb[4 * j + c];
                    db[4 * j + c] = static_cast<T>(mv == 0 ? was : ((M - mv) * was + mv * v) >> Q);
                }
            } else {
                db[4 * j] = static_cast<T>(v);
                db[4 * j + 1] = static_cast<T>(v);
                db[4 * j + 2] = static_cast<T>(v);
            }
            db[4 * j + 3] = sb[4 * j + 3];
        }
    }
}

template <class T, bool Masked>
void grey_rows_plain(const BlackAndWhiteInternal& k, const T* s, size_t ss, T* d, size_t ds, const T* m, size_t ms,
                     int width, int height)
{
    // Strides count samples, not bytes. Without a mask m is null, so no offset is added to it.
    for (int y = 0; y < height; ++y)
        grey_row<T, Masked>(k, s + y * ss, d + y * ds, Masked ? m + y * ms : nullptr, width);
}

#if ORVENNA_WIDE_ROWS
// The target attribute allows AVX2 instructions in this function only, and the forced inlining
// compiles grey_row's body under it. It may be called only once the processor is known to support
// them.
template <class T, bool Masked>
__attribute__((target("avx2"))) void grey_rows_avx2(const BlackAndWhiteInternal& k, const T* s, size_t ss, T* d,
                                                    size_t ds, const T* m, size_t ms, int width, int height)
{
    for (int y = 0; y < height; ++y)
        grey_row<T, Masked>(k, s + y * ss, d + y * ds, Masked ? m + y * ms : nullptr, width);
}
#endif

template <class T, bool Masked>
void grey_rows(const BlackAndWhiteInternal& k, const T* s, size_t ss, T* d, size_t ds, const T* m, size_t ms,
               int width, int height)
{
#if ORVENNA_WIDE_ROWS
    if (has_avx2_rows()) {
        grey_rows_avx2<T, Masked>(k, s, ss, d, ds, m, ms, width, height);
        return;
    }
#endif
    grey_rows_plain<T, Masked>(k, s, ss, d, ds, m, ms, width, height);
}

} // namespace

void BlackAndWhiteInternal::set_n_samples(int n)
{
    // The pixel loops run up to this count without checking, so it must never exceed the sample
    // arrays.
    n_samples = std::clamp(n, 0, max_samples);
}

float BlackAndWhiteInternal::hue_of(float r, float g, float b)
{
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    return mx == mn ? 0.0f : hue_from(r, g, b, mx, mn);
}

void BlackAndWhiteInternal::set_sample(int s, float brightness, float red, float green, float blue, float fuzziness)
{
    // An index outside the arrays is ignored. Storing a sample does not raise the count;
    // set_n_samples does that.
    if (s < 0 || s >= max_samples)
        return;
    sample_brightness[s] = brightness;
    // The 1.001 keeps the width above zero at fuzziness 1, where it is about 0.006, because the
    // masked form divides by it. Fuzziness 0 gives about 6.006.
    sample_width[s] = static_cast<float>((1.001 - static_cast<double>(fuzziness)) * 6.0);
    sample_hue[s] = hue_of(red, green, blue);
}

// Takes the channels in memory order, blue first.
template <class T>
T BlackAndWhiteInternalTyped<T>::grey_of(int bi, int gi, int ri) const
{
    constexpr float N = static_cast<float>(Scale<T>::full);
    const float r = unit<T>(ri);
    const float g = unit<T>(gi);
    const float b = unit<T>(bi);
    const float mx = std::max(r, std::max(g, b));
    const float mn = std::min(r, std::min(g, b));
    float hue = 0.0f;
    float sat = 0.0f;
    // Greys keep hue and saturation 0; the mix below then returns mx, so the samples have no
    // effect on them.
    if (mx != mn) {
        hue = hue_from(r, g, b, mx, mn);
        sat = (mx - mn) / mx;
    }
    float target = saturated_brightness * mx;
    const int n = n_samples;
    for (int s = 0; s < n; ++s) {
        const float c = sample_hue[s];
        const float d = std::min(std::fabs(hue - c), std::fabs(hue + 6.0f - c));
        // With an Area the fuzziness term divides: a larger fuzziness
        // narrows the match there.
        const float t = use_mask ? d / sample_width[s] : sample_width[s] * d;
        // At 1 or beyond the pixel is outside the sample's reach. Inside, the effect fades
        // linearly: t = 0.25, brightness 2 and mx 0.4 give 0.6.
        if (t < 1.0f) {
            const double v = (1.0 - static_cast<double>(t)) * sample_brightness[s] * mx;
            if (v > target)
                target = static_cast<float>(v);
        }
    }
    float q = static_cast<float>((1.0 - static_cast<double>(sat)) * mx + static_cast<double>(sat) * target);
    q = std::min(q, 1.0f);
    return static_cast<T>(q * N);
}

template <class T>
void BlackAndWhiteInternalTyped<T>::apply_to_region(ZGeneralPixelMap* const* input_maps, const ZIntRect* input_rects,
                                                    ZGeneralPixelMap* const* output_maps,
                                                    const ZIntPoint& output_position, const ZIntPoint&, int)
{
    constexpr int pixel_bytes = 4 * static_cast<int>(sizeof(T));
    constexpr uint32_t M = Scale<T>::full;
    constexpr int Q = Scale<T>::shift;
    const ZGeneralPixelMap* in = input_maps[0];
    ZGeneralPixelMap* out = output_maps[0];
    if (!in || !out || in->inq_bytes_per_pixel() != pixel_bytes || out->inq_bytes_per_pixel() != pixel_bytes)
        return;
    const ZGeneralPixelMap* mask = use_mask ? input_maps[1] : nullptr;
    // A required mask that is missing or of another depth ends the run with nothing written,
    // rather than treating the whole area as selected.
    if (use_mask && (!mask || mask->inq_bytes_per_pixel() != static_cast<int>(sizeof(T))))
        return;
    const ZIntRect& r = input_rects[0];
    const int w = r.inq_width();
    if (use_row_form) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0)) + 4 * static_cast<size_t>(r.x0);
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y)) + 4 * static_cast<size_t>(output_position.x);
        // Strides come in bytes and are turned into samples, the unit in which the row functions
        // step their pointers.
        const size_t ss = static_cast<size_t>(in->inq_row_stride()) / sizeof(T);
        const size_t ds = static_cast<size_t>(out->inq_row_stride()) / sizeof(T);
        if (mask)
            grey_rows<T, true>(*this, s, ss, d, ds,
                               reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0)) + input_rects[1].x0,
                               static_cast<size_t>(mask->inq_row_stride()) / sizeof(T), w, r.inq_height());
        else
            grey_rows<T, false>(*this, s, ss, d, ds, nullptr, 0, w, r.inq_height());
        return;
    }
    for (int y = 0; y < r.inq_height(); ++y) {
        const T* s = reinterpret_cast<const T*>(in->inq_row(r.y0 + y)) + 4 * static_cast<size_t>(r.x0);
        T* d = reinterpret_cast<T*>(out->inq_row(output_position.y + y)) + 4 * static_cast<size_t>(output_position.x);
        if (!mask) {
            for (int x = 0; x < w; ++x, s += 4, d += 4) {
                const T v = grey_of(s[0], s[1], s[2]);
                d[0] = v;
                d[1] = v;
                d[2] = v;
                d[3] = s[3];
            }
            continue;
        }
        const T* m = reinterpret_cast<const T*>(mask->inq_row(input_rects[1].y0 + y)) + input_rects[1].x0;
        for (int x = 0; x < w; ++x, s += 4, d += 4) {
            const uint32_t mv = m[x];
            // Copies the pixel exactly, as the row form does, and spares the sample loop.
            if (mv == 0) {
                d[0] = s[0];
                d[1] = s[1];
                d[2] = s[2];
                d[3] = s[3];
                continue;
            }
            const uint32_t v = grey_of(s[0], s[1], s[2]);
            for (int c = 0; c < 3; ++c)
                d[c] = static_cast<T>(((M - mv) * s[c] + mv * v) >> Q);
            d[3] = s[3];
        }
    }
}

// The member definitions are visible only in this source file, so each supported sample type has
// to be instantiated here.
template class BlackAndWhiteInternalTyped<uint8_t>;
template class BlackAndWhiteInternalTyped<uint16_t>;
