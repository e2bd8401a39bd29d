// Conversion and copying of ZGeneralPixelMap: clipping, the pixel-type
// conversions of copy_area (checked pixel by pixel against the rules, on
// contiguous maps and on views), subsampled and replicated copies, swapping
// and moving areas, channel copies, image buffers and in-place conversions.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "foundation/colour/ZImageBuffer.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <vector>

using namespace pixel_map_test;

namespace {

// ---- Clipping -----------------------------------------------------------------

struct ClipCase {
    // r and p are the request handed in; clipped and at are what the call must leave in them. The
    // last two are compared only when expected is true, so the refused rows leave them empty.
    ZIntRect r;
    ZIntPoint p;
    bool expected;
    ZIntRect clipped;
    ZIntPoint at;
};

// Each row is one request between two 20 x 20 maps. In the first, five columns and five rows lie
// left of and above the source, so the start moves from -5 to 0 and the target moves along, from
// (3, 2) to (8, 7). In the second, the target leaves room for only 20 - 15 = 5 columns and 20 - 18
// = 2 rows. In the third, a target of (-4, -6) cuts from the source's near side instead, which
// then starts at (4, 6).
TEST(ZGeneralPixelMapConvertTest, ClipCopyAreaCases)
{
    const ZGeneralPixelMap source(20, 20, grey8);
    const ZGeneralPixelMap destination(20, 20, grey8);
    const ClipCase cases[] = {
        {ZIntRect(-5, -5, 10, 10), ZIntPoint(3, 2), true, ZIntRect(0, 0, 10, 10), ZIntPoint(8, 7)},
        {ZIntRect(0, 0, 20, 20), ZIntPoint(15, 18), true, ZIntRect(0, 0, 5, 2), ZIntPoint(15, 18)},
        {ZIntRect(0, 0, 20, 20), ZIntPoint(-4, -6), true, ZIntRect(4, 6, 20, 20), ZIntPoint(0, 0)},
        {ZIntRect(0, 0, 20, 20), ZIntPoint(20, 0), false, {}, {}},
        {ZIntRect(-10, 0, -1, 5), ZIntPoint(0, 0), false, {}, {}},
        {ZIntRect(0, -10, 5, 0), ZIntPoint(0, 0), false, {}, {}},
        {ZIntRect(5, 5, 5, 9), ZIntPoint(0, 0), false, {}, {}},
        // Far-off values must not wrap round into the maps.
        {ZIntRect(INT_MIN, 0, INT_MAX, 10), ZIntPoint(0, 0), false, {}, {}},
        {ZIntRect(0, 0, 10, 10), ZIntPoint(INT_MIN, INT_MIN), false, {}, {}},
        {ZIntRect(0, 0, INT_MAX, INT_MAX), ZIntPoint(INT_MAX, 0), false, {}, {}},
        // Source x = INT_MIN + 1 + i lands on destination x = INT_MIN + i, so
        // destination 0 takes source 1.
        {ZIntRect(INT_MIN + 1, INT_MIN + 1, INT_MAX, INT_MAX), ZIntPoint(INT_MIN, INT_MIN), true,
         ZIntRect(1, 1, 20, 20), ZIntPoint(0, 0)},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x0 << "," << c.r.y0 << "," << c.r.x1 << "," << c.r.y1 << " at "
                                        << c.p.x << "," << c.p.y);
        // The call writes its result back into the rectangle and the point, so it gets copies and
        // the const table keeps the request for the trace message.
        ZIntRect r = c.r;
        ZIntPoint p = c.p;
        // A fatal check: a wrong return value ends the whole test, as the rectangle and point
        // would then mean nothing. After a refusal nothing is claimed about what r and p hold.
        ASSERT_EQ(ZGeneralPixelMap::clip_copy_area(source, destination, r, p), c.expected);
        if (c.expected) {
            EXPECT_EQ(r, c.clipped);
            EXPECT_EQ(p, c.at);
        }
    }
}

// The rectangle is given in the coordinates of the scaled source, and the source's size is scaled
// with integer division before clipping. With divisor 2 a 9 x 9 source counts as 9 / 2 = 4 on each
// side, and with multiplier 3 as 27. The 100 x 100 destination is large enough not to limit either
// result.
TEST(ZGeneralPixelMapConvertTest, ClipScalesTheSourceByDivisorAndMultiplier)
{
    const ZGeneralPixelMap source(9, 9, grey8);
    const ZGeneralPixelMap destination(100, 100, grey8);
    ZIntRect r(0, 0, 100, 100);
    ZIntPoint p(0, 0);
    ASSERT_TRUE(ZGeneralPixelMap::clip_copy_area(source, destination, r, p, 2, 1));
    EXPECT_EQ(r, ZIntRect(0, 0, 4, 4));
    // The call before has shrunk r to 4 x 4. Without this reset the next result could not grow to
    // 27 x 27.
    r = ZIntRect(0, 0, 100, 100);
    ASSERT_TRUE(ZGeneralPixelMap::clip_copy_area(source, destination, r, p, 1, 3));
    EXPECT_EQ(r, ZIntRect(0, 0, 27, 27));
    // r is still a 27 x 27 area that fits both maps, so the refusal can only come from the divisor
    // of 0, which must be turned down before anything is divided by it.
    EXPECT_FALSE(ZGeneralPixelMap::clip_copy_area(source, destination, r, p, 0, 1));
}

// ---- copy_area conversions -----------------------------------------------------------

// The rule of each destination sample, from the source pixel's samples.
uint32_t read_sample(const ZGeneralPixelMap& m, int x, int y, int c)
{
    // Both depths come back as uint32_t, so callers can compare samples without caring which depth
    // the map has.
    return m.inq_bytes_per_channel() == 2 ? word_at(m, x, y, c) : byte_at(m, x, y, c);
}

// Returns one value per destination sample, in the order blue, green, red, alpha for colour maps.
// It knows only pairs of differing types: the last return of each case takes the source to be
// whatever type the tests above it left over, so a same-type pair would be read at the wrong
// depth.
std::vector<uint32_t> expected_pixel(int destination_type, const ZGeneralPixelMap& s, int x, int y)
{
    const int st = s.inq_pixel_type();
    auto b8 = [&](int c) -> uint32_t { return byte_at(s, x, y, c); };
    auto w16 = [&](int c) -> uint32_t { return word_at(s, x, y, c); };
    // The weights add up to 256, so a shift by 8 keeps the source's range and a shift by 16 also
    // narrows 16 bits to 8. The largest sum, 256 * 65535, still fits in 32 bits. Alpha has no part
    // in the grey.
    auto grey_of = [&](int shift) -> uint32_t {
        const uint32_t b = read_sample(s, x, y, 0), g = read_sample(s, x, y, 1), r = read_sample(s, x, y, 2);
        return (77 * r + 154 * g + 25 * b) >> shift;
    };
    switch (destination_type) {
    // Narrowing keeps the high byte, for alpha as well as for colour. A grey source has no alpha,
    // so the pixel becomes opaque.
    case bgra8:
        if (st == grey8)
            return {b8(0), b8(0), b8(0), 255u};
        if (st == grey16)
            return {w16(0) >> 8, w16(0) >> 8, w16(0) >> 8, 255u};
        return {w16(0) >> 8, w16(1) >> 8, w16(2) >> 8, w16(3) >> 8};
    // Widening multiplies by 257 rather than shifting by 8, so that 255 reaches 65535 exactly and
    // not 65280.
    case bgra16:
        if (st == grey16)
            return {w16(0), w16(0), w16(0), 65535u};
        if (st == grey8)
            return {b8(0) * 257, b8(0) * 257, b8(0) * 257, 65535u};
        return {b8(0) * 257, b8(1) * 257, b8(2) * 257, b8(3) * 257};
    // From bgra16 the shift of 16 does two jobs at once: 8 bits undo the weights and 8 bits narrow
    // the depth.
    case grey8:
        if (st == grey16)
            return {w16(0) >> 8};
        return {grey_of(st == bgra8 ? 8 : 16)};
    // For bgra8 the grey is cut to 8 bits before it is widened, and the order shows: blue 10,
    // green 20, red 30 give 5640 >> 8 = 22 and then 22 * 257 = 5654, while widening first would
    // give 5662. From bgra16 the full 16-bit grey is kept.
    default: // grey16
        if (st == grey8)
            return {b8(0) * 257};
        // From 8-bit colour: the 8-bit grey widened by 257.
        return {st == bgra8 ? grey_of(8) * 257 : grey_of(8)};
    }
}

// The destination comes first, as in the parameters of expected_pixel. Swapping the two in a table
// row would still compile, since both are plain ints.
struct TypePair {
    int destination;
    int source;
};

// All twelve ordered pairs of the four types grey8, grey16, bgra8 and bgra16 with differing ends.
// Pairs of one type are left out because expected_pixel has no rule for them.
const TypePair converting_pairs[] = {
    {bgra8, grey8},  {bgra8, grey16},  {bgra16, grey16}, {bgra16, grey8}, {grey8, grey16}, {bgra8, bgra16},
    {grey16, grey8}, {bgra16, bgra8},  {grey8, bgra8},   {grey8, bgra16}, {grey16, bgra8}, {grey16, bgra16},
};

// Copies a rectangle between two maps and checks every destination pixel:
// converted inside the clipped area, untouched outside it.
void check_conversion(ZGeneralPixelMap& source, ZGeneralPixelMap& destination, const ZIntRect& rect,
                      const ZIntPoint& point)
{
    // The two maps get different noise, so that a pixel that was not written, or written where it
    // should not be, does not pass for the right one.
    fill_noise(source, 11);
    fill_noise(destination, 12);
    // Must be taken after the noise and before the copy: it is the reference for the pixels that
    // have to stay as they were.
    const ZGeneralPixelMap before(destination);
    destination.copy_area(source, rect, point);
    ZIntRect r = rect;
    ZIntPoint p = point;
    // copy_area got the unclipped request; the helper clips its own copies to learn which pixels
    // should have changed. The check therefore leans on clip_copy_area, which ClipCopyAreaCases
    // tests by fixed numbers. A failure here leaves only this helper, and the calling loop goes on
    // with its next pair.
    ASSERT_TRUE(ZGeneralPixelMap::clip_copy_area(source, destination, r, p));
    // Samples per pixel, worked out from the sizes: 1 for the grey types and 4 for the colour
    // types.
    const int n = ZGeneralPixelMap::inq_bytes_per_pixel(destination.inq_pixel_type()) /
                  ZGeneralPixelMap::inq_bytes_per_channel(destination.inq_pixel_type());
    for (int y = 0; y < destination.inq_height(); ++y) {
        for (int x = 0; x < destination.inq_width(); ++x) {
            const bool inside = x >= p.x && x < p.x + (r.x1 - r.x0) && y >= p.y && y < p.y + (r.y1 - r.y0);
            // A destination pixel maps back to the source by its distance from the clipped corner.
            // Outside the area the vector stays empty and must not be indexed, which is why the
            // expected sample below is chosen by the same flag.
            const std::vector<uint32_t> want =
                inside ? expected_pixel(destination.inq_pixel_type(), source, r.x0 + x - p.x, r.y0 + y - p.y)
                       : std::vector<uint32_t>();
            for (int c = 0; c < n; ++c) {
                const uint32_t got = read_sample(destination, x, y, c);
                const uint32_t expected = inside ? want[static_cast<size_t>(c)] : read_sample(before, x, y, c);
                // Compared by hand, with a return at the first mismatch, so that one wrong
                // conversion rule gives one message and not one for every pixel.
                if (got != expected) {
                    ADD_FAILURE() << "pixel " << x << "," << y << " sample " << c << ": " << got << " != "
                                  << expected;
                    return;
                }
            }
        }
    }
}

TEST(ZGeneralPixelMapConvertTest, EveryConversionFollowsItsRuleOnWholeMaps)
{
    // Installed before the first copy, so that the final count covers all the pairs: a supported
    // conversion must not report anything.
    RecordingErrorOutput errors;
    for (const TypePair& pair : converting_pairs) {
        SCOPED_TRACE(testing::Message() << "destination " << pair.destination << " source " << pair.source);
        // Whole rows of contiguous maps of one width: the one-run path.
        ZGeneralPixelMap source(37, 11, pair.source);
        ZGeneralPixelMap destination(37, 13, pair.destination);
        // The 11 source rows land on rows 1 to 11 of 13. Rows 0 and 12 must keep their noise,
        // which shows a run that starts too early or goes on too long.
        check_conversion(source, destination, source.inq_rect(), ZIntPoint(0, 1));
    }
    EXPECT_EQ(errors.count(), 0);
}

TEST(ZGeneralPixelMapConvertTest, EveryConversionFollowsItsRuleBetweenViews)
{
    for (const TypePair& pair : converting_pairs) {
        SCOPED_TRACE(testing::Message() << "destination " << pair.destination << " source " << pair.source);
        ZGeneralPixelMap source_parent(50, 30, pair.source);
        ZGeneralPixelMap destination_parent(45, 30, pair.destination);
        // A view has coordinates of its own, starting at its corner, but shares its parent's
        // pixels and row stride. This one is 37 x 23 and the destination view is 30 x 24, so
        // consecutive rows do not touch in memory and the copy has to go row by row.
        ZGeneralPixelMap source(source_parent, ZIntRect(3, 2, 40, 25));
        ZGeneralPixelMap destination(destination_parent, ZIntRect(1, 4, 31, 28));
        // Clipped on several sides: the source starts at x = -4, which moves the target from 2 to
        // 6, and ends at row 23. The target row of -3 drops three more source rows, and only 30 -
        // 6 = 24 columns fit. Source (0, 8, 24, 23) lands at (6, 0).
        check_conversion(source, destination, ZIntRect(-4, 5, 33, 40), ZIntPoint(2, -3));
    }
}

// Fixed numbers on 1 x 1 maps, independent of expected_pixel, so that an error shared by that
// function and the conversions cannot hide. The maps are reused from step to step, and each step
// sets the source samples it depends on.
TEST(ZGeneralPixelMapConvertTest, NamedConversionValues)
{
    ZGeneralPixelMap g16(1, 1, grey16), g8(1, 1, grey8), c8(1, 1, bgra8), c16(1, 1, bgra16);

    word_at(g16, 0, 0) = 65535;
    g8.copy_from(g16);
    EXPECT_EQ(byte_at(g8, 0, 0), 255);

    byte_at(g8, 0, 0) = 255;
    g16.copy_from(g8);
    EXPECT_EQ(word_at(g16, 0, 0), 65535);

    // bgra8 to grey16 widens the 8-bit grey by 257: white stays full scale
    // and a grey pixel gets the 16-bit value of its 8-bit grey.
    fill_bytes(c8, 255);
    g16.copy_from(c8);
    EXPECT_EQ(word_at(g16, 0, 0), 65535);
    fill_bytes(c8, 0);
    g16.copy_from(c8);
    EXPECT_EQ(word_at(g16, 0, 0), 0);
    // The weights add up to 256, so equal samples give back their own value: 256 * 128 >> 8 = 128.
    fill_bytes(c8, 128);
    g16.copy_from(c8);
    EXPECT_EQ(word_at(g16, 0, 0), 128 * 257);

    byte_at(c8, 0, 0, 0) = 10;
    byte_at(c8, 0, 0, 1) = 20;
    byte_at(c8, 0, 0, 2) = 30;
    // 25 * 10 + 154 * 20 + 77 * 30 = 5640, and 5640 >> 8 = 22. The weights go with the stored
    // order, in which sample 0 is blue and sample 2 is red.
    g8.copy_from(c8);
    EXPECT_EQ(byte_at(g8, 0, 0), 22);

    byte_at(g8, 0, 0) = 3;
    // The grey 3 becomes 3 * 257 = 771 in the colour samples, while alpha is full whatever the
    // grey value.
    c16.copy_from(g8);
    EXPECT_EQ(word_at(c16, 0, 0, 0), 771);
    EXPECT_EQ(word_at(c16, 0, 0, 3), 65535);
}

TEST(ZGeneralPixelMapConvertTest, UnsupportedPairsWriteNothingAndReport)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap grey(4, 4, grey8);
    ZGeneralPixelMap packed(4, 4, packed16);
    fill_bytes(grey, 1);
    fill_noise(packed, 3);
    // packed16 has no conversion to grey8: the call must report once and leave the ones in the
    // grey map.
    grey.copy_from(packed);
    EXPECT_EQ(byte_at(grey, 2, 2), 1);
    EXPECT_EQ(errors.count(), 1);

    ZGeneralPixelMap other_packed(4, 4, packed16);
    // Between maps of one type no conversion is needed, so types that cannot be converted can
    // still be copied. The error count at the end, still 1, shows that neither same-type copy
    // reported anything.
    other_packed.copy_from(packed);
    EXPECT_TRUE(same_pixels(other_packed, packed));

    ZGeneralPixelMap quad(2, 2, quad32);
    ZGeneralPixelMap quad_copy(2, 2, quad32);
    fill_noise(quad, 4);
    quad_copy.copy_from(quad);
    EXPECT_TRUE(same_pixels(quad, quad_copy));
    EXPECT_EQ(errors.count(), 1);
}

TEST(ZGeneralPixelMapConvertTest, SameMapCopyGoesRowByRowInIncreasingY)
{
    // Copying rows 0..8 one row down within the same contiguous map reads
    // each row after the row above was written: every row becomes row 0.
    ZGeneralPixelMap m(6, 10, grey8);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 6; ++x)
            byte_at(m, x, y) = static_cast<uint8_t>(10 * y + x);
    // The result depends on the order of the rows. A copy that behaved as if through a temporary
    // would put the old row 1 into row 2 and give 14 in column 4 instead of 4. That behaviour
    // belongs to move_area.
    m.copy_area(m, ZIntRect(0, 0, 6, 9), ZIntPoint(0, 1));
    for (int y = 0; y < 10; ++y)
        EXPECT_EQ(byte_at(m, 4, y), 4) << y;
}

// ---- Subsampled and replicated copies ------------------------------------------------------

TEST(ZGeneralPixelMapConvertTest, SubsampledCopyTakesEveryStepthPixel)
{
    // Each value names its own place, 100 * row + column, so an expected number can be read back
    // as a source pixel.
    ZGeneralPixelMap source(9, 7, grey16);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            word_at(source, x, y) = static_cast<uint16_t>(100 * y + x);
    ZGeneralPixelMap destination(10, 10, grey16);
    fill_bytes(destination, 0);
    // The rectangle counts in reduced pixels and may be too large: 9 / 3 = 3 columns and 7 / 3 = 2
    // rows remain. Source row 6 would be the next step, but the truncated height leaves it out, so
    // destination row 3 stays 0.
    destination.copy_area_subsampled(source, ZIntRect(0, 0, 10, 10), ZIntPoint(1, 1), 3);
    // Reduced size 3 x 2.
    EXPECT_EQ(word_at(destination, 1, 1), 0);
    // Target column 3 is two past the corner at 1, hence source column 2 * 3 = 6. One row further
    // down, source row 3 gives 306.
    EXPECT_EQ(word_at(destination, 3, 1), 6);
    EXPECT_EQ(word_at(destination, 3, 2), 306);
    EXPECT_EQ(word_at(destination, 4, 2), 0);
    EXPECT_EQ(word_at(destination, 1, 3), 0);
}

// The subsampled copy differs from copy_area here: from bgra16 to bgra8 only the three colour
// samples are narrowed and the destination keeps its alpha, the 9 filled in beforehand. Between
// two bgra8 maps all four samples are copied, alpha included.
TEST(ZGeneralPixelMapConvertTest, SubsampledColourFromSixteenBitsKeepsAlpha)
{
    ZGeneralPixelMap source(4, 4, bgra16);
    fill_noise(source, 5);
    ZGeneralPixelMap destination(2, 2, bgra8);
    fill_bytes(destination, 9);
    destination.copy_area_subsampled(source, ZIntRect(0, 0, 2, 2), ZIntPoint(0, 0), 2);
    for (int c = 0; c < 3; ++c)
        EXPECT_EQ(byte_at(destination, 1, 1, c), word_at(source, 2, 2, c) >> 8);
    EXPECT_EQ(byte_at(destination, 1, 1, 3), 9);

    ZGeneralPixelMap source8(4, 4, bgra8);
    fill_noise(source8, 6);
    destination.copy_area_subsampled(source8, ZIntRect(0, 0, 2, 2), ZIntPoint(0, 0), 2);
    for (int c = 0; c < 4; ++c)
        EXPECT_EQ(byte_at(destination, 1, 0, c), byte_at(source8, 2, 0, c));
}

TEST(ZGeneralPixelMapConvertTest, SubsampledAndReplicatedCopiesReportWhatTheyCannotDo)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap packed(4, 4, packed16);
    packed.copy_area_subsampled(packed, packed.inq_rect(), ZIntPoint(0, 0), 2);
    EXPECT_TRUE(errors.contains(u"pixel format not supported"));

    ZGeneralPixelMap grey(4, 4, grey8);
    ZGeneralPixelMap colour(4, 4, bgra8);
    fill_bytes(grey, 1);
    errors.clear();
    // Five calls, each refused with one report: differing types, a step of 0, a colour map for
    // replication, differing types again, and a negative factor. The grey map must still hold its
    // ones afterwards.
    grey.copy_area_subsampled(colour, colour.inq_rect(), ZIntPoint(0, 0), 1);
    grey.copy_area_subsampled(grey, grey.inq_rect(), ZIntPoint(0, 0), 0);
    colour.copy_area_replicated(colour, colour.inq_rect(), ZIntPoint(0, 0), 2);
    grey.copy_area_replicated(colour, colour.inq_rect(), ZIntPoint(0, 0), 2);
    grey.copy_area_replicated(grey, grey.inq_rect(), ZIntPoint(0, 0), -1);
    EXPECT_EQ(errors.count(), 5);
    EXPECT_TRUE(errors.contains(u"pixel format not supported"));
    EXPECT_EQ(byte_at(grey, 3, 3), 1);
}

TEST(ZGeneralPixelMapConvertTest, ReplicatedCopyStartsAfreshAtTheClippedCorner)
{
    ZGeneralPixelMap source(3, 2, grey8);
    // The + 1 keeps the source's first pixel apart from the 0 that marks untouched destination
    // pixels.
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            byte_at(source, x, y) = static_cast<uint8_t>(10 * y + x + 1);
    ZGeneralPixelMap destination(8, 8, grey8);
    fill_bytes(destination, 0);

    // The rectangle counts in enlarged pixels, so the whole 3 x 2 source at factor 2 is 6 x 4.
    destination.copy_area_replicated(source, ZIntRect(0, 0, 6, 4), ZIntPoint(0, 0), 2);
    const uint8_t grid[4][6] = {{1, 1, 2, 2, 3, 3}, {1, 1, 2, 2, 3, 3}, {11, 11, 12, 12, 13, 13},
                                {11, 11, 12, 12, 13, 13}};
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(byte_at(destination, x, y), grid[y][x]) << x << "," << y;
    EXPECT_EQ(byte_at(destination, 6, 0), 0);

    // From x0 = 1 the first two destination columns both show column 0.
    fill_bytes(destination, 0);
    // The repeat count starts at the clipped corner and not at the enlarged grid. The five columns
    // become 1, 1, 2, 2, 3; cutting them out of the enlarged picture would give 1, 2, 2, 3, 3.
    destination.copy_area_replicated(source, ZIntRect(1, 0, 6, 1), ZIntPoint(0, 0), 2);
    EXPECT_EQ(byte_at(destination, 0, 0), 1);
    EXPECT_EQ(byte_at(destination, 1, 0), 1);
    EXPECT_EQ(byte_at(destination, 2, 0), 2);
    EXPECT_EQ(byte_at(destination, 4, 0), 3);
    EXPECT_EQ(byte_at(destination, 5, 0), 0);
}

// ---- Swapping and moving ----------------------------------------------------------------

TEST(ZGeneralPixelMapConvertTest, SwapAreaExchangesClippedAreas)
{
    ZGeneralPixelMap a(6, 6, bgra8);
    ZGeneralPixelMap b(6, 6, bgra8);
    fill_noise(a, 1);
    fill_noise(b, 2);
    const ZGeneralPixelMap a0(a);
    const ZGeneralPixelMap b0(b);
    // The rectangle is in a's coordinates and the point in b's. Clipping a to 6 columns leaves (2,
    // 2, 6, 4), a 4 x 2 area that trades places with (0, 3, 4, 5) in b. A pixel of b thus pairs
    // with the one 2 to the right and 1 up in a.
    b.swap_area(a, ZIntRect(2, 2, 9, 4), ZIntPoint(0, 3));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            for (int c = 0; c < 4; ++c) {
                const bool in_b = x < 4 && y >= 3 && y < 5;
                const bool in_a = x >= 2 && y >= 2 && y < 4;
                EXPECT_EQ(byte_at(b, x, y, c), in_b ? byte_at(a0, x + 2, y - 1, c) : byte_at(b0, x, y, c));
                EXPECT_EQ(byte_at(a, x, y, c), in_a ? byte_at(b0, x - 2, y + 1, c) : byte_at(a0, x, y, c));
            }

    RecordingErrorOutput errors;
    ZGeneralPixelMap grey(6, 6, grey8);
    grey.swap_area(a, a.inq_rect(), ZIntPoint(0, 0));
    EXPECT_EQ(errors.count(), 1);
}

struct MoveCase {
    ZIntRect r;
    ZIntPoint p;
};

TEST(ZGeneralPixelMapConvertTest, MoveAreaActsAsThroughATemporaryCopy)
{
    // The overlaps go in different directions, since each needs another order of copying: a row
    // moved right by one would smear its first pixel if copied from left to right, and a block
    // moved down would overwrite rows still to be read if copied from the top.
    const MoveCase cases[] = {
        {ZIntRect(0, 0, 10, 1), ZIntPoint(1, 0)}, {ZIntRect(1, 0, 11, 1), ZIntPoint(0, 0)},
        {ZIntRect(2, 2, 8, 8), ZIntPoint(3, 4)},  {ZIntRect(2, 2, 8, 8), ZIntPoint(1, 0)},
        {ZIntRect(2, 2, 8, 8), ZIntPoint(0, 5)},  {ZIntRect(2, 2, 8, 8), ZIntPoint(5, 1)},
        {ZIntRect(0, 0, 12, 12), ZIntPoint(4, 4)}, // reaches outside: clipped
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.r.x0 << "," << c.r.y0 << " to " << c.p.x << "," << c.p.y);
        ZGeneralPixelMap m(12, 12, grey16);
        fill_noise(m, 8);
        // The reference: an ordinary copy from an untouched copy of the map.
        const ZGeneralPixelMap original(m);
        ZGeneralPixelMap expected(m);
        // original has its own pixels, so source and destination cannot overlap here and the plain
        // row order of copy_area does no harm.
        expected.copy_area(original, c.r, c.p);
        m.move_area(c.r, c.p);
        EXPECT_TRUE(same_pixels(m, expected));
    }
}

// ---- Channels ------------------------------------------------------------------------------

TEST(ZGeneralPixelMapConvertTest, CopyChannelCopiesOneSample)
{
    ZGeneralPixelMap source(3, 3, bgra16);
    ZGeneralPixelMap destination(3, 3, bgra16);
    fill_noise(source, 1);
    fill_noise(destination, 2);
    const ZGeneralPixelMap before(destination);
    // Only sample 2 of a 2 x 2 area moves: source (1, 1) goes to destination (2, 2), and the
    // neighbouring sample and the pixels outside keep their old values.
    destination.copy_channel(source, ZIntRect(0, 0, 2, 2), ZIntPoint(1, 1), 2);
    EXPECT_EQ(word_at(destination, 2, 2, 2), word_at(source, 1, 1, 2));
    EXPECT_EQ(word_at(destination, 2, 2, 1), word_at(before, 2, 2, 1));
    EXPECT_EQ(word_at(destination, 0, 0, 2), word_at(before, 0, 0, 2));

    ZGeneralPixelMap x_source(2, 1, bgrx8);
    ZGeneralPixelMap x_destination(2, 1, bgrx8);
    fill_noise(x_source, 3);
    fill_bytes(x_destination, 0);
    // For bgrx8, copying channel 2 brings sample 3 along. The bgra8 case below shows that a real
    // alpha is left alone.
    x_destination.copy_channel(x_source, x_source.inq_rect(), ZIntPoint(0, 0), 2);
    EXPECT_EQ(byte_at(x_destination, 1, 0, 2), byte_at(x_source, 1, 0, 2));
    EXPECT_EQ(byte_at(x_destination, 1, 0, 3), byte_at(x_source, 1, 0, 3));
    EXPECT_EQ(byte_at(x_destination, 1, 0, 1), 0);

    ZGeneralPixelMap c_source(2, 1, bgra8);
    ZGeneralPixelMap c_destination(2, 1, bgra8);
    fill_noise(c_source, 4);
    fill_bytes(c_destination, 0);
    c_destination.copy_channel(c_source, c_source.inq_rect(), ZIntPoint(0, 0), 2);
    EXPECT_EQ(byte_at(c_destination, 1, 0, 2), byte_at(c_source, 1, 0, 2));
    EXPECT_EQ(byte_at(c_destination, 1, 0, 3), 0);

    RecordingErrorOutput errors;
    // Two refusals: maps of different depths, and channel 4, one past the last sample of a
    // four-sample pixel.
    c_destination.copy_channel(source, source.inq_rect(), ZIntPoint(0, 0), 0);
    c_destination.copy_channel(c_source, c_source.inq_rect(), ZIntPoint(0, 0), 4);
    EXPECT_EQ(errors.count(), 2);
}

TEST(ZGeneralPixelMapConvertTest, GreyToChannelIsClippedToBothMaps)
{
    ZGeneralPixelMap colour(8, 8, bgra8);
    fill_bytes(colour, 0);
    ZGeneralPixelMap grey(4, 3, grey8);
    fill_noise(grey, 9);
    // One rectangle serves both maps, with no offset between them. Cut to the 4 x 3 grey map it
    // becomes (1, 1, 4, 3), so column 4 and pixel (0, 0) must stay untouched.
    colour.copy_grey_to_channel(grey, 3, ZIntRect(1, 1, 8, 8));
    EXPECT_EQ(byte_at(colour, 3, 2, 3), byte_at(grey, 3, 2));
    EXPECT_EQ(byte_at(colour, 3, 2, 0), 0);
    EXPECT_EQ(byte_at(colour, 0, 0, 3), 0);
    EXPECT_EQ(byte_at(colour, 4, 2, 3), 0);

    ZGeneralPixelMap colour16(2, 2, bgra16);
    ZGeneralPixelMap grey16_map(2, 2, grey16);
    fill_bytes(colour16, 0);
    fill_noise(grey16_map, 10);
    colour16.copy_grey_to_channel(grey16_map, 1, colour16.inq_rect());
    EXPECT_EQ(word_at(colour16, 1, 1, 1), word_at(grey16_map, 1, 1));

    RecordingErrorOutput errors;
    colour.copy_grey_to_channel(grey16_map, 0, colour.inq_rect());
    EXPECT_EQ(errors.count(), 1);
}

TEST(ZGeneralPixelMapConvertTest, TransferChannelWorksBothWays)
{
    ZGeneralPixelMap colour(5, 3, bgra16);
    fill_noise(colour, 1);
    ZGeneralPixelMap grey(5, 3, grey16);
    // The types set the direction: a grey map takes the given channel out of a colour map, and a
    // colour map, as below, takes a grey map into that channel.
    grey.transfer_channel(colour, 1);
    EXPECT_EQ(word_at(grey, 4, 2), word_at(colour, 4, 2, 1));

    fill_noise(grey, 2);
    colour.transfer_channel(grey, 3);
    EXPECT_EQ(word_at(colour, 2, 1, 3), word_at(grey, 2, 1));

    // Views (strides wider than rows) are walked by their own rows.
    ZGeneralPixelMap parent(9, 9, bgra8);
    fill_noise(parent, 3);
    ZGeneralPixelMap view(parent, ZIntRect(2, 2, 6, 5));
    ZGeneralPixelMap grey8_map(4, 3, grey8);
    // Pixel (3, 2) of the view is (5, 4) of the parent, as the view starts at (2, 2).
    grey8_map.transfer_channel(view, 0);
    EXPECT_EQ(byte_at(grey8_map, 3, 2), byte_at(parent, 5, 4, 0));

    RecordingErrorOutput errors;
    ZGeneralPixelMap small(2, 2, grey16);
    small.transfer_channel(colour, 0);
    // Both size and depth are wrong here, yet the call reports only once.
    grey8_map.transfer_channel(colour, 0);
    EXPECT_EQ(errors.count(), 2);
}

// ---- Image buffers and alpha ------------------------------------------------------------------

TEST(ZGeneralPixelMapConvertTest, BufferCopiesNeedAMatchingColourMap)
{
    // A colour buffer has four bytes per pixel, hence 12 per row. Filled with y * 12 + i, the last
    // sample of pixel (2, 1) is 12 + 2 * 4 + 3 = 23.
    ZImageBuffer buffer(ZImageFormat(3, 2, true));
    for (int y = 0; y < 2; ++y)
        for (int i = 0; i < 12; ++i)
            buffer.inq_row(y)[i] = static_cast<uint8_t>(y * 12 + i);
    ZGeneralPixelMap m(3, 2, bgra8);
    fill_bytes(m, 0);
    m.copy_from_buffer(buffer);
    EXPECT_EQ(byte_at(m, 2, 1, 3), 23);

    ZImageBuffer grey(ZImageFormat(3, 2, false));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            grey.inq_row(y)[x] = static_cast<uint8_t>(100 + 10 * y + x);
    m.copy_alpha_from_buffer(grey);
    EXPECT_EQ(byte_at(m, 2, 1, 3), 112);
    EXPECT_EQ(byte_at(m, 2, 1, 2), 22);
    // Given a colour buffer, the alpha is taken from the first byte of each pixel and not from its
    // fourth: pixel (1, 1) yields 12 + 4 = 16 where its own alpha byte holds 19.
    m.copy_alpha_from_buffer(buffer);
    EXPECT_EQ(byte_at(m, 1, 1, 3), 16);

    RecordingErrorOutput errors;
    // A grey buffer is no source for a colour map, and the 3 x 3 map below does not match the 3 x
    // 2 buffer. Had the grey been copied, the first sample would no longer be 0.
    m.copy_from_buffer(grey);
    ZGeneralPixelMap wrong_size(3, 3, bgra8);
    wrong_size.copy_from_buffer(buffer);
    wrong_size.copy_alpha_from_buffer(buffer);
    EXPECT_EQ(errors.count(), 3);
    EXPECT_EQ(byte_at(m, 0, 0, 0), 0);
}

TEST(ZGeneralPixelMapConvertTest, ExtractAlphaMakesAGreyMapOfTheSameDepth)
{
    ZGeneralPixelMap c8(4, 2, bgra8);
    fill_noise(c8, 1);
    // The caller owns the returned map, so it goes straight into a unique_ptr. For a map without
    // alpha the result is null, which is why the pointer is asserted before use.
    std::unique_ptr<ZGeneralPixelMap> a8(c8.extract_alpha());
    ASSERT_TRUE(a8);
    EXPECT_EQ(a8->inq_pixel_type(), grey8);
    EXPECT_EQ(byte_at(*a8, 3, 1), byte_at(c8, 3, 1, 3));

    ZGeneralPixelMap c16(4, 2, bgra16);
    fill_noise(c16, 2);
    std::unique_ptr<ZGeneralPixelMap> a16(c16.extract_alpha());
    ASSERT_TRUE(a16);
    EXPECT_EQ(a16->inq_pixel_type(), grey16);
    EXPECT_EQ(word_at(*a16, 2, 1), word_at(c16, 2, 1, 3));

    EXPECT_EQ(ZGeneralPixelMap(2, 2, grey8).extract_alpha(), nullptr);
}

// ---- In-place conversions ---------------------------------------------------------------------

struct InPlaceCase {
    // A pointer to the member function, so that one loop can run all four conversions and compare
    // each with copy_from into a map of type to.
    void (ZGeneralPixelMap::*convert)();
    int from;
    int to;
};

TEST(ZGeneralPixelMapConvertTest, InPlaceConversionsMatchTheCopyRules)
{
    const InPlaceCase cases[] = {
        {&ZGeneralPixelMap::convert_to_colour, grey8, bgra8},   {&ZGeneralPixelMap::convert_to_colour, grey16, bgra16},
        {&ZGeneralPixelMap::convert_to_grey, bgra8, grey8},     {&ZGeneralPixelMap::convert_to_grey, bgra16, grey16},
        {&ZGeneralPixelMap::convert_to_16bit, grey8, grey16},   {&ZGeneralPixelMap::convert_to_16bit, bgra8, bgra16},
        {&ZGeneralPixelMap::convert_to_8bit, grey16, grey8},    {&ZGeneralPixelMap::convert_to_8bit, bgra16, bgra8},
    };
    for (const InPlaceCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.from << " to " << c.to);
        // A view: the conversion gives it an owned, tight block of its own.
        ZGeneralPixelMap parent(12, 9, c.from);
        fill_noise(parent, 21);
        const ZGeneralPixelMap parent_before(parent);
        ZGeneralPixelMap m(parent, ZIntRect(1, 2, 8, 7));
        ZGeneralPixelMap expected(7, 5, c.to);
        // Has to run before the conversion, which replaces m's pixels and type. copy_from thus
        // serves as the rule, itself checked by the tests above.
        expected.copy_from(m);
        (m.*c.convert)();
        EXPECT_EQ(m.inq_pixel_type(), c.to);
        EXPECT_TRUE(m.inq_owns_data());
        // The view is 7 pixels wide but used its parent's 12-pixel rows. After the conversion the
        // stride must be just 7 pixels of the new type, and the parent must not have changed.
        EXPECT_EQ(m.inq_row_stride(), 7 * ZGeneralPixelMap::inq_bytes_per_pixel(c.to));
        EXPECT_TRUE(same_pixels(m, expected));
        EXPECT_TRUE(same_pixels(parent, parent_before));
    }

    ZGeneralPixelMap packed(3, 3, packed16);
    // Kept to show that a type without a conversion is left wholly alone: the same block stays in
    // use and is not replaced by an equal copy.
    uint8_t* block = packed.inq_data();
    packed.convert_to_16bit();
    packed.convert_to_grey();
    EXPECT_EQ(packed.inq_pixel_type(), packed16);
    EXPECT_EQ(packed.inq_data(), block);
}

} // namespace
