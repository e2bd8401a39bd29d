// The smart brush's colour model: filing and merging samples, pruning and
// density refinement, gap filling, the outer sampler and the classifier,
// the last also against a brute-force rating of a real photo.
#include "selection/brush/BrushSegmentationEngine.h"

#include "pixelmaps/mip/MipPyramid.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct Colour {
    int b, g, r;
};

// An engine over a bgra8 image (filled by the test), its pyramid and a mask
// of the same size.
struct SampleFixture : ::testing::Test {
    explicit SampleFixture(int width = 64, int height = 64, int mask_type = grey8)
        : image(width, height, bgra8), mask(width, height, mask_type), saved(width, height, mask_type)
    {
        image.clear();
        mask.clear();
        saved.clear();
        pyramid = std::make_unique<MipPyramid>(&image, true, false);
        engine = std::make_unique<BrushSegmentationEngine>(&mask, &saved, pyramid.get());
        engine->set_adding(1);
    }

    void set_pixel(int x, int y, Colour c)
    {
        uint8_t* p = image.inq_row(y) + 4 * x;
        p[0] = static_cast<uint8_t>(c.b);
        p[1] = static_cast<uint8_t>(c.g);
        p[2] = static_cast<uint8_t>(c.r);
        p[3] = 255;
    }

    // Sample i of a side with the given count, filed at the end of its
    // bucket's list.
    void put(int side, Colour c, int count)
    {
        engine->add_sample(side, c.b, c.g, c.r);
        engine->sample_count[side][engine->n_samples[side] - 1] = count;
    }

    std::vector<int> listed(int side, int bucket) const
    {
        std::vector<int> out;
        for (int k = 0; k < 31 && engine->bucket_list[side][bucket][k] >= 0; ++k)
            out.push_back(engine->bucket_list[side][bucket][k]);
        return out;
    }

    int classify(Colour c)
    {
        const uint8_t px[4] = {static_cast<uint8_t>(c.b), static_cast<uint8_t>(c.g), static_cast<uint8_t>(c.r), 255};
        const int narrow = engine->classify_colour<uint8_t>(px, 0);
        EXPECT_EQ(engine->classify_colour<uint16_t>(px, 0), narrow);
        return narrow;
    }

    ZGeneralPixelMap image;
    ZGeneralPixelMap mask;
    ZGeneralPixelMap saved;
    std::unique_ptr<MipPyramid> pyramid;
    std::unique_ptr<BrushSegmentationEngine> engine;
};

TEST_F(SampleFixture, FilingMergesBelowDistance36)
{
    engine->add_sample(0, 100, 100, 100);
    engine->add_sample(0, 105, 97, 99); // 25 + 9 + 1 = 35, same bucket 50
    EXPECT_EQ(engine->n_samples[0], 1);
    EXPECT_EQ(engine->sample_count[0][0], 2);
    engine->add_sample(0, 104, 96, 102); // 16 + 16 + 4 = 36
    EXPECT_EQ(engine->n_samples[0], 2);
    EXPECT_EQ(engine->sample_count[0][1], 1);
    EXPECT_EQ(listed(0, 50), (std::vector<int>{0, 1}));
    // A colour close to sample 0 but in the next bucket is a sample of its own.
    engine->add_sample(0, 102, 102, 102);
    EXPECT_EQ(engine->n_samples[0], 3);
    EXPECT_EQ(listed(0, 51), (std::vector<int>{2}));
    // The other side is a set of its own.
    EXPECT_EQ(engine->n_samples[1], 0);
}

TEST_F(SampleFixture, FullBucketDropsTheColour)
{
    // 32 colours of bucket 50 pairwise at least 6 apart in two channels.
    std::vector<Colour> colours;
    for (int i = 0; i < 43 && colours.size() < 32; ++i) {
        for (int j = 0; j < 43 && colours.size() < 32; ++j) {
            const int r = 300 - 6 * i - 6 * j;
            if (r >= 0 && r <= 255 && 6 * i <= 255 && 6 * j <= 255)
                colours.push_back({6 * i, 6 * j, r});
        }
    }
    ASSERT_EQ(colours.size(), 32u);
    for (const Colour& c : colours)
        engine->add_sample(1, c.b, c.g, c.r);
    EXPECT_EQ(engine->n_samples[1], 31);
    EXPECT_EQ(listed(1, 50).size(), 31u);
    EXPECT_EQ(engine->bucket_list[1][50][31], -1);
    // A colour merging into a listed sample still counts.
    engine->add_sample(1, colours[0].b, colours[0].g, colours[0].r);
    EXPECT_EQ(engine->sample_count[1][0], 2);
}

// Inner samples in buckets 10 to 30, outer ones in bucket 100: no density
// crosses, every ratio is 4.0 and only the quarter-mean pruning drops.
struct PruneCase {
    int counts[4];
    bool kept[4];
};

class Pruning : public SampleFixture, public ::testing::WithParamInterface<PruneCase> {};

TEST_P(Pruning, QuarterOfTheMean)
{
    const PruneCase c = GetParam();
    for (int i = 0; i < 4; ++i)
        put(0, {60 + 12 * i, 0, 0}, c.counts[i]);
    put(1, {200, 200, 200}, 5);
    ASSERT_TRUE(engine->refine_samples(true));
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(engine->sample_count[0][i] != 0, c.kept[i]) << "sample " << i;
}

INSTANTIATE_TEST_SUITE_P(Counts, Pruning,
                         ::testing::Values(PruneCase{{9, 1, 1, 1}, {true, true, true, true}},
                                           PruneCase{{20, 1, 1, 2}, {true, true, true, true}},
                                           PruneCase{{40, 1, 1, 2}, {true, false, false, true}}));

// Two colours 10 either side of a middle one: the set holding the two
// spread colours is everywhere thinner than the set holding the middle one,
// so its best ratio is below 1 and every one of its samples is weak.
TEST_F(SampleFixture, InnerSetBelowRatioOneFails)
{
    put(0, {100, 100, 90}, 10);
    put(0, {100, 100, 110}, 10);
    put(1, {100, 100, 100}, 10);
    EXPECT_FALSE(engine->refine_samples(true));
    EXPECT_EQ(engine->sample_count[0][0], 0);
    EXPECT_EQ(engine->sample_count[0][1], 0);
    EXPECT_EQ(engine->bucket_min[0], 128);
}

TEST_F(SampleFixture, OuterSetBelowRatioOneFails)
{
    put(1, {100, 100, 90}, 10);
    put(1, {100, 100, 110}, 10);
    put(0, {100, 100, 100}, 10);
    // Not learning: only the outer set is rated, and it loses everything.
    EXPECT_FALSE(engine->refine_samples(false));
    EXPECT_EQ(engine->sample_count[1][0], 0);
    EXPECT_EQ(engine->sample_count[1][1], 0);
    EXPECT_EQ(engine->sample_count[0][0], 10);
}

TEST_F(SampleFixture, InnerSampleFarFromOuterOnesHasTopRatio)
{
    put(0, {200, 200, 200}, 10); // bucket 100, no outer sample within 12
    put(0, {60, 60, 60}, 10);    // bucket 30, beside the outer colours
    put(1, {60, 60, 64}, 10);
    put(1, {60, 60, 56}, 10);
    ASSERT_TRUE(engine->refine_samples(true));
    // Ratio 4.0 sets the bar at 3.97: the sample beside the background
    // colours falls below it.
    EXPECT_EQ(engine->sample_count[0][0], 10);
    EXPECT_EQ(engine->sample_count[0][1], 0);
    EXPECT_EQ(engine->bucket_min[0], 100);
}

TEST_F(SampleFixture, GapsTakeTheNearestFilledBucket)
{
    put(0, {20, 20, 20}, 5);    // bucket 10
    put(0, {26, 20, 14}, 5);    // bucket 10, 72 from the first
    put(0, {40, 40, 40}, 5);    // bucket 20
    put(1, {250, 250, 250}, 5); // bucket 125
    ASSERT_TRUE(engine->refine_samples(true));
    EXPECT_EQ(engine->bucket_min[0], 10);
    EXPECT_EQ(engine->bucket_max[0], 20);
    for (int b = 11; b <= 14; ++b)
        EXPECT_EQ(listed(0, b), (std::vector<int>{0, 1})) << "bucket " << b;
    for (int b = 15; b <= 19; ++b)
        EXPECT_EQ(listed(0, b), (std::vector<int>{2})) << "bucket " << b;
    EXPECT_EQ(engine->bucket_list[0][15][1], -1);
    // The outer set, a single bucket, has no gap.
    EXPECT_EQ(listed(1, 124).size(), 0u);
}

TEST_F(SampleFixture, ShiftHeldSinceConstructionFails)
{
    put(1, {30, 30, 30}, 4);
    engine->reset_samples(false);
    put(1, {30, 30, 30}, 4);
    EXPECT_EQ(engine->n_samples[0], 0);
    EXPECT_FALSE(engine->refine_samples(false));
}

TEST_F(SampleFixture, RefinementMarksRowsStale)
{
    put(0, {10, 10, 10}, 5);
    put(1, {200, 200, 200}, 5);
    engine->distance_cache[0] = 77;
    ASSERT_TRUE(engine->refine_samples(true));
    EXPECT_EQ(engine->distance_cache[0], BrushSegmentationEngine::row_stale);
    EXPECT_EQ(engine->colour_distance(0, 0), 3 * 190 * 190);
}

TEST_F(SampleFixture, ResetEmptiesTheOuterSetAndWhileLearningTheInner)
{
    put(0, {10, 10, 10}, 5);
    put(1, {200, 200, 200}, 5);
    engine->reset_samples(false);
    EXPECT_EQ(engine->n_samples[0], 1);
    EXPECT_EQ(engine->n_samples[1], 0);
    EXPECT_EQ(engine->bucket_list[1][100][0], -1);
    engine->reset_samples(true);
    EXPECT_EQ(engine->n_samples[0], 0);
    EXPECT_EQ(engine->bucket_list[0][5][0], -1);
}

// ---- Classifier --------------------------------------------------------------

struct LikelihoodCase {
    Colour inner;
    Colour outer;
    int at_inner;
    int at_outer;
};

class Likelihood : public SampleFixture, public ::testing::WithParamInterface<LikelihoodCase> {};

TEST_P(Likelihood, ScaledBySeparation)
{
    const LikelihoodCase c = GetParam();
    put(0, c.inner, 1);
    put(1, c.outer, 1);
    engine->update_bucket_range(0);
    engine->update_bucket_range(1);
    EXPECT_EQ(classify(c.inner), c.at_inner);
    EXPECT_EQ(classify(c.outer), c.at_outer);
}

// Squared distances 961, 1200 (both capped at 950) and 475.
INSTANTIATE_TEST_SUITE_P(Separations, Likelihood,
                         ::testing::Values(LikelihoodCase{{100, 100, 100}, {100, 100, 131}, 245, 9},
                                           LikelihoodCase{{100, 100, 100}, {120, 120, 120}, 245, 9},
                                           LikelihoodCase{{100, 100, 100}, {103, 105, 121}, 186, 68}));

TEST_F(SampleFixture, EmptySetsGiveFixedAnswers)
{
    EXPECT_EQ(classify({10, 20, 30}), 255);
    put(0, {10, 20, 30}, 1);
    engine->update_bucket_range(0);
    EXPECT_EQ(classify({10, 20, 30}), 255);
    engine->reset_samples(true);
    engine->update_bucket_range(0);
    put(1, {10, 20, 30}, 1);
    engine->update_bucket_range(1);
    EXPECT_EQ(classify({10, 20, 30}), 0);
    EXPECT_EQ(classify({250, 250, 250}), 0);
}

TEST_F(SampleFixture, EqualCandidatesGive127)
{
    put(0, {50, 60, 70}, 1);
    put(1, {50, 60, 70}, 1);
    engine->update_bucket_range(0);
    engine->update_bucket_range(1);
    EXPECT_EQ(classify({0, 0, 0}), 127);
}

// Ratings are remembered by colour; any change of the sets retires them.
TEST_F(SampleFixture, RatingFollowsChangedSamples)
{
    put(0, {100, 100, 100}, 1);
    put(1, {120, 120, 120}, 1);
    engine->update_bucket_range(0);
    engine->update_bucket_range(1);
    EXPECT_EQ(classify({100, 100, 100}), 245);
    EXPECT_EQ(classify({100, 100, 100}), 245);
    // An outer colour equal to the pixel's, in the bucket the pixel meets.
    engine->add_sample(1, 100, 100, 100);
    engine->update_bucket_range(1);
    // The outer set changed: the inner sample's distances are stale, as a
    // stroke step marks them.
    engine->distance_cache[0] = BrushSegmentationEngine::row_stale;
    EXPECT_EQ(classify({100, 100, 100}), 127);
    // A direct write to the tables, announced.
    engine->sample_colour[1][1][2] = 140;
    engine->distance_cache[0] = BrushSegmentationEngine::row_stale;
    engine->touch_samples();
    EXPECT_EQ(classify({100, 100, 100}), 245);
    engine->reset_samples(false);
    engine->update_bucket_range(1);
    EXPECT_EQ(classify({100, 100, 100}), 255);
}

TEST_F(SampleFixture, BucketOutsideTheRangeUsesTheNearestEnd)
{
    // Inner: bucket 40 holds a red and a blue colour, bucket 60 one grey.
    put(0, {30, 30, 180}, 1);  // bucket 40
    put(0, {180, 30, 30}, 1);  // bucket 40
    put(0, {120, 120, 120}, 1); // bucket 60
    put(1, {80, 80, 80}, 1);    // bucket 40
    engine->update_bucket_range(0);
    engine->update_bucket_range(1);
    // A dark reddish pixel (bucket 10) is compared with bucket 40's colours:
    // the red one is nearer than the blue one.
    const Colour dark_red{0, 0, 60};
    // v = 255 * ((inner - outer) . (pixel - outer)) / D with inner = red.
    const int dot = (30 - 80) * (0 - 80) + (30 - 80) * (0 - 80) + (180 - 80) * (60 - 80);
    const int d = 50 * 50 * 2 + 100 * 100;
    const int v = std::clamp(255 * dot / d, 0, 255);
    EXPECT_EQ(classify(dark_red), ((v - 127) * 950 + 1024 * 127) >> 10);
    // A bright pixel (bucket 125) meets the grey of bucket 60 and the only
    // outer colour.
    EXPECT_EQ(classify({250, 250, 250}), 245);
}

// ---- Outer sampler -----------------------------------------------------------

SampleRegion disc(int cx, int cy, int radius_sq)
{
    SampleRegion r;
    r.centre = ZIntPoint(cx, cy);
    r.radius_sq = radius_sq;
    r.limit_centre = ZIntPoint(cx, cy);
    r.limit_radius_sq = 1 << 30;
    return r;
}

struct WideFixture : SampleFixture {
    WideFixture() : SampleFixture(300, 300) {}
};

// Pixels of odd column and odd row one colour, the rest another: a sampler
// stepping by 2 from an odd corner sees only the first.
TEST_F(WideFixture, BoxWidthSetsTheStep)
{
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 300; ++x)
            set_pixel(x, y, (x % 2 && y % 2) ? Colour{0, 0, 200} : Colour{200, 0, 0});
    // Box 150 - 125 .. 150 + 125: 250 wide, step 2 from (25, 25).
    const SampleRegion wide = disc(150, 150, 125 * 125);
    engine->collect_outer_samples<uint8_t>(wide, true);
    ASSERT_EQ(engine->n_samples[1], 1);
    EXPECT_EQ(engine->sample_colour[1][0][2], 200);
    int expected = 0;
    for (int y = 25; y < 275; y += 2)
        for (int x = 25; x < 275; x += 2)
            expected += (x - 150) * (x - 150) + (y - 150) * (y - 150) <= 125 * 125;
    EXPECT_EQ(engine->sample_count[1][0], expected);

    // Box 198 wide: every point, both colours.
    engine->reset_samples(false);
    engine->collect_outer_samples<uint8_t>(disc(150, 150, 99 * 99), true);
    EXPECT_EQ(engine->n_samples[1], 2);
}

TEST_F(SampleFixture, CircleEdges)
{
    // Blue 8 d² around (30, 30): every distance its own sample.
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            const int d2 = (x - 30) * (x - 30) + (y - 30) * (y - 30);
            set_pixel(x, y, {d2 <= 30 ? 8 * d2 : 255, 0, 0});
        }
    auto sampled = [&](int d2) {
        for (int i = 0; i < engine->n_samples[1]; ++i)
            if (engine->sample_count[1][i] > 0 && engine->sample_colour[1][i][0] == 8 * d2)
                return true;
        return false;
    };
    // A ring: inside radius² 25, outside radius² 9.
    SampleRegion ring = disc(30, 30, 25);
    ring.limit_radius_sq = 9;
    ring.outside_limit = true;
    engine->collect_outer_samples<uint8_t>(ring, false);
    EXPECT_FALSE(sampled(9));
    EXPECT_FALSE(sampled(8));
    EXPECT_TRUE(sampled(10));
    EXPECT_TRUE(sampled(25));
    EXPECT_FALSE(sampled(26));

    // Inside both: radius² 25 and a limit of 9 (exclusive).
    engine->reset_samples(false);
    SampleRegion inside = disc(30, 30, 25);
    inside.limit_radius_sq = 9;
    engine->collect_outer_samples<uint8_t>(inside, false);
    EXPECT_TRUE(sampled(8));
    EXPECT_FALSE(sampled(9));
    // Limit outside the disc: the disc's own radius is included.
    engine->reset_samples(false);
    SampleRegion small = disc(30, 30, 9);
    small.limit_radius_sq = 25;
    engine->collect_outer_samples<uint8_t>(small, false);
    EXPECT_TRUE(sampled(9));
    EXPECT_FALSE(sampled(10));
}

// Mask columns 0 / 128 / full in thirds, each third its own colour.
template <class T>
void mode_case(SampleFixture& f, int full, bool adding, int expected_blue)
{
    for (int y = 0; y < 64; ++y) {
        T* m = reinterpret_cast<T*>(f.mask.inq_row(y));
        for (int x = 0; x < 64; ++x) {
            const int third = x * 3 / 64;
            m[x] = static_cast<T>(third == 0 ? 0 : third == 1 ? full / 2 : full);
            f.set_pixel(x, y, {40 + 80 * third, 0, 0});
        }
    }
    f.engine->set_adding(adding ? 1 : 0);
    f.engine->reset_samples(true);
    SampleRegion all = disc(32, 32, 64 * 64 * 2);
    f.engine->collect_outer_samples<T>(all, true);
    ASSERT_EQ(f.engine->n_samples[1], 1);
    EXPECT_EQ(f.engine->sample_colour[1][0][0], expected_blue);
}

TEST_F(SampleFixture, RestrictedSamplingFollowsTheMode)
{
    mode_case<uint8_t>(*this, 255, true, 40);
    mode_case<uint8_t>(*this, 255, false, 200);
}

struct Grey16Fixture : SampleFixture {
    Grey16Fixture() : SampleFixture(64, 64, grey16) {}
};

TEST_F(Grey16Fixture, RestrictedSamplingFollowsTheMode)
{
    mode_case<uint16_t>(*this, 65535, true, 40);
    mode_case<uint16_t>(*this, 65535, false, 200);
}

TEST_F(SampleFixture, GatheringFallsBackToUnrestricted)
{
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            set_pixel(x, y, {90, 90, 90});
    mask.fill_grey(255, mask.inq_rect());
    const SampleRegion regions[2] = {disc(10, 10, 25), disc(50, 50, 25)};
    // Adding, but nothing unselected: the second pass samples anyway.
    EXPECT_TRUE(engine->gather_outer_samples<uint8_t>(regions, 2));
    EXPECT_EQ(engine->n_samples[1], 1);
    // Outside the mask altogether: nothing at all.
    engine->reset_samples(false);
    const SampleRegion away = disc(500, 500, 25);
    EXPECT_FALSE(engine->gather_outer_samples<uint8_t>(&away, 1));
}

TEST_F(SampleFixture, InnerSamplesFromTheDetectionDisc)
{
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            set_pixel(x, y, {(x - 20) * (x - 20) + (y - 20) * (y - 20) <= 16 ? 30 : 220, 0, 0});
    engine->set_brush(8, 0.5, 1.0, true, false);
    ASSERT_EQ(engine->detect_radius, 4);
    engine->collect_inner_samples(ZIntRect(16, 16, 25, 25), ZIntPoint(20, 20));
    ASSERT_EQ(engine->n_samples[0], 1);
    EXPECT_EQ(engine->sample_colour[0][0][0], 30);
    EXPECT_EQ(engine->sample_count[0][0], 49);
}

// ---- The classifier over a photo ---------------------------------------------

QString wallpaper()
{
    for (const char* path : {"/usr/share/wallpapers/Autumn/contents/images/1920x1080.jpg",
                             "/usr/share/wallpapers/BytheWater/contents/images/1920x1080.jpg",
                             "/usr/share/wallpapers/Kite/contents/images/1920x1080.jpg"}) {
        if (QFile::exists(QString::fromLatin1(path)))
            return QString::fromLatin1(path);
    }
    return QString();
}

// The rating written out from its definition: every listed sample of the
// clamped bucket, the distance of the two candidates computed directly.
int reference_rating(const BrushSegmentationEngine& e, const uint8_t* p)
{
    int pick[2] = {-1, -1};
    for (int side = 0; side < 2; ++side) {
        if (e.bucket_min[side] > e.bucket_max[side])
            continue;
        int b = (p[0] + p[1] + p[2]) / 6;
        b = std::min(std::max(b, e.bucket_min[side]), e.bucket_max[side]);
        int best = 1 << 30;
        for (int k = 0; k < 31 && e.bucket_list[side][b][k] >= 0; ++k) {
            const uint8_t* c = e.sample_colour[side][e.bucket_list[side][b][k]];
            const int d = (c[0] - p[0]) * (c[0] - p[0]) + (c[1] - p[1]) * (c[1] - p[1]) +
                          (c[2] - p[2]) * (c[2] - p[2]);
            if (d < best) {
                best = d;
                pick[side] = e.bucket_list[side][b][k];
            }
        }
    }
    if (pick[1] < 0)
        return 255;
    if (pick[0] < 0)
        return 0;
    const uint8_t* f = e.sample_colour[0][pick[0]];
    const uint8_t* o = e.sample_colour[1][pick[1]];
    int d = 0;
    int dot = 0;
    for (int k = 0; k < 3; ++k) {
        d += (f[k] - o[k]) * (f[k] - o[k]);
        dot += (f[k] - o[k]) * (p[k] - o[k]);
    }
    if (d == 0)
        return 127;
    const int v = std::clamp(255 * dot / d, 0, 255);
    return ((v - 127) * std::min(d, 950) + 1024 * 127) >> 10;
}

TEST(BrushColourModel, ClassifierMatchesReferenceOnAPhoto)
{
    const QString path = wallpaper();
    if (path.isEmpty())
        GTEST_SKIP() << "plasma-workspace-wallpapers is not installed";
    QImage photo(path);
    ASSERT_FALSE(photo.isNull());
    ZGeneralPixelMap image(photo);
    ZGeneralPixelMap mask(image.inq_width(), image.inq_height(), grey8);
    ZGeneralPixelMap saved(image.inq_width(), image.inq_height(), grey8);
    mask.clear();
    saved.clear();
    MipPyramid pyramid(&image, true, false);
    BrushSegmentationEngine engine(&mask, &saved, &pyramid);
    engine.set_adding(1);
    engine.set_brush(60, 0.5, 1.0, true, false);

    // Strokes at a few places until one leaves both sets standing: inner
    // samples from the detection disc, outer ones from the ring around it.
    bool refined = false;
    const ZIntPoint points[] = {{960, 540}, {400, 300}, {1500, 800}, {300, 900}, {1600, 200}};
    for (const ZIntPoint& p : points) {
        engine.reset_samples(true);
        const int r = engine.detect_radius;
        engine.collect_inner_samples(ZIntRect(p.x - r, p.y - r, p.x + r + 1, p.y + r + 1), p);
        SampleRegion ring;
        ring.centre = p;
        ring.radius = 2 * engine.brush_radius;
        ring.radius_sq = ring.radius * ring.radius;
        ring.limit_centre = p;
        ring.limit_radius = engine.brush_radius;
        ring.limit_radius_sq = ring.limit_radius * ring.limit_radius;
        ring.outside_limit = true;
        if (engine.gather_outer_samples<uint8_t>(&ring, 1) && engine.refine_samples(true)) {
            refined = true;
            break;
        }
    }
    ASSERT_TRUE(refined);
    ASSERT_GT(engine.n_samples[0], 1);
    ASSERT_GT(engine.n_samples[1], 1);

    int mismatches = 0;
    int first_x = -1, first_y = -1;
    std::vector<int> histogram(256, 0);
    for (int y = 0; y < image.inq_height(); ++y) {
        const uint8_t* row = image.inq_row(y);
        for (int x = 0; x < image.inq_width(); ++x) {
            const int got = engine.classify_colour<uint8_t>(row, x);
            ++histogram[got];
            if (got != reference_rating(engine, row + 4 * x) && mismatches++ == 0) {
                first_x = x;
                first_y = y;
            }
        }
    }
    EXPECT_EQ(mismatches, 0) << "first at " << first_x << "," << first_y;
    // The photo is rated on both sides, not all one answer.
    EXPECT_GT(std::count_if(histogram.begin(), histogram.begin() + 100, [](int n) { return n > 0; }), 0);
    EXPECT_GT(std::count_if(histogram.begin() + 156, histogram.end(), [](int n) { return n > 0; }), 0);
}

} // namespace
