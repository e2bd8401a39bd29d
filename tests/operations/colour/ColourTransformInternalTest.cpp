// Color Transform kernels: the weight table, the worked pixels, and every
// 8-bit colour (a million random 16-bit ones) against a reference written
// from the rule, in both modes, with and without an Area.
#include "operations/colour/ColourTransformInternal.h"

#include "tests/operations/colour/support/ColourKernelTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace colour_test;

namespace {

// Components run from 0 to 1 and are listed red first, while pixels hold blue first, so every
// reader of this struct has to reorder them. An offset component of 0.5 means no shift.
struct Change {
    float fuzziness, red, green, blue, offset_red, offset_green, offset_blue;
};

// The rule for one channel value of one pixel, limited and masked.
template <class T>
int64_t reference(const T* p, int c, const Change* changes, int n, int mode, const T* mask)
{
    const bool wide = sizeof(T) == 2;
    const float N = wide ? 65535.0f : 255.0f;
    const double S = wide ? 4294967296.0 : 65536.0;
    // exp(-i x 9 / 4096) x S for the 4096 indices, worked out once.
    static std::vector<int64_t> falloff[2];
    // Filled on the first call for a sample type and only read afterwards; entry 0 is the full
    // weight S.
    std::vector<int64_t>& table = falloff[wide ? 1 : 0];
    if (table.empty())
        for (int i = 0; i < 4096; ++i)
            table.push_back(static_cast<int64_t>(std::exp(-static_cast<double>(i) * 9 / 4096) * S));
    // Starting above zero keeps the division by W defined with no colours and pulls the average
    // towards no change when every weight is small. Black under red_to_white at 8 bits has w = 8
    // and an offset of 127, so a = 8 x 127 / (16 + 8) = 42.
    int64_t W = wide ? 4096 : 16;
    int64_t sum = 0;
    for (int k = 0; k < n; ++k) {
        const Change& ch = changes[k];
        // The + 1 keeps the divisor at 1 or more for fuzziness 0. At 0.5 the 8-bit divisor is 0.5
        // x 4 x 3 + 1 = 7; a larger divisor gives a smaller index, so the change reaches further.
        const int64_t divisor = static_cast<int64_t>(static_cast<double>(ch.fuzziness * (wide ? 20.0f : 4.0f)) * 3 + 1);
        const int64_t t[3] = {static_cast<int64_t>(ch.blue * N), static_cast<int64_t>(ch.green * N),
                              static_cast<int64_t>(ch.red * N)};
        // The cast drops the fraction towards zero, so offsets 1 and 0 give 127 and -127 at 8
        // bits, equal and opposite.
        const int64_t o[3] = {static_cast<int64_t>((ch.offset_blue - 0.5f) * N),
                              static_cast<int64_t>((ch.offset_green - 0.5f) * N),
                              static_cast<int64_t>((ch.offset_red - 0.5f) * N)};
        int64_t d2 = 0;
        for (int j = 0; j < 3; ++j)
            d2 += (p[j] - t[j]) * (p[j] - t[j]);
        // Distances past the end share the last entry, which is small but not zero, so a far
        // colour is still shifted when nothing nearer outweighs it.
        const int64_t index = std::min<int64_t>(d2 / divisor, 4095);
        const int64_t w = table[static_cast<size_t>(index)];
        W += w;
        sum += w * o[c];
    }
    const int64_t a = sum / W;
    const int64_t x = p[c];
    // Mode 0 adds the average shift, the other mode scales by it. Scaling with a = 0 multiplies by
    // 127/128 and so darkens slightly. The result may leave the range here and is limited later.
    const int64_t v = mode == 0 ? x + a : (wide ? (x * (a + 32767)) >> 15 : (x * (a + 127)) >> 7);
    if (!mask)
        return std::clamp<int64_t>(v, 0, wide ? 65535 : 255);
    // Mask 0 has to bypass the blend, whose weights add up to 255 over a divisor of 256: 200 would
    // come out as 199.
    if (*mask == 0)
        return x;
    // The unlimited v goes into the blend and only the sum is limited, so an overshoot still
    // counts under a partial mask.
    if (!wide) {
        const int64_t m = *mask;
        const int64_t s = x * (255 - m) + v * m;
        return s < 0 ? 0 : s > 65535 ? 255 : s >> 8;
    }
    // Only the top byte weighs. A mask of 1 to 255 is not zero but gives m = 0, so x = 65535
    // becomes 65279 instead of staying as it was.
    const int64_t m = *mask >> 8;
    return std::clamp<int64_t>((x * (255 - m) + v * m) >> 8, 0, 65535);
}

// T has to be named by the caller, as no argument reveals the sample type. Every wrong channel is
// counted, but just the first is reported, which keeps a broken kernel from flooding the log.
template <class T, class K>
int count_mismatches(K& k, const ZGeneralPixelMap& in, const ZGeneralPixelMap* mask, const ZGeneralPixelMap& out,
                     const Change* changes, int n, int mode)
{
    int bad = 0;
    for (int y = 0; y < in.inq_height(); ++y)
        for (int x = 0; x < in.inq_width(); ++x) {
            const T* s = pixel<T>(in, x, y);
            const T* d = pixel<T>(out, x, y);
            const T* m = mask ? pixel<T>(*mask, x, y) : nullptr;
            for (int c = 0; c < 3; ++c) {
                const int64_t e = reference<T>(s, c, changes, n, mode, m);
                if (d[c] != e && bad++ == 0)
                    ADD_FAILURE() << "pixel (" << int(s[0]) << ", " << int(s[1]) << ", " << int(s[2]) << ") channel "
                                  << c << " mask " << (m ? int(*m) : -1) << ": " << int(d[c]) << " expected " << e;
            }
            if (d[3] != s[3] && bad++ == 0)
                ADD_FAILURE() << "the fourth channel is not the input's";
        }
    (void)k;
    return bad;
}

// With n = 0 the array is not read, so changes may then be null.
template <class K>
void configure(K& k, const Change* changes, int n, int mode)
{
    k.set_n_colours(n);
    k.set_mode(mode);
    for (int i = 0; i < n; ++i)
        k.set_colour_change(i, changes[i].fuzziness, changes[i].red, changes[i].green, changes[i].blue,
                            changes[i].offset_red, changes[i].offset_green, changes[i].offset_blue);
}

const Change red_to_white = {0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f};
// The fuzziness values give 8-bit divisors 7, 13 and 1, and the offsets lie on both sides of 0.5,
// so shifts of both signs are averaged.
const Change three_changes[3] = {
    {0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 0.2f, 0.9f},
    {1.0f, 0.3f, 0.6f, 0.2f, 0.0f, 0.7f, 0.5f},
    {0.0f, 0.1f, 0.1f, 0.8f, 0.9f, 0.0f, 0.3f},
};

// Runs one pixel and returns the sums before they are limited, in 32 bits for 8-bit samples and 64
// bits for 16-bit ones.
template <class T, class K>
void pixel_of(K& k, T b, T g, T r, typename std::conditional<sizeof(T) == 1, int32_t, int64_t>::type* v)
{
    const T p[4] = {b, g, r, 0};
    k.transform(p, v);
}

} // namespace

// Pins both ends of the table and the divisors, since the cast to integer makes each of them
// exact.
TEST(ColourTransformInternal, WeightTable)
{
    ColourTransformInternal8 k8;
    ColourTransformInternal16 k16;
    EXPECT_EQ(k8.weight_table[0], 65536);
    EXPECT_EQ(k8.weight_table[4095], 8);
    EXPECT_EQ(k16.weight_table[0], int64_t(1) << 32);
    EXPECT_EQ(k16.weight_table[4095], 531206);
    // Fuzziness 0, 0.1, 0.5 and 1 give divisors 1, 2, 7, 13 (8-bit) and 1,
    // 7, 31, 61 (16-bit).
    const float f[4] = {0.0f, 0.1f, 0.5f, 1.0f};
    const int d8[4] = {1, 2, 7, 13};
    const int d16[4] = {1, 7, 31, 61};
    // The neutral offsets and black target play no part in the divisor.
    for (int i = 0; i < 4; ++i) {
        k8.set_colour_change(0, f[i], 0, 0, 0, 0.5f, 0.5f, 0.5f);
        k16.set_colour_change(0, f[i], 0, 0, 0, 0.5f, 0.5f, 0.5f);
        EXPECT_EQ(k8.divisor[0], d8[i]);
        EXPECT_EQ(k16.divisor[0], d16[i]);
    }
}

TEST(ColourTransformInternal, WorkedPixels)
{
    ColourTransformInternal8 k8;
    configure(k8, &red_to_white, 1, 0);
    int32_t v[3];
    // The pixel is the target itself, so the distance is 0 and the weight 65536: 65536 x 127 /
    // 65552 gives 126, because the starting 16 in the sum costs one level.
    pixel_of<uint8_t>(k8, 0, 0, 255, v);
    EXPECT_EQ(v[0], 126);
    EXPECT_EQ(v[1], 126);
    EXPECT_EQ(v[2], 255 + 126); // limited to 255 when written
    pixel_of<uint8_t>(k8, 0, 0, 0, v);
    EXPECT_EQ(v[0], 42);
    EXPECT_EQ(v[2], 42);

    ColourTransformInternal16 k16;
    configure(k16, &red_to_white, 1, 0);
    int64_t w[3];
    pixel_of<uint16_t>(k16, 0, 0, 0, w);
    EXPECT_EQ(w[0], 32516);
    pixel_of<uint16_t>(k16, 0, 0, 65535, w);
    EXPECT_EQ(w[0], 32766);

    // No colours, Multiplicative: x x 127 >> 7.
    ColourTransformInternal8 m8;
    // Having no colours leaves a shift of 0, and the null array is never read.
    configure(m8, nullptr, 0, 1);
    pixel_of<uint8_t>(m8, 255, 200, 100, v);
    EXPECT_EQ(v[0], 253);
    EXPECT_EQ(v[1], 198);
    EXPECT_EQ(v[2], 99);
    ColourTransformInternal16 m16;
    configure(m16, nullptr, 0, 1);
    pixel_of<uint16_t>(m16, 65535, 0, 0, w);
    EXPECT_EQ(w[0], 65533);

    // Two colours with opposite offsets at the same distance cancel.
    const Change opposite[2] = {{0.5f, 1.0f, 0.0f, 0.0f, 1.0f, 1.0f, 1.0f}, {0.5f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f}};
    // The pixel is 128 and 127 away from each target in blue and red, so both weights are equal
    // and the offsets 127 and -127 sum to 0.
    configure(k8, opposite, 2, 0);
    pixel_of<uint8_t>(k8, 128, 0, 128, v);
    EXPECT_EQ(v[0], 128);
    EXPECT_EQ(v[2], 128);
}

// Counts outside 0 to 8 are held at the nearer end.
TEST(ColourTransformInternal, CountHeldToTheArrays)
{
    ColourTransformInternal8 k;
    k.set_n_colours(11);
    EXPECT_EQ(k.n_colours, 8);
    k.set_n_colours(-1);
    EXPECT_EQ(k.n_colours, 0);
}

TEST(ColourTransformInternal, EveryColour8Bit)
{
    auto mask = mask_pattern(chunk_width, chunk_height, false);
    auto in = all_colours_chunk(0);
    auto out = output_like(*in);
    // Additive without an Area, Multiplicative with one.
    for (int pass = 0; pass < 2; ++pass) {
        ColourTransformInternal8 k;
        configure(k, three_changes, 3, pass);
        k.set_use_mask(pass == 1);
        ZGeneralPixelMap* m = pass == 1 ? mask.get() : nullptr;
        int bad = 0;
        // The output map is reused from chunk to chunk, and the loop ends at the first chunk with
        // a mismatch.
        for (int c = 0; c < n_chunks && bad == 0; c += chunk_step) {
            fill_all_colours_chunk(*in, c);
            run_whole(k, *in, m, *out);
            bad += count_mismatches<uint8_t>(k, *in, m, *out, three_changes, 3, pass);
        }
        EXPECT_EQ(bad, 0) << "pass " << pass;
    }
}

TEST(ColourTransformInternal, RandomColours16Bit)
{
    auto in = random_colours16(1024, 1024, 9);
    auto mask = mask_pattern(1024, 1024, true);
    // The low bit of pass picks the mode and passes 2 and 3 add the mask, which covers all four
    // pairings.
    for (int pass = 0; pass < 4; ++pass) {
        auto out = output_like(*in);
        ColourTransformInternal16 k;
        configure(k, three_changes, 3, pass % 2);
        k.set_use_mask(pass >= 2);
        ZGeneralPixelMap* m = pass >= 2 ? mask.get() : nullptr;
        run_whole(k, *in, m, *out);
        EXPECT_EQ(count_mismatches<uint16_t>(k, *in, m, *out, three_changes, 3, pass % 2), 0) << "pass " << pass;
    }
}

TEST(ColourTransformInternal, UnknownModeWritesNothing)
{
    auto in = random_colours16(8, 2, 1);
    auto out = output_like(*in);
    // A known byte is laid over both rows first, so that a write by the kernel would show; the
    // byte tested lies in the first pixel of the second row.
    std::fill(out->inq_data(), out->inq_data() + out->inq_row_stride() * 2, uint8_t(0xAB));
    ColourTransformInternal16 k;
    k.set_mode(2);
    run_whole(k, *in, nullptr, *out);
    EXPECT_EQ(out->inq_row(1)[5], 0xAB);
}
