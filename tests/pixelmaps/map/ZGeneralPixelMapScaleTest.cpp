// Scaling, reduction and turning of ZGeneralPixelMap: nearest-neighbour
// scaling against its centre-sampling formula, box reduction against plain
// box averages, resampling through the pyramid and the bilinear renderer,
// resampling a picture read a band of rows at a time, cropping to fill, the
// random scatter, flips, quarter turns and orientation codes, and the guards
// against zero factors and unrepresentable sizes.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/errors/ZException.h"
#include "foundation/math/ZIntArray.h"
#include "pixelmaps/map/PixelRowSource.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <omp.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <vector>

using namespace pixel_map_test;

namespace {

// Sample c of pixel (x, y) whatever the channel width.
uint32_t value_at(const ZGeneralPixelMap& m, int x, int y, int c = 0)
{
    if (m.inq_bytes_per_channel() == 2)
        return word_at(m, x, y, c);
    return byte_at(m, x, y, c);
}

int channels_of(const ZGeneralPixelMap& m)
{
    return m.inq_n_channels_of_map();
}

// The source index nearest to destination index i's centre.
int nearest(int i, int source_extent, int destination_extent)
{
    // This is floor((i + 0.5) * source / destination) in whole numbers, doubled to avoid the half.
    // For 4 columns into 3, i = 1 gives 3 * 4 / 6 = 2. The 64-bit factors keep large extents from
    // overflowing.
    return static_cast<int>((2 * int64_t(i) + 1) * source_extent / (2 * int64_t(destination_extent)));
}

// Average of the n x n box of source at (x0, y0) with the shift-back edge
// rule, or of its samples inside the source when the source is smaller than
// a box.
uint32_t box_average(const ZGeneralPixelMap& s, int x0, int y0, int n, int c)
{
    // The choice is made once for both axes: a 5 x 9 source under a box of 6 is too narrow, so
    // samples past its bottom edge are skipped too rather than shifted back.
    const bool whole = s.inq_width() >= n && s.inq_height() >= n;
    uint64_t sum = 0;
    uint64_t k = 0;
    for (int dy = 0; dy < n; ++dy) {
        for (int dx = 0; dx < n; ++dx) {
            int x = x0 + dx;
            int y = y0 + dy;
            if (whole) {
                // One shift of n is enough as long as the box starts inside the source, and it
                // cannot go below 0 because the source is at least n wide. With width 3 and n = 2,
                // column 3 becomes column 1.
                if (x >= s.inq_width())
                    x -= n;
                if (y >= s.inq_height())
                    y -= n;
            } else if (x >= s.inq_width() || y >= s.inq_height()) {
                continue;
            }
            sum += value_at(s, x, y, c);
            ++k;
        }
    }
    // Adding k / 2 rounds to nearest. A box with no sample inside the source would make k zero, so
    // callers must pass only boxes that touch the source.
    return static_cast<uint32_t>((sum + k / 2) / k);
}

ZGeneralPixelMap noise_map(int w, int h, int type, unsigned seed)
{
    ZGeneralPixelMap m(w, h, type);
    fill_noise(m, seed);
    return m;
}

// The parameter is a plain function pointer, so a lambda passed here must capture nothing. An
// exception of another type is not caught and fails the calling test.
void expect_out_of_memory(void (*f)())
{
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const ZException& e) {
        EXPECT_STREQ(e.inq_text(), z_out_of_memory_text);
    }
}

} // namespace

// ---- scale_from ------------------------------------------------------------------------

TEST(ZGeneralPixelMapScaleTest, ScaleFromSamplesNearestToCentres)
{
    ZGeneralPixelMap row(4, 1, grey8);
    for (int x = 0; x < 4; ++x)
        byte_at(row, x, 0) = static_cast<uint8_t>(10 * x);
    struct Case {
        int width;
        std::vector<int> columns;
    };
    // Destination centres decide the columns: width 2 samples 1 and 3, not 0 and 2, and width 1
    // takes column 2, from 1 * 4 / 2. The source values are ten times their column, so a result
    // names its origin.
    const Case cases[] = {{2, {1, 3}}, {8, {0, 0, 1, 1, 2, 2, 3, 3}}, {3, {0, 2, 3}}, {1, {2}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        ZGeneralPixelMap out(c.width, 1, grey8);
        out.scale_from(row);
        for (int x = 0; x < c.width; ++x)
            EXPECT_EQ(byte_at(out, x, 0), 10 * c.columns[x]);
    }
}

TEST(ZGeneralPixelMapScaleTest, ScaleFromMatchesFormulaOnEveryTypePair)
{
    struct Pair {
        int source;
        int destination;
    };
    const Pair pairs[] = {{grey8, grey8},  {grey16, grey16}, {bgra8, bgra8},  {bgra16, bgra16},
                          {grey8, grey16}, {bgra8, bgra16},  {grey16, grey8}, {bgra16, bgra8}};
    // Each row is source width and height, then destination width and height: a reduction, an
    // enlargement, an exact halving, and one that widens while it shortens, so the axes must be
    // scaled independently.
    const int sizes[][4] = {{37, 23, 11, 9}, {13, 7, 40, 29}, {64, 48, 32, 24}, {9, 30, 27, 5}};
    for (const Pair& p : pairs) {
        for (const auto& sz : sizes) {
            SCOPED_TRACE(testing::Message() << p.source << "->" << p.destination << " " << sz[0] << "x" << sz[1]
                                            << " to " << sz[2] << "x" << sz[3]);
            const ZGeneralPixelMap source = noise_map(sz[0], sz[1], p.source, 5);
            ZGeneralPixelMap out(sz[2], sz[3], p.destination);
            out.clear();
            out.scale_from(source);
            // Changing depth multiplies or divides by 257, which carries 255 to 65535 and back
            // exactly. Equal depths are copied unchanged.
            const bool widen = source.inq_bytes_per_channel() < out.inq_bytes_per_channel();
            const bool narrow = source.inq_bytes_per_channel() > out.inq_bytes_per_channel();
            for (int y = 0; y < sz[3]; ++y) {
                for (int x = 0; x < sz[2]; ++x) {
                    const int sx = nearest(x, sz[0], sz[2]);
                    const int sy = nearest(y, sz[1], sz[3]);
                    for (int c = 0; c < channels_of(out); ++c) {
                        uint32_t expected = value_at(source, sx, sy, c);
                        if (widen)
                            expected *= 257;
                        if (narrow)
                            expected /= 257;
                        ASSERT_EQ(value_at(out, x, y, c), expected) << x << "," << y << " c" << c;
                    }
                }
            }
        }
    }
}

TEST(ZGeneralPixelMapScaleTest, ScaleFromNarrowsByDivisionAndSkipsOtherPairs)
{
    ZGeneralPixelMap source(2, 1, grey16);
    word_at(source, 0, 0) = 65535;
    word_at(source, 1, 0) = 32768;
    ZGeneralPixelMap out(2, 1, grey8);
    out.scale_from(source);
    EXPECT_EQ(byte_at(out, 0, 0), 255);
    // 32768 / 257 is 127.5, cut to 127. Taking the high byte would give 128, so this value tells
    // the two ways of narrowing apart.
    EXPECT_EQ(byte_at(out, 1, 0), 127);

    // Pairs that are not scaled, empty sources and empty destinations leave
    // everything alone.
    ZGeneralPixelMap colour(3, 3, bgra8);
    fill_bytes(colour, 7);
    ZGeneralPixelMap grey = noise_map(5, 5, grey8, 1);
    // Grey into colour is not a scaled pair, and neither is bgrx8 into bgra8 below, although both
    // are colour types. The fill value 7 shows that nothing was written.
    colour.scale_from(grey);
    ZGeneralPixelMap bgrx = noise_map(5, 5, bgrx8, 1);
    colour.scale_from(bgrx);
    ZGeneralPixelMap empty(0, 4, bgra8);
    colour.scale_from(empty);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(byte_at(colour, x, y, 0), 7);
    ZGeneralPixelMap nothing(0, 0, bgra8);
    // A destination without pixels only has to return; there is nothing to compare afterwards.
    nothing.scale_from(colour);
}

TEST(ZGeneralPixelMapScaleTest, ScaleFromIntoAViewWritesOnlyTheView)
{
    ZGeneralPixelMap parent(20, 10, bgra8);
    fill_bytes(parent, 9);
    // The view is 10 x 5 and shares the parent's pixels. Its rows are therefore 20 pixels apart in
    // memory, and a writer that assumed 10 would spill into the surrounding 9s.
    ZGeneralPixelMap view(parent, ZIntRect(3, 2, 13, 7));
    const ZGeneralPixelMap source = noise_map(4, 4, bgra8, 3);
    view.scale_from(source);
    for (int y = 0; y < 10; ++y) {
        for (int x = 0; x < 20; ++x) {
            const bool inside = x >= 3 && x < 13 && y >= 2 && y < 7;
            // Scaling works in the view's own coordinates, so the view's corner (3, 2) is
            // subtracted before the source position is computed.
            const uint32_t expected = inside ? sample<uint32_t>(source, nearest(x - 3, 4, 10), nearest(y - 2, 4, 5))
                                             : 0x09090909u;
            ASSERT_EQ(sample<uint32_t>(parent, x, y), expected) << x << "," << y;
        }
    }
}

// ---- Box reduction ---------------------------------------------------------------------

TEST(ZGeneralPixelMapScaleTest, ReduceBoxMatchesBoxAverages)
{
    struct Case {
        int type;
        int sw, sh, n, dw, dh, x0, y0;
    };
    // Fields are type, source size, box size n, destination size and corner. They cover exact
    // fits, last boxes cut by the edge (41 x 31 by 2), a corner away from the origin, and sources
    // smaller than one box (3 x 3 by 4).
    const Case cases[] = {
        {grey8, 40, 30, 2, 20, 15, 0, 0},  {grey16, 41, 31, 2, 21, 16, 0, 0}, {bgra8, 33, 17, 3, 11, 6, 0, 0},
        {bgra16, 50, 50, 4, 12, 12, 2, 2}, {grey8, 3, 3, 2, 2, 2, 0, 0},      {grey8, 3, 3, 4, 1, 1, 0, 0},
        {bgra8, 5, 9, 6, 1, 2, 0, 0},      {grey16, 64, 64, 8, 8, 8, 0, 0},  {bgra16, 7, 7, 2, 4, 4, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.sw << "x" << c.sh << " by " << c.n);
        const ZGeneralPixelMap source = noise_map(c.sw, c.sh, c.type, 11);
        ZGeneralPixelMap out(c.dw, c.dh, c.type);
        fill_bytes(out, 0x5a);
        // The rectangle is one pixel in size, yet the whole destination must be filled: only its
        // corner matters here, and the destination decides how many boxes are read.
        out.reduce_box(source, ZIntRect(c.x0, c.y0, c.x0 + 1, c.y0 + 1), c.n);
        const int channels = channels_of(out);
        for (int y = 0; y < c.dh; ++y) {
            for (int x = 0; x < c.dw; ++x) {
                for (int ch = 0; ch < channels; ++ch) {
                    // reduce_box leaves the alpha of four-channel maps alone, so the 0x5a fill
                    // must survive there, read as 0x5a5a at 16 bits.
                    const bool alpha = channels == 4 && ch == 3;
                    const uint32_t kept = out.inq_bytes_per_channel() == 2 ? 0x5a5au : 0x5au;
                    const uint32_t expected =
                        alpha ? kept : box_average(source, c.x0 + c.n * x, c.y0 + c.n * y, c.n, ch);
                    ASSERT_EQ(value_at(out, x, y, ch), expected) << x << "," << y << " c" << ch;
                }
            }
        }

        if (channels == 4) {
            ZGeneralPixelMap with_alpha(c.dw, c.dh, c.type);
            // The variant with alpha averages all four channels. Even a rectangle of no size
            // serves, since again only its corner is used.
            with_alpha.reduce_box_with_alpha(source, ZIntRect(c.x0, c.y0, c.x0, c.y0), c.n);
            for (int y = 0; y < c.dh; ++y)
                for (int x = 0; x < c.dw; ++x)
                    for (int ch = 0; ch < 4; ++ch)
                        ASSERT_EQ(value_at(with_alpha, x, y, ch),
                                  box_average(source, c.x0 + c.n * x, c.y0 + c.n * y, c.n, ch));
        }
    }
}

TEST(ZGeneralPixelMapScaleTest, ReduceBoxShiftsTheLastBoxBackInside)
{
    // 3 x 3 by 2: the box at column 2 reads columns 2 and 1.
    ZGeneralPixelMap source(3, 3, grey8);
    // Every row is 0, 10, 200, so row choice does not affect the averages and each result depends
    // on the columns alone.
    const uint8_t values[9] = {0, 10, 200, 0, 10, 200, 0, 10, 200};
    for (int i = 0; i < 9; ++i)
        byte_at(source, i % 3, i / 3) = values[i];
    ZGeneralPixelMap out(2, 2, grey8);
    out.reduce_box(source, source.inq_rect(), 2);
    EXPECT_EQ(byte_at(out, 0, 0), 5);
    // Columns 2 and 1 give (200 + 10) / 2 = 105. Reading only column 2 would give 200.
    EXPECT_EQ(byte_at(out, 1, 0), 105);
    EXPECT_EQ(byte_at(out, 1, 1), 105);
    // By 4 the source is smaller than a box: only its 9 samples count.
    ZGeneralPixelMap one(1, 1, grey8);
    one.reduce_box(source, source.inq_rect(), 4);
    // Nine samples sum to 630, and adding 4 rounds to nearest: 634 / 9 = 70. Dividing by the full
    // box of 16 would darken the result.
    EXPECT_EQ(byte_at(one, 0, 0), (3 * 210 + 4) / 9);
}

TEST(ZGeneralPixelMapScaleTest, ReduceBoxGuardsFactorsTypesAndEmptyBoxes)
{
    const ZGeneralPixelMap source = noise_map(8, 8, grey8, 2);
    ZGeneralPixelMap out(4, 4, grey8);
    fill_bytes(out, 77);
    // Each of these calls must return without writing: factors of zero or less, alpha averaging on
    // a grey map, and a 16-bit source into an 8-bit map. One check of the 77 fill afterwards
    // covers them all.
    out.reduce_box(source, source.inq_rect(), 0);
    out.reduce_box(source, source.inq_rect(), -2);
    out.reduce_box_with_alpha(source, source.inq_rect(), 2);
    out.reduce_box_area(source, source.inq_rect(), 0, 0, 0);
    const ZGeneralPixelMap wide = noise_map(8, 8, grey16, 2);
    out.reduce_box(wide, wide.inq_rect(), 2);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            ASSERT_EQ(byte_at(out, x, y), 77);

    // A short source whose boxes lie partly beyond it: boxes without samples
    // keep their pixels instead of dividing by zero.
    const ZGeneralPixelMap tiny = noise_map(2, 2, grey8, 4);
    // Box (1, 0) starts at source column 3, past the 2 x 2 source, and so has no samples. Box (0,
    // 0) still averages the four it can reach.
    out.reduce_box(tiny, tiny.inq_rect(), 3);
    EXPECT_EQ(byte_at(out, 0, 0), box_average(tiny, 0, 0, 3, 0));
    EXPECT_EQ(byte_at(out, 1, 0), 77);
    EXPECT_EQ(byte_at(out, 3, 3), 77);

    // A corner far outside the source reads the nearest edge rather than
    // memory beyond it.
    out.reduce_box(source, ZIntRect(100, -50, 101, -49), 2);
    // Columns from 100 on clamp to 7 and rows from -50 up to -43 clamp to 0, so every box averages
    // copies of the single pixel (7, 0).
    EXPECT_EQ(byte_at(out, 0, 0), byte_at(source, 7, 0));
    EXPECT_EQ(byte_at(out, 3, 3), byte_at(source, 7, 0));
}

TEST(ZGeneralPixelMapScaleTest, ReduceBoxAreaFillsTheMatchingPlace)
{
    const ZGeneralPixelMap source = noise_map(40, 32, bgra16, 21);
    ZGeneralPixelMap whole(20, 16, bgra16);
    fill_bytes(whole, 0);
    // The full reduction is the reference: the partial one must give the same pixels inside its
    // block and leave zeros elsewhere.
    whole.reduce_box(source, source.inq_rect(), 2);

    ZGeneralPixelMap part(20, 16, bgra16);
    fill_bytes(part, 0);
    // Rectangle (10, 6)-(25, 19): 8 x 7 pixels from (5, 3).
    part.reduce_box_area(source, ZIntRect(10, 6, 25, 19), 2, 10, 6);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 20; ++x) {
            // The last two arguments, 10 and 6, are in source units and are divided by the factor
            // to give (5, 3). The rectangle is 15 x 13, and half boxes round up, which makes 8 x 7
            // pixels.
            const bool inside = x >= 5 && x < 13 && y >= 3 && y < 10;
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(word_at(part, x, y, c), inside ? word_at(whole, x, y, c) : 0) << x << "," << y;
            ASSERT_EQ(word_at(part, x, y, 3), 0);
        }
    }

    // A block reaching past this map is cut at its edges.
    ZGeneralPixelMap small(4, 4, bgra16);
    fill_bytes(small, 0);
    // The position (-2, 4) becomes (-1, 2) after division by 2. The first column of boxes falls
    // left of the map, so column x shows box x + 1, and rows 0 and 1 stay zero.
    small.reduce_box_area(source, ZIntRect(0, 0, 40, 32), 2, -2, 4);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(word_at(small, x, y, c), y >= 2 ? box_average(source, 2 * (x + 1), 2 * (y - 2), 2, c) : 0u);
}

TEST(ZGeneralPixelMapScaleTest, UnrepresentableBoxCountsAreRefused)
{
    // The width of 1000 times a factor of 3,000,000 is 3,000,000,000, beyond INT_MAX at
    // 2,147,483,647. The call must throw the out-of-memory error rather than go on with a wrapped
    // count.
    expect_out_of_memory([] {
        ZGeneralPixelMap source(4, 4, grey8);
        source.clear();
        ZGeneralPixelMap out(1000, 1, grey8);
        // 1000 boxes of 3,000,000 samples each.
        out.reduce_box_area(source, ZIntRect(INT_MIN, 0, INT_MAX, 4), 3000000, 0, 0);
    });
}

// ---- Resampling ----------------------------------------------------------------------------

TEST(ZGeneralPixelMapScaleTest, ResampleFromReducesThroughThePyramidLevel)
{
    struct Case {
        int type;
        int sw, sh, dw, dh;
        int level;
    };
    // The expected level is the whole part of log2 of the height ratio, limited by the levels the
    // source has. For 77 to 9 that is 8.56, so level 3, where the width ratio of 7.77 would give
    // 2. For 50 to 10 the ratio asks for level 2, but a source 2 wide stops at 1 and one 1 wide at
    // 0.
    const Case cases[] = {
        {bgra8, 60, 1000, 18, 300, 1},  // ln(1000 / 300) / ln 2 = 1.74
        {bgra8, 60, 1000, 30, 500, 1},  // exactly level 1
        {grey8, 101, 77, 13, 9, 3},     // odd sizes: cut boxes at the edges
        {grey16, 300, 260, 9, 8, 5},    // boxes of 32 sampled every 4th pixel
        {bgra16, 75, 41, 38, 21, 0},    // level 0 when 41 / 21 < 2
        {bgra16, 75, 41, 19, 11, 1},
        {grey8, 1, 50, 1, 10, 0},       // a one-pixel-wide source has level 0 only
        {grey8, 2, 50, 1, 10, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        ZGeneralPixelMap source = noise_map(c.sw, c.sh, c.type, 31);
        ZGeneralPixelMap out(c.dw, c.dh, c.type);
        out.resample_from(&source);
        MipPyramid pyramid(&source, true, false);
        ZGeneralPixelMap expected(c.dw, c.dh, c.type);
        // The expected picture is built by hand: take the named level and scale it by nearest
        // neighbour. Reduction must be exactly these two steps, with no blending between levels.
        expected.scale_from(*pyramid.inq_level(c.level));
        EXPECT_TRUE(same_pixels(out, expected));
        // Reduction leaves render flags of 1, while the tests that go through the triangle
        // renderer find 5, so the flags show which path was taken.
        EXPECT_EQ(out.inq_render_flags(), 1);

        ZGeneralPixelMap from_pyramid(c.dw, c.dh, c.type);
        // A pyramid made beforehand must lead to the same level and the same pixels as one made
        // inside resample_from.
        from_pyramid.resample_from_pyramid(&pyramid);
        EXPECT_TRUE(same_pixels(from_pyramid, expected));
    }
}

namespace {

// A map read through PixelRowSource, noting the most rows one read asked for
// and every row read; it can be told to fail from a row on.
class CountingRows : public PixelMapRowSource {
public:
    // With the default of INT_MAX the test in read_rows cannot succeed, so the source does not
    // fail unless a row is given.
    explicit CountingRows(const ZGeneralPixelMap& map, int failing_row = INT_MAX)
        : PixelMapRowSource(map), failing_row(failing_row)
    {
    }
    bool read_rows(int first, int n, ZGeneralPixelMap& into) const override
    {
        // A read fails as soon as its last row, first + n - 1, reaches failing_row, even if its
        // earlier rows are readable. Failed reads are not counted.
        if (first + n > failing_row)
            return false;
        most_rows = std::max(most_rows, n);
        rows_read += n;
        return PixelMapRowSource::read_rows(first, n, into);
    }
    // read_rows is const in the interface, so the counters must be mutable for it to update them.
    mutable int most_rows = 0;
    mutable int64_t rows_read = 0;

private:
    int failing_row;
};

} // namespace

TEST(ZGeneralPixelMapScaleTest, ResamplingRowsReadABandAtATimeGivesTheWholeMapsPixels)
{
    struct Case {
        int type;
        int sw, sh, dw, dh;
    };
    const Case cases[] = {
        {bgra8, 4000, 1100, 500, 138},  // level 3, strips of about 4 MB
        {bgra8, 2101, 1403, 526, 351},  // level 1 (1403 / 351 < 4), then nearest rows
        {bgra16, 1500, 801, 188, 101},  // level 2 of 16-bit pixels, cut boxes at both edges
        {grey8, 101, 77, 13, 9},        // boxes of 8 at odd sizes
        {grey16, 300, 260, 9, 8},       // boxes of 32 sampled every 4th pixel
        {bgra16, 75, 41, 38, 21},       // level 0: nearest-neighbour only
        {grey8, 1, 50, 1, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.type << ": " << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
        const ZGeneralPixelMap source = noise_map(c.sw, c.sh, c.type, 17);
        ZGeneralPixelMap expected(c.dw, c.dh, c.type);
        // The whole-map result is the reference. Band reading must match it exactly, including
        // boxes that straddle two bands.
        expected.resample_from(&source);
        ZGeneralPixelMap out(c.dw, c.dh, c.type);
        CountingRows rows(source);
        ASSERT_TRUE(out.resample_from_rows(rows));
        EXPECT_TRUE(same_pixels(out, expected));
        // Every source row at most once; never the whole of a large source.
        EXPECT_LE(rows.rows_read, c.sh);
        // The limit is 8,388,608 bytes. The first three cases exceed it, the first with 4000 x
        // 1100 x 4 = 17,600,000 bytes, and must be read in pieces of less than half the height.
        // Smaller sources may be read in one go.
        if (int64_t(c.sw) * c.sh * out.inq_bytes_per_pixel() > (int64_t(8) << 20))
            EXPECT_LT(rows.most_rows, c.sh / 2);

        ZGeneralPixelMap nearest_expected(c.dw, c.dh, c.type);
        nearest_expected.scale_from(source);
        ZGeneralPixelMap nearest(c.dw, c.dh, c.type);
        // Nearest-neighbour scaling has its own row reader, checked against scale_from on the same
        // sizes.
        ASSERT_TRUE(nearest.scale_from_rows(CountingRows(source)));
        EXPECT_TRUE(same_pixels(nearest, nearest_expected));
    }
}

TEST(ZGeneralPixelMapScaleTest, RowsThatCannotBeReadOrAWholeMapStepAreRefused)
{
    const ZGeneralPixelMap source = noise_map(400, 300, bgra8, 5);
    ZGeneralPixelMap out(50, 38, bgra8);
    // Row 200 of 300 cannot be read, so both methods must pass the failure on as false. The
    // contents of the destination are not checked after a refusal.
    EXPECT_FALSE(out.resample_from_rows(CountingRows(source, 200)));
    EXPECT_FALSE(out.scale_from_rows(CountingRows(source, 200)));
    // A change of pixel type goes through a whole pyramid; a magnification
    // through the whole picture's triangles.
    ZGeneralPixelMap wide(50, 38, bgra16);
    // The source could supply every row here; the refusal comes from the work asked for, not from
    // reading.
    EXPECT_FALSE(wide.resample_from_rows(CountingRows(source)));
    ZGeneralPixelMap larger(800, 600, bgra8);
    EXPECT_FALSE(larger.resample_from_rows(CountingRows(source)));
    // Nearest-neighbour scaling widens the type as scale_from does.
    ZGeneralPixelMap widened(50, 38, bgra16), widened_expected(50, 38, bgra16);
    widened_expected.scale_from(source);
    ASSERT_TRUE(widened.scale_from_rows(CountingRows(source)));
    EXPECT_TRUE(same_pixels(widened, widened_expected));
}

TEST(ZGeneralPixelMapScaleTest, ResampleFromHalvesByBoxAverages)
{
    // Halving is the mip level itself: 2 x 2 averages, rounded up.
    const ZGeneralPixelMap source = noise_map(40, 30, bgra8, 41);
    ZGeneralPixelMap out(20, 15, bgra8);
    ZGeneralPixelMap source_copy(source);
    out.resample_from(&source_copy);
    for (int y = 0; y < 15; ++y)
        for (int x = 0; x < 20; ++x)
            for (int c = 0; c < 4; ++c) {
                const uint32_t sum = byte_at(source, 2 * x, 2 * y, c) + byte_at(source, 2 * x + 1, 2 * y, c) +
                                     byte_at(source, 2 * x, 2 * y + 1, c) + byte_at(source, 2 * x + 1, 2 * y + 1, c);
                // The level rounds up: a sum of 5 gives 8 / 4 = 2, where the rounding to nearest
                // of reduce_box would give 7 / 4 = 1. Alpha is averaged like the colours.
                ASSERT_EQ(byte_at(out, x, y, c), (sum + 3) / 4) << x << "," << y;
            }

    // A converting pair goes through the level too.
    ZGeneralPixelMap wide(20, 15, bgra16);
    wide.resample_from(&source_copy);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(word_at(wide, 7, 5, c), byte_at(out, 7, 5, c) * 257);
}

TEST(ZGeneralPixelMapScaleTest, ResampleFromIgnoresMissingAndEmptyMaps)
{
    ZGeneralPixelMap out(4, 4, grey8);
    fill_bytes(out, 3);
    // Null pointers and maps without pixels are accepted as sources and leave the fill of 3 in
    // place.
    out.resample_from(nullptr);
    out.resample_from_pyramid(nullptr);
    ZGeneralPixelMap empty(0, 10, grey8);
    out.resample_from(&empty);
    out.resample_to_fill(empty);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(byte_at(out, x, y), 3);
    ZGeneralPixelMap nothing(0, 0, grey8);
    const ZGeneralPixelMap source = noise_map(8, 8, grey8, 1);
    // A destination without pixels must return before a size ratio is formed from its zero
    // extents; no result is compared.
    nothing.resample_from(&source);
    nothing.resample_to_fill(source);
}

TEST(ZGeneralPixelMapScaleTest, ResampleToFillCropsCentrally)
{
    // 400 x 300 into 100 x 100 crops columns 50 .. 349.
    const ZGeneralPixelMap source = noise_map(400, 300, grey8, 8);
    ZGeneralPixelMap out(100, 100, grey8);
    out.resample_to_fill(source);
    // The square destination needs a square crop, so the height of 300 sets the width and (400 -
    // 300) / 2 = 50 columns go on each side. The crop is made here as a sub-rectangle and
    // resampled on its own, and the results must be identical.
    const ZGeneralPixelMap crop(source, ZIntRect(50, 0, 350, 300));
    ZGeneralPixelMap expected(100, 100, grey8);
    expected.resample_from(&crop);
    EXPECT_TRUE(same_pixels(out, expected));

    // A tall source keeps its width: 120 x 400 into 60 x 100 crops rows 100 .. 299.
    const ZGeneralPixelMap tall = noise_map(120, 400, grey16, 9);
    ZGeneralPixelMap out_tall(60, 100, grey16);
    out_tall.resample_to_fill(tall);
    // For 60 x 100 the full width of 120 calls for 200 rows, leaving (400 - 200) / 2 = 100 above
    // and below.
    const ZGeneralPixelMap crop_tall(tall, ZIntRect(0, 100, 120, 300));
    ZGeneralPixelMap expected_tall(60, 100, grey16);
    expected_tall.resample_from(&crop_tall);
    EXPECT_TRUE(same_pixels(out_tall, expected_tall));
}

// Magnification relies on the triangle renderer sampling bilinearly between
// pixel centres; the reference samples the same way in floating point.
TEST(ZGeneralPixelMapScaleTest, ResampleFromMagnifiesBilinearly)
{
    RecordingErrorOutput errors;
    const int sw = 16, sh = 12;
    ZGeneralPixelMap source(sw, sh, grey8);
    for (int y = 0; y < sh; ++y)
        for (int x = 0; x < sw; ++x)
            byte_at(source, x, y) = static_cast<uint8_t>((x * 37 + y * 91 + (x * y) % 7 * 5) % 256);
    ZGeneralPixelMap out(2 * sw, 2 * sh, grey8);
    fill_bytes(out, 0);
    out.resample_from(&source);
    EXPECT_EQ(errors.count(), 0);
    // Flags of 5 show that the enlargement went through the renderer and not through a pyramid
    // level.
    EXPECT_EQ(out.inq_render_flags(), 5);
    auto at = [&](int x, int y) {
        return static_cast<double>(byte_at(source, std::clamp(x, 0, sw - 1), std::clamp(y, 0, sh - 1)));
    };
    int worst = 0;
    // The outermost ring of pixels is left out, as its centres lie outside the outer source
    // centres, where there is no second sample to blend with.
    for (int y = 1; y < 2 * sh - 1; ++y) {
        for (int x = 1; x < 2 * sw - 1; ++x) {
            // Pixel centres sit at half positions, so x = 1 maps to 1.5 / 2 - 0.5 = 0.25, a
            // quarter of the way from column 0 to column 1. Without both halves the picture would
            // shift.
            const double fx = (x + 0.5) / 2.0 - 0.5;
            const double fy = (y + 0.5) / 2.0 - 0.5;
            const int ix = static_cast<int>(std::floor(fx));
            const int iy = static_cast<int>(std::floor(fy));
            const double tx = fx - ix;
            const double ty = fy - iy;
            const double v = (1 - ty) * ((1 - tx) * at(ix, iy) + tx * at(ix + 1, iy)) +
                             ty * ((1 - tx) * at(ix, iy + 1) + tx * at(ix + 1, iy + 1));
            worst = std::max(worst, std::abs(static_cast<int>(byte_at(out, x, y)) - static_cast<int>(std::lround(v))));
        }
    }
    // A gap of up to 2 grey levels is allowed for the renderer's limited precision against the
    // floating-point reference.
    EXPECT_LE(worst, 2);
}

// Large magnifications are rendered in row bands on several threads; the
// bands must give exactly the pixels of one renderer call over the whole
// rectangle, whatever the thread count.
TEST(ZGeneralPixelMapScaleTest, BandedMagnificationMatchesOneRendererCall)
{
    RecordingErrorOutput errors;
    // The thread count is a setting that outlives this test, so it is saved here and put back
    // after the loops.
    const int saved_threads = omp_get_max_threads();
    struct Case {
        int type;
        int sw, sh;
        int dw, dh;
        ZIntRect s, d;
    };
    // The last two cases place the destination rectangle partly outside the map, so bands must be
    // cut from the visible rows without shifting the sampling. The third also reads only an inner
    // part of its source.
    const Case cases[] = {
        {bgra8, 97, 61, 401, 300, ZIntRect(0, 0, 97, 61), ZIntRect(0, 0, 401, 300)},
        {grey16, 50, 33, 333, 257, ZIntRect(0, 0, 50, 33), ZIntRect(0, 0, 333, 257)},
        {bgra16, 40, 40, 300, 300, ZIntRect(3, 5, 37, 39), ZIntRect(-7, -13, 305, 290)},
        {grey8, 64, 64, 512, 300, ZIntRect(0, 0, 64, 64), ZIntRect(11, -3, 500, 333)},
    };
    for (int threads : {3, 5, 8}) {
        omp_set_num_threads(threads);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << threads << " threads, type " << c.type);
            ZGeneralPixelMap source = noise_map(c.sw, c.sh, c.type, 51);
            ZGeneralPixelMap banded(c.dw, c.dh, c.type);
            // Both maps start with the same 0x33 fill, so pixels outside the drawn rectangle are
            // compared too, such as columns 0 to 10 of the last case.
            fill_bytes(banded, 0x33);
            banded.set_render_flags(5);
            banded.render_rect_to_rect(source, c.s, c.d);

            ZGeneralPixelMap single(c.dw, c.dh, c.type);
            fill_bytes(single, 0x33);
            single.set_render_flags(5);
            ZIntArray source_points(8), destination_points(8);
            // The corners run top left, top right, bottom right, bottom left. Source and
            // destination must use the same order, since they are paired by index.
            const int sx[4] = {c.s.x0, c.s.x1, c.s.x1, c.s.x0}, sy[4] = {c.s.y0, c.s.y0, c.s.y1, c.s.y1};
            const int dx[4] = {c.d.x0, c.d.x1, c.d.x1, c.d.x0}, dy[4] = {c.d.y0, c.d.y0, c.d.y1, c.d.y1};
            for (int i = 0; i < 4; ++i) {
                // Points are given in 256ths of a pixel, x and y alternating, so whole pixel
                // corners are multiplied by 256.
                source_points[2 * i] = sx[i] * 256;
                source_points[2 * i + 1] = sy[i] * 256;
                destination_points[2 * i] = dx[i] * 256;
                destination_points[2 * i + 1] = dy[i] * 256;
            }
            // Two triangles cover the rectangle and share the diagonal from corner 0 to corner 2.
            // The count of 3 passed below with the indices matches the corners per triangle.
            const int indices[6] = {0, 1, 2, 2, 3, 0};
            MipPyramid pyramid(&source, true, false);
            single.render_triangles_converting(pyramid, source_points, destination_points, ZIntArray(6, indices), 3);
            // Equality is exact, so a band that began its sampling at a rounded row position would
            // fail here.
            EXPECT_TRUE(same_pixels(banded, single));
        }
    }
    omp_set_num_threads(saved_threads);
    EXPECT_EQ(errors.count(), 0);

    // A source wider than the destination in area is reduced by the renderer
    // and drawn in one call.
    ZGeneralPixelMap wide = noise_map(1000, 100, bgra8, 5);
    // The width shrinks from 1000 to 200 while the height grows from 100 to 300, so the source has
    // more area (100,000 against 60,000 pixels) and yet needs the renderer, as flags of 5 confirm.
    ZGeneralPixelMap tall(200, 300, bgra8);
    fill_bytes(tall, 0);
    tall.resample_from(&wide);
    EXPECT_EQ(tall.inq_render_flags(), 5);
    int drawn = 0;
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 200; ++x)
            drawn += byte_at(tall, x, y, 0) != 0 || byte_at(tall, x, y, 1) != 0 || byte_at(tall, x, y, 2) != 0;
    // Only coverage is checked: more than 54,000 of the 60,000 pixels must have some colour. The
    // noise may itself contain black pixels, so full coverage is not demanded.
    EXPECT_GT(drawn, 200 * 300 * 9 / 10);
}

// ---- Scatter ------------------------------------------------------------------------------

TEST(ZGeneralPixelMapScaleTest, ScatterPixelsTakesNearbyPixelsOfTheArea)
{
    // Each value names its position, so every result tells where it came from.
    ZGeneralPixelMap m(40, 30, grey16);
    // The largest value, 1199, fits in 16 bits, and v % 40 and v / 40 recover the column and row
    // it came from.
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            word_at(m, x, y) = static_cast<uint16_t>(y * 40 + x);
    const ZIntRect area(5, 4, 45, 20); // clipped to (5, 4)-(40, 20)
    m.scatter_pixels(area, 3);
    int moved = 0;
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x) {
            const int v = word_at(m, x, y);
            const int sx = v % 40;
            const int sy = v / 40;
            // Pixels outside the clipped area must keep their own value. The area ends at column
            // 40, the map's edge, so no right-hand test is needed.
            if (x < 5 || y < 4 || y >= 20) {
                ASSERT_EQ(v, y * 40 + x);
                continue;
            }
            // An amount of 3 allows steps of at most 2 in each direction, one less than the
            // amount, which is why an amount of 1 moves nothing.
            ASSERT_LE(std::abs(sx - x), 2);
            ASSERT_LE(std::abs(sy - y), 2);
            ASSERT_TRUE(sx >= 5 && sy >= 4 && sy < 20) << "read outside the area";
            moved += v != y * 40 + x;
        }
    }
    // Some pixels may draw a step of zero, so the test only asks that at least one has moved.
    EXPECT_GT(moved, 0);

    // Amount 1 moves nothing; amounts below 1 and other types do nothing.
    ZGeneralPixelMap g = noise_map(10, 10, grey8, 6);
    const ZGeneralPixelMap before(g);
    g.scatter_pixels(g.inq_rect(), 1);
    g.scatter_pixels(g.inq_rect(), 0);
    g.scatter_pixels(g.inq_rect(), -4);
    EXPECT_TRUE(same_pixels(g, before));
    ZGeneralPixelMap c = noise_map(10, 10, bgra8, 6);
    const ZGeneralPixelMap c_before(c);
    c.scatter_pixels(c.inq_rect(), 5);
    EXPECT_TRUE(same_pixels(c, c_before));
}

// ---- Flips and turns ------------------------------------------------------------------------

TEST(ZGeneralPixelMapScaleTest, FlipVerticalExchangesRowsOfTheViewOnly)
{
    ZGeneralPixelMap parent = noise_map(12, 9, bgra8, 13);
    const ZGeneralPixelMap before(parent);
    ZGeneralPixelMap view(parent, ZIntRect(2, 1, 7, 8));
    view.flip_vertical();
    for (int y = 0; y < 9; ++y) {
        for (int x = 0; x < 12; ++x) {
            const bool inside = x >= 2 && x < 7 && y >= 1 && y < 8;
            // Row 1 of the parent is row 0 of the view and swaps with row 7; row 4 is the middle
            // of the seven and stays. Columns outside 2 to 6 keep their rows, so whole parent rows
            // must not be swapped.
            const int sy = inside ? 1 + (6 - (y - 1)) : y;
            ASSERT_EQ(sample<uint32_t>(parent, x, y), sample<uint32_t>(before, x, sy)) << x << "," << y;
        }
    }
    ZGeneralPixelMap odd = noise_map(3, 5, grey16, 1);
    const ZGeneralPixelMap odd_before(odd);
    odd.flip_vertical();
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 3; ++x)
            ASSERT_EQ(word_at(odd, x, y), word_at(odd_before, x, 4 - y));
}

TEST(ZGeneralPixelMapScaleTest, RotateTurnsEveryPixelSize)
{
    const int types[] = {grey8, grey16, bgra8, bgra16, quad32, quad64};
    for (int type : types) {
        for (int mode = 0; mode < 3; ++mode) {
            SCOPED_TRACE(testing::Message() << "type " << type << " mode " << mode);
            const int w = 70, h = 131; // more than one tile, odd sizes
            const ZGeneralPixelMap before = noise_map(w, h, type, 17 + type);
            // The turn is made on a copy, so before still holds the old pixels for the comparison.
            ZGeneralPixelMap m(before);
            m.set_render_flags(9);
            m.rotate(mode);
            const bool quarter = mode != 2;
            ASSERT_EQ(m.inq_width(), quarter ? h : w);
            ASSERT_EQ(m.inq_height(), quarter ? w : h);
            // Rows of the turned map are packed without padding, and the render flags set above
            // survive the replacement of its pixels.
            ASSERT_EQ(m.inq_row_stride(), m.inq_width() * m.inq_bytes_per_pixel());
            EXPECT_EQ(m.inq_render_flags(), 9);
            const size_t bpp = static_cast<size_t>(m.inq_bytes_per_pixel());
            for (int y = 0; y < h; ++y) {
                for (int x = 0; x < w; ++x) {
                    int nx, ny;
                    // Mode 0 is a quarter turn anticlockwise: the old top right pixel lands at the
                    // top left. Mode 1 turns clockwise, and mode 2 is a half turn that keeps the
                    // size.
                    if (mode == 0) {
                        nx = y;
                        ny = w - 1 - x;
                    } else if (mode == 1) {
                        nx = h - 1 - y;
                        ny = x;
                    } else {
                        nx = w - 1 - x;
                        ny = h - 1 - y;
                    }
                    // Whole pixels are compared as bytes, so the check works for every type
                    // without knowing its channels.
                    ASSERT_EQ(std::memcmp(m.inq_row(ny) + nx * bpp, before.inq_row(y) + x * bpp, bpp), 0)
                        << x << "," << y;
                }
            }
        }
    }

    // 3 x 2, mode 0: new pixel (1, 0) is old pixel (2, 1).
    ZGeneralPixelMap small(3, 2, grey8);
    for (int i = 0; i < 6; ++i)
        byte_at(small, i % 3, i / 3) = static_cast<uint8_t>(i);
    small.rotate(0);
    EXPECT_EQ(small.inq_width(), 2);
    EXPECT_EQ(small.inq_height(), 3);
    // Old pixel (2, 1) holds 1 * 3 + 2 = 5 and moves to (y, w - 1 - x) = (1, 0).
    EXPECT_EQ(byte_at(small, 1, 0), 5);
}

TEST(ZGeneralPixelMapScaleTest, RotateOfAViewOwnsTheTurnedPixels)
{
    ZGeneralPixelMap parent = noise_map(10, 10, grey8, 4);
    const ZGeneralPixelMap before(parent);
    ZGeneralPixelMap view(parent, ZIntRect(2, 3, 6, 5));
    view.rotate(1);
    // A turned 4 x 2 view is 2 x 4 and no longer fits its place in the parent, so it must get
    // pixels of its own and leave the parent untouched.
    EXPECT_TRUE(view.inq_owns_data());
    EXPECT_EQ(view.inq_width(), 2);
    EXPECT_EQ(view.inq_height(), 4);
    EXPECT_TRUE(same_pixels(parent, before));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(byte_at(view, 1 - y, x), byte_at(before, 2 + x, 3 + y));

    ZGeneralPixelMap empty(0, 5, grey8);
    // A map without pixels still exchanges its sides, from 0 x 5 to 5 x 0.
    empty.rotate(0);
    EXPECT_EQ(empty.inq_width(), 5);
    EXPECT_EQ(empty.inq_height(), 0);
}

TEST(ZGeneralPixelMapScaleTest, ApplyOrientationTurnsByCode)
{
    // The sides differ, so a code that should exchange width and height but does not is noticed at
    // once.
    const int w = 5, h = 3;
    const ZGeneralPixelMap before = noise_map(w, h, grey8, 23);
    // Where old pixel (x, y) lands for each code.
    struct Case {
        uint16_t code;
        bool swap;
        // Both functions take x, y, w and h and return the new column and row. They are plain
        // pointers, so the lambdas below can capture nothing.
        int (*nx)(int, int, int, int);
        int (*ny)(int, int, int, int);
    };
    // Codes 2 to 4 mirror or half-turn without changing the size, and 5 to 8 exchange the sides: 6
    // and 8 land pixels as modes 0 and 1 of rotate do, while 5 and 7 mirror across a diagonal.
    // Code 9 is unknown and must act like 1.
    const Case cases[] = {
        {1, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
        {2, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int) { return y; }},
        {3, false, [](int x, int, int w, int) { return w - 1 - x; }, [](int, int y, int, int h) { return h - 1 - y; }},
        {4, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int h) { return h - 1 - y; }},
        {5, true, [](int, int y, int, int h) { return h - 1 - y; }, [](int x, int, int w, int) { return w - 1 - x; }},
        {6, true, [](int, int y, int, int) { return y; }, [](int x, int, int w, int) { return w - 1 - x; }},
        {7, true, [](int, int y, int, int) { return y; }, [](int x, int, int, int) { return x; }},
        {8, true, [](int, int y, int, int h) { return h - 1 - y; }, [](int x, int, int, int) { return x; }},
        {9, false, [](int x, int, int, int) { return x; }, [](int, int y, int, int) { return y; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        ZGeneralPixelMap m(before);
        m.apply_orientation(c.code);
        ASSERT_EQ(m.inq_width(), c.swap ? h : w);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                ASSERT_EQ(byte_at(m, c.nx(x, y, w, h), c.ny(x, y, w, h)), byte_at(before, x, y)) << x << "," << y;
    }
}

// ---- Rectangles and rounding -----------------------------------------------------------------

TEST(ZGeneralPixelMapScaleTest, ExpandRectToLevel)
{
    const ZGeneralPixelMap m(10, 10, grey8);
    struct Case {
        ZIntRect in;
        int level;
        ZIntRect out;
    };
    // Edges move outwards to multiples of 2^level, then the far ones are limited to the map: at
    // level 2, 9 and 10 become 12 and are cut to 10. Near edges may stay negative, as -5 becomes
    // -8. A far edge is not cut below the near one, so 12 to 14 becomes 12 to 12. INT_MAX must not
    // overflow while being rounded up.
    const Case cases[] = {
        {ZIntRect(3, 5, 9, 10), 2, ZIntRect(0, 4, 10, 10)},
        {ZIntRect(-3, -5, 1, 1), 2, ZIntRect(-4, -8, 4, 4)},
        {ZIntRect(3, 5, 9, 10), 0, ZIntRect(3, 5, 9, 10)},
        {ZIntRect(1, 1, 2, 2), 1, ZIntRect(0, 0, 2, 2)},
        {ZIntRect(12, 0, 14, 3), 1, ZIntRect(12, 0, 12, 4)},
        {ZIntRect(0, 0, INT_MAX, INT_MAX), 3, ZIntRect(0, 0, 10, 10)},
    };
    for (const Case& c : cases) {
        ZIntRect r = c.in;
        m.expand_rect_to_level(r, c.level);
        EXPECT_EQ(r, c.out) << r.x0 << "," << r.y0 << "," << r.x1 << "," << r.y1;
        EXPECT_FALSE(r.empty);
    }
    ZIntRect empty;
    m.expand_rect_to_level(empty, 3);
    EXPECT_TRUE(empty.empty);
    // A rectangle of zero width is returned as it is: its corner stays at 3 and is not rounded
    // down to 0.
    ZIntRect flat(3, 3, 3, 7);
    m.expand_rect_to_level(flat, 2);
    EXPECT_EQ(flat, ZIntRect(3, 3, 3, 7));
}

TEST(ZGeneralPixelMapScaleTest, FloorToInt)
{
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(1.74), 1);
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(2.0), 2);
    // Rounding goes towards minus infinity, where a plain cast would turn -0.5 into 0.
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(-0.5), -1);
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(-3.0), -3);
    // Values beyond the int range stop at its ends and NaN gives 0, since converting them directly
    // is undefined in C++.
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(1e20), INT_MAX);
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(-1e20), INT_MIN);
    EXPECT_EQ(ZGeneralPixelMap::floor_to_int(std::nan("")), 0);
}
