// The refiner's state: its working size, envelopes, painted maps and their
// stored form, the class models it keeps, and the refine driver's choices
// (which classes take part, when the horizon applies, which pixels a preview
// writes, that the bands do not change the result).
#include "scene/refine/SegmentationRefiner.h"

#include "tests/scene/support/RefineScene.h"

#include "foundation/streams/ZData.h"
#include "foundation/streams/ZRMemory.h"
#include "foundation/streams/ZWMemory.h"
#include "foundation/system/ZProgressTracker.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

using namespace refine_test;
using namespace TavikVisionLib;

namespace {

// Builds a stored map by hand, so the tests can check the writer and the reader against bytes
// neither of them made. The header is the width and then the height, four bytes each, highest byte
// first: 12 becomes 00 00 00 0C. Nothing checks that the rows after it match the header, which
// lets a caller form records that contradict themselves.
QByteArray stored(int32_t width, int32_t height, const QByteArray& bytes)
{
    QByteArray out;
    // The cast to unsigned keeps the bit pattern of a negative size and makes the shift well
    // defined: -4 goes out as FF FF FF FC.
    for (int32_t v : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8)
            out.append(char((uint32_t(v) >> shift) & 0xFF));
    return out + bytes;
}

// Runs the real writer into memory. A restored refiner must give the same bytes here as the one
// that first wrote them.
QByteArray written_edge(const SegmentationRefiner& refiner)
{
    ZData data;
    ZWMemory out(data);
    refiner.write_edge_softness(out);
    return data.to_qbytearray();
}

QByteArray written_objects(const SegmentationRefiner& refiner)
{
    ZData data;
    ZWMemory out(data);
    refiner.write_small_objects(out);
    return data.to_qbytearray();
}

// Runs the real reader over raw bytes. A null result means that the record was refused, which is
// what the damaged records are tested for.
std::unique_ptr<ZGeneralPixelMap> read_from(const QByteArray& bytes)
{
    ZData data(bytes);
    ZRMemory in(data);
    return read_refine_map(in);
}

}  // namespace

// Level 2 makes one working pixel of 4 x 4 photo pixels, and a partial block at the edge still
// counts: 37 / 4 = 9.25 gives 10 and 18 / 4 = 4.5 gives 5. With no stored maps passed in, softness
// starts at 10 and small objects at 0, and the refiner does not call itself restored.
TEST(SegmentationRefiner, WorkingSizeRoundsUpAndMapsStartNeutral)
{
    const ZGeneralPixelMap photo = make_photo(37, 18, [](int, int) { return 0x808080u; });
    SegmentationRefiner refiner(photo, 2, nullptr, nullptr);
    EXPECT_EQ(refiner.inq_work_width(), 10);
    EXPECT_EQ(refiner.inq_work_height(), 5);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 10; ++x) {
            EXPECT_EQ(at(refiner.inq_edge_softness(), x, y), 10);
            EXPECT_EQ(at(refiner.inq_small_objects(), x, y), 0);
        }
    EXPECT_FALSE(refiner.is_restored());
}

TEST(SegmentationRefiner, EnvelopesOfAPlainPhotoAreItsColourPushedApart)
{
    // A plain photo is its own filtered mean, so only the final push shows.
    struct Case {
        uint32_t colour;
    };
    for (const Case& c : {Case{0x000000u}, Case{0x7F3A10u}, Case{0xFFFFFFu}, Case{0x2080C8u}}) {
        const ZGeneralPixelMap photo = make_photo(24, 16, [&](int, int) { return c.colour; });
        SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
        for (int ch = 0; ch < 3; ++ch) {
            // Channel 0 is the lowest byte of the colour, matching the byte order of the envelope
            // rows, which have four bytes a pixel.
            const int v = int((c.colour >> (8 * ch)) & 0xFF);
            const uint8_t* up = refiner.inq_upper_envelope().inq_row(7) + 5 * 4;
            const uint8_t* lo = refiner.inq_lower_envelope().inq_row(7) + 5 * 4;
            // The push moves the upper envelope up and the lower one down with integer truncation.
            // For v = 127 they are 12878 / 100 = 128 and 12623 / 100 = 126. At the ends, v = 0
            // gives 3 and 0, and v = 255 gives 255 and 252, so neither leaves the byte range.
            EXPECT_EQ(up[ch], (99 * v + 305) / 100) << std::hex << c.colour << " channel " << ch;
            EXPECT_EQ(lo[ch], (99 * v + 50) / 100) << std::hex << c.colour << " channel " << ch;
        }
    }
}

// The table is four blocks of nine, one for each position of a fine pixel within its coarse one.
// Read as three rows of three, the second block is the first with each row reversed, the third has
// the rows in reverse order and the fourth has both. Each block therefore sums to the same 4090,
// and the order of the blocks matters as much as their values.
TEST(SegmentationRefiner, UpsampleWeightsAreTheFixedGaussian)
{
    const ZGeneralPixelMap photo = make_photo(8, 8, [](int, int) { return 0u; });
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    const std::vector<int> expected = {
        483, 675, 248, 675, 942, 346, 248, 346, 127,  // pc 0, pr 0
        248, 675, 483, 346, 942, 675, 127, 346, 248,  // pc 0, pr 1
        248, 346, 127, 675, 942, 346, 483, 675, 248,  // pc 1, pr 0
        127, 346, 248, 346, 942, 675, 248, 675, 483,  // pc 1, pr 1
    };
    EXPECT_EQ(refiner.inq_upsample_weights(), expected);
}

// The threshold runs from 1% of full scale at edge -1 through one half at 0 to 99% at 1, cut down
// to an integer. For 255 that is 2.55, 127.5 and 252.45, giving 2, 127 and 252; the 65535 rows
// check the same rule for 16-bit values.
TEST(SegmentationRefiner, SkyEdgeThresholds)
{
    struct Case {
        double edge;
        int m;
        int threshold;
    };
    for (const Case& c : {Case{-1.0, 255, 2}, Case{0.0, 255, 127}, Case{1.0, 255, 252}, Case{-1.0, 65535, 655},
                          Case{0.0, 65535, 32767}, Case{1.0, 65535, 64879}})
        EXPECT_EQ(SegmentationRefiner::inq_sky_edge_threshold(c.edge, c.m), c.threshold) << c.edge << " " << c.m;
}

// Two memberships a and b out of m combine as m * ab / (ab + (m - a)(m - b)), truncated. For 200
// and 200 of 255 that is 255 * 40000 / 43025 = 237, so agreement strengthens the result, while
// 127, just under one half, barely moves 200 to 199.
TEST(SegmentationRefiner, CombineOfOdds)
{
    // Full certainty on both sides of a contradiction makes the quotient 0 / 0; the expected
    // answer is the middle value, whichever argument comes first.
    EXPECT_EQ(SegmentationRefiner::combine(0, 255, 255), 127);
    EXPECT_EQ(SegmentationRefiner::combine(255, 0, 255), 127);
    EXPECT_EQ(SegmentationRefiner::combine(200, 127, 255), 199);
    EXPECT_EQ(SegmentationRefiner::combine(200, 200, 255), 237);
    EXPECT_EQ(SegmentationRefiner::combine(65535, 0, 65535), 32767);
    EXPECT_EQ(SegmentationRefiner::combine(51400, 51400, 65535), 60927);
}

TEST(SegmentationRefinerStoredMaps, WriteReadWriteGivesTheSameBytes)
{
    const ZGeneralPixelMap photo = make_photo(12, 7, [](int x, int y) { return uint32_t(x * 20 + y); });
    SegmentationRefiner first(photo, 0, nullptr, nullptr);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 12; ++x) {
            // Both patterns stay within a byte (at most 93 and 198) and vary along x and y, so
            // swapped axes or a shifted row would change the stored bytes.
            first.inq_edge_softness().inq_row(y)[x] = uint8_t(10 + x * 7 + y);
            first.inq_small_objects().inq_row(y)[x] = uint8_t(x * y * 3);
        }
    const QByteArray edge = written_edge(first), objects = written_objects(first);
    // An assertion and not an expectation, because the header comparison and the second refiner
    // only mean something for a record of the full 92 bytes.
    ASSERT_EQ(edge.size(), 8 + 12 * 7);
    EXPECT_EQ(edge.left(8), stored(12, 7, {}));

    SegmentationRefiner second(photo, 0, read_from(edge), read_from(objects));
    EXPECT_TRUE(second.is_restored());
    EXPECT_EQ(written_edge(second), edge);
    EXPECT_EQ(written_objects(second), objects);
}

// Each record breaks one rule of the format, so each check in the reader has a case of its own.
// The header needs 8 bytes and gets 6, and 3 x 4 rows need 12 bytes and get 11. The 2^30 x 2^30
// record would need 2^60 bytes, a product that wraps to 0 in 32 bits. The 1001 x 1 record carries
// all its bytes, so only its size can be the reason to refuse it.
TEST(SegmentationRefinerStoredMaps, DamagedRecordsAreRefused)
{
    const QByteArray twelve(12, char(40));
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    const Case cases[] = {
        {"short header", stored(3, 4, {}).left(6)},
        {"short rows", stored(3, 4, twelve.left(11))},
        {"zero width", stored(0, 4, twelve)},
        {"negative height", stored(3, -4, twelve)},
        {"too wide to allocate", stored(1 << 30, 1 << 30, twelve)},
        {"beyond a working level", stored(1001, 1, QByteArray(1001, char(1)))},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_from(c.bytes), nullptr) << c.what;
    const std::unique_ptr<ZGeneralPixelMap> good = read_from(stored(3, 4, twelve));
    ASSERT_NE(good, nullptr);
    EXPECT_EQ(good->inq_width(), 3);
    // Column 2 of row 3 is the last of the twelve bytes, so this shows the rows were read to their
    // end.
    EXPECT_EQ(at(*good, 2, 3), 40);
}

TEST(SegmentationRefinerStoredMaps, AMapOfAnotherSizeGivesTheNeutralMap)
{
    // A stored map from a photo of another size would be indexed past its
    // end by every brush and pass.
    const ZGeneralPixelMap photo = make_photo(16, 16, [](int, int) { return 0x405060u; });
    // One map is wrong only in width and the other only in height, so both dimensions have to be
    // compared. The fills of 200 and 255 differ from the neutral 10 and 0, which makes a map that
    // was kept by mistake show up.
    auto edge = std::make_unique<ZGeneralPixelMap>(8, 16, grey8);
    edge->fill_grey_all(200);
    auto objects = std::make_unique<ZGeneralPixelMap>(16, 17, grey8);
    objects->fill_grey_all(255);
    SegmentationRefiner refiner(photo, 0, std::move(edge), std::move(objects));
    EXPECT_FALSE(refiner.is_restored());
    EXPECT_EQ(refiner.inq_edge_softness().inq_width(), 16);
    EXPECT_EQ(at(refiner.inq_edge_softness(), 15, 15), 10);
    EXPECT_EQ(at(refiner.inq_small_objects(), 15, 15), 0);
    EXPECT_EQ(written_edge(refiner).size(), 8 + 16 * 16);
}

// One refiner goes through four refines in a row, and each step relies on the soft maps the
// previous one left; the order of the calls is part of the test.
TEST(SegmentationRefinerModels, DisabledClassesLoseTheirSoftMapAndUnlabelledOnesKeepIt)
{
    const ZGeneralPixelMap photo = make_photo(40, 40, [](int, int) { return 0x606060u; });
    ZGeneralPixelMap class_map(40, 40, grey8);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            class_map.inq_row(y)[x] = uint8_t(x < 20 ? 1 : 2);
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    Layers out(40, 40);
    Classes classes({LT_UNLABELLED, LT_TREE, LT_GRASS});
    refine_all(refiner, class_map, out, classes);
    // The models are indexed by class number, with a place for class 0 too, so three records give
    // three models.
    ASSERT_EQ(refiner.inq_class_models().size(), 3u);
    ASSERT_TRUE(refiner.inq_class_models()[1].soft_map);
    EXPECT_EQ(at(*refiner.inq_class_models()[1].soft_map, 5, 5), 255);
    EXPECT_EQ(at(*refiner.inq_class_models()[2].soft_map, 5, 5), 0);

    // Class 2 loses its labels: its map keeps what the last refine left,
    // even where the class map now says class 1.
    Classes unlabelled = classes;
    unlabelled.labels.erase(2);
    for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 40; ++x)
            class_map.inq_row(y)[x] = 1;
    refine_all(refiner, class_map, out, unlabelled);
    EXPECT_EQ(at(*refiner.inq_class_models()[2].soft_map, 35, 5), 255);
    EXPECT_EQ(at(*refiner.inq_class_models()[1].soft_map, 35, 5), 255);

    // Disabled, then enabled again: a cleared map.
    Classes disabled = unlabelled;
    disabled.records[2].enabled = false;
    refine_all(refiner, class_map, out, disabled);
    EXPECT_FALSE(refiner.inq_class_models()[2].soft_map);
    // Class 2 is enabled again but still has no label, so this refine makes its map without
    // filling it. The 255 left at column 35 before must be gone.
    refine_all(refiner, class_map, out, unlabelled);
    ASSERT_TRUE(refiner.inq_class_models()[2].soft_map);
    EXPECT_EQ(at(*refiner.inq_class_models()[2].soft_map, 35, 5), 0);
}

// At sample level s only pixels whose row and column are multiples of n = 2^s are written; the
// fill of 77, which is no class here, marks the rest as untouched.
TEST(SegmentationRefinerPreview, SampleLevelsWriteEveryNthPixelOfEveryNthRow)
{
    struct Case {
        int width, height, sample_level;
    };
    for (const Case& c : {Case{24, 40, 1}, Case{8, 1000, 2}, Case{17, 33, 3}}) {
        const ZGeneralPixelMap photo = make_photo(c.width, c.height, [](int x, int y) { return uint32_t(x * y); });
        SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
        ZGeneralPixelMap class_map = grey(c.width, c.height, 1);
        Layers out(c.width, c.height, 77);
        refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_GRASS}), c.sample_level);
        const int n = 1 << c.sample_level;
        int rows_written = 0;
        for (int y = 0; y < c.height; ++y) {
            bool row_written = false;
            for (int x = 0; x < c.width; ++x) {
                // A last row block shorter than n is dropped, but a short last column block is
                // not. For 17 x 33 at level 3, n is 8: rows 0, 8, 16 and 24 are written and row 32
                // is left out, while column 16 is written.
                const bool sampled = y % n == 0 && x % n == 0 && y < (c.height / n) * n;
                EXPECT_EQ(at(out.class0, x, y), sampled ? 1 : 77) << x << "," << y << " level " << c.sample_level;
                EXPECT_EQ(at(out.alpha0, x, y), sampled ? 255 : 77);
                row_written |= sampled;
            }
            rows_written += row_written;
        }
        // The shift equals the truncating division in the row limit above: 33 >> 3 is 4 rows.
        EXPECT_EQ(rows_written, c.height >> c.sample_level);
    }
}

TEST(SegmentationRefinerPreview, ADirtyRectangleOutsideThePhotoWritesNothing)
{
    const ZGeneralPixelMap photo = make_photo(16, 16, [](int, int) { return 0x101010u; });
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    ZGeneralPixelMap class_map = grey(16, 16, 1);
    Layers out(16, 16, 77);
    refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_GRASS}), 0, Horizon(), 0.0, false,
               ZIntRect(20, 20, 30, 30));
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            ASSERT_EQ(at(out.class0, x, y), 77);
}

// At level 0 the class map must have the photo's own size; 15 columns against 16 are enough to
// refuse it. The empty model list shows that the refine stops before it builds any state, not just
// before it writes pixels.
TEST(SegmentationRefinerPreview, MapsOfTheWrongSizeAreLeftAlone)
{
    const ZGeneralPixelMap photo = make_photo(16, 16, [](int, int) { return 0x101010u; });
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    ZGeneralPixelMap class_map = grey(15, 16, 1);
    Layers out(16, 16, 77);
    refine_all(refiner, class_map, out, Classes({LT_UNLABELLED, LT_GRASS}));
    EXPECT_EQ(at(out.class0, 3, 3), 77);
    EXPECT_TRUE(refiner.inq_class_models().empty());
}

namespace {

// Three classes with ragged borders over a textured photo, a patch of wide
// edges and some small objects: every path of the pass gets pixels.
struct Mixed {
    ZGeneralPixelMap photo;
    ZGeneralPixelMap class_map;
    Classes classes{{LT_UNLABELLED, LT_SKY, LT_TREE, LT_WATER}};

    // The class map is half the photo in each direction, so a refiner for this scene has to be
    // made with working level 1.
    Mixed()
        : photo(make_photo(160, 120,
                           [](int x, int y) {
                               // Each channel stays below 256 (red reaches 238 in the last row),
                               // so the packed channels never spill into each other.
                               const uint32_t b = uint32_t((x * 7 + y * 3) % 256), g = uint32_t((x * y) % 200);
                               return b | (g << 8) | (uint32_t(y * 2) << 16);
                           })),
          class_map(80, 60, grey8)
    {
        for (int y = 0; y < 60; ++y)
            for (int x = 0; x < 80; ++x)
                class_map.inq_row(y)[x] = uint8_t(y < 20 + (x % 7) ? 1 : (y < 40 - (x % 5) ? 2 : 3));
    }

    // Coordinates are working pixels, not photo pixels. The wide edges lie across the border of
    // classes 1 and 2, where softness has an effect. Call this before the refine, and on every
    // refiner whose results are compared.
    void paint(SegmentationRefiner& refiner) const
    {
        for (int y = 10; y < 30; ++y)
            for (int x = 40; x < 70; ++x)
                refiner.inq_edge_softness().inq_row(y)[x] = 200;
        for (int y = 25; y < 35; ++y)
            for (int x = 5; x < 15; ++x)
                refiner.inq_small_objects().inq_row(y)[x] = 255;
    }
};

}  // namespace

TEST(SegmentationRefinerBands, OneBandAndAllBandsGiveTheSameLayers)
{
    const Mixed scene;
    Horizon horizon;
    // The horizon is in photo pixels. Its line from row 70 to row 84 passes through the border of
    // classes 2 and 3, which lies at photo rows 72 to 80, so the horizon and a class edge meet in
    // the same pixels.
    horizon.p1 = {0.0, 70.0};
    horizon.p2 = {159.0, 84.0};
    horizon.use = true;
    horizon.softness = 6.0;
    std::vector<Layers> results;
    for (int bands : {1, 0}) {
        // A new refiner for each band count keeps soft maps from one run out of the other.
        SegmentationRefiner refiner(scene.photo, 1, nullptr, nullptr);
        scene.paint(refiner);
        refiner.set_band_count(bands);
        results.emplace_back(160, 120);
        refine_all(refiner, scene.class_map, results.back(), scene.classes, 0, horizon, 0.4);
    }
    for (int y = 0; y < 120; ++y) {
        // The comparison is exact, with no tolerance: a pixel's result must not depend on which
        // band computes it or on where the bands are cut.
        ASSERT_EQ(0, std::memcmp(results[0].class0.inq_row(y), results[1].class0.inq_row(y), 160)) << y;
        ASSERT_EQ(0, std::memcmp(results[0].class1.inq_row(y), results[1].class1.inq_row(y), 160)) << y;
        ASSERT_EQ(0, std::memcmp(results[0].alpha0.inq_row(y), results[1].alpha0.inq_row(y), 160)) << y;
        ASSERT_EQ(0, std::memcmp(results[0].alpha1.inq_row(y), results[1].alpha1.inq_row(y), 160)) << y;
    }
}

TEST(SegmentationRefinerBands, TilesInsideOneClassStayOneValue)
{
    // Blue left of column 100, green right of it, the class map split
    // there: only the tile column around the border (96 .. 127) has pixels
    // of more than one value; the pass keeps every other tile as its value.
    const ZGeneralPixelMap photo = make_photo(192, 128, [](int x, int) { return x < 100 ? 0xC06020u : 0x30A040u; });
    ZGeneralPixelMap class_map(192, 128, grey8);
    for (int y = 0; y < 128; ++y)
        for (int x = 0; x < 192; ++x)
            class_map.inq_row(y)[x] = uint8_t(x < 100 ? 1 : 2);
    const Classes classes({LT_UNLABELLED, LT_SKY, LT_GRASS});
    SegmentationRefiner refiner(photo, 0, nullptr, nullptr);
    // The layers start filled with 77, so a tile can only end as the single value expected below
    // if the pass replaces all of it.
    TiledLayers tiled(Layers(192, 128, 77));
    refiner.refine(class_map, tiled.class0, tiled.class1, tiled.alpha0, tiled.alpha1, 2, class_map.inq_rect(),
                   classes.records, classes.labels, 0, ZDoublePoint(0.0, 0.0), ZDoublePoint(1.0, 0.0), false, 0.5,
                   0.0, false);
    // The border's tile in each tile row holds both classes.
    EXPECT_EQ(tiled.class0.inq_whole_tiles(), 4);
    // At most and not exactly four, because a border tile may still come out with one value in
    // these layers.
    for (const TiledLayer* layer : {&tiled.class1, &tiled.alpha0, &tiled.alpha1})
        EXPECT_LE(layer->inq_whole_tiles(), 4);
    for (int ty = 0; ty < 4; ++ty)
        for (int tx : {0, 1, 2, 4, 5}) {
            // One probe per tile, at offset 5, 7 inside it; tile column 3 is skipped because it
            // holds the border.
            const int x = tx * 32 + 5, y = ty * 32 + 7;
            EXPECT_EQ(tiled.class0.inq_value(x, y), tx < 3 ? 1 : 2) << x << "," << y;
            EXPECT_EQ(tiled.alpha0.inq_value(x, y), 255) << x << "," << y;
            EXPECT_EQ(tiled.alpha1.inq_value(x, y), 0) << x << "," << y;
        }
}

TEST(SegmentationRefinerDepths, SixteenBitPhotosAgreeWithEightBitOnesWithinOneLevel)
{
    const Mixed scene;
    const ZGeneralPixelMap wide = widened(scene.photo);
    SegmentationRefiner narrow_refiner(scene.photo, 1, nullptr, nullptr);
    SegmentationRefiner wide_refiner(wide, 1, nullptr, nullptr);
    scene.paint(narrow_refiner);
    scene.paint(wide_refiner);
    Layers narrow(160, 120), deep(160, 120);
    refine_all(narrow_refiner, scene.class_map, narrow, scene.classes);
    refine_all(wide_refiner, scene.class_map, deep, scene.classes);
    int worst = 0, off_by_more = 0;
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 160; ++x) {
            const int d = std::max(std::abs(at(narrow.alpha0, x, y) - at(deep.alpha0, x, y)),
                                   std::abs(at(narrow.alpha1, x, y) - at(deep.alpha1, x, y)));
            worst = std::max(worst, d);
            off_by_more += d > 1;
            // Where the first layer has an alpha of 2 or less, the permitted difference of two
            // levels can remove it altogether, so its class is compared only above that.
            if (at(narrow.alpha0, x, y) > 2) {
                EXPECT_EQ(at(narrow.class0, x, y), at(deep.class0, x, y)) << x << "," << y;
            }
        }
    // The 8-bit colour decision truncates a level that the odds combination
    // can stretch to two at the pixels it decides.
    EXPECT_LE(worst, 2);
    // One pixel in a hundred, 192 of 19200, may differ by more than one level.
    EXPECT_LE(off_by_more, 160 * 120 / 100);
}

namespace {

// Keeps the reports of both callbacks in one list in the order they arrive, so the closing report
// can be checked as the last entry.
struct Recorder : ZProgressTracker::IProgressListener {
    std::vector<double> fractions;
    void on_progress(double f) override { fractions.push_back(f); }
    void on_progress_closing(double f) override { fractions.push_back(f); }
};

}  // namespace

TEST(SegmentationRefinerProgress, TheFinalRefineReportsSoftMapsThenRowsAndAPreviewNothing)
{
    const Mixed scene;
    SegmentationRefiner refiner(scene.photo, 1, nullptr, nullptr);
    Layers out(160, 120);
    // The recorders are declared outside the blocks below because the trackers hold pointers to
    // them and must be gone first. Each block ends its tracker before the checks, so the closing
    // 1.0 is already in the list.
    Recorder final_refine, preview;
    {
        ZProgressTracker outer(1.0, &final_refine);
        refine_all(refiner, scene.class_map, out, scene.classes, 0);
    }
    {
        ZProgressTracker outer(1.0, &preview);
        refine_all(refiner, scene.class_map, out, scene.classes, 2);
    }
    ASSERT_GE(final_refine.fractions.size(), 4u);
    EXPECT_TRUE(std::is_sorted(final_refine.fractions.begin(), final_refine.fractions.end()));
    // Comparing doubles for equality works here because 0.25 has an exact binary value.
    EXPECT_NE(std::find(final_refine.fractions.begin(), final_refine.fractions.end(), 0.25),
              final_refine.fractions.end());
    EXPECT_DOUBLE_EQ(final_refine.fractions.back(), 1.0);
    // The preview's tracker only opens and closes the outer one.
    EXPECT_EQ(preview.fractions, (std::vector<double>{0.0, 1.0}));
}
