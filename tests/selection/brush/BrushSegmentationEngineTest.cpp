// The smart-brush engine's object: brush kernel and radii, the graph-cut
// level, the mask copies, the distance table and the bucket bookkeeping, and
// the disc statistics.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/mip/MipPyramid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace {

// The value is on the type's own scale, so full selection is 255 for grey8 and 65535 for grey16.
// The fill covers the whole map, so a test can rely on each pixel's starting value.
std::unique_ptr<ZGeneralPixelMap> grey_map(int width, int height, int type, int value)
{
    auto map = std::make_unique<ZGeneralPixelMap>(width, height, type);
    if (type == grey16)
        map->fill_grey16(value, map->inq_rect());
    else
        map->fill_grey(value, map->inq_rect());
    return map;
}

// A grey8 mask and its saved copy, and an engine over them.
struct EngineFixture : ::testing::Test {
    // The engine works on these two maps through raw pointers. Members are destroyed in reverse
    // order, so declaring the maps first keeps them alive until the engine is gone.
    std::unique_ptr<ZGeneralPixelMap> mask = grey_map(40, 30, grey8, 0);
    std::unique_ptr<ZGeneralPixelMap> saved = grey_map(40, 30, grey8, 0);
    std::unique_ptr<BrushSegmentationEngine> engine =
        std::make_unique<BrushSegmentationEngine>(mask.get(), saved.get(), nullptr);

    // Call set_brush first: the kernel is null after construction. Coordinates count from the
    // kernel's top left corner, so the centre is at (brush_radius, brush_radius) and the last
    // index is 2 * brush_radius.
    int kernel_at(int x, int y) const { return engine->brush_kernel->inq_row(y)[x]; }
};

TEST_F(EngineFixture, ConstructionStartsEmpty)
{
    EXPECT_EQ(engine->n_samples[0], 0);
    EXPECT_EQ(engine->n_samples[1], 0);
    for (int side = 0; side < 2; ++side) {
        // An empty side has its minimum above its maximum, so a loop from bucket_min to bucket_max
        // runs zero times. In each list -1 marks the end, and in slot 0 it means the bucket is
        // empty.
        EXPECT_EQ(engine->bucket_min[side], 128);
        EXPECT_EQ(engine->bucket_max[side], 0);
        for (int b = 0; b < 128; ++b)
            EXPECT_EQ(engine->bucket_list[side][b][0], -1);
    }
    EXPECT_TRUE(engine->smart);
    EXPECT_FALSE(engine->graph_cut_on);
    EXPECT_EQ(engine->full_value, 255);
    // Shift and scale have to agree: 1 << 10 = 1024. The cap of 950 stays below that scale.
    EXPECT_EQ(engine->confidence_shift, 10);
    EXPECT_EQ(engine->confidence_cap, 950);
    EXPECT_EQ(engine->confidence_scale, 1024);
    EXPECT_EQ(engine->brush_kernel, nullptr);
    EXPECT_TRUE(engine->changed_rect.is_empty());
    EXPECT_EQ(engine->n_fill_regions, 0);
    EXPECT_EQ(engine->graph_level, 0);
    EXPECT_EQ(engine->inq_mask_rect(), ZIntRect(0, 0, 40, 30));
}

// The engine lives inside its brush method, wherever that is: an instance on
// the stack must not carry the 64 MiB table with it.
TEST(BrushSegmentationEngine, StackInstanceKeepsItsTableOnTheHeap)
{
    ZGeneralPixelMap mask(8, 8, grey8);
    ZGeneralPixelMap saved(8, 8, grey8);
    BrushSegmentationEngine engine(&mask, &saved, nullptr);
    EXPECT_LT(sizeof(BrushSegmentationEngine), size_t(1) << 20);
    ASSERT_NE(engine.distance_cache, nullptr);
    engine.add_sample(0, 10, 20, 30);
    engine.add_sample(1, 13, 24, 30);
    // The first index is a sample of side 0, the second one of side 1. The result is the squared
    // distance: 3 * 3 + 4 * 4 + 0 = 25.
    EXPECT_EQ(engine.colour_distance(0, 0), 25);
}

TEST_F(EngineFixture, SetBrushWorkedExample)
{
    engine->set_brush(10, 0.5, 1.0, true, false);
    EXPECT_EQ(engine->detect_radius, 5);
    EXPECT_EQ(engine->brush_radius, 11);
    // The kernel is 2 * 11 + 1 = 23 wide, so it has a true centre pixel at (11, 11).
    ASSERT_EQ(engine->brush_kernel->inq_width(), 23);
    ASSERT_EQ(engine->brush_kernel->inq_height(), 23);
    EXPECT_EQ(engine->brush_kernel->inq_pixel_type(), grey8);
    const int distance[] = {0, 3, 5, 7, 9, 11};
    const int expected[] = {255, 241, 169, 53, 3, 0};
    for (int i = 0; i < 6; ++i) {
        // Checked to the right and upwards from the centre, so a kernel stretched along one axis
        // would fail. At distance 11, the outermost pixel, the weight has reached 0.
        EXPECT_EQ(kernel_at(11 + distance[i], 11), expected[i]) << "distance " << distance[i];
        EXPECT_EQ(kernel_at(11, 11 - distance[i]), expected[i]) << "distance " << distance[i];
    }
    EXPECT_EQ(engine->strength, 255);
    EXPECT_TRUE(engine->smart);

    // Size and ratio are unchanged, yet the radius grows from 11 to 14, so it depends on the later
    // arguments too. The second call also has to replace the kernel, now 2 * 14 + 1 = 29 wide. The
    // strength is truncated: 255 * 0.5 = 127.5 gives 127.
    engine->set_brush(10, 0.5, 0.5, false, true);
    EXPECT_EQ(engine->brush_radius, 14);
    EXPECT_EQ(engine->brush_kernel->inq_width(), 29);
    EXPECT_EQ(engine->strength, 127);
    EXPECT_FALSE(engine->smart);
    EXPECT_TRUE(engine->graph_cut_on);
}

TEST_F(EngineFixture, SetBrushRatioZeroIsGaussianWithDetectOne)
{
    engine->set_brush(10, 0.0, 1.0, true, false);
    // Ratio 0 would make the detection radius 0; it is held at 1 so that there is still something
    // to sample.
    EXPECT_EQ(engine->detect_radius, 1);
    EXPECT_EQ(engine->brush_radius, 12);
    // p = 1: 255 exp(-2 d2 / s2) with s = 8.
    EXPECT_EQ(kernel_at(12, 12), 255);
    // Four pixels from the centre d2 is 16, so the value is 255 exp(-0.5) = 154.67, truncated to
    // 154.
    EXPECT_EQ(kernel_at(16, 12), static_cast<int>(255.0 * std::exp(-2.0 * 16.0 / 64.0)));
    // Strictly falling along the row.
    for (int x = 13; x <= 24; ++x)
        EXPECT_LE(kernel_at(x, 12), kernel_at(x - 1, 12));
}

// Size and ratio 0 give a profile of scale 0; the kernel paints nothing
// rather than holding the byte a NaN converts to.
TEST_F(EngineFixture, SetBrushScaleZeroGivesZeroKernel)
{
    engine->set_brush(0, 0, 1.0, true, false);
    EXPECT_EQ(engine->brush_radius, 0);
    EXPECT_EQ(engine->detect_radius, 1);
    // Radius 0 still gives a kernel of 2 * 0 + 1 = 1 pixel, so code that reads the centre has one
    // to read.
    ASSERT_EQ(engine->brush_kernel->inq_width(), 1);
    EXPECT_EQ(kernel_at(0, 0), 0);
}

struct LevelCase {
    int width;
    int height;
    int level;
};

class GraphLevel : public ::testing::TestWithParam<LevelCase> {};

// The limit includes 512: that height stays at level 0, while 513 needs one halving. Only the
// height counts, so the image 3000 wide and 1 high is at level 0 already.
TEST_P(GraphLevel, FirstLevelAtMost512High)
{
    const LevelCase c = GetParam();
    ZGeneralPixelMap image(c.width, c.height, bgra8);
    // No pixels are filled in, because the expected level follows from the sizes alone.
    MipPyramid pyramid(&image, true, false);
    ZGeneralPixelMap mask(c.width, c.height, grey8);
    ZGeneralPixelMap saved(c.width, c.height, grey8);
    BrushSegmentationEngine engine(&mask, &saved, &pyramid);
    EXPECT_EQ(engine.graph_level, c.level);
}

// Heights 2000, 1000, 500; exactly 512; a one-pixel-wide image whose pyramid
// has a single level, 3000 high (the search stops there instead of looping).
INSTANTIATE_TEST_SUITE_P(Heights, GraphLevel,
                         ::testing::Values(LevelCase{8, 2000, 2}, LevelCase{8, 512, 0}, LevelCase{8, 513, 1},
                                           LevelCase{1, 3000, 0}, LevelCase{3000, 1, 0}));

TEST(BrushSegmentationEngine, NoPyramidGivesLevelZero)
{
    // By height alone this mask would go to level 3 (4000, 2000, 1000, 500). Without a pyramid
    // there are no reduced levels to work on, so the level has to stay 0.
    ZGeneralPixelMap mask(4, 4000, grey8);
    ZGeneralPixelMap saved(4, 4000, grey8);
    BrushSegmentationEngine engine(&mask, &saved, nullptr);
    EXPECT_EQ(engine.graph_level, 0);
}

TEST_F(EngineFixture, RestoreBoxNearCornerCopiesOnlyTheInside)
{
    // The box takes its half-width from the brush radius, so the brush must be set before
    // restore_box is called.
    engine->set_brush(5, 0.5, 1.0, true, false);
    const int r = engine->brush_radius;
    ASSERT_EQ(r, 5);
    saved->fill_grey(200, saved->inq_rect());
    ZIntRect dirty;
    engine->restore_box(dirty, 2, 1);
    // The box is half open, from centre - 5 up to but not including centre + 5. Around (2, 1) that
    // is x from -3 to 7 and y from -4 to 6, and clipping to the mask leaves 0 to 7 and 0 to 6.
    EXPECT_EQ(dirty, ZIntRect(0, 0, 7, 6));
    for (int y = 0; y < 30; ++y) {
        for (int x = 0; x < 40; ++x)
            EXPECT_EQ(mask->inq_row(y)[x], (x < 7 && y < 6) ? 200 : 0) << x << "," << y;
    }

    // The dirty rectangle grows by the clipped box only.
    engine->restore_box(dirty, 38, 28);
    // The second box clips to (33, 23, 40, 30). The dirty rectangle is the bounding box of both,
    // so it also covers pixels that were never restored.
    EXPECT_EQ(dirty, ZIntRect(0, 0, 40, 30));
}

TEST_F(EngineFixture, RestoreBoxFarOutsideChangesNothing)
{
    engine->set_brush(5, 0.5, 1.0, true, false);
    saved->fill_grey(200, saved->inq_rect());
    // Starting from a rectangle that is not empty shows that a box outside the mask neither grows
    // nor resets it.
    ZIntRect dirty(1, 1, 2, 2);
    engine->restore_box(dirty, -6, 10);
    // This box begins at row 35 - 5 = 30, directly below the last row 29, so it tests the
    // exclusive edge exactly.
    engine->restore_box(dirty, 10, 35);
    EXPECT_EQ(dirty, ZIntRect(1, 1, 2, 2));
    for (int y = 0; y < 30; ++y)
        for (int x = 0; x < 40; ++x)
            ASSERT_EQ(mask->inq_row(y)[x], 0);
}

TEST_F(EngineFixture, CommitsAndReverts)
{
    mask->fill_grey(90, ZIntRect(0, 0, 40, 30));
    engine->set_changed_rect(ZIntRect(2, 2, 4, 4));
    engine->extend_changed_rect(ZIntRect(10, 10, 12, 11));
    // Extending gives the bounding box of the two rectangles, including the gap between them.
    EXPECT_EQ(engine->changed_rect, ZIntRect(2, 2, 12, 11));
    engine->save_changed_area();
    EXPECT_EQ(saved->inq_row(2)[2], 90);
    // Pixel (11, 10) is the last one inside the rectangle. The next two checks look one row below
    // and one row above it, where the saved copy must keep its 0.
    EXPECT_EQ(saved->inq_row(10)[11], 90);
    EXPECT_EQ(saved->inq_row(11)[11], 0);
    EXPECT_EQ(saved->inq_row(1)[2], 0);

    engine->restore_mask();
    // Restoring copies the saved mask back everywhere: (20, 20) was never committed and returns to
    // 0. Pixel (5, 5) lies in neither of the two rectangles, only in their bounding box, and keeps
    // its 90 because the whole box was committed.
    EXPECT_EQ(mask->inq_row(20)[20], 0);
    EXPECT_EQ(mask->inq_row(5)[5], 90);

    mask->fill_grey(33, mask->inq_rect());
    engine->save_mask();
    EXPECT_EQ(saved->inq_row(29)[39], 33);
}

TEST(BrushSegmentationEngine, InvertMasksGrey16)
{
    auto mask = grey_map(6, 5, grey16, 0);
    auto saved = grey_map(6, 5, grey16, 1000);
    BrushSegmentationEngine engine(mask.get(), saved.get(), nullptr);
    engine.invert_masks();
    // inq_row gives bytes, so a 16-bit row has to be cast before it is indexed by pixel. Inverting
    // subtracts from full scale: 65535 - 0 here, 65535 - 1000 = 64535 for the saved copy and 255 -
    // 10 = 245 in the 8-bit case.
    EXPECT_EQ(reinterpret_cast<uint16_t*>(mask->inq_row(4))[5], 65535);
    EXPECT_EQ(reinterpret_cast<uint16_t*>(saved->inq_row(0))[0], 64535);

    auto mask8 = grey_map(3, 3, grey8, 10);
    auto saved8 = grey_map(3, 3, grey8, 255);
    BrushSegmentationEngine engine8(mask8.get(), saved8.get(), nullptr);
    engine8.invert_masks();
    EXPECT_EQ(mask8->inq_row(1)[1], 245);
    EXPECT_EQ(saved8->inq_row(2)[2], 0);
}

TEST_F(EngineFixture, StaleRowIsRefilledUpToTheOuterCount)
{
    engine->add_sample(0, 0, 0, 0);
    for (int j = 0; j < 5; ++j)
        engine->add_sample(1, 20 * j, 0, 0);
    // The table's first row belongs to sample 0 of side 0, with one slot for each sample of side
    // 1.
    int32_t* row = engine->distance_cache.get();
    // Leftovers of an earlier stroke beyond the outer count stay untouched.
    row[5] = 777;
    // The marker in slot 0 stands for the whole row. The next lookup in the row first sets the
    // slots of the existing outer samples to -1, meaning not yet computed, and then fills in only
    // the one asked for: (40 - 0) squared = 1600.
    row[0] = BrushSegmentationEngine::row_stale;
    EXPECT_EQ(engine->colour_distance(0, 2), 1600);
    EXPECT_EQ(row[0], -1);
    EXPECT_EQ(row[1], -1);
    EXPECT_EQ(row[2], 1600);
    EXPECT_EQ(row[3], -1);
    EXPECT_EQ(row[4], -1);
    EXPECT_EQ(row[5], 777);

    // A second lookup reads the stored value, even one planted there.
    row[2] = 12345;
    // A stored distance is returned without being recomputed, so it is right only as long as both
    // samples keep their colours.
    EXPECT_EQ(engine->colour_distance(0, 2), 12345);
}

TEST_F(EngineFixture, CompactBucketsAndRange)
{
    int16_t* list = engine->bucket_list[1][40];
    list[0] = 5;
    list[1] = 7;
    list[2] = 9;
    list[3] = -1;
    // Compaction drops the entries whose sample count is 0 and closes the gap in order, so 5, 7, 9
    // becomes 5, 9.
    engine->sample_count[1][5] = 3;
    engine->sample_count[1][7] = 0;
    engine->sample_count[1][9] = 1;
    // This bucket holds only the sample with count 0. It has to be emptied by compaction before
    // the range is taken; otherwise the minimum would be 2 instead of 40.
    engine->bucket_list[1][2][0] = 7;
    engine->bucket_list[1][2][1] = -1;
    engine->compact_buckets(1);
    EXPECT_EQ(list[0], 5);
    EXPECT_EQ(list[1], 9);
    EXPECT_EQ(list[2], -1);
    EXPECT_EQ(engine->bucket_list[1][2][0], -1);
    engine->update_bucket_range(1);
    EXPECT_EQ(engine->bucket_min[1], 40);
    EXPECT_EQ(engine->bucket_max[1], 40);

    // A full list of 31 keeps its terminator in slot 31.
    for (int k = 0; k < 31; ++k) {
        engine->bucket_list[0][100][k] = static_cast<int16_t>(k);
        // The odd samples survive: 1, 3 and so on up to 29, which makes 15 entries and moves the
        // terminator to slot 15.
        engine->sample_count[0][k] = k % 2;
    }
    engine->bucket_list[0][100][31] = -1;
    engine->compact_buckets(0);
    for (int k = 0; k < 15; ++k)
        EXPECT_EQ(engine->bucket_list[0][100][k], 2 * k + 1);
    EXPECT_EQ(engine->bucket_list[0][100][15], -1);

    // Bucket 2 was emptied by the compaction above, so clearing this one leaves the side with no
    // samples and the range must return to its empty form.
    list[0] = -1;
    engine->update_bucket_range(1);
    EXPECT_EQ(engine->bucket_min[1], 128);
    EXPECT_EQ(engine->bucket_max[1], 0);
}

// A bgra8 image whose pixel (x, y) has blue x, green y and red 0, so the
// statistics tell which pixels were read.
std::unique_ptr<ZGeneralPixelMap> coordinate_image(int width, int height)
{
    auto image = std::make_unique<ZGeneralPixelMap>(width, height, bgra8);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = image->inq_row(y);
        for (int x = 0; x < width; ++x) {
            row[4 * x] = static_cast<uint8_t>(x);
            row[4 * x + 1] = static_cast<uint8_t>(y);
            row[4 * x + 2] = 0;
            row[4 * x + 3] = 255;
        }
    }
    return image;
}

SampleRegion big_disc()
{
    SampleRegion r;
    r.centre = ZIntPoint(0, 0);
    // The radius of 1024 covers the test images whole, so the area and the sampling step alone
    // decide which pixels are read.
    r.radius_sq = 1 << 20;
    r.outside_limit = true;
    return r;
}

// Reference statistics over the given lattice, straight from the formula.
void expected_statistics(const ZGeneralPixelMap& image, const ZIntRect& area, int step, int mean[3], int dev[3])
{
    int64_t sum[3] = {}, sq[3] = {}, n = 0;
    for (int y = area.y0; y < area.y1; y += step) {
        for (int x = area.x0; x < area.x1; x += step) {
            const uint8_t* p = image.inq_row(y) + 4 * x;
            const int g = (p[0] + p[1] + p[2]) / 3;
            // The three channels are the grey value and the differences of blue and green from it.
            // Red enters only through the grey.
            const int v[3] = {g, p[0] - g, p[1] - g};
            for (int k = 0; k < 3; ++k) {
                sum[k] += v[k];
                sq[k] += v[k] * v[k];
            }
            ++n;
        }
    }
    for (int k = 0; k < 3; ++k) {
        mean[k] = static_cast<int>(sum[k] / n);
        // Both divisions truncate before the subtraction, and a different order could change the
        // result by one. Truncating toward zero never enlarges the mean's magnitude, so the
        // difference cannot be negative and the root is defined. The lattice must hold at least
        // one pixel, as n is a divisor.
        dev[k] = static_cast<int>(std::sqrt(static_cast<double>(sq[k] / n - int64_t(mean[k]) * mean[k])));
    }
}

TEST(BrushSegmentationEngine, DiscStatisticsSamplingStep)
{
    auto image = coordinate_image(100, 100);
    struct Case {
        ZIntRect area;
        int step;
    } cases[] = {{ZIntRect(3, 5, 22, 24), 1}, {ZIntRect(10, 10, 55, 55), 2}, {ZIntRect(0, 0, 100, 100), 5}};
    // Areas 19, 45 and 100 pixels wide are read in steps of 1, 2 and 5, with the lattice starting
    // at the area's own corner.
    for (const Case& c : cases) {
        int mean[3], dev[3], want_mean[3], want_dev[3];
        BrushSegmentationEngine::disc_statistics(c.area, *image, big_disc(), mean, dev);
        expected_statistics(*image, c.area, c.step, want_mean, want_dev);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(mean[k], want_mean[k]) << "step " << c.step << " channel " << k;
            EXPECT_EQ(dev[k], want_dev[k]) << "step " << c.step << " channel " << k;
        }
    }
    // Blue only in the odd columns: the 45-wide area starting on an even
    // column reads none of them, the 19-wide one reads every other pixel.
    ZGeneralPixelMap stripes(100, 100, bgra8);
    stripes.clear();
    for (int y = 0; y < 100; ++y)
        for (int x = 1; x < 100; x += 2)
            stripes.inq_row(y)[4 * x] = 255;
    int mean[3], dev[3];
    BrushSegmentationEngine::disc_statistics(ZIntRect(10, 10, 55, 55), stripes, big_disc(), mean, dev);
    EXPECT_EQ(mean[0], 0);
    EXPECT_EQ(dev[1], 0);
    BrushSegmentationEngine::disc_statistics(ZIntRect(10, 10, 29, 29), stripes, big_disc(), mean, dev);
    // Columns 10 to 28 hold 9 odd ones out of 19, and blue 255 alone gives grey 85, so the mean is
    // 765 / 19, truncated to 40.
    EXPECT_EQ(mean[0], 9 * 85 / 19);
    EXPECT_GT(dev[1], 0);
}

TEST(BrushSegmentationEngine, DiscStatisticsOfNoPixelIsZero)
{
    auto image = coordinate_image(50, 50);
    SampleRegion far;
    far.centre = ZIntPoint(500, 500);
    far.radius_sq = 100;
    far.limit_centre = ZIntPoint(500, 500);
    far.limit_radius_sq = 100;
    // The values start at 9, so zeros at the end show that the outputs are written even when no
    // pixel is counted.
    int mean[3] = {9, 9, 9}, dev[3] = {9, 9, 9};
    BrushSegmentationEngine::disc_statistics(ZIntRect(0, 0, 50, 50), *image, far, mean, dev);
    // An area reaching outside the image reads only its inside.
    BrushSegmentationEngine::disc_statistics(ZIntRect(-40, -40, -1, 60), *image, big_disc(), mean, dev);
    for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(mean[k], 0);
        EXPECT_EQ(dev[k], 0);
    }
}

TEST(BrushSegmentationEngine, DiscStatisticsHonoursTheRegion)
{
    auto image = coordinate_image(60, 60);
    // Only the disc of radius 2 around (30, 40) with the limit disc around
    // the same centre covering it: the pixels (x, y) with dx² + dy² <= 4.
    SampleRegion disc;
    disc.centre = ZIntPoint(30, 40);
    disc.radius_sq = 4;
    disc.limit_centre = ZIntPoint(30, 40);
    disc.limit_radius_sq = 100;
    int mean[3], dev[3];
    // The area is 19 pixels wide, so the step is 1 and no pixel of the small disc is skipped.
    BrushSegmentationEngine::disc_statistics(ZIntRect(20, 30, 39, 49), *image, disc, mean, dev);
    // Blue averages 30, green 40, Y = (x + y) / 3 averages 23.
    EXPECT_EQ(mean[0], 23);
    EXPECT_EQ(mean[1], 30 - 23);
    EXPECT_EQ(mean[2], 40 - 23);
    // A ring of radii 3 and 8 around (30, 40), against the formula over its
    // pixels.
    disc.radius_sq = 64;
    disc.limit_radius_sq = 9;
    // With this flag the limit disc becomes a hole: pixels near the centre are left out instead of
    // being the only ones allowed.
    disc.outside_limit = true;
    int64_t sum[3] = {}, sq[3] = {}, n = 0;
    for (int y = 30; y < 49; ++y)
        for (int x = 20; x < 39; ++x) {
            // Membership comes from the region's own test, so this part checks the statistics and
            // not the shape of the ring.
            if (!disc.contains(x, y))
                continue;
            const int g = (x + y) / 3;
            const int v[3] = {g, x - g, y - g};
            for (int k = 0; k < 3; ++k) {
                sum[k] += v[k];
                sq[k] += v[k] * v[k];
            }
            ++n;
        }
    BrushSegmentationEngine::disc_statistics(ZIntRect(20, 30, 39, 49), *image, disc, mean, dev);
    for (int k = 0; k < 3; ++k) {
        const int64_t m = sum[k] / n;
        EXPECT_EQ(mean[k], m);
        EXPECT_EQ(dev[k], static_cast<int>(std::sqrt(static_cast<double>(sq[k] / n - m * m))));
    }
    EXPECT_GT(dev[1], 0);
}

} // namespace
