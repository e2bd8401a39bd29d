// The grey Gaussian blur against hand-computed rows and against a plain
// transcription of the two passes (full copies, per-pixel windows and
// divisions) on random maps; the direct 2-D filters likewise; the refusals;
// the weight functions and int_sqrt.
#include "pixelmaps/filters/NeighbourhoodFilter.h"

#include "foundation/colour/ZImageBuffer.h"
#include "pixelmaps/filters/IntSqrt.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

using namespace pixel_map_test;

namespace {

// ---- Reference transcriptions -------------------------------------------------

// The separable blur as written down: copy, horizontal pass, copy, vertical
// pass, with the window of each pixel cut to the map and started at the
// window's first column or row.
template <class T>
void reference_blur(ZGeneralPixelMap& m, double sigma)
{
    // The radius rounds sigma up, so the table reaches at least one sigma to each side: sigma 0.3
    // gives radius 1 and sigma 33.3 gives 34.
    const int r = static_cast<int>(std::ceil(sigma));
    // The scale keeps the 32-bit sums from wrapping. At sigma 1 the 8-bit weights are 2008171,
    // 9000000 and 2008171, and their total times 255 is 3319167210; the 16-bit weights total
    // 50618, which times 65535 is 3317250630. Both stay below 4294967296, and dividing by the
    // radius keeps wider windows in the same range.
    const double s = (sizeof(T) == 1 ? 9000000.0 : 35000.0) / r;
    // Wide windows are sampled sparsely: radius 34 takes every 2nd column, 50 every 3rd and 64
    // every 4th, while radii below 32 use all of them.
    const int f = std::max(1, r / 16);
    std::vector<uint32_t> w(static_cast<size_t>(2 * r + 1));
    // Entry k holds the weight for offset k - r, so the centre sits at index r. The cast
    // truncates, so far taps can become 0: at sigma 0.3 both side weights vanish and the blur
    // returns its input.
    for (int k = 0; k <= 2 * r; ++k)
        w[static_cast<size_t>(k)] = static_cast<uint32_t>(std::exp(-1.5 * double(k - r) * (k - r) / (sigma * sigma)) * s);
    const int width = m.inq_width();
    const int height = m.inq_height();
    // The horizontal pass reads from this copy, because writing into m while reading it would feed
    // already blurred columns into later windows.
    ZGeneralPixelMap t(m);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint32_t sum = 0, total = 0;
            // Taps count from the cut start, not from the centre, so their offsets shift near the
            // left edge. With radius 50 and step 3, pixel 10 starts at column 0, which is offset
            // -10 and table index 40.
            for (int c = std::max(0, x - r); c <= std::min(width - 1, x + r); c += f) {
                sum += w[static_cast<size_t>(c - x + r)] * sample<T>(t, c, y);
                total += w[static_cast<size_t>(c - x + r)];
            }
            // Adding half the total rounds to nearest. Dividing by the weights actually used, not
            // by a fixed sum, keeps the brightness level where the window is cut. The total must
            // not be 0, so sigma has to leave at least one tap with a nonzero weight.
            sample<T>(m, x, y) = static_cast<T>((total / 2 + sum) / total);
        }
    // A second copy is needed because the vertical pass must read finished horizontal results, not
    // rows it has just overwritten.
    ZGeneralPixelMap u(m);
    for (int x = 0; x < width; ++x)
        for (int y = 0; y < height; ++y) {
            uint32_t sum = 0, total = 0;
            for (int c = std::max(0, y - r); c <= std::min(height - 1, y + r); c += f) {
                sum += w[static_cast<size_t>(c - y + r)] * sample<T>(u, x, c);
                total += w[static_cast<size_t>(c - y + r)];
            }
            sample<T>(m, x, y) = static_cast<T>((total / 2 + sum) / total);
        }
}

// The direct 2-D filter with clamped sampling; `channels` of the pixel's
// `per_pixel` bytes are blurred.
void reference_blur_2d(ZGeneralPixelMap& m, int a, int channels)
{
    const int per_pixel = m.inq_bytes_per_pixel();
    ZGeneralPixelMap t(m);
    uint32_t total = 0;
    // The window is half open, from -a to a - 1, so it holds 2a by 2a taps and leans towards the
    // upper left: radius 1 has four taps, radius 5 has a hundred.
    for (int dy = -a; dy < a; ++dy)
        for (int dx = -a; dx < a; ++dx)
            total += static_cast<uint32_t>(std::exp(-1.5 * (dx * dx + dy * dy) / double(a * a)) * 9000000.0 / (double(a) * a));
    for (int y = 0; y < m.inq_height(); ++y)
        for (int x = 0; x < m.inq_width(); ++x)
            for (int c = 0; c < channels; ++c) {
                uint32_t sum = 0;
                for (int dy = -a; dy < a; ++dy)
                    for (int dx = -a; dx < a; ++dx) {
                        // This must stay the same expression, truncation included, as the one
                        // summed into the total. Only then does a constant channel come back
                        // exactly.
                        const auto w = static_cast<uint32_t>(std::exp(-1.5 * (dx * dx + dy * dy) / double(a * a)) *
                                                             9000000.0 / (double(a) * a));
                        // Taps beyond the edge repeat the border pixel, so every pixel uses the
                        // full set of weights and one total serves the whole map, unlike the cut
                        // windows of the separable blur.
                        const int sx = std::clamp(x + dx, 0, m.inq_width() - 1);
                        const int sy = std::clamp(y + dy, 0, m.inq_height() - 1);
                        sum += w * t.inq_row(sy)[sx * per_pixel + c];
                    }
                // This division truncates, where the separable passes round to nearest.
                m.inq_row(y)[x * per_pixel + c] = static_cast<uint8_t>(sum / total);
            }
}

std::vector<int> row_values(const ZGeneralPixelMap& m, int y)
{
    std::vector<int> v;
    for (int x = 0; x < m.inq_width(); ++x)
        v.push_back(m.inq_pixel_type() == grey16 ? word_at(m, x, y) : byte_at(m, x, y));
    return v;
}

// ---- Separable grey blur ----------------------------------------------------------

TEST(NeighbourhoodFilterTest, BlurOfAnImpulseUsesTheCutWindowAtTheEnds)
{
    // sigma 1.5: R = 2, weights 312675, 2310377, 4500000, 2310377, 312675.
    // At x = 0 the window is columns 0 .. 2 with weights 4500000, 2310377,
    // 312675: (7123052 / 2 + 312675 * 255) / 7123052 = 11. A single row
    // leaves the vertical pass one tap, which changes nothing.
    ZGeneralPixelMap m(5, 1, grey8);
    fill_bytes(m, 0);
    byte_at(m, 2, 0) = 255;
    NeighbourhoodFilter(&m).gaussian_blur(1.5);
    // At x = 1 the window is columns 0 to 3 with total 9433429: (4716714 + 2310377 * 255) /
    // 9433429 = 62. At x = 2 all five taps count, total 9746104: (4873052 + 4500000 * 255) /
    // 9746104 = 118.
    EXPECT_EQ(row_values(m, 0), (std::vector<int>{11, 62, 118, 62, 11}));
}

// With one value v everywhere the sum is v times the total, so the rounded division must return v
// for any cut window and tap step. The value 65535 also puts the largest possible load on the
// 32-bit sums.
TEST(NeighbourhoodFilterTest, ConstantMapsStayConstant)
{
    for (const double sigma : {0.4, 1.5, 16.0, 50.0, 64.0}) {
        ZGeneralPixelMap m8(70, 90, grey8);
        fill_bytes(m8, 201);
        NeighbourhoodFilter(&m8).gaussian_blur(sigma);
        ZGeneralPixelMap m16(90, 70, grey16);
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 90; ++x)
                word_at(m16, x, y) = 65535;
        NeighbourhoodFilter(&m16).gaussian_blur(sigma);
        // The two maps are 70 by 90 and 90 by 70, so one loop covers only the 70 by 70 square they
        // share.
        for (int y = 0; y < 70; ++y)
            for (int x = 0; x < 70; ++x) {
                ASSERT_EQ(byte_at(m8, x, y), 201) << "sigma " << sigma << " at " << x << "," << y;
                ASSERT_EQ(word_at(m16, x, y), 65535) << "sigma " << sigma << " at " << x << "," << y;
            }
    }
}

TEST(NeighbourhoodFilterTest, ColumnAndRowMapsAreBlurredAlike)
{
    // A one-pixel-wide map gets only the vertical pass (the horizontal one
    // has the single centre tap), a one-row map only the horizontal pass:
    // both must give the same values.
    ZGeneralPixelMap column(1, 300, grey8);
    ZGeneralPixelMap row(300, 1, grey8);
    fill_noise(column, 5);
    for (int i = 0; i < 300; ++i)
        byte_at(row, i, 0) = byte_at(column, 0, i);
    NeighbourhoodFilter(&column).gaussian_blur(40.0);
    NeighbourhoodFilter(&row).gaussian_blur(40.0);
    for (int i = 0; i < 300; ++i)
        ASSERT_EQ(byte_at(column, 0, i), byte_at(row, i, 0)) << i;
}

struct BlurCase {
    int width;
    int height;
    double sigma;
};

class NeighbourhoodFilterBlurTest : public ::testing::TestWithParam<BlurCase> {};

// Sizes smaller and larger than the window, tap steps 1 to 4 with and
// without symmetric tap sets, a sigma far beyond the map.
const BlurCase blur_cases[] = {
    {1, 1, 1.5},    {2, 3, 1.5},    {17, 13, 0.3},  {61, 47, 1.5}, {64, 40, 5.0},  {33, 31, 16.0},
    {150, 97, 16.0}, {200, 180, 33.3}, {211, 201, 50.0}, {260, 131, 64.0}, {9, 300, 64.0}, {40, 30, 20000.0},
};

// In the last case the radius is 20000 and the tap step 1250, so on a 40 by 30 map each window has
// a single tap, at column 0 and then at row 0. Every pixel ends up with the value that was at (0,
// 0).
TEST_P(NeighbourhoodFilterBlurTest, Grey8MatchesTheReference)
{
    const BlurCase c = GetParam();
    ZGeneralPixelMap m(c.width, c.height, grey8);
    fill_noise(m, static_cast<unsigned>(c.width * 131 + c.height));
    ZGeneralPixelMap expected(m);
    reference_blur<uint8_t>(expected, c.sigma);
    RecordingErrorOutput errors;
    NeighbourhoodFilter(&m).gaussian_blur(c.sigma);
    // A count of 0 separates a wrongly computed blur from one that was refused and left the map as
    // it was.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_TRUE(same_pixels(m, expected));
}

// The 16-bit weights are far coarser, so truncation matters more here: at sigma 20000 the scale is
// 35000 / 20000 = 1.75 and the weight of the one tap becomes 1.
TEST_P(NeighbourhoodFilterBlurTest, Grey16MatchesTheReference)
{
    const BlurCase c = GetParam();
    ZGeneralPixelMap m(c.width, c.height, grey16);
    fill_noise(m, static_cast<unsigned>(c.width * 17 + c.height));
    ZGeneralPixelMap expected(m);
    reference_blur<uint16_t>(expected, c.sigma);
    NeighbourhoodFilter(&m).gaussian_blur(c.sigma);
    EXPECT_TRUE(same_pixels(m, expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, NeighbourhoodFilterBlurTest, ::testing::ValuesIn(blur_cases));

TEST(NeighbourhoodFilterTest, BlurOfAViewChangesOnlyTheView)
{
    ZGeneralPixelMap parent(120, 90, grey16);
    fill_noise(parent, 11);
    const ZGeneralPixelMap before(parent);
    const ZIntRect area(13, 7, 101, 80);
    ZGeneralPixelMap expected(ZGeneralPixelMap(parent, area));
    reference_blur<uint16_t>(expected, 9.0);

    ZGeneralPixelMap view(parent, area);
    NeighbourhoodFilter(&view).gaussian_blur(9.0);
    EXPECT_TRUE(same_pixels(view, expected));
    // The area is half open: columns 13 to 100 and rows 7 to 79 belong to the view. The parent's
    // other pixels must keep their values, which catches a pass that writes past the view's edges.
    for (int y = 0; y < 90; ++y)
        for (int x = 0; x < 120; ++x)
            if (!(x >= area.x0 && x < area.x1 && y >= area.y0 && y < area.y1)) {
                ASSERT_EQ(word_at(parent, x, y), word_at(before, x, y)) << x << "," << y;
            }
}

TEST(NeighbourhoodFilterTest, BlurRefusesWhatItCannotDo)
{
    // Pixel types the passes do not read, a grey8 map handed to the 16-bit
    // pass (it would read twice the row), no map, and a sigma whose 16-bit
    // weights all truncate to 0: reported, nothing changed.
    struct Case {
        int type;
        int which;  // 0 gaussian_blur, 1 gaussian_blur8, 2 gaussian_blur16
        double sigma;
    };
    // The last two rows are the zero-weight cases: 35000 / 40000 = 0.875 and 9000000 / 1e8 = 0.09
    // both truncate to 0 even at the centre tap, which would leave a total of 0 to divide by.
    const Case cases[] = {{bgra8, 0, 2.0}, {bgra16, 0, 2.0}, {packed16, 0, 2.0}, {grey8, 2, 2.0},
                          {grey16, 1, 2.0}, {grey16, 0, 40000.0}, {grey8, 0, 1e8}};
    for (const Case& c : cases) {
        ZGeneralPixelMap m(20, 10, c.type);
        fill_noise(m, 3);
        const ZGeneralPixelMap before(m);
        // A fresh recorder for each case makes the count its own. Exactly one report is required,
        // so the dispatching call and the pass behind it must not both complain.
        RecordingErrorOutput errors;
        NeighbourhoodFilter filter(&m);
        if (c.which == 0)
            filter.gaussian_blur(c.sigma);
        else if (c.which == 1)
            filter.gaussian_blur8(c.sigma);
        else
            filter.gaussian_blur16(c.sigma);
        EXPECT_EQ(errors.count(), 1) << "type " << c.type << " pass " << c.which;
        EXPECT_TRUE(same_pixels(m, before)) << "type " << c.type << " pass " << c.which;
    }
    RecordingErrorOutput errors;
    NeighbourhoodFilter(nullptr).gaussian_blur(1.5);
    EXPECT_EQ(errors.count(), 1);
}

TEST(NeighbourhoodFilterTest, NonPositiveSigmaLeavesTheMapAlone)
{
    ZGeneralPixelMap m(30, 20, grey8);
    fill_noise(m, 4);
    const ZGeneralPixelMap before(m);
    RecordingErrorOutput errors;
    // NaN compares false with everything, so a guard written as sigma <= 0 would let it through.
    // Unlike the refusals, these values count as nothing to do and must raise no error.
    for (const double sigma : {0.0, -3.0, std::numeric_limits<double>::quiet_NaN()})
        NeighbourhoodFilter(&m).gaussian_blur(sigma);
    EXPECT_TRUE(same_pixels(m, before));
    EXPECT_EQ(errors.count(), 0);
}

TEST(NeighbourhoodFilterTest, BufferFilterBlursTheBuffersPixelsThroughAnOwnedView)
{
    ZImageBuffer buffer(ZImageFormat(40, 30, false));
    ZGeneralPixelMap reference(40, 30, grey8);
    fill_noise(reference, 9);
    // Rows are copied one at a time, 40 pixel bytes each, so the test does not depend on the two
    // row strides being equal.
    for (int y = 0; y < 30; ++y)
        std::memcpy(buffer.inq_row(y), reference.inq_row(y), 40);
    reference_blur<uint8_t>(reference, 3.0);
    {
        // The inner scope destroys the filter, and the view it owns, before the share count is
        // checked below.
        NeighbourhoodFilter filter(buffer);
        EXPECT_TRUE(filter.inq_owns_held_map());
        // Equal addresses show that the view lies directly over the buffer's pixels, which is why
        // the blur appears in the buffer without being copied back.
        EXPECT_EQ(filter.inq_held_map()->inq_data(), buffer.inq_pixels());
        filter.gaussian_blur(3.0);
    }
    // The view is gone, the buffer and its pixels are not.
    EXPECT_EQ(buffer.inq_share_count(), 1);
    for (int y = 0; y < 30; ++y)
        ASSERT_EQ(std::memcmp(buffer.inq_row(y), reference.inq_row(y), 40), 0) << y;
}

// ---- Direct 2-D blur ------------------------------------------------------------------

TEST(NeighbourhoodFilterTest, Blur2DOfRadiusOneByHand)
{
    // Radius 1: taps (0,0) 9000000, (-1,0) and (0,-1) 2008171, (-1,-1)
    // 448083, total 13464425; samples clamp to the map. Blue holds
    // 0 100 / 200 40, alpha 77 stays.
    ZGeneralPixelMap m(2, 2, bgra8);
    fill_bytes(m, 77);
    const int blue[2][2] = {{0, 100}, {200, 40}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            byte_at(m, x, y, 0) = static_cast<uint8_t>(blue[y][x]);
    NeighbourhoodFilter(&m).gaussian_blur_2d_bgr(1);
    // All four taps of the corner pixel clamp to (0, 0), so only its own 0 is summed.
    EXPECT_EQ(byte_at(m, 0, 0, 0), 0);
    EXPECT_EQ(byte_at(m, 1, 0, 0), 81);  // (9000000 + 2008171) * 100 / 13464425
    // The taps (0,0) and (-1,0) both read 200 and the two upper ones read 0: 11008171 * 200 /
    // 13464425 = 163.
    EXPECT_EQ(byte_at(m, 0, 1, 0), 163);
    // No tap is clamped here: (9000000 * 40 + 2008171 * 200 + 2008171 * 100 + 448083 * 0) /
    // 13464425 = 71.
    EXPECT_EQ(byte_at(m, 1, 1, 0), 71);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x) {
            EXPECT_EQ(byte_at(m, x, y, 1), 77);  // a constant channel stays
            EXPECT_EQ(byte_at(m, x, y, 3), 77);
        }
}

TEST(NeighbourhoodFilterTest, Blur2DMatchesTheReference)
{
    struct Case {
        int type;
        bool with_alpha;
        int radius;
        int width;
        int height;
    };
    // Radius 5 on a 4 by 3 map makes the window larger than the map in both directions, and on the
    // 1 by 1 map every tap clamps to the same pixel.
    const Case cases[] = {{bgra8, false, 1, 9, 7}, {bgra8, false, 3, 23, 17}, {bgra8, true, 2, 16, 19},
                          {bgra8, true, 5, 4, 3},  {grey8, false, 4, 21, 15}, {grey8, false, 1, 1, 1}};
    for (const Case& c : cases) {
        ZGeneralPixelMap m(c.width, c.height, c.type);
        fill_noise(m, static_cast<unsigned>(c.radius * 7 + c.width));
        ZGeneralPixelMap expected(m);
        // The bgr call also serves grey8, where it blurs the single byte; on bgra8 it blurs three
        // bytes and must leave the fourth untouched.
        reference_blur_2d(expected, c.radius, c.type == grey8 ? 1 : (c.with_alpha ? 4 : 3));
        if (c.with_alpha)
            NeighbourhoodFilter(&m).gaussian_blur_2d_bgra(c.radius);
        else
            NeighbourhoodFilter(&m).gaussian_blur_2d_bgr(c.radius);
        EXPECT_TRUE(same_pixels(m, expected)) << "type " << c.type << " radius " << c.radius;
    }
}

TEST(NeighbourhoodFilterTest, Blur2DLeavesWhatItDoesNotHandle)
{
    ZGeneralPixelMap colour(8, 8, bgra8);
    fill_noise(colour, 1);
    const ZGeneralPixelMap colour_before(colour);
    ZGeneralPixelMap wide(8, 8, bgra16);
    fill_noise(wide, 2);
    const ZGeneralPixelMap wide_before(wide);
    RecordingErrorOutput errors;
    NeighbourhoodFilter(&colour).gaussian_blur_2d_bgr(0);
    NeighbourhoodFilter(&colour).gaussian_blur_2d_bgra(-2);
    NeighbourhoodFilter(&wide).gaussian_blur_2d_bgr(2);  // not a type it names: quietly left
    EXPECT_EQ(errors.count(), 0);
    NeighbourhoodFilter(&wide).gaussian_blur_2d_bgra(2);  // reported
    // The largest weight is 9000000 / (3001 * 3001), just under 1, which truncates to 0. At radius
    // 3000 the centre weight would still be exactly 1.
    NeighbourhoodFilter(&colour).gaussian_blur_2d_bgra(3001);  // every weight would be 0
    // The recorder has been running since before the first call, so this total of 2 covers only
    // the two bgra calls above; the earlier three added nothing.
    EXPECT_EQ(errors.count(), 2);
    EXPECT_TRUE(same_pixels(colour, colour_before));
    EXPECT_TRUE(same_pixels(wide, wide_before));
}

// ---- Weight functions and int_sqrt -------------------------------------------------------

TEST(NeighbourhoodFilterTest, WeightFunctions)
{
    struct Case {
        int a;
        int v;
        int capped8, capped16, tent8, tent16;
    };
    // The 8-bit tent rises as a * v up to 126 and falls as a * (256 - v) from 127, going negative
    // once v passes 256: 1000 * (256 - 32766) = -32510000. In the wrapping rows, 70000 * 32766 =
    // 2293620000 less 4294967296 gives -2001347296.
    const Case cases[] = {
        {1000, 0, 0, 0, 0, 0},
        {1000, 100, 390, 1, 100000, 100000},  // 100000 / 256 = 390
        {1000, 126, 492, 1, 126000, 126000},
        {1000, 127, 498, 1, 129000, 127000},  // capped: 127500 / 256; tent: 256 - 127 = 129
        {1000, 255, 498, 3, 1000, 255000},
        {-1000, 100, -390, -1, -100000, -100000},  // divisions truncate toward zero
        {1000, 32766, 498, 499, -32510000, 32766000},
        {1000, 32767, 498, 499, -32511000, 32769000},  // 16-bit tent: 65536 - 32767
        {1000, 65535, 498, 499, -65279000, 1000},
        {70000, 32766, 34863, -30538, 2019267296, -2001347296},  // 32-bit products wrap
        {70000, 40000, 34863, 2231, 1512887296, 1787520000},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(capped_weight8(c.a, c.v), c.capped8) << c.a << " " << c.v;
        EXPECT_EQ(capped_weight16(c.a, c.v), c.capped16) << c.a << " " << c.v;
        EXPECT_EQ(tent_weight8(c.a, c.v), c.tent8) << c.a << " " << c.v;
        EXPECT_EQ(tent_weight16(c.a, c.v), c.tent16) << c.a << " " << c.v;
    }
}

TEST(IntSqrtTest, SmallValuesAndTheStepChange)
{
    // The pair 101123 and 101124 straddles 318 * 318 = 101124. For INT_MAX the root is 46340,
    // since 46341 squared is 2147488281 and no longer fits an int. A negative input is expected to
    // give 0.
    const int cases[][2] = {{0, 0},   {1, 1},     {2, 1},     {3, 1},     {4, 2},          {99, 9},
                            {100, 10}, {101123, 317}, {101124, 318}, {INT_MAX, 46340}, {-5, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(int_sqrt(c[0]), c[1]) << c[0];
}

TEST(IntSqrtTest, IsTheFloorOfTheRootAcrossTheRange)
{
    // Every value up to 2^20, then the neighbours of every square, then a
    // stride through the rest.
    for (int n = 0; n <= (1 << 20); ++n)
        ASSERT_EQ(int_sqrt(n), static_cast<int>(std::sqrt(double(n)))) << n;
    // A floor root can only change at a square, so the values next to each one are where an error
    // of one would show. The loop starts at 1024 because 1024 squared is 2^20, where the
    // exhaustive loop ends.
    for (int64_t r = 1024; r * r <= INT_MAX; ++r)
        for (int64_t n = r * r - 1; n <= std::min<int64_t>(r * r + 1, INT_MAX); ++n)
            ASSERT_EQ(int_sqrt(static_cast<int>(n)), static_cast<int>(std::sqrt(double(n)))) << n;
    // The 64-bit counter lets the last step pass INT_MAX and end the loop; an int would overflow
    // there. The stride leaves about 215 thousand values to test.
    for (int64_t n = 1 << 20; n <= INT_MAX; n += 9973)
        ASSERT_EQ(int_sqrt(static_cast<int>(n)), static_cast<int>(std::sqrt(double(n)))) << n;
}

} // namespace
