// Blending and masked operations of ZGeneralPixelMap: compositing against a
// per-pixel reference on random pixels (8 and 16 bits), weights, clipping at
// every edge, type checks, masked copies through run-length masks and masks
// made from alpha, rectangle masks, and the flat sample lists.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/math/ZShortVector.h"
#include "pixelmaps/map/ZRunLengthMask.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

using namespace pixel_map_test;

namespace {

// ---- Reference compositing, one pixel at a time ------------------------------------------

// bgra8: weight a in 1/256 (256 = full).
void reference_composite8(const uint8_t* s, uint8_t* d, int a)
{
    const int alpha = s[3];
    int e = alpha;
    // At full weight an opaque pixel is copied exactly. Sending it through the mix below would
    // darken it, since that divides by 256.
    if (a >= 256) {
        if (alpha == 255) {
            for (int c = 0; c < 4; ++c)
                d[c] = s[c];
            return;
        }
    } else {
        // Scaling truncates, so an opaque pixel at a = 128 gets e = 127, and alpha 1 at the same
        // weight gets 0.
        e = (alpha * a) >> 8;
    }
    if (e == 0)
        return;
    // The factors add up to 255 but the shift divides by 256, so results lean low: 200 mixed with
    // 200 gives (200 * 255) >> 8 = 199.
    for (int c = 0; c < 3; ++c)
        d[c] = static_cast<uint8_t>((s[c] * e + d[c] * (255 - e)) >> 8);
    // Once something is mixed in, the destination becomes opaque; its former alpha plays no part
    // in the colours.
    d[3] = 255;
}

uint16_t reference_mix16(uint32_t s, uint32_t d, uint32_t a)
{
    const uint64_t sum = uint64_t(s) * a + uint64_t(d) * (65535 - a);
    // Sums below 2^31 round down and the rest round up. 65535 over 0 at 32768 gives 32767.5 and so
    // 32767, while 65535 over 65535 stays 65535 instead of falling to 65534.
    return static_cast<uint16_t>(sum < (uint64_t(1) << 31) ? sum / 65536 : (sum + 65535) / 65536);
}

void reference_composite16(const uint16_t* s, uint16_t* d)
{
    // There is no weight here: full alpha copies the four channels, zero leaves the destination
    // with its own alpha, and the rest are mixed and become opaque.
    const uint32_t a = s[3];
    if (a == 65535) {
        for (int c = 0; c < 4; ++c)
            d[c] = s[c];
    } else if (a != 0) {
        for (int c = 0; c < 3; ++c)
            d[c] = reference_mix16(s[c], d[c], a);
        d[3] = 65535;
    }
}

// Noise with a share of fully transparent and fully opaque pixels, so that
// every branch of the compositing is met.
ZGeneralPixelMap noise_with_alpha(int w, int h, int type, unsigned seed)
{
    ZGeneralPixelMap m(w, h, type);
    fill_noise(m, seed);
    std::mt19937 gen(seed + 1000);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            // Picks 2 and 3 keep the noise alpha, so about half the pixels stay partly
            // transparent, a quarter become clear and a quarter opaque. Fixed seeds make the maps
            // repeatable.
            const unsigned pick = gen() % 4;
            if (pick >= 2)
                continue;
            if (type == bgra8)
                byte_at(m, x, y, 3) = pick == 0 ? 0 : 255;
            else
                word_at(m, x, y, 3) = pick == 0 ? 0 : 65535;
        }
    }
    return m;
}

// What a clipped operation from rectangle r of the source to point p must
// touch: destination pixel (x, y) takes source pixel (x - p.x + r.x0,
// y - p.y + r.y0) when that lies in r and in the source.
bool source_of(const ZGeneralPixelMap& source, const ZIntRect& r, const ZIntPoint& p, int x, int y, int& sx,
               int& sy)
{
    // For r starting at (4, 3) and p = (20, -5), destination pixel (20, 0) takes source pixel (4,
    // 8). Both outputs are written even when the result is false.
    sx = x - p.x + r.x0;
    sy = y - p.y + r.y0;
    return sx >= r.x0 && sx < r.x1 && sy >= r.y0 && sy < r.y1 && sx >= 0 && sy >= 0 && sx < source.inq_width() &&
           sy < source.inq_height();
}

// Rectangles and points that clip at each of the four edges of a 30 x 20
// destination from a 25 x 18 source, and a few that clip to nothing.
struct Placement {
    ZIntRect r;
    ZIntPoint p;
};
// Where r begins outside the source, the remaining pixels must not shift: with r from (-5, -4) and
// p = (2, 1), source pixel (0, 0) lands on (7, 5). The placements at x = 30 and x = -25 lie just
// beyond the destination, and the last has no width.
const Placement placements[] = {
    {ZIntRect(0, 0, 25, 18), ZIntPoint(0, 0)},     {ZIntRect(0, 0, 25, 18), ZIntPoint(-3, -2)},
    {ZIntRect(0, 0, 25, 18), ZIntPoint(12, 9)},    {ZIntRect(-5, -4, 10, 30), ZIntPoint(2, 1)},
    {ZIntRect(4, 3, 40, 12), ZIntPoint(20, -5)},   {ZIntRect(2, 6, 9, 17), ZIntPoint(27, 15)},
    {ZIntRect(0, 0, 25, 18), ZIntPoint(30, 0)},    {ZIntRect(0, 0, 25, 18), ZIntPoint(-25, 0)},
    {ZIntRect(10, 10, 10, 15), ZIntPoint(0, 0)},
};

// A random mask over n positions with runs of random lengths.
ZRunLengthMask random_mask(int n, unsigned seed)
{
    std::mt19937 gen(seed);
    ZShortVector labels(n);
    int16_t label = static_cast<int16_t>(gen() % 2);
    for (int i = 0; i < n; ++i) {
        // The label flips with a chance of one in five per position, giving runs of about five
        // positions, and it may start as 0 or 1.
        if (gen() % 5 == 0)
            label = static_cast<int16_t>(1 - label);
        labels[i] = label;
    }
    return ZRunLengthMask::from_labels(labels, 1);
}

// Runs alternate between outside and inside, beginning with outside, so {0, 64} puts the first 64
// positions inside. Values are narrowed to 16 bits, so a run must not exceed 32767; negative ones
// pass through, which lets a test build a malformed mask.
ZRunLengthMask mask_of_runs(std::initializer_list<int> runs)
{
    ZShortVector v(static_cast<int>(runs.size()));
    int i = 0;
    for (int r : runs)
        v[i++] = static_cast<int16_t>(r);
    return ZRunLengthMask(v);
}

std::vector<int> runs_of(const ZShortVector& v)
{
    return std::vector<int>(v.inq_values(), v.inq_values() + v.inq_count());
}

} // namespace

// ---- blend_area ----------------------------------------------------------------------------

TEST(ZGeneralPixelMapBlendTest, BlendMatchesReferenceForEveryWeight)
{
    const ZGeneralPixelMap source = noise_with_alpha(41, 23, bgra8, 3);
    const ZGeneralPixelMap original = noise_with_alpha(41, 23, bgra8, 4);
    // Weights and the 1/256 step each becomes (halves to even).
    const struct {
        // The step is weight * 256, rounded and held to 0..256: 0.3 gives 76.8 and so 77, and
        // 0.999 gives 255.7 and so full weight. A NaN counts as 0.
        double weight;
        int a;
    } weights[] = {{1.0, 256}, {0.999, 256}, {7.5, 256}, {0.5, 128}, {0.3, 77}, {1.5 / 256, 2}, {2.5 / 256, 2},
                   {3.5 / 256, 4}, {0.001, 0}, {0.5 / 256, 0}, {-1.0, 0}, {std::nan(""), 0}};
    for (const auto& w : weights) {
        SCOPED_TRACE(w.weight);
        ZGeneralPixelMap out(original);
        out.blend_from(source, w.weight);
        ZGeneralPixelMap expected(original);
        // With a step of 0 the reference is skipped, so the expected map stays equal to the
        // original.
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 41; ++x)
                if (w.a > 0)
                    reference_composite8(&byte_at(source, x, y), &byte_at(expected, x, y), w.a);
        EXPECT_TRUE(same_pixels(out, expected));
    }
}

TEST(ZGeneralPixelMapBlendTest, BlendEdgeCases)
{
    ZGeneralPixelMap white(1, 1, bgra8);
    ZGeneralPixelMap black(1, 1, bgra8);
    const uint8_t white_half[4] = {255, 255, 255, 128};
    std::memcpy(&byte_at(white, 0, 0), white_half, 4);
    fill_bytes(black, 0);
    // (255 * 128 + 0 * 127) >> 8 is 127, just under half, and the alpha goes from 0 to 255.
    black.blend_from(white, 1.0);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(byte_at(black, 0, 0, c), 127);
    EXPECT_EQ(byte_at(black, 0, 0, 3), 255);

    // An opaque pixel at weight 0.5 is blended with e = 127, not copied.
    ZGeneralPixelMap opaque(1, 1, bgra8);
    const uint8_t grey_opaque[4] = {200, 100, 50, 255};
    std::memcpy(&byte_at(opaque, 0, 0), grey_opaque, 4);
    ZGeneralPixelMap d(1, 1, bgra8);
    fill_bytes(d, 0);
    d.blend_from(opaque, 0.5);
    EXPECT_EQ(byte_at(d, 0, 0, 0), (200 * 127) >> 8);
    EXPECT_EQ(byte_at(d, 0, 0, 2), (50 * 127) >> 8);
    EXPECT_EQ(byte_at(d, 0, 0, 3), 255);

    // Alpha 1 at weight 0.5 scales to e = 0: nothing changes.
    ZGeneralPixelMap faint(1, 1, bgra8);
    const uint8_t faint_pixel[4] = {255, 255, 255, 1};
    std::memcpy(&byte_at(faint, 0, 0), faint_pixel, 4);
    fill_bytes(d, 9);
    // The alpha byte must stay 9 as well; a result of 255 there would mean the pixel had been
    // composited with e = 0.
    d.blend_from(faint, 0.5);
    EXPECT_EQ(sample<uint32_t>(d, 0, 0), 0x09090909u);
}

TEST(ZGeneralPixelMapBlendTest, BlendClipsAtEveryEdge)
{
    const ZGeneralPixelMap source = noise_with_alpha(25, 18, bgra8, 5);
    const ZGeneralPixelMap original = noise_with_alpha(30, 20, bgra8, 6);
    for (const Placement& pl : placements) {
        for (double weight : {1.0, 0.25}) {
            SCOPED_TRACE(testing::Message() << pl.r.x0 << "," << pl.r.y0 << "," << pl.r.x1 << "," << pl.r.y1
                                            << " at " << pl.p.x << "," << pl.p.y << " w " << weight);
            ZGeneralPixelMap out(original);
            // Weight 0.25 is step 64. The expected map is built from the destination side, pixel
            // by pixel, so it doesn't share the clipping arithmetic under test.
            out.blend_area(source, pl.r, pl.p, weight);
            ZGeneralPixelMap expected(original);
            for (int y = 0; y < 20; ++y) {
                for (int x = 0; x < 30; ++x) {
                    int sx, sy;
                    if (source_of(source, pl.r, pl.p, x, y, sx, sy))
                        reference_composite8(&byte_at(source, sx, sy), &byte_at(expected, x, y),
                                             weight >= 1.0 ? 256 : 64);
                }
            }
            EXPECT_TRUE(same_pixels(out, expected));
        }
    }
}

TEST(ZGeneralPixelMapBlendTest, BlendOntoItselfKeepsRowOrder)
{
    const ZGeneralPixelMap original = noise_with_alpha(200, 120, bgra8, 8);
    ZGeneralPixelMap m(original);
    // Source and destination overlap in one map, each pixel taking the one below and to the right.
    // Working from the top row down and from left to right reads that pixel before it is
    // overwritten; another order would composite results again.
    m.blend_area(m, ZIntRect(1, 1, 200, 120), ZIntPoint(0, 0), 1.0);
    ZGeneralPixelMap expected(original);
    // The expected map is also changed in place, so this loop order is part of the expectation.
    for (int y = 0; y + 1 < 120; ++y)
        for (int x = 0; x + 1 < 200; ++x)
            reference_composite8(&byte_at(expected, x + 1, y + 1), &byte_at(expected, x, y), 256);
    EXPECT_TRUE(same_pixels(m, expected));
}

TEST(ZGeneralPixelMapBlendTest, BlendLargeAreaMatchesReference)
{
    // Large enough for the rows to be split among threads.
    const ZGeneralPixelMap source = noise_with_alpha(700, 300, bgra8, 9);
    const ZGeneralPixelMap original = noise_with_alpha(650, 320, bgra8, 10);
    for (double weight : {1.0, 0.7}) {
        ZGeneralPixelMap out(original);
        // The point cuts 20 columns off the left of the source, so destination (x, y) takes (x +
        // 20, y - 15). The source then reaches x = 680, past the right edge at 650. Weight 0.7 is
        // 179.2 and so step 179.
        out.blend_from_at(source, ZIntPoint(-20, 15), weight);
        ZGeneralPixelMap expected(original);
        for (int y = 15; y < 315; ++y)
            for (int x = 0; x < 650; ++x)
                reference_composite8(&byte_at(source, x + 20, y - 15), &byte_at(expected, x, y),
                                     weight >= 1.0 ? 256 : 179);
        EXPECT_TRUE(same_pixels(out, expected));
    }
}

TEST(ZGeneralPixelMapBlendTest, MismatchedTypesAreReportedOtherDestinationsIgnored)
{
    // The recorder has to exist before the calls it observes. Its count runs on through the test,
    // so the later checks expect totals, not new reports.
    RecordingErrorOutput errors;
    ZGeneralPixelMap d = noise_with_alpha(8, 8, bgra8, 1);
    const ZGeneralPixelMap before(d);
    const ZGeneralPixelMap wide = noise_with_alpha(8, 8, bgra16, 2);
    d.blend_from(wide, 1.0);
    EXPECT_TRUE(same_pixels(d, before));
    EXPECT_EQ(errors.count(), 1);
    d.copy_from_masked(wide, mask_of_runs({0, 64}));
    EXPECT_TRUE(same_pixels(d, before));
    EXPECT_EQ(errors.count(), 2);

    // Destinations that are not composited stay quiet.
    ZGeneralPixelMap grey(8, 8, grey8);
    fill_bytes(grey, 4);
    const ZGeneralPixelMap grey_source = noise_with_alpha(8, 8, bgra8, 2);
    // The types differ here too, yet nothing is reported: the type of the destination is decisive
    // before the mismatch matters.
    grey.blend_from(grey_source, 1.0);
    grey.copy_from_masked(grey_source, mask_of_runs({0, 64}));
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            EXPECT_EQ(byte_at(grey, x, y), 4);
    EXPECT_EQ(errors.count(), 2);
}

// ---- copy_area_masked --------------------------------------------------------------------------

TEST(ZGeneralPixelMapBlendTest, Composite16RoundsBothWays)
{
    struct Case {
        uint16_t s, d, a, expected;
    };
    // The first case falls just below 2^31 and rounds down. The next three mix white with white,
    // which must stay white at low, high and middling alpha. The last is opaque and copies 1000.
    const Case cases[] = {{65535, 0, 32768, 32767}, {65535, 65535, 1, 65535}, {65535, 65535, 65534, 65535},
                          {65535, 65535, 30000, 65535}, {0, 0, 5, 0}, {1000, 3000, 65535, 1000}};
    for (const Case& c : cases) {
        ZGeneralPixelMap s(1, 1, bgra16), d(1, 1, bgra16);
        for (int ch = 0; ch < 3; ++ch) {
            word_at(s, 0, 0, ch) = c.s;
            word_at(d, 0, 0, ch) = c.d;
        }
        word_at(s, 0, 0, 3) = c.a;
        // A start value other than 0 and 65535 shows that the destination alpha is really written.
        word_at(d, 0, 0, 3) = 7;
        d.copy_from_masked(s, mask_of_runs({0, 1}));
        EXPECT_EQ(word_at(d, 0, 0, 0), c.expected) << c.s << " over " << c.d << " at " << c.a;
        EXPECT_EQ(word_at(d, 0, 0, 3), 65535);
    }
}

TEST(ZGeneralPixelMapBlendTest, MaskedCopyMatchesReferenceWithClipping)
{
    for (int type : {bgra8, bgra16}) {
        const ZGeneralPixelMap source = noise_with_alpha(25, 18, type, 21);
        const ZGeneralPixelMap original = noise_with_alpha(30, 20, type, 22);
        // Mask positions run over the whole source, 25 per row, not over the rectangle being
        // copied. That is why the lookup below uses sy * 25 + sx even when the rectangle starts
        // further in.
        const ZRunLengthMask mask = random_mask(25 * 18, 23);
        for (const Placement& pl : placements) {
            SCOPED_TRACE(testing::Message() << "type " << type << " " << pl.r.x0 << "," << pl.r.y0 << ","
                                            << pl.r.x1 << "," << pl.r.y1 << " at " << pl.p.x << "," << pl.p.y);
            ZGeneralPixelMap out(original);
            out.copy_area_masked(source, mask, pl.r, pl.p);
            ZGeneralPixelMap expected(original);
            for (int y = 0; y < 20; ++y) {
                for (int x = 0; x < 30; ++x) {
                    int sx, sy;
                    // source_of must come first: it fills in sx and sy, and its false result stops
                    // the mask from being asked about a position outside the source.
                    if (!source_of(source, pl.r, pl.p, x, y, sx, sy) || !mask.is_inside(sy * 25 + sx))
                        continue;
                    if (type == bgra8)
                        reference_composite8(&byte_at(source, sx, sy), &byte_at(expected, x, y), 256);
                    else
                        reference_composite16(&word_at(source, sx, sy), &word_at(expected, x, y));
                }
            }
            EXPECT_TRUE(same_pixels(out, expected));
        }
    }
}

TEST(ZGeneralPixelMapBlendTest, MaskedCopyAtNegativePointShiftsTheSource)
{
    ZGeneralPixelMap source(6, 5, bgra8);
    fill_bytes(source, 0);
    const uint8_t red[4] = {0, 0, 255, 255};
    std::memcpy(&byte_at(source, 3, 2), red, 4);
    ZGeneralPixelMap d(4, 4, bgra8);
    fill_bytes(d, 0x11);
    ZRunLengthMask all;
    all.set_all_inside(30);
    // Source pixel (3, 2) moves to (0, 0). The mask has to be read at the shifted source position
    // as well, which an all-inside mask of 6 * 5 = 30 positions leaves out of play here.
    d.copy_from_masked_at(source, all, ZIntPoint(-3, -2));
    // The bytes are stored as blue, green, red, alpha, so opaque red reads as 0xffff0000 in a
    // little-endian word.
    EXPECT_EQ(sample<uint32_t>(d, 0, 0), 0xffff0000u);
    EXPECT_EQ(sample<uint32_t>(d, 1, 0), 0x11111111u); // source alpha 0 there
}

TEST(ZGeneralPixelMapBlendTest, MaskedCopyThroughAnAlphaMask)
{
    // The mask comes from another map's alpha: only its non-transparent
    // pixels are composited.
    ZGeneralPixelMap stencil(20, 10, bgra8);
    fill_bytes(stencil, 0);
    // Row y has 12 - y pixels with alpha, from 10 in row 2 down to 5 in row 7. Their alpha is only
    // 6 to 15, so the mask must accept any value other than 0, not just high ones.
    for (int y = 2; y < 8; ++y)
        for (int x = 3 + y; x < 15; ++x)
            byte_at(stencil, x, y, 3) = static_cast<uint8_t>(1 + x);
    ZRunLengthMask mask;
    stencil.make_alpha_mask(mask);
    EXPECT_EQ(mask.inq_n_inside(), 10 + 9 + 8 + 7 + 6 + 5);

    ZGeneralPixelMap source(20, 10, bgra8);
    fill_bytes(source, 0xff); // opaque white
    ZGeneralPixelMap d(20, 10, bgra8);
    fill_bytes(d, 0);
    // The stencil only decides which pixels take part. Its low alpha doesn't weaken the copy, so
    // they become full 255.
    d.copy_from_masked(source, mask);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 20; ++x)
            ASSERT_EQ(byte_at(d, x, y, 0), byte_at(stencil, x, y, 3) != 0 ? 255 : 0) << x << "," << y;
}

TEST(ZGeneralPixelMapBlendTest, MalformedAndShortMasksAreSafe)
{
    RecordingErrorOutput errors;
    const ZGeneralPixelMap source = noise_with_alpha(10, 10, bgra8, 1);
    ZGeneralPixelMap d = noise_with_alpha(10, 10, bgra8, 2);
    const ZGeneralPixelMap before(d);
    // The negative run makes the whole mask unusable: one report, and not even the valid part is
    // applied.
    d.copy_from_masked(source, mask_of_runs({5, -3, 20}));
    EXPECT_TRUE(same_pixels(d, before));
    EXPECT_EQ(errors.count(), 1);

    // A mask shorter than the source covers only its own positions; a longer
    // one is cut at the source's end.
    d.copy_from_masked(source, mask_of_runs({0, 15}));
    // Fifteen positions are row 0 and the first half of row 1.
    ZGeneralPixelMap expected(before);
    for (int i = 0; i < 15; ++i)
        reference_composite8(&byte_at(source, i % 10, i / 10), &byte_at(expected, i % 10, i / 10), 256);
    EXPECT_TRUE(same_pixels(d, expected));
    ZGeneralPixelMap all(before);
    // The mask covers 60000 positions for a map of 100, so the result must equal an unmasked blend
    // at full weight.
    all.copy_from_masked(source, mask_of_runs({0, 30000, 0, 30000}));
    ZGeneralPixelMap all_expected(before);
    all_expected.blend_from(source, 1.0);
    EXPECT_TRUE(same_pixels(all, all_expected));
}

// ---- Masks from rectangles and alpha -------------------------------------------------------------

TEST(ZGeneralPixelMapBlendTest, RectMaskIsInsideExactlyOnTheIntersection)
{
    // Row 0 and the first pixel of row 1 give 4 + 1 = 5 outside, then 2 inside, then 1 + 4 = 5
    // outside. Runs join across rows, and the closing inside run of 0 is kept.
    const ZRunLengthMask m = ZGeneralPixelMap::make_rect_mask(ZIntRect(0, 0, 4, 3), ZIntRect(1, 1, 3, 2));
    EXPECT_EQ(runs_of(m), (std::vector<int>{5, 2, 5, 0}));
    EXPECT_EQ(m.inq_length(), 12);

    struct Case {
        ZIntRect a, r;
    };
    // Widths above 32767 need split runs within a row, and the 1 x 100000 case needs them after
    // joining many short rows. Rectangles with negative corners check that positions count from
    // the corner of a, not from zero.
    const Case cases[] = {
        {ZIntRect(0, 0, 10, 6), ZIntRect(0, 0, 10, 6)},       {ZIntRect(2, 3, 12, 9), ZIntRect(-5, 4, 7, 20)},
        {ZIntRect(0, 0, 10, 6), ZIntRect(20, 20, 30, 30)},    {ZIntRect(0, 0, 10, 6), ZIntRect()},
        {ZIntRect(0, 0, 40000, 3), ZIntRect(100, 1, 39950, 2)}, {ZIntRect(0, 0, 70000, 2), ZIntRect(0, 0, 70000, 1)},
        {ZIntRect(-3, -3, 5, 2), ZIntRect(-1, -2, 4, 1)},     {ZIntRect(0, 0, 1, 100000), ZIntRect(0, 0, 1, 99999)},
        {ZIntRect(0, 0, 33000, 2), ZIntRect(0, 0, 33000, 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a.x0 << "," << c.a.y0 << "," << c.a.x1 << "," << c.a.y1);
        const ZRunLengthMask mask = ZGeneralPixelMap::make_rect_mask(c.a, c.r);
        // Written run by run, long runs split, then compacted.
        const ZIntRect i = c.a.intersected(c.r);
        std::vector<int16_t> raw;
        // A run has to fit in 16 bits. 40000 becomes 32767, 0, 7233, where the 0 is an empty run
        // of the opposite kind that keeps the alternation intact.
        auto push = [&](int64_t n) {
            while (n > 32767) {
                raw.push_back(32767);
                raw.push_back(0);
                n -= 32767;
            }
            raw.push_back(static_cast<int16_t>(n));
        };
        // A row starts as an outside run. The 0 pushed at its end is an empty inside run, which
        // makes the number of entries even so that the next row starts outside again.
        for (int y = c.a.y0; y < c.a.y1; ++y) {
            if (!i.is_empty() && y >= i.y0 && y < i.y1) {
                push(i.x0 - c.a.x0);
                push(i.x1 - i.x0);
                push(c.a.x1 - i.x1);
            } else {
                push(c.a.x1 - c.a.x0);
            }
            push(0);
        }
        ZRunLengthMask expected(ZShortVector(static_cast<int>(raw.size()), raw.data()));
        // Without this the expected list would still hold the zero runs between rows and differ
        // from the mask although both cover the same positions.
        expected.compact();
        EXPECT_EQ(runs_of(mask), runs_of(expected));
        EXPECT_TRUE(mask.is_well_formed());
        const int aw = c.a.x1 - c.a.x0;
        int64_t inside = 0;
        // Counting pixel by pixel checks the mask without relying on the run building or on
        // compact().
        for (int y = c.a.y0; y < c.a.y1; ++y)
            for (int x = c.a.x0; x < c.a.x1; ++x)
                inside += !i.is_empty() && x >= i.x0 && x < i.x1 && y >= i.y0 && y < i.y1;
        EXPECT_EQ(mask.inq_n_inside(), inside);
        EXPECT_EQ(mask.inq_length(), int64_t(aw) * (c.a.y1 - c.a.y0));
    }
    // A first rectangle without height has no positions, which gives a list with no runs at all,
    // not one run of 0.
    EXPECT_EQ(ZGeneralPixelMap::make_rect_mask(ZIntRect(0, 0, 5, 0), ZIntRect(0, 0, 5, 5)).inq_count(), 0);
}

TEST(ZGeneralPixelMapBlendTest, AlphaMaskRuns)
{
    // 40,000 transparent pixels in one row: 32767, 0, 7233.
    ZGeneralPixelMap row(40000, 1, bgra8);
    fill_bytes(row, 0);
    ZRunLengthMask mask;
    row.make_alpha_mask(mask);
    EXPECT_EQ(runs_of(mask), (std::vector<int>{32767, 0, 7233}));
    // With a null mask the runs are only counted.
    EXPECT_EQ(row.count_alpha_runs(nullptr), 3);

    // Starting inside; runs continue across rows; a view walks its own rows.
    ZGeneralPixelMap parent(12, 6, bgra8);
    fill_bytes(parent, 0);
    // View pixel (x, y) is parent pixel (x + 2, y + 1). Its rows are in, in, out, in; then in and
    // three out; then three out and in. Joined across rows and led by an empty outside run, that
    // gives 0, 2, 1, 2, 6, 1.
    ZGeneralPixelMap view(parent, ZIntRect(2, 1, 6, 4)); // 4 x 3
    byte_at(view, 0, 0, 3) = 1;
    byte_at(view, 1, 0, 3) = 200;
    byte_at(view, 3, 0, 3) = 9;
    byte_at(view, 0, 1, 3) = 9;
    byte_at(view, 3, 2, 3) = 255;
    byte_at(parent, 0, 1, 3) = 255; // outside the view
    view.make_alpha_mask(mask);
    EXPECT_EQ(runs_of(mask), (std::vector<int>{0, 2, 1, 2, 6, 1}));

    // A mask handed in too small is sized, not overrun.
    ZRunLengthMask small;
    EXPECT_EQ(view.count_alpha_runs(&small), 6);
    EXPECT_EQ(runs_of(small), runs_of(mask));

    // An inside stretch longer than 32767.
    ZGeneralPixelMap opaque(33000, 2, bgra8);
    fill_bytes(opaque, 255);
    opaque.make_alpha_mask(mask);
    // The map has 66000 positions, 32767 + 32767 + 466, with empty outside runs between the inside
    // pieces.
    EXPECT_EQ(runs_of(mask), (std::vector<int>{0, 32767, 0, 32767, 0, 466}));

    ZGeneralPixelMap grey(5, 5, grey8);
    // A type without alpha reports 0 runs and leaves the mask with its former content, as the next
    // check shows.
    EXPECT_EQ(grey.count_alpha_runs(&mask), 0);
    EXPECT_EQ(runs_of(mask), (std::vector<int>{0, 32767, 0, 32767, 0, 466}));
}

// ---- Sample lists ----------------------------------------------------------------------------------

TEST(ZGeneralPixelMapBlendTest, GatherAndScatterSamples)
{
    ZGeneralPixelMap m(5, 3, bgra8);
    fill_noise(m, 77);
    const uint8_t first[4] = {10, 20, 255, 40}; // blue, green, red, alpha
    std::memcpy(&byte_at(m, 1, 0), first, 4);
    // Inside: positions 1, 2 and 6 .. 9 (a piece across the row end).
    const ZRunLengthMask mask = mask_of_runs({1, 2, 3, 4, 5});
    // Kept for comparison and for restoring the map between rounds, because scattering three
    // channels changes alpha.
    const ZGeneralPixelMap original(m);

    ZShortVector list;
    m.gather_masked_samples(list, 4, mask);
    ASSERT_EQ(list.inq_count(), 24);
    // Samples are the bytes times 16 in the order red, green, blue, alpha, although the map stores
    // blue first: 255 * 16 = 4080, 20 * 16 = 320.
    EXPECT_EQ(list[0], 4080); // red first
    EXPECT_EQ(list[1], 320);
    EXPECT_EQ(list[2], 160);
    EXPECT_EQ(list[3], 640);
    const int positions[6] = {1, 2, 6, 7, 8, 9};
    for (int k : {1, 3, 4}) {
        SCOPED_TRACE(k);
        m.gather_masked_samples(list, k, mask);
        ASSERT_EQ(list.inq_count(), 6 * k);
        for (int i = 0; i < 6; ++i) {
            const uint8_t* px = &byte_at(m, positions[i] % 5, positions[i] / 5);
            // A single sample per pixel is the alpha; three are red, green and blue; four add the
            // alpha at the end.
            const int expected[4] = {k == 1 ? px[3] : px[2], px[1], px[0], px[3]};
            for (int c = 0; c < k; ++c)
                EXPECT_EQ(list[i * k + c], expected[c] * 16) << i << "," << c;
        }
        // Scattering what was gathered changes nothing (k = 3 makes the
        // pixels opaque).
        m.scatter_masked_samples(list, k, mask);
        for (int i = 0; i < 15; ++i) {
            const bool inside = i == 1 || i == 2 || (i >= 6 && i <= 9);
            for (int c = 0; c < 4; ++c) {
                const int expected = inside && k == 3 && c == 3 ? 255 : byte_at(original, i % 5, i / 5, c);
                EXPECT_EQ(byte_at(m, i % 5, i / 5, c), expected);
            }
        }
        m.copy_from(original);
    }

    // Written values are clamped after >> 4.
    ZShortVector values(6);
    const int16_t written[6] = {4100, -3, 4095, 4080, 16, 15};
    for (int i = 0; i < 6; ++i)
        values[i] = written[i];
    // 4100 >> 4 is 256 and is cut to 255, -3 >> 4 is -1 and is raised to 0, and 15 >> 4 drops to
    // 0. Clamping after the shift keeps 256 from wrapping to 0 in a byte.
    m.scatter_masked_samples(values, 1, mask);
    const int bytes[6] = {255, 0, 255, 255, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(byte_at(m, positions[i] % 5, positions[i] / 5, 3), bytes[i]);
}

TEST(ZGeneralPixelMapBlendTest, SampleListsRefuseWrongCountsAndStayInTheMap)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap m(4, 2, bgra8);
    fill_noise(m, 5);
    const ZGeneralPixelMap original(m);
    const ZRunLengthMask mask = mask_of_runs({2, 3});

    ZShortVector list(7);
    // Three inside positions with three channels need 9 values. A list of another length is
    // refused without a report, unlike the unsupported channel counts below.
    m.scatter_masked_samples(list, 3, mask); // 7 != 9
    EXPECT_TRUE(same_pixels(m, original));
    EXPECT_EQ(errors.count(), 0);

    // Only 1, 3 and 4 samples per pixel are exercised as valid; 2 and 5 are reported, and the list
    // keeps its length of 7.
    m.gather_masked_samples(list, 2, mask);
    m.scatter_masked_samples(list, 5, mask);
    EXPECT_EQ(errors.count(), 2);
    EXPECT_EQ(errors.reports()[0].message.to_qstring(), QString());
    EXPECT_EQ(list.inq_count(), 7);
    EXPECT_TRUE(same_pixels(m, original));

    // A mask covering more positions than the map: the extra inside
    // positions give samples of 0 and take nothing.
    const ZRunLengthMask long_mask = mask_of_runs({6, 10});
    // Positions 6 to 15 are inside but the map ends at 7, so only (2, 1) and (3, 1) give real
    // samples. The list still gets 10 entries, keeping it in step with the mask.
    m.gather_masked_samples(list, 1, long_mask);
    ASSERT_EQ(list.inq_count(), 10);
    EXPECT_EQ(list[0], byte_at(m, 2, 1, 3) * 16);
    EXPECT_EQ(list[1], byte_at(m, 3, 1, 3) * 16);
    for (int i = 2; i < 10; ++i)
        EXPECT_EQ(list[i], 0);
    list.fill(4080);
    // 4080 >> 4 is 255, so alpha becomes full at position 6, while position 5, just outside the
    // mask, keeps its value.
    m.scatter_masked_samples(list, 1, long_mask);
    EXPECT_EQ(byte_at(m, 2, 1, 3), 255);
    EXPECT_EQ(byte_at(m, 1, 1, 3), byte_at(original, 1, 1, 3));

    // Other map types are left alone.
    ZGeneralPixelMap grey(4, 2, grey8);
    ZShortVector untouched(3);
    untouched.fill(5);
    // The list isn't even resized for a grey map, so a caller still sees its previous content.
    grey.gather_masked_samples(untouched, 1, mask);
    EXPECT_EQ(untouched.inq_count(), 3);
    EXPECT_EQ(untouched[0], 5);
}
