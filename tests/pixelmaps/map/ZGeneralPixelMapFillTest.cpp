// Fills and per-pixel adjustments of ZGeneralPixelMap: grey and colour fills
// with their hand-overs between depths, discs, the alpha channel and the
// per-value adjustments.
#include "pixelmaps/map/ZGeneralPixelMap.h"

#include "tests/pixelmaps/support/PixelMapTestSupport.h"
#include "tests/foundation/support/RecordingErrorOutput.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

using namespace pixel_map_test;

namespace {

// The rows of a grey8 map as strings of '#' (value) and '.' (other).
std::vector<std::string> picture(const ZGeneralPixelMap& m, uint8_t value)
{
    // One string per row makes a failed comparison print the shape itself. Any value other than
    // the given one becomes '.', so a pixel with a wrong fill value shows up as a hole.
    std::vector<std::string> rows;
    for (int y = 0; y < m.inq_height(); ++y) {
        std::string row;
        for (int x = 0; x < m.inq_width(); ++x)
            row += byte_at(m, x, y) == value ? '#' : '.';
        rows.push_back(row);
    }
    return rows;
}

// The view shares its parent's pixels, and its rows lie apart in memory. Clearing it must skip the
// stretches between them, or parent pixels beside the view would lose their 0xABAB.
TEST(ZGeneralPixelMapFillTest, ClearTouchesOnlyTheMapsOwnPixels)
{
    ZGeneralPixelMap parent(10, 10, bgra16);
    fill_bytes(parent, 0xAB);
    ZGeneralPixelMap view(parent, ZIntRect(2, 3, 6, 7));
    view.clear();
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            const bool inside = x >= 2 && x < 6 && y >= 3 && y < 7;
            EXPECT_EQ(word_at(parent, x, y, 2), inside ? 0 : 0xABAB) << x << "," << y;
        }
    parent.clear();
    EXPECT_EQ(word_at(parent, 9, 9, 3), 0);
}

TEST(ZGeneralPixelMapFillTest, GreyFillsHandOverBetweenDepths)
{
    ZGeneralPixelMap g16(4, 4, grey16);
    fill_bytes(g16, 0);
    // An 8-bit value on a 16-bit map is widened by 257: 200 * 257 = 51400. The rectangle's far
    // edges are exclusive, so pixel (3, 3) stays 0.
    g16.fill_grey(200, ZIntRect(1, 1, 3, 3));
    EXPECT_EQ(word_at(g16, 1, 1), 51400);
    EXPECT_EQ(word_at(g16, 0, 0), 0);
    EXPECT_EQ(word_at(g16, 3, 3), 0);

    ZGeneralPixelMap g8(4, 4, grey8);
    fill_bytes(g8, 0);
    // The other way round the high byte is kept, and 51400 >> 8 gives 200 again.
    g8.fill_grey16(51400, ZIntRect(-5, -5, 2, 10)); // clipped to the map
    EXPECT_EQ(byte_at(g8, 1, 3), 200);
    EXPECT_EQ(byte_at(g8, 2, 0), 0);

    g8.fill_grey_all(7);
    EXPECT_EQ(byte_at(g8, 3, 3), 7);
    g16.fill_grey_all(1);
    EXPECT_EQ(word_at(g16, 3, 0), 257);

    ZGeneralPixelMap colour(2, 2, bgra8);
    fill_bytes(colour, 9);
    // The three grey fills write nothing to a colour map, which keeps its nines.
    colour.fill_grey(1, colour.inq_rect());
    colour.fill_grey16(1, colour.inq_rect());
    colour.fill_grey_all(1);
    EXPECT_EQ(byte_at(colour, 1, 1, 1), 9);

    // A flagged-empty rectangle fills nothing.
    g8.fill_grey(99, ZIntRect());
    EXPECT_EQ(byte_at(g8, 0, 0), 7);
}

TEST(ZGeneralPixelMapFillTest, ColourFillsWidenAndNarrow)
{
    ZGeneralPixelMap c16(3, 3, bgra16);
    fill_bytes(c16, 0);
    // The pixel is built as red, green, blue, alpha, while the map stores blue first: the 255 ends
    // up in sample 2 and the 128 in sample 0, as 128 * 257 = 32896. The rectangle reaches past the
    // map and is cut to (1, 1, 3, 3).
    c16.fill_colour(Z8_Pixel(255, 0, 128, 255), ZIntRect(1, 1, 5, 5));
    EXPECT_EQ(word_at(c16, 2, 2, 2), 65535);
    EXPECT_EQ(word_at(c16, 2, 2, 1), 0);
    EXPECT_EQ(word_at(c16, 2, 2, 0), 32896);
    EXPECT_EQ(word_at(c16, 2, 2, 3), 65535);
    EXPECT_EQ(word_at(c16, 0, 0, 3), 0);

    ZGeneralPixelMap c8(3, 3, bgra8);
    // Narrowing keeps the high byte of each sample, and the order turns round again: blue 0x9ABC
    // becomes 0x9A in sample 0.
    c8.fill_colour16(Z16_Pixel(0x1234, 0x5678, 0x9ABC, 0xDEF0), c8.inq_rect());
    EXPECT_EQ(byte_at(c8, 1, 1, 0), 0x9A);
    EXPECT_EQ(byte_at(c8, 1, 1, 1), 0x56);
    EXPECT_EQ(byte_at(c8, 1, 1, 2), 0x12);
    EXPECT_EQ(byte_at(c8, 1, 1, 3), 0xDE);

    c8.fill_colour_all(Z8_Pixel(1, 2, 3, 4));
    EXPECT_EQ(byte_at(c8, 2, 2, 0), 3);
    EXPECT_EQ(byte_at(c8, 2, 2, 3), 4);
    c16.fill_colour16(Z16_Pixel(1, 2, 3, 4), c16.inq_rect());
    EXPECT_EQ(word_at(c16, 0, 0, 2), 1);
    EXPECT_EQ(word_at(c16, 0, 0, 0), 3);

    // Blue goes into the lowest byte and alpha into the highest. tint_in takes its colour packed
    // this way.
    EXPECT_EQ(ZGeneralPixelMap::pack_bgra(1, 2, 3, 4), 0x04030201u);
}

TEST(ZGeneralPixelMapFillTest, DiscRowsFollowTheHeight)
{
    ZGeneralPixelMap m(5, 5, grey8);
    fill_bytes(m, 0);
    m.fill_disc(9, m.inq_rect());
    EXPECT_EQ(picture(m, 9), (std::vector<std::string>{"..#..", ".###.", "#####", ".###.", "..#.."}));

    ZGeneralPixelMap wide(10, 4, grey8);
    fill_bytes(wide, 0);
    // The rectangle is 8 wide but only 4 high, and the height sets the size: the rows are 0, 2, 4
    // and 2 pixels wide, centred in the rectangle. With an even height the first row stays empty,
    // unlike the single-pixel tip of the 5 x 5 disc.
    wide.fill_disc(9, ZIntRect(1, 0, 9, 4));
    EXPECT_EQ(picture(wide, 9), (std::vector<std::string>{"..........", "....##....", "...####...", "....##...."}));

    // 16-bit through the 8-bit call.
    ZGeneralPixelMap m16(5, 5, grey16);
    fill_bytes(m16, 0);
    m16.fill_disc(2, m16.inq_rect());
    EXPECT_EQ(word_at(m16, 2, 2), 514);
    EXPECT_EQ(word_at(m16, 0, 0), 0);
    // The 16-bit call on an 8-bit map keeps the high byte, 0x3F. Pixel (2, 0) is the tip of the
    // disc, so the first row is checked too.
    m.fill_disc16(0x3FFF, m.inq_rect());
    EXPECT_EQ(byte_at(m, 2, 0), 0x3F);
}

TEST(ZGeneralPixelMapFillTest, TallNarrowDiscStaysInsideItsRectangle)
{
    ZGeneralPixelMap m(10, 10, grey8);
    fill_bytes(m, 0);
    // The rows are sized by the height of 10, but the rectangle is just 2 columns wide. The wide
    // middle rows must be cut to columns 4 and 5 and not run out over their neighbours.
    m.fill_disc(9, ZIntRect(4, 0, 6, 10));
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            if (x < 4 || x >= 6) {
                EXPECT_EQ(byte_at(m, x, y), 0) << x << "," << y;
            }
        }
    EXPECT_EQ(byte_at(m, 4, 5), 9);

    RecordingErrorOutput errors;
    ZGeneralPixelMap colour(4, 4, bgra8);
    colour.fill_disc(1, colour.inq_rect());
    colour.fill_disc16(1, colour.inq_rect());
    EXPECT_EQ(errors.count(), 2);
}

TEST(ZGeneralPixelMapFillTest, SoftDiscFadesOutAndIsClipped)
{
    ZGeneralPixelMap m(9, 9, grey8);
    fill_bytes(m, 0);
    // The values noted below fit t = 2 * (1 - d / r), held at 1, where d is the distance from the
    // centre: full value out to half the radius, then a straight fall to 0 at the radius. The
    // corner, further away than r, gets nothing.
    m.fill_soft_disc(200, ZIntRect(0, 0, 9, 9)); // D = 9, r = 4, offsets -4 .. 4
    EXPECT_EQ(byte_at(m, 4, 4), 200);
    EXPECT_EQ(byte_at(m, 5, 4), 200);             // d = 1, t = 1.5 -> 1
    EXPECT_EQ(byte_at(m, 7, 4), 100);             // d = 3, t = 0.5
    EXPECT_EQ(byte_at(m, 8, 4), 0);               // d = 4, t = 0
    EXPECT_EQ(byte_at(m, 0, 0), 0);

    // Hanging off the map's corner: the pixels inside get what the same
    // disc would give them on a map large enough for all of it.
    ZGeneralPixelMap small(5, 5, grey8);
    fill_bytes(small, 0);
    // The same 9 x 9 disc, moved by 4 in both directions, so pixel (x, y) here is (x + 4, y + 4)
    // there and the centre falls on (0, 0). Clipping must not move the centre or change the
    // radius.
    small.fill_soft_disc(200, ZIntRect(-4, -4, 5, 5));
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(byte_at(small, x, y), byte_at(m, x + 4, y + 4)) << x << "," << y;

    ZGeneralPixelMap m16(4, 4, grey16);
    fill_bytes(m16, 0);
    m16.fill_soft_disc16(60000, ZIntRect(0, 0, 4, 4));
    EXPECT_EQ(word_at(m16, 2, 2), 60000);

    // Too flat for a radius: nothing; wrong type or extreme rectangles: safe.
    m.fill_soft_disc(50, ZIntRect(0, 0, 9, 1));
    EXPECT_EQ(byte_at(m, 4, 0), 0);
    // The width of this rectangle, 2^32 - 1, does not fit in an int. No pixel is checked
    // afterwards; the point is that the call gets through it.
    m.fill_soft_disc(50, ZIntRect(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    RecordingErrorOutput errors;
    // The soft discs do not hand over between depths as the plain discs do: each call takes one
    // depth only, and the wrong one is reported.
    m.fill_soft_disc16(1, m.inq_rect());
    m16.fill_soft_disc(1, m16.inq_rect());
    EXPECT_EQ(errors.count(), 2);
}

TEST(ZGeneralPixelMapFillTest, AlphaOpaqueAndValue)
{
    ZGeneralPixelMap c8(4, 3, bgra8);
    fill_bytes(c8, 0);
    c8.set_alpha_opaque();
    EXPECT_EQ(byte_at(c8, 3, 2, 3), 255);
    EXPECT_EQ(byte_at(c8, 3, 2, 2), 0);

    // The rectangle is cut at the map's right edge and covers row 1 from column 1 on, so pixel (0,
    // 1) keeps the 255 set before.
    c8.set_alpha_value_in(7, ZIntRect(1, 1, 10, 2));
    EXPECT_EQ(byte_at(c8, 3, 1, 3), 7);
    EXPECT_EQ(byte_at(c8, 0, 1, 3), 255);

    ZGeneralPixelMap parent(6, 6, bgra16);
    fill_bytes(parent, 0);
    ZGeneralPixelMap view(parent, ZIntRect(1, 1, 3, 3));
    // Called on a 2 x 2 view, so the alpha of parent pixel (3, 2), just right of the view, must
    // stay 0.
    view.set_alpha_opaque_rows();
    EXPECT_EQ(word_at(parent, 2, 2, 3), 65535);
    EXPECT_EQ(word_at(parent, 3, 2, 3), 0);
    parent.set_alpha_opaque_in(ZIntRect(5, 5, 6, 6));
    EXPECT_EQ(word_at(parent, 5, 5, 3), 65535);
    EXPECT_EQ(word_at(parent, 4, 5, 3), 0);

    ZGeneralPixelMap grey(2, 2, grey8);
    fill_bytes(grey, 1);
    // A grey map has no alpha, and its samples must not be taken for one.
    grey.set_alpha_opaque();
    EXPECT_EQ(byte_at(grey, 1, 1), 1);
}

TEST(ZGeneralPixelMapFillTest, AlphaFillsChangeOnlyTheAlphaOfTheirRectangle)
{
    // Noise in every sample, so that a fill touching a colour sample or a
    // pixel outside its rectangle (or a view's parent outside the view)
    // shows; the expected pixels come from setting sample 3 one pixel at a
    // time.
    struct Case {
        // rect is in the coordinates of the map being filled, that is, of the view when view is
        // set.
        int type;
        bool view;
        ZIntRect rect;
    };
    // Far larger than any map here, yet halved so that its width still fits: INT_MAX / 2 - INT_MIN
    // / 2 is exactly INT_MAX.
    const ZIntRect all(INT_MIN / 2, INT_MIN / 2, INT_MAX / 2, INT_MAX / 2);
    const Case cases[] = {
        {bgra8, false, all},  {bgra8, false, ZIntRect(3, 1, 36, 6)}, {bgra8, true, all},
        {bgra8, true, ZIntRect(1, 2, 2, 3)}, {bgra16, false, all}, {bgra16, false, ZIntRect(0, 5, 37, 6)},
        {bgra16, true, all},  {bgra16, true, ZIntRect(4, 0, 30, 4)},
    };
    for (const Case& c : cases) {
        for (const int value : {255, 7}) {
            // Values other than full alpha are tried on bgra8 only; for bgra16 the loop checks
            // just the opaque fill.
            if (value != 255 && c.type != bgra8)
                continue;
            SCOPED_TRACE(testing::Message() << "type " << c.type << " view " << c.view << " value " << value
                                            << " rect " << c.rect.x0 << "," << c.rect.y0);
            ZGeneralPixelMap parent(41, 9, c.type);
            fill_noise(parent, 17u + static_cast<unsigned>(c.type));
            const ZGeneralPixelMap before(parent);
            const ZIntRect view_rect(2, 1, 39, 8);
            ZGeneralPixelMap view(parent, view_rect);
            // The fill goes through target, but the comparison at the end is made on the parent,
            // so that writes outside the view are seen as well.
            ZGeneralPixelMap& target = c.view ? view : parent;
            if (value == 255)
                target.set_alpha_opaque_in(c.rect);
            else
                target.set_alpha_value_in(value, c.rect);

            ZIntRect r = c.rect;
            r.intersect(target.inq_rect());
            // Moves from the target's coordinates to the parent's. The view rectangle (1, 2, 2,
            // 3), a single pixel, becomes parent pixel (3, 3), as the view starts at (2, 1).
            const int dx = c.view ? view_rect.x0 : 0;
            const int dy = c.view ? view_rect.y0 : 0;
            ZGeneralPixelMap expected(before);
            for (int y = r.y0; y < r.y1; ++y)
                for (int x = r.x0; x < r.x1; ++x) {
                    if (c.type == bgra8)
                        byte_at(expected, x + dx, y + dy, 3) = static_cast<uint8_t>(value);
                    else
                        word_at(expected, x + dx, y + dy, 3) = 65535;
                }
            EXPECT_TRUE(same_pixels(parent, expected));
        }
    }
}

TEST(ZGeneralPixelMapFillTest, OpaqueCopyTakesEveryPixelWithAFullAlpha)
{
    // The destination starts as other noise, so that a byte left unwritten
    // shows; the source is a view with a stride of its own or a whole map.
    // The large sizes go over row bands on several threads, with rows that
    // do not divide evenly among them; the expected pixels are the source's
    // samples with sample 3 set one pixel at a time.
    struct Case {
        int type;
        int width, height;
        bool view;
    };
    // Grey types are in the list too: they have no alpha, so for them the call has to be a plain
    // copy.
    const Case cases[] = {
        {bgra8, 37, 5, false},    {bgra8, 333, 211, false}, {bgra8, 333, 211, true},  {bgra16, 41, 9, true},
        {bgra16, 301, 223, false}, {grey8, 331, 213, true},  {grey16, 17, 3, false}, {grey16, 299, 227, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "type " << c.type << " " << c.width << " x " << c.height << " view "
                                        << c.view);
        // The parent is 5 columns and 3 rows larger than the copy, and the view starts at (3, 2).
        // Its rows are therefore shorter than the stride, with foreign noise on both sides.
        ZGeneralPixelMap parent(c.width + 5, c.height + 3, c.type);
        fill_noise(parent, 31u + static_cast<unsigned>(c.type));
        ZGeneralPixelMap whole(c.width, c.height, c.type);
        fill_noise(whole, 47u);
        const ZGeneralPixelMap view(parent, ZIntRect(3, 2, 3 + c.width, 2 + c.height));
        const ZGeneralPixelMap& source = c.view ? view : whole;
        ZGeneralPixelMap target(c.width, c.height, c.type);
        fill_noise(target, 5u);
        target.copy_opaque_from(source);

        ZGeneralPixelMap expected(source);
        const bool colour = c.type == bgra8 || c.type == bgra16;
        // The type test is part of the loop condition, so for grey maps the expected pixels stay
        // as they are in the source.
        for (int y = 0; colour && y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                if (c.type == bgra8)
                    byte_at(expected, x, y, 3) = 255;
                else
                    word_at(expected, x, y, 3) = 65535;
            }
        EXPECT_TRUE(same_pixels(target, expected));
    }
}

TEST(ZGeneralPixelMapFillTest, OpaqueCopyOfItsOwnPixelsAndOfAnotherShapeOrType)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap map(300, 230, bgra8);
    fill_noise(map, 3u);
    ZGeneralPixelMap expected(map);
    expected.set_alpha_opaque();
    // The same pixels, through the map itself and through a view of them.
    const ZGeneralPixelMap same(map, map.inq_rect());
    // Source and destination are the same memory here: the colours must survive being read and
    // written in place, and alpha must still be set.
    map.copy_opaque_from(same);
    EXPECT_TRUE(same_pixels(map, expected));
    // Puts the noise back, the same as before. Without it the alpha would already be full, and a
    // second call that did nothing would pass.
    fill_noise(map, 3u);
    map.copy_opaque_from(map);
    EXPECT_TRUE(same_pixels(map, expected));
    EXPECT_TRUE(errors.last_message().isEmpty());

    // Another size or type is refused and nothing is written.
    const ZGeneralPixelMap before(map);
    // One column short, one row too many, and the right size in another type: each differs from
    // the map in a single respect.
    const struct {
        int width, height, type;
    } others[] = {{299, 230, bgra8}, {300, 231, bgra8}, {300, 230, bgra16}};
    for (const auto& o : others) {
        ZGeneralPixelMap other(o.width, o.height, o.type);
        fill_noise(other, 9u);
        map.copy_opaque_from(other);
        EXPECT_EQ(errors.last_message(), QString("ZGeneralPixelMap::copy_opaque_from() - size or pixel type differs"));
        EXPECT_TRUE(same_pixels(map, before));
    }
}

TEST(ZGeneralPixelMapFillTest, AlphaChannelFromBoundsOfAGreyMap)
{
    ZGeneralPixelMap alpha(120, 70, grey8);
    // The largest value, 119 + 69 = 188, fits in a byte, so nothing wraps and a value gives the
    // sum of its coordinates.
    for (int y = 0; y < 70; ++y)
        for (int x = 0; x < 120; ++x)
            byte_at(alpha, x, y) = static_cast<uint8_t>(x + y);
    ZGeneralPixelMap c8(100, 50, bgra8);
    fill_bytes(c8, 0);
    // The bounds are in the alpha map's coordinates and exactly as large as the colour map. Pixel
    // (0, 0) reads (10, 10) = 20, and (99, 49) reads (109, 59) = 168.
    c8.set_alpha_channel(alpha, ZIntRect(10, 10, 110, 60));
    EXPECT_EQ(byte_at(c8, 0, 0, 3), 20);
    EXPECT_EQ(byte_at(c8, 99, 49, 3), 168);
    EXPECT_EQ(byte_at(c8, 99, 49, 0), 0);

    ZGeneralPixelMap alpha16(2, 2, grey16);
    word_at(alpha16, 1, 1) = 0xABCD;
    ZGeneralPixelMap small8(1, 1, bgra8);
    // The depths may differ: 16-bit alpha is cut to its high byte, and 8-bit alpha, further down,
    // is widened by 257, so 3 becomes 771.
    small8.set_alpha_channel(alpha16, ZIntRect(1, 1, 2, 2));
    EXPECT_EQ(byte_at(small8, 0, 0, 3), 0xAB);

    ZGeneralPixelMap alpha8(1, 1, grey8);
    byte_at(alpha8, 0, 0) = 3;
    ZGeneralPixelMap small16(1, 1, bgra16);
    small16.set_alpha_channel(alpha8, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(word_at(small16, 0, 0, 3), 771);
    small16.set_alpha_channel(alpha16, ZIntRect(1, 1, 2, 2));
    EXPECT_EQ(word_at(small16, 0, 0, 3), 0xABCD);
}

TEST(ZGeneralPixelMapFillTest, AlphaChannelRefusesWrongBoundsAndTypes)
{
    RecordingErrorOutput errors;
    ZGeneralPixelMap alpha(120, 70, grey8);
    ZGeneralPixelMap c8(100, 50, bgra8);
    fill_bytes(c8, 0);

    // 99 x 49 does not match the 100 x 50 colour map, although the bounds lie inside the alpha
    // map. The next two have the right size but reach past the alpha map, to column 130 of 120 and
    // to column -1.
    c8.set_alpha_channel(alpha, ZIntRect(10, 10, 109, 59));
    EXPECT_EQ(errors.last_message(), QString("ZGeneralPixelMap::set_alpha_channel() - wrong image/bounds size"));
    c8.set_alpha_channel(alpha, ZIntRect(30, 30, 130, 80));
    EXPECT_EQ(errors.last_message(), QString("ZGeneralPixelMap::set_alpha_channel() - bounds outside alpha image"));
    c8.set_alpha_channel(alpha, ZIntRect(-1, 0, 99, 50));
    EXPECT_EQ(errors.last_message(), QString("ZGeneralPixelMap::set_alpha_channel() - bounds outside alpha image"));
    ZGeneralPixelMap colour_alpha(100, 50, bgra8);
    c8.set_alpha_channel(colour_alpha, ZIntRect(0, 0, 100, 50));
    EXPECT_EQ(errors.last_message(), QString("ZGeneralPixelMap::set_alpha_channel() - alpha image wrong type"));
    EXPECT_EQ(errors.count(), 4);
    // Bounds whose far corner would wrap are still wrong bounds.
    c8.set_alpha_channel(alpha, ZIntRect(INT_MAX - 50, 0, INT_MIN + 49, 50));
    EXPECT_EQ(errors.count(), 5);
    EXPECT_EQ(byte_at(c8, 5, 5, 3), 0);

    ZGeneralPixelMap grey(100, 50, grey8);
    // A grey target is passed over without a report: the count stays at 5.
    grey.set_alpha_channel(alpha, ZIntRect(0, 0, 100, 50));
    EXPECT_EQ(errors.count(), 5);
}

TEST(ZGeneralPixelMapFillTest, InvertAndClamps)
{
    ZGeneralPixelMap g8(3, 1, grey8);
    byte_at(g8, 0, 0) = 0;
    byte_at(g8, 1, 0) = 100;
    byte_at(g8, 2, 0) = 255;
    g8.invert();
    EXPECT_EQ(byte_at(g8, 0, 0), 255);
    EXPECT_EQ(byte_at(g8, 1, 0), 155);
    EXPECT_EQ(byte_at(g8, 2, 0), 0);

    // The rectangle holds only the first two pixels, now 255 and 155, and both come down to 150.
    // The third, 0, is lifted to 20 by the next clamp.
    g8.clamp_max_in(150, ZIntRect(0, 0, 2, 1));
    EXPECT_EQ(byte_at(g8, 0, 0), 150);
    EXPECT_EQ(byte_at(g8, 1, 0), 150);
    g8.clamp_min_in(20, g8.inq_rect());
    EXPECT_EQ(byte_at(g8, 2, 0), 20);

    ZGeneralPixelMap g16(2, 1, grey16);
    word_at(g16, 0, 0) = 1000;
    word_at(g16, 1, 0) = 40000;
    g16.invert();
    EXPECT_EQ(word_at(g16, 0, 0), 64535);
    // The limit is given in 8 bits and widened to 100 * 257 = 25700. The second pixel, 65535 -
    // 40000 = 25535 after the inversion, lies just below it and is raised.
    g16.clamp_min_in(100, g16.inq_rect());
    EXPECT_EQ(word_at(g16, 1, 0), 25700);
    g16.clamp_max_in(1, g16.inq_rect()); // grey8 only
    EXPECT_EQ(word_at(g16, 0, 0), 64535);
}

TEST(ZGeneralPixelMapFillTest, ScaleValuesTruncatesAndStaysInRange)
{
    ZGeneralPixelMap g8(4, 1, grey8);
    byte_at(g8, 0, 0) = 200;
    byte_at(g8, 1, 0) = 255;
    byte_at(g8, 2, 0) = 3;
    byte_at(g8, 3, 0) = 0;
    // Copied before the doubling, so that the halving starts from the original values.
    ZGeneralPixelMap half(g8);
    g8.scale_values(2.0);
    EXPECT_EQ(byte_at(g8, 0, 0), 255);
    EXPECT_EQ(byte_at(g8, 2, 0), 6);
    // 255 * 0.5 = 127.5 becomes 127 and 1.5 becomes 1: fractions are dropped, not rounded.
    half.scale_values(0.5);
    EXPECT_EQ(byte_at(half, 1, 0), 127);
    EXPECT_EQ(byte_at(half, 2, 0), 1);

    // Factors outside the meant range stay in the samples' range.
    ZGeneralPixelMap negative(half);
    negative.scale_values(-1.0);
    EXPECT_EQ(byte_at(negative, 1, 0), 0);
    ZGeneralPixelMap huge(half);
    // Converting a double that does not fit to an integer is undefined in C++, so the product has
    // to be limited before it is converted. A sample of 0 stays 0 even with this factor.
    huge.scale_values(1e300);
    EXPECT_EQ(byte_at(huge, 1, 0), 255);
    EXPECT_EQ(byte_at(huge, 3, 0), 0);

    ZGeneralPixelMap g16(2, 1, grey16);
    word_at(g16, 0, 0) = 40000;
    word_at(g16, 1, 0) = 3;
    // 40000 * 1.7 = 68000 is held at 65535, and 5.1 is cut to 5.
    g16.scale_values(1.7);
    EXPECT_EQ(word_at(g16, 0, 0), 65535);
    EXPECT_EQ(word_at(g16, 1, 0), 5);
}

TEST(ZGeneralPixelMapFillTest, PremultiplyTintAndMultiply)
{
    ZGeneralPixelMap c8(1, 1, bgra8);
    byte_at(c8, 0, 0, 0) = 255;
    byte_at(c8, 0, 0, 1) = 100;
    byte_at(c8, 0, 0, 2) = 0;
    byte_at(c8, 0, 0, 3) = 128;
    // Each colour sample is multiplied by alpha and divided by 255: 100 * 128 / 255 = 50. A
    // division by 256 would turn the 255 into 127 instead of 128. Alpha itself is not changed.
    c8.premultiply_alpha();
    EXPECT_EQ(byte_at(c8, 0, 0, 0), 128);
    EXPECT_EQ(byte_at(c8, 0, 0, 1), 50);
    EXPECT_EQ(byte_at(c8, 0, 0, 3), 128);

    ZGeneralPixelMap c16(1, 1, bgra16);
    word_at(c16, 0, 0, 0) = 65535;
    word_at(c16, 0, 0, 3) = 32768;
    c16.premultiply_alpha();
    EXPECT_EQ(word_at(c16, 0, 0, 0), 32768);

    ZGeneralPixelMap black(2, 1, bgra8);
    fill_bytes(black, 0);
    // The tint divides by 256, so even full white at alpha 255 gives 255 * 255 / 256 = 254 on
    // black. Sample 3 comes out as 255 and so does not follow the colour rule.
    black.tint_in(0xFFFFFFFFu, ZIntRect(0, 0, 1, 1));
    EXPECT_EQ(byte_at(black, 0, 0, 0), 254);
    EXPECT_EQ(byte_at(black, 0, 0, 3), 255);
    EXPECT_EQ(byte_at(black, 1, 0, 0), 0);
    fill_bytes(black, 200);
    // Alpha 64 weighs the tint by 64 and the old pixel by 256 - 64 = 192. Red becomes 25 + 150 =
    // 175, and blue, with no tint of its own, 150.
    black.tint_in(ZGeneralPixelMap::pack_bgra(0, 0, 100, 64), black.inq_rect());
    EXPECT_EQ(byte_at(black, 1, 0, 2), 100 * 64 / 256 + 192 * 200 / 256);
    EXPECT_EQ(byte_at(black, 1, 0, 0), 192 * 200 / 256);

    ZGeneralPixelMap grey(2, 2, grey8);
    fill_bytes(grey, 200);
    ZGeneralPixelMap wider(3, 2, bgra8);
    fill_bytes(wider, 0);
    byte_at(wider, 1, 1, 0) = 128;
    byte_at(wider, 0, 0, 0) = 255;
    // The colour map may be larger than the grey one; only the shared part is used. 200 * 128 /
    // 255 = 100, a factor of 255 leaves 200 as it is, and 0 gives 0.
    grey.multiply_by_first_channel(wider);
    EXPECT_EQ(byte_at(grey, 1, 1), 100);
    EXPECT_EQ(byte_at(grey, 0, 0), 200);
    EXPECT_EQ(byte_at(grey, 1, 0), 0);

    ZGeneralPixelMap g16(1, 1, grey16);
    word_at(g16, 0, 0) = 60000;
    ZGeneralPixelMap b16(1, 1, bgra16);
    word_at(b16, 0, 0, 0) = 32768;
    g16.multiply_by_first_channel(b16);
    EXPECT_EQ(word_at(g16, 0, 0), 30000);
    ZGeneralPixelMap b8(1, 1, bgra8);
    byte_at(b8, 0, 0, 0) = 51;
    // Works on the 30000 left by the call before: 30000 * 51 / 255 = 6000. A 16-bit grey map takes
    // an 8-bit factor too.
    g16.multiply_by_first_channel(b8);
    EXPECT_EQ(word_at(g16, 0, 0), 6000);

    RecordingErrorOutput errors;
    ZGeneralPixelMap large(5, 5, grey8);
    // The factor map, 3 x 2, does not cover the 5 x 5 grey map, so the call is refused. The next
    // one offers a 1 x 1 map of 16 bits to a 2 x 2 map of 8 bits and is reported once.
    large.multiply_by_first_channel(wider);
    grey.multiply_by_first_channel(b16);
    EXPECT_EQ(errors.count(), 2);
}

} // namespace
