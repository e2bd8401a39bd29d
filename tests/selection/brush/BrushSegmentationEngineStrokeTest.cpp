// The smart brush's stroke step: the stroke direction and its reference
// point, the reversal, the side contrast and the choice of the sides, the
// early stops, the plain brush, the 16-bit mask, and strokes along a
// straight colour edge with and without the graph cut, and a stroke along
// the tree line of a photo against an edge traced by hand.
#include "tests/selection/support/BrushEngineTestSupport.h"
#include "tests/selection/support/SelectionTestSupport.h"
#include "tests/support/SourceFolder.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstring>
#include <vector>

namespace {

// A smart brush of radius 23 and detection radius 5 over a uniform picture
// of the inner grey (the samples the fixture filed are emptied by the step).
struct StrokeEngine : DabEngine {
    StrokeEngine(int width, int height, int mask_type = grey8) : DabEngine(width, height, mask_type)
    {
        engine->set_brush(20.0, 0.25, 1.0, true, false);
    }
    void step(int x, int y, bool learning = true)
    {
        shown[0] = shown[1] = SampleRegion();
        engine->stroke_step(x, y, changed, learning, shown);
    }
    void set_history(const std::vector<ZIntPoint>& newest_first)
    {
        engine->history_head = 0;
        for (size_t k = 0; k < 32; ++k)
            engine->stroke_history[(32 - k) % 32] = newest_first[std::min(k, newest_first.size() - 1)];
    }
    // Every ring value such that, with the step's new value 0, the side's
    // smoothed contrast comes to a.
    void set_average(int side, double a)
    {
        for (double& c : engine->side_contrast[side])
            c = a * 2144.0 / 2079.0;
    }
    bool sampled(int side) const { return shown[side].radius_sq != 0; }

    SampleRegion shown[2];
    ZIntRect changed;
};

TEST(BrushStroke, FirstStepMeasuresItsDirectionFromTheOrigin)
{
    StrokeEngine e(100, 100);
    const int r = e.engine->brush_radius;
    e.step(40, 30);
    EXPECT_EQ(e.engine->history_head, 1);
    EXPECT_EQ(e.engine->stroke_history[1], ZIntPoint(40, 30));
    EXPECT_EQ(e.engine->contrast_step, 1);
    // v = (40, 30), L = 50: side 0 lies 4r to one side of the stroke.
    ASSERT_TRUE(e.sampled(0) && e.sampled(1));
    EXPECT_EQ(e.shown[0].limit_centre, ZIntPoint(40 - (4 * r * 30) / 50, 30 + (4 * r * 40) / 50));
    EXPECT_EQ(e.shown[1].limit_centre, ZIntPoint(40 + (4 * r * 30) / 50, 30 - (4 * r * 40) / 50));
    EXPECT_EQ(e.shown[0].radius, r + r / 3);
    EXPECT_EQ(e.shown[0].limit_radius, 3 * r + r / 2);
}

TEST(BrushStroke, ReferenceIsTheNewestPointBeyondDOrElseTheOldest)
{
    const struct {
        std::vector<ZIntPoint> history; // newest first
        ZIntPoint side0;                // expected limit centre of side 0
    } cases[] = {
        // All of the last 31 within D = 10: the oldest, straight above.
        {{{200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195},
          {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195},
          {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195},
          {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 150}},
         {200 - 92, 200}},
        // The sixth newest lies beyond D, to the left.
        {{{200, 195}, {200, 195}, {200, 195}, {200, 195}, {200, 195}, {185, 200}, {200, 150}}, {200, 200 + 92}},
        // The oldest equals p: v = (0, 0), both sides centred on p.
        {{{200, 200}}, {200, 200}},
        // A diagonal of 70,710 pixels: its squares pass 32 bits.
        {{{-49800, -49800}}, {200 - 65, 200 + 65}},
    };
    for (const auto& c : cases) {
        StrokeEngine e(400, 1000);
        ASSERT_EQ(e.engine->brush_radius, 23);
        e.set_history(c.history);
        e.step(200, 200);
        EXPECT_EQ(e.shown[0].limit_centre, c.side0);
    }
}

TEST(BrushStroke, ReversalExchangesTheRingsAndRestartsTheHistory)
{
    StrokeEngine e(200, 200);
    e.set_history({{110, 100}, {100, 100}});
    for (double& c : e.engine->side_contrast[0])
        c = 1.0;
    for (double& c : e.engine->side_contrast[1])
        c = 0.0;
    e.step(105, 100);
    const int now = e.engine->contrast_step;
    EXPECT_EQ(e.engine->side_contrast[1][(now + 5) % 64], 1.0);
    EXPECT_EQ(e.engine->side_contrast[0][(now + 5) % 64], 0.0);
    // Measured from the previous point: v = (-5, 0). Side 0, now quiet,
    // gives no samples.
    EXPECT_FALSE(e.sampled(0));
    EXPECT_EQ(e.shown[1].limit_centre, ZIntPoint(105, 100 + 92));
    for (int k = 0; k < 32; ++k)
        if (k != e.engine->history_head)
            EXPECT_EQ(e.engine->stroke_history[k], ZIntPoint(110, 100));
}

TEST(BrushStroke, EmptySamplingBoxStoresContrastZero)
{
    StrokeEngine e(100, 100);
    e.engine->brush_radius = 3;
    e.engine->detect_radius = 30;
    e.set_average(0, 2.0);
    e.set_average(1, 2.0);
    e.step(-10, 10);
    const int now = e.engine->contrast_step;
    EXPECT_EQ(e.engine->side_contrast[0][now], 0.0);
    EXPECT_EQ(e.engine->side_contrast[1][now], 0.0);
    EXPECT_NE(e.engine->side_contrast[0][(now + 1) % 64], 0.0);
}

TEST(BrushStroke, QuietSideGivesNoSamplesUnlessTheOtherIsQuieter)
{
    const struct {
        double a0, a1;
        bool use0, use1;
    } cases[] = {{0.3, 0.5, false, true}, {0.3, 0.3, true, true}, {0.5, 0.7, true, true}, {0.5, 0.3, true, false}};
    for (const auto& c : cases) {
        StrokeEngine e(100, 100);
        e.set_average(0, c.a0);
        e.set_average(1, c.a1);
        e.step(50, 50);
        EXPECT_EQ(e.sampled(0), c.use0) << c.a0 << " / " << c.a1;
        EXPECT_EQ(e.sampled(1), c.use1) << c.a0 << " / " << c.a1;
    }
}

TEST(BrushStroke, ShiftHeldSinceConstructionPaintsNothing)
{
    StrokeEngine e(100, 100);
    e.engine->reset_samples(true);
    e.step(50, 50, false);
    EXPECT_TRUE(e.changed.is_empty());
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 100; ++x)
            ASSERT_EQ(e.at(x, y), 0);
    // The outer ring was shown all the same.
    EXPECT_TRUE(e.shown[0].outside_limit);
    EXPECT_FALSE(e.sampled(1));
}

TEST(BrushStroke, PlainBrushPaintsOnlyThePlainDabEvenOutsideTheDetectionBox)
{
    StrokeEngine e(100, 100), reference(100, 100);
    e.engine->set_brush(20.0, 0.25, 1.0, false, true);
    reference.engine->set_brush(20.0, 0.25, 1.0, false, true);
    const int r = e.engine->brush_radius;
    // The detection box lies wholly left of the mask, the brush box not.
    const int x = -e.engine->detect_radius - 2;
    e.step(x, 50);
    ZIntRect box(x - r, 50 - r, x + r, 50 + r);
    box.intersect(reference.engine->inq_mask_rect());
    reference.engine->paint_plain_dab<uint8_t>(box, ZIntPoint(x - r, 50 - r));
    EXPECT_EQ(e.changed, box);
    for (int y = 0; y < 100; ++y)
        for (int xx = 0; xx < 100; ++xx)
            ASSERT_EQ(e.at(xx, y), reference.at(xx, y)) << xx << ", " << y;
    EXPECT_GT(e.at(0, 50), 0);
}

TEST(BrushStroke, SixteenBitMaskTakesTheSameDecisionsAndCutsAtFullScale)
{
    StrokeEngine narrow(120, 120, grey8), wide(120, 120, grey16);
    for (StrokeEngine* e : {&narrow, &wide}) {
        e->engine->set_brush(20.0, 0.25, 1.0, true, true);
        e->paint_picture(ZIntRect(0, 70, 120, 120), DabEngine::outer_grey);
        // Already selected above the stroke: the cut reads it at full scale.
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 120; ++x) {
                e->set(e->mask, x, y, e->full());
                e->set(e->saved, x, y, e->full());
            }
        // Two steps whose boxes do not meet: each decides from the same mask.
        e->step(25, 55);
        e->step(95, 55);
    }
    EXPECT_EQ(narrow.changed, wide.changed);
    EXPECT_EQ(narrow.engine->colour_tolerance, wide.engine->colour_tolerance);
    for (int s = 0; s < 2; ++s)
        EXPECT_EQ(narrow.shown[s].limit_centre, wide.shown[s].limit_centre);
    const ZGeneralPixelMap& a = narrow.engine->graph_map;
    const ZGeneralPixelMap& b = wide.engine->graph_map;
    ASSERT_EQ(a.inq_width(), b.inq_width());
    for (int y = 0; y < a.inq_height(); ++y)
        for (int x = 0; x < a.inq_width(); ++x)
            ASSERT_EQ(a.inq_row(y)[x], b.inq_row(y)[x]) << x << ", " << y;
}

// A picture of two colours split by a straight horizontal edge at row 60;
// a stroke along row 45 whose outer circle crosses the edge selects the top
// and crosses the edge by at most 2 pixels.
struct EdgeStrokeTest : ::testing::TestWithParam<bool> {
};

TEST_P(EdgeStrokeTest, StrokeAlongAnEdgeSelectsItsSide)
{
    StrokeEngine e(240, 140);
    e.engine->set_brush(20.0, 0.3, 1.0, true, GetParam());
    e.paint_picture(ZIntRect(0, 60, 240, 140), DabEngine::outer_grey);
    ASSERT_GT(45 + e.engine->brush_radius, 60);
    for (int x = 20; x <= 220; x += 4)
        e.step(x, 45);
    for (int x = 60; x < 180; ++x) {
        EXPECT_GE(e.at(x, 45), 200) << x;
        for (int y = 62; y < 140; ++y)
            ASSERT_EQ(e.at(x, y), 0) << x << ", " << y;
    }
}

INSTANTIATE_TEST_SUITE_P(GraphCut, EdgeStrokeTest, ::testing::Values(false, true));

// A 296 x 44 crop of a lake photo at one eighth of its size: cloudy sky
// above a blurred tree line whose top runs between rows 20 and 30, water at
// the bottom. Beside it the sky as traced by hand: 255 above the tree line
// (the half-way colour between sky and trees), 0 below.
const std::string tree_line_photo = std::string(inq_source_folder()) + "/tests/selection/data/tree_line.png";
const std::string tree_line_sky = std::string(inq_source_folder()) + "/tests/selection/data/tree_line_sky.png";

// The share of columns, away from the stroke's round ends, whose selection
// below a stroke through the sky 7 pixels above the tree line ends within 3
// pixels of the traced edge.
double share_near_the_tree_line(bool smart, bool graph_cut_on)
{
    const int width = 296;
    const int height = 44;
    std::unique_ptr<ZGeneralPixelMap> photo = load_scaled_photo(tree_line_photo.c_str(), width, height);
    const QImage sky = QImage(QString::fromStdString(tree_line_sky)).convertToFormat(QImage::Format_Grayscale8);
    if (!photo || sky.width() != width || sky.height() != height)
        return -1.0;
    StrokeEngine e(width, height);
    for (int y = 0; y < height; ++y)
        std::memcpy(e.image.inq_row(y), photo->inq_row(y), static_cast<size_t>(width) * 4);
    e.pyramid->invalidate_levels();
    e.engine->set_brush(16.0, 0.3, 1.0, smart, graph_cut_on);
    const int r = e.engine->brush_radius;
    const int above = 7;
    auto edge_at = [&sky](int x) {
        int y = 0;
        while (y < sky.height() && sky.constScanLine(y)[x] != 0)
            ++y;
        return y;
    };
    const int first = 10;
    const int last = 286;
    for (int x = first; x <= last; x += 3)
        e.step(x, edge_at(x) - above);
    int near = 0;
    int n = 0;
    for (int x = first + r; x <= last - r; ++x, ++n) {
        const int edge = edge_at(x);
        int ends = edge - above;
        while (ends < height && e.at(x, ends) >= 128)
            ++ends;
        near += std::abs(ends - edge) <= 3;
    }
    return static_cast<double>(near) / n;
}

// The smart brush, its outer circle reaching well into the trees, selects
// the sky down to the traced edge over 95 % of the stroke's length; the
// plain brush of the same size runs past it.
struct PhotoStrokeTest : ::testing::TestWithParam<bool> {
};

TEST_P(PhotoStrokeTest, StrokeAlongTheTreeLineFollowsTheTracedEdge)
{
    const double smart = share_near_the_tree_line(true, GetParam());
    ASSERT_GE(smart, 0.0) << "the tree-line photo or its traced sky is missing";
    EXPECT_GE(smart, 0.95);
    EXPECT_LT(share_near_the_tree_line(false, GetParam()), 0.5);
}

INSTANTIATE_TEST_SUITE_P(GraphCut, PhotoStrokeTest, ::testing::Values(false, true));

} // namespace
