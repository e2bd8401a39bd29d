// The scribble brush: its mask codes and initialisation, the label seeds,
// writing a scribble into the class map, and its stored block (refused
// when it does not fit).
#include "scene/brush/ScribbleBrush.h"

#include "tests/scene/brush/BrushTestScene.h"
#include "tests/vision/support/ReportCapture.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"

#include <QByteArray>

#include <gtest/gtest.h>

#include <malloc.h>

#include <set>
#include <vector>

using namespace brush_test;

namespace {

ZGeneralPixelMap small_picture()
{
    return picture(40, 30, [](int x, int y) { return uint32_t(x * 6) | uint32_t(y * 8) << 8 | 0x500000u; });
}

QByteArray block_of(const ScribbleBrush& brush)
{
    ZData data;
    ZWMemory out(data);
    EXPECT_TRUE(brush.write(out));
    return data.to_qbytearray();
}

QByteArray be32(int32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = char((uint32_t(v) >> (24 - 8 * i)) & 0xFF);
    return b;
}

std::unique_ptr<ScribbleBrush> read_block(const QByteArray& bytes, const ZGeneralPixelMap& working, bool& accepted)
{
    ZData data(bytes);
    ZRMemory in(data);
    return ScribbleBrush::read(in, working, &accepted);
}

}  // namespace

TEST(ScribbleBrush, MaskCodesAndInitialisationBySeedAndClass)
{
    EXPECT_EQ(BM_SEED_OUT, 0);
    EXPECT_EQ(BM_OUT, 32);
    EXPECT_EQ(BM_NEAR_OUT, 64);
    EXPECT_EQ(BM_BAND, 127);
    EXPECT_EQ(BM_NEAR_IN, 191);
    EXPECT_EQ(BM_IN, 223);
    EXPECT_EQ(BM_SEED_IN, 255);

    // Four pixels: (seed, class) = (none, scribbled), (none, other),
    // (seed, scribbled), (seed, other). A picture under 1000 pixels: the
    // first step has radius 0 and leaves the initialised mask as it is.
    ScribbleBrush brush(small_picture());
    ZGeneralPixelMap classes = grey(40, 30, 1);
    classes.inq_row(0)[1] = 2;
    classes.inq_row(0)[3] = 2;
    ASSERT_TRUE(brush.set_seeds({{2, 0}, {3, 0}}, 4));
    EXPECT_TRUE(brush.start_scribble(classes, 1, 20, 20, false).is_empty());
    const ZGeneralPixelMap& mask = *brush.inq_brush_mask();
    EXPECT_EQ(at(mask, 0, 0), 223);
    EXPECT_EQ(at(mask, 1, 0), 32);
    EXPECT_EQ(at(mask, 2, 0), 255);
    EXPECT_EQ(at(mask, 3, 0), 0);
    EXPECT_TRUE(brush.inq_stroke_rect().is_empty());
}

TEST(ScribbleBrush, SeedsAreSetClearedAndReseededByScribbles)
{
    ScribbleBrush brush(small_picture());
    EXPECT_TRUE(brush.clear_label_seeds(3).empty());
    ASSERT_TRUE(brush.set_seeds({{5, 7}, {1, 2}, {9, 2}, {-1, 4}, {40, 0}, {0, 30}}, 3));  // the last three are off the map
    EXPECT_EQ(at(brush.inq_seed_map(), 5, 7), 4);
    const std::vector<ZIntPoint> cleared = brush.clear_label_seeds(3);
    EXPECT_EQ(cleared, (std::vector<ZIntPoint>{{1, 2}, {9, 2}, {5, 7}}));  // row order
    EXPECT_EQ(bytes_of(brush.inq_seed_map()), std::vector<uint8_t>(40 * 30, 0));

    // A scribble's crop over a rectangle partly off the map: pixels of the
    // same label are not returned, those of another label are re-seeded.
    ASSERT_TRUE(brush.set_seeds({{36, 26}}, 2));
    ASSERT_TRUE(brush.set_seeds({{37, 26}}, 5));
    ASSERT_TRUE(brush.set_seeds({{38, 27}}, 6));  // under a crop value below 255
    ZGeneralPixelMap crop = grey(8, 6, 255);
    crop.inq_row(3)[3] = 254;
    const ZIntRect rect(35, 24, 43, 30);
    const std::vector<ZIntPoint> added = brush.add_scribble_seeds(crop, rect, 2);
    std::vector<ZIntPoint> expected;
    for (int y = 24; y < 30; ++y)
        for (int x = 35; x < 40; ++x)
            if (!(x == 36 && y == 26) && !(x == 38 && y == 27))
                expected.emplace_back(x, y);
    EXPECT_EQ(added, expected);
    EXPECT_EQ(at(brush.inq_seed_map(), 37, 26), 3);
    EXPECT_EQ(at(brush.inq_seed_map(), 38, 27), 7);

    // Undoing the scribble clears exactly its points.
    ASSERT_TRUE(brush.set_seeds(added, -1));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x) {
            const int want = (x == 36 && y == 26) ? 3 : (x == 38 && y == 27) ? 7 : 0;
            ASSERT_EQ(at(brush.inq_seed_map(), x, y), want) << x << "," << y;
        }
}

TEST(ScribbleBrush, LabelIndicesTheSeedMapCannotHoldAreRefused)
{
    ScribbleBrush brush(small_picture());
    ZGeneralPixelMap crop = grey(4, 4, 255);
    ReportCapture reports;
    EXPECT_FALSE(brush.set_seeds({{1, 1}}, 255));
    EXPECT_FALSE(brush.set_seeds({{1, 1}}, -2));
    EXPECT_TRUE(brush.add_scribble_seeds(crop, ZIntRect(0, 0, 4, 4), 255).empty());
    EXPECT_EQ(reports.texts().size(), 3);
    EXPECT_TRUE(reports.texts().front().contains("label index 255"));
    EXPECT_EQ(bytes_of(brush.inq_seed_map()), std::vector<uint8_t>(40 * 30, 0));
    // 254 is the last index that fits.
    EXPECT_TRUE(brush.set_seeds({{1, 1}}, 254));
    EXPECT_EQ(at(brush.inq_seed_map(), 1, 1), 255);
    EXPECT_EQ(brush.clear_label_seeds(254), (std::vector<ZIntPoint>{{1, 1}}));
}

TEST(ScribbleBrush, ScribbleAddsToItsClassAndASecondApplyWritesNothing)
{
    // A dark band across a light picture; its top part is class 1 already.
    const ZGeneralPixelMap image = picture(600, 400, [](int, int y) { return y >= 150 && y < 250 ? 0x203010u : 0xE0E0F0u; });
    ManualClock clock;
    ScribbleBrush brush(image, clock.clock());
    ZGeneralPixelMap classes = grey(600, 400, 0);
    for (int y = 150; y < 180; ++y)
        for (int x = 0; x < 600; ++x)
            classes.inq_row(y)[x] = 1;
    // A seed of another label (class 2) inside the band, off the stroke.
    ASSERT_TRUE(brush.set_seeds({{300, 240}}, 7));
    classes.inq_row(240)[300] = 2;
    brush.start_scribble(classes, 1, 100, 200, false);
    for (int i = 1; i <= 8; ++i) {
        clock.now += 25;
        brush.continue_scribble(100 + 50 * i, 200, false);
    }
    std::set<int> replaced;
    const ZGeneralPixelMap unwritten(classes);
    const ZIntRect written = brush.apply_scribble(classes, 1, replaced);
    ASSERT_FALSE(written.is_empty());
    // The bounds of the pixels that changed class, inside those written.
    ZIntRect moved;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            if (at(classes, x, y) != at(unwritten, x, y))
                moved.unite(ZIntRect(x, y, x + 1, y + 1));
    ASSERT_FALSE(moved.is_empty());
    EXPECT_EQ(brush.inq_last_recoloured(), moved);
    EXPECT_TRUE(written.contains(moved));
    EXPECT_TRUE(brush.inq_stroke_rect().contains(ZIntRect(100, 200, 500, 201)));
    int added = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 600; ++x)
            if (at(classes, x, y) == 1 && (y < 150 || y >= 250))
                ++added;
    EXPECT_EQ(added, 0);  // nothing of the light ground
    EXPECT_EQ(at(classes, 300, 200), 1);
    EXPECT_EQ(at(classes, 300, 240), 2);  // the other class's seed stays
    EXPECT_EQ(at(*brush.inq_brush_mask(), 300, 240), 0);
    EXPECT_TRUE(replaced.count(0) && replaced.count(1));
    EXPECT_FALSE(replaced.count(2));

    // Right after, with no drag step between: nothing.
    std::set<int> again;
    const std::vector<uint8_t> before = bytes_of(classes);
    EXPECT_TRUE(brush.apply_scribble(classes, 1, again).is_empty());
    EXPECT_TRUE(again.empty());
    EXPECT_TRUE(brush.inq_last_recoloured().is_empty());
    EXPECT_EQ(bytes_of(classes), before);

    // A stroke path over the seed takes it, and the scribble's seeds then
    // re-seed it to the scribble's label.
    clock.now += 25;
    brush.continue_scribble(300, 240, false);
    EXPECT_EQ(at(*brush.inq_brush_mask(), 300, 240), 255);
    brush.apply_scribble(classes, 1, again);
    EXPECT_EQ(at(classes, 300, 240), 1);
    EXPECT_TRUE(brush.inq_last_recoloured().contains(ZIntRect(300, 240, 301, 241)));
    EXPECT_TRUE(again.count(2));
    const ZIntRect r = brush.inq_stroke_rect();
    ZGeneralPixelMap crop(r.inq_width(), r.inq_height(), grey8);
    crop.copy_from(ZGeneralPixelMap(*brush.inq_brush_mask(), r));
    const std::vector<ZIntPoint> seeded = brush.add_scribble_seeds(crop, r, 3);
    EXPECT_NE(std::find(seeded.begin(), seeded.end(), ZIntPoint(300, 240)), seeded.end());
    EXPECT_EQ(at(brush.inq_seed_map(), 300, 240), 4);
}

TEST(ScribbleBrush, BlockWrittenAndReadBackIsTheSame)
{
    const ZGeneralPixelMap working = small_picture();
    ScribbleBrush brush(working);
    brush.set_seeds({{0, 0}, {39, 29}, {12, 3}}, 9);
    brush.inq_brush_mask()->fill_grey_all(223);
    const QByteArray block = block_of(brush);
    ASSERT_EQ(block.size(), 12 + 40 * 30 * 4 + 40 * 30);
    EXPECT_EQ(block.left(12), be32(40) + be32(30) + be32(bgra8));
    bool accepted = false;
    const std::unique_ptr<ScribbleBrush> back = read_block(block, working, accepted);
    EXPECT_TRUE(accepted);
    EXPECT_EQ(bytes_of(back->inq_image()), bytes_of(brush.inq_image()));
    EXPECT_EQ(bytes_of(back->inq_seed_map()), bytes_of(brush.inq_seed_map()));
    EXPECT_EQ(bytes_of(*back->inq_brush_mask()), std::vector<uint8_t>(40 * 30, 0));
    EXPECT_TRUE(back->inq_stroke_rect().is_empty());
    EXPECT_EQ(block_of(*back), block);
}

TEST(ScribbleBrush, BlocksThatDoNotFitAreRefusedForAFreshBrush)
{
    const ZGeneralPixelMap working = small_picture();
    ScribbleBrush stored(working);
    stored.set_seeds({{4, 4}}, 1);
    const QByteArray good = block_of(stored);
    const QByteArray body = good.mid(12);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"wider", be32(41) + be32(30) + be32(bgra8) + body},
        {"lower", be32(40) + be32(29) + be32(bgra8) + body},
        {"huge", be32(0x7FFFFFFF) + be32(0x7FFFFFFF) + be32(bgra8)},
        {"negative", be32(-40) + be32(30) + be32(bgra8) + body},
        {"grey8", be32(40) + be32(30) + be32(grey8) + body},
        {"bgra16", be32(40) + be32(30) + be32(bgra16) + body + body},
        {"unknown type", be32(40) + be32(30) + be32(99) + body},
        {"short head", good.left(10)},
        {"short image", good.left(12 + 40 * 30 * 2)},
        {"short seeds", good.left(good.size() - 1)},
        {"empty", QByteArray()},
    };
    for (const Case& c : cases) {
        ReportCapture reports;
        bool accepted = true;
        const std::unique_ptr<ScribbleBrush> brush = read_block(c.bytes, working, accepted);
        EXPECT_FALSE(accepted) << c.what;
        ASSERT_TRUE(brush) << c.what;
        EXPECT_EQ(reports.texts().size(), 1) << c.what;
        EXPECT_EQ(bytes_of(brush->inq_image()), bytes_of(working)) << c.what;
        EXPECT_EQ(bytes_of(brush->inq_seed_map()), std::vector<uint8_t>(40 * 30, 0)) << c.what;
    }
    // bgrx8 is a brush type too.
    QByteArray bgrx = be32(40) + be32(30) + be32(bgrx8) + body;
    bool accepted = false;
    EXPECT_EQ(read_block(bgrx, working, accepted)->inq_image().inq_pixel_type(), bgrx8);
    EXPECT_TRUE(accepted);
}

TEST(ScribbleBrush, SixteenBitPhotosGetANarrowedCopy)
{
    const ZGeneralPixelMap eight = small_picture();
    ZGeneralPixelMap wide(40, 30, bgra16);
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40 * 4; ++x)
            reinterpret_cast<uint16_t*>(wide.inq_row(y))[x] = uint16_t(eight.inq_row(y)[x] * 257);
    ScribbleBrush brush(wide);
    EXPECT_EQ(brush.inq_image().inq_pixel_type(), bgra8);
    EXPECT_EQ(bytes_of(brush.inq_image()), bytes_of(eight));
}

namespace {

// Bytes the C heap has handed out, in its arenas and as separate mappings.
size_t heap_in_use()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

}  // namespace

// Brushes over four-byte working images, made and dropped in turn, give
// back every block they took (each used to keep one picture-sized block).
TEST(ScribbleBrush, BrushesGiveBackTheirImageBlock)
{
    for (const int type : {bgra8, bgrx8}) {
        ZGeneralPixelMap working(512, 512, type);
        working.clear();
        const size_t before = heap_in_use();
        for (int i = 0; i < 16; ++i) {
            ScribbleBrush brush(working);
            ASSERT_EQ(brush.inq_image().inq_pixel_type(), type);
            ASSERT_EQ(bytes_of(brush.inq_image()), bytes_of(working));
        }
        const size_t after = heap_in_use();
        // 16 picture blocks are 16 MB; a little slack for caches kept.
        EXPECT_LT(after, before + (size_t(4) << 20)) << "type " << type;
    }
}
