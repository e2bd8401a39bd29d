// The building-normals estimator: its working scales, the colour overlay
// and the stroke states on synthetic facades, the horizon and guide rules on
// given lines and points, and the whole estimate on building.jpg with its
// label-file Building mask.
#include "scene/building/BuildingNormals.h"

#include "tests/vision/support/ReportCapture.h"
#include "tools/vision-data/TrainingLabels.h"

#include "foundation/math/ZIntRect.h"
#include "foundation/system/ZProgressTracker.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/support/SourceFolder.h"
#include "vision/segmentation/pipelines/LabelType.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <set>
#include <stdexcept>
#include <tuple>

using namespace TavikVisionLib;

namespace {

// A bgra8 facade: a light wall with dark window columns and floor lines.
ZGeneralPixelMap facade(int width, int height)
{
    // The pattern depends only on the pixel position and the size, so two calls with the same size
    // give the same picture and a repeated initialise sees the same input.
    ZGeneralPixelMap map(width, height, bgra8);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = map.inq_row(y);
        for (int x = 0; x < width; ++x) {
            // Integer division cuts the picture into 12 columns by 9 rows of cells, and a cell is
            // a window when both its indices are odd, which makes 6 x 4 windows. At 400 x 300 the
            // first one covers x 34..66 and y 34..66.
            const bool window = (x * 12 / width) % 2 == 1 && (y * 9 / height) % 2 == 1;
            // The remainder by 23 spreads the wall over 180..202, so it has a fine texture instead
            // of one flat value, while staying far from the windows' 40.
            const uint8_t v = window ? 40 : uint8_t(180 + (x * 37 + y * 11) % 23);
            row[x * 4 + 0] = v;
            row[x * 4 + 1] = v;
            row[x * 4 + 2] = uint8_t(std::min(255, v + 20));
            row[x * 4 + 3] = 255;
        }
    }
    return map;
}

// A smooth sky gradient without any straight edge.
ZGeneralPixelMap sky(int width, int height)
{
    ZGeneralPixelMap map(width, height, bgra8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = map.inq_row(y) + x * 4;
            // Each channel depends on y alone and falls slowly: at height 800 blue runs from 250
            // down to 191, green from 200 to 161 and red from 150 to 121. Neighbouring rows differ
            // by at most one step per channel.
            p[0] = uint8_t(250 - y * 60 / height);
            p[1] = uint8_t(200 - y * 40 / height);
            p[2] = uint8_t(150 - y * 30 / height);
            p[3] = 255;
        }
    return map;
}

// Calls value once for each pixel with (x, y) and keeps the low byte of its result, so value
// should stay within 0..255.
ZGeneralPixelMap grey_mask(int width, int height, const std::function<int(int, int)>& value)
{
    ZGeneralPixelMap map(width, height, grey8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            map.inq_row(y)[x] = uint8_t(value(x, y));
    return map;
}

// Four bytes per pixel, in the order blue, green, red, alpha. The position is not checked, and the
// pointer is good only as long as the map lives.
const uint8_t* overlay_pixel(const ZGeneralPixelMap& map, int x, int y)
{
    return map.inq_row(y) + x * 4;
}

// Records the fractions a tracker reports; throws at report number
// throw_at (0: never).
class Listener : public ZProgressTracker::IProgressListener {
public:
    // The fraction is stored before the count is compared, so the report that throws is in the
    // list too. The comparison is for equality, so reports after that one do not throw again.
    void on_progress(double fraction) override
    {
        fractions.push_back(fraction);
        if (int(fractions.size()) == throw_at)
            throw std::runtime_error("stopped");
    }
    // Closing reports are recorded but do not throw. They still add to the count, so one that
    // lands on number throw_at uses it up and no exception follows.
    void on_progress_closing(double fraction) override { fractions.push_back(fraction); }

    std::vector<double> fractions;
    int throw_at = 0;
};

}  // namespace

// The reduction is the number of halvings that bring the longer side down to 1000 or less. The
// estimator works on that reduced copy, while overlays are made at the level passed to initialise.
TEST(BuildingNormals, WorkingScalesFollowThePictureSize)
{
    EXPECT_EQ(BuildingNormals::inq_reduction(4000, 3000), 2);
    EXPECT_EQ(BuildingNormals::inq_reduction(1000, 1000), 0);
    // One pixel over the limit already costs a halving, whichever side it is on. 2002 needs two,
    // since one halving leaves 1001.
    EXPECT_EQ(BuildingNormals::inq_reduction(1001, 400), 1);
    EXPECT_EQ(BuildingNormals::inq_reduction(400, 1001), 1);
    EXPECT_EQ(BuildingNormals::inq_reduction(2002, 2002), 2);

    BuildingNormals big;
    big.initialise(facade(4000, 3000), grey_mask(4000, 3000, [](int, int) { return 255; }), 4);
    ASSERT_TRUE(big.is_ready());
    EXPECT_EQ(big.inq_working_width(), 1000);
    EXPECT_EQ(big.inq_working_height(), 750);
    EXPECT_EQ(big.inq_working_to_full(), 4.0);
    EXPECT_EQ(big.inq_full_to_working(), 0.25);
    // Level 4 is a sixteenth of the full size and the working copy a quarter, so going from
    // working to level scales by 4 / 16 = 0.25.
    EXPECT_EQ(big.inq_working_to_level(), 0.25);
    EXPECT_EQ(big.inq_level_to_working(), 4.0);
    // The camera of the working copy.
    EXPECT_EQ(big.inq_camera().fx, 1750.0);
    // The principal point is the middle of the working copy, 1000 / 2 and 750 / 2, not of the full
    // picture.
    EXPECT_EQ(big.inq_camera().cx, 500.0);
    EXPECT_EQ(big.inq_camera().cy, 375.0);
    auto whole = big.inq_normals_image(ZIntRect(0, 0, 4000, 3000));
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->inq_width(), 250);
    // 3000 / 16 is 187.5, and the half pixel is dropped.
    EXPECT_EQ(whole->inq_height(), 187);
    EXPECT_EQ(whole->inq_pixel_type(), bgra8);
    // An empty rectangle gives a map of size 0 x 0, not a null pointer. Null is the answer of an
    // estimator that is not ready, so callers can tell the two apart.
    auto none = big.inq_normals_image(ZIntRect());
    ASSERT_TRUE(none);
    EXPECT_EQ(none->inq_width(), 0);
    EXPECT_EQ(none->inq_height(), 0);

    BuildingNormals wide;
    wide.initialise(facade(1001, 400), grey_mask(1001, 400, [](int, int) { return 255; }), 4);
    // 1001 / 2 is cut to 500, but the scale stays the exact power of two, 2.0, and not 1001 / 500.
    EXPECT_EQ(wide.inq_working_width(), 500);
    EXPECT_EQ(wide.inq_working_height(), 200);
    EXPECT_EQ(wide.inq_working_to_full(), 2.0);
}

TEST(BuildingNormals, OverlayPaintsTheBuildingWithEncodedNormals)
{
    // Columns 0..99 off the building, 100..149 at 127, 150..399 at 128 or more.
    auto value = [](int x, int) { return x < 100 ? 0 : (x < 150 ? 127 : (x < 200 ? 128 : 255)); };
    BuildingNormals estimator;
    // Level 0 on a picture that needs no reduction: overlay, working copy and picture share one
    // grid, so the column limits of the mask can be checked directly.
    estimator.initialise(facade(400, 300), grey_mask(400, 300, value), 0);
    ASSERT_TRUE(estimator.is_ready());

    EXPECT_FALSE(estimator.is_on_building(50, 150));
    EXPECT_FALSE(estimator.is_on_building(120, 150));  // 127: painted, but no stroke starts here
    EXPECT_TRUE(estimator.is_on_building(170, 150));
    EXPECT_TRUE(estimator.is_on_building(300, 150));

    auto overlay = estimator.inq_normals_image(ZIntRect(0, 0, 400, 300));
    ASSERT_TRUE(overlay);
    ASSERT_EQ(overlay->inq_width(), 400);
    int painted = 0;
    for (int y = 0; y < 300; y += 3)
        for (int x = 0; x < 400; x += 3) {
            // Painting and picking use different limits: the columns at 127 must be opaque here
            // although is_on_building refuses them above.
            const uint8_t* p = overlay_pixel(*overlay, x, y);
            if (x < 100) {
                EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 0) << x << " " << y;
                continue;
            }
            ASSERT_EQ(p[3], 255) << x << " " << y;
            ++painted;
            // Vertical facades: y component 0 (byte 127); z = 1 - x^2, so the
            // red byte follows from the blue one, each (c + 1) x 127 rounded.
            EXPECT_EQ(p[1], 127);
            // Undoes the encoding: byte 0 stands for -1, 127 for 0 and 254 for 1. A blue byte of
            // 127 thus asks for red 254, and a blue byte of 0 or 254 asks for red 127.
            const double nx = p[0] / 127.0 - 1.0;
            // The tolerance covers rounding. The blue byte may be off by half a step, which moves
            // x squared by up to about one step of red, and the red byte and the expected value
            // are each rounded by up to another half.
            EXPECT_NEAR(p[2], std::lround((2.0 - nx * nx) * 127.0), 2.0) << int(p[0]);
        }
    EXPECT_GT(painted, 0);
}

TEST(BuildingNormals, NothingOutsideThePictureIsOnTheBuildingOrPainted)
{
    BuildingNormals estimator;
    estimator.initialise(facade(320, 240), grey_mask(320, 240, [](int, int) { return 255; }), 1);
    EXPECT_TRUE(estimator.is_on_building(0, 0));
    // Coordinates are real numbers and the picture covers 0 up to but not including its size, so
    // 319.5 still lies in the last column and 320.0 is outside.
    EXPECT_TRUE(estimator.is_on_building(319.5, 239.5));
    // The values of -0.5 matter most: cut to an integer they become 0, which is a pixel on the
    // building, so the range must be tested without that truncation.
    for (auto [x, y] : {std::pair{-0.5, 10.0}, {10.0, -0.5}, {320.0, 10.0}, {10.0, 240.0}, {1e9, 1e9}})
        EXPECT_FALSE(estimator.is_on_building(x, y)) << x << " " << y;

    // A rectangle that reaches 40 pixels past every edge, at level 1.
    auto overlay = estimator.inq_normals_image(ZIntRect(-40, -40, 360, 280));
    ASSERT_TRUE(overlay);
    // The overlay has the size of the whole requested rectangle, 400 x 320 halved at level 1, and
    // is not clipped to the picture.
    ASSERT_EQ(overlay->inq_width(), 200);
    ASSERT_EQ(overlay->inq_height(), 160);
    for (int y = 0; y < 160; ++y)
        for (int x = 0; x < 200; ++x) {
            // The 40 pixels of margin become 20, and the 320 x 240 picture becomes 160 x 120, so
            // it fills columns 20..179 and rows 20..139. The rest must stay transparent.
            const bool inside = x >= 20 && x < 180 && y >= 20 && y < 140;
            EXPECT_EQ(overlay_pixel(*overlay, x, y)[3], inside ? 255 : 0) << x << " " << y;
        }
}

// The colour table is made on demand: initialise and set_horizon leave the work to the next
// overlay, and further overlays reuse the table until the horizon changes.
TEST(BuildingNormals, ColourTableIsRecomputedOnceAfterTheHorizonMoves)
{
    BuildingNormals estimator;
    estimator.initialise(facade(400, 300), grey_mask(400, 300, [](int, int) { return 255; }), 2);
    EXPECT_EQ(estimator.inq_colour_updates(), 0);
    estimator.inq_normals_image(ZIntRect(0, 0, 400, 300));
    EXPECT_EQ(estimator.inq_colour_updates(), 1);
    estimator.inq_normals_image(ZIntRect(0, 0, 400, 300));
    EXPECT_EQ(estimator.inq_colour_updates(), 1);

    estimator.set_horizon(40, 80, 0.1);
    const VProjPoint2D& line = estimator.inq_horizon_line();
    // The line holds x, y and w of x * X + y * Y + w = 0. Through (40, 80) with slope 0.1 it is Y
    // = 0.1 X + 76, hence (0.1, -1, 76). The values are compared exactly, so w is written as the
    // same kind of expression instead of as 76.
    EXPECT_EQ(std::make_tuple(line.x, line.y, line.w), std::make_tuple(0.1, -1.0, 80.0 - 40.0 * 0.1));
    estimator.inq_normals_image(ZIntRect(0, 0, 400, 300));
    estimator.inq_normals_image(ZIntRect(0, 0, 400, 300));
    // Two overlays followed the move but only the first one recomputed the table, so the count
    // goes from 1 to 2.
    EXPECT_EQ(estimator.inq_colour_updates(), 2);
}

// A stroke takes the label of the strip it starts in and gives it to the strips it crosses. The
// change reaches the labels when an overlay is made, not while dragging.
TEST(BuildingNormals, StrokesGiveTheCrossedStripsTheStartingStripsLabel)
{
    BuildingNormals estimator;
    estimator.initialise(facade(600, 400), grey_mask(600, 400, [](int, int) { return 255; }), 0);
    const int start = estimator.inq_strip_label_at(30, 200);
    const int far = estimator.inq_strip_label_at(560, 200);
    // The ends must start in different strips, or the equal labels checked after the stroke would
    // prove nothing.
    ASSERT_NE(start, far);

    // Drawn but not applied until an overlay is made.
    estimator.start_scribble(30, 200);
    for (int x = 60; x <= 570; x += 30)
        estimator.continue_scribble(x, 200);
    // The drag has already passed x = 560, yet the label there is the old one, as the stroke is
    // still pending.
    EXPECT_EQ(estimator.inq_strip_label_at(560, 200), far);
    estimator.end_scribble();
    auto overlay = estimator.inq_normals_image(ZIntRect(0, 0, 600, 400));
    EXPECT_EQ(estimator.inq_strip_label_at(560, 200), start);
    EXPECT_EQ(estimator.inq_strip_label_at(300, 200), start);
    ASSERT_TRUE(overlay);
    // The two ends now show one normal.
    EXPECT_EQ(0, std::memcmp(overlay_pixel(*overlay, 30, 200), overlay_pixel(*overlay, 560, 200), 4));
}

// Starting a stroke has to settle the one before it. An ended stroke that no overlay has applied
// is applied then, with a report, and one that was never ended is discarded silently.
TEST(BuildingNormals, AnUnappliedEndedStrokeIsReportedOnceAndApplied)
{
    BuildingNormals estimator;
    estimator.initialise(facade(600, 400), grey_mask(600, 400, [](int, int) { return 255; }), 0);
    const int start = estimator.inq_strip_label_at(30, 100);
    ReportCapture reports;
    estimator.start_scribble(30, 100);
    estimator.continue_scribble(570, 100);
    estimator.end_scribble();
    // A new stroke before any overlay: the ended one is applied for good.
    estimator.start_scribble(300, 350);
    // There is no end_scribble after this, which is what makes the next start_scribble meet an
    // unfinished stroke.
    estimator.continue_scribble(310, 350);
    // One still being drawn is dropped without a word.
    estimator.start_scribble(300, 350);
    int messages = 0;
    for (const QString& text : reports.texts())
        messages += text.contains("previous scribble wasn't empty");
    // Exactly one message covers both cases: the ended stroke was reported, and the unfinished one
    // was not.
    EXPECT_EQ(messages, 1);
    // No overlay was made in this test, so the new label can only come from the later
    // start_scribble.
    EXPECT_EQ(estimator.inq_strip_label_at(570, 100), start);
}

TEST(BuildingNormals, HorizonGuessIsRaisedToTheBuildingsHorizon)
{
    int x = 7, y = 1000;
    double slope = 0.0;
    // The line crosses x = 0 at working row 300, which is row 1200 at scale 4. That is more than
    // the guess of 1000, so it replaces it. The slope is the same at both scales, and x becomes 0
    // because the height is taken there.
    BuildingNormals::refine_horizon_guess(VProjPoint2D(0.05, -1.0, 300.0), 4.0, x, y, slope);
    EXPECT_EQ(std::make_tuple(x, y, slope), std::make_tuple(0, 1200, 0.05));
    y = 1500;
    // 1500 is already more than 1200 and is kept: the larger y wins, which is the lower row in the
    // picture.
    BuildingNormals::refine_horizon_guess(VProjPoint2D(0.05, -1.0, 300.0), 4.0, x, y, slope);
    EXPECT_EQ(y, 1500);
}

// A guide runs from one sixth to five sixths of the height, at the fraction f of the width. With a
// usable vertical point it turns about its middle to aim at that point.
TEST(BuildingNormals, GuidesLeanTowardsAVerticalPointOutsideTheRows)
{
    using Guide = std::tuple<int, int, int, int>;
    auto guide = [](const VProjPoint2D* v, double f) {
        Guide g;
        // The sizes are those of the working copy and 4.0 takes the results to full size. The
        // results are the top x and y, then the bottom x and y.
        BuildingNormals::vertical_guide(v, 1000, 750, 4.0, f, std::get<0>(g), std::get<1>(g), std::get<2>(g),
                                        std::get<3>(g));
        return g;
    };
    // 0.15 * 1000 * 4 = 600 for x, and 750 / 6 * 4 = 500 and 750 * 5 / 6 * 4 = 2500 for the rows.
    EXPECT_EQ(guide(nullptr, 0.15), Guide(600, 500, 600, 2500));
    EXPECT_EQ(guide(nullptr, 0.85), Guide(3400, 500, 3400, 2500));
    const VProjPoint2D above(500.0, -2000.0, 1.0);
    // The middle of the guide stays at working (150, 375). On the line from there to (500, -2000),
    // row 125 has x = 500 - 350 * 2125 / 2375 = 186.84 and row 625 has x = 113.16. Times 4 and cut
    // to integers, these are 747 and 452.
    EXPECT_EQ(guide(&above, 0.15), Guide(747, 500, 452, 2500));
    EXPECT_EQ(guide(&above, 0.85), Guide(3252, 500, 3547, 2500));
    // The same point in other homogeneous units.
    const VProjPoint2D scaled(250.0, -1000.0, 0.5);
    EXPECT_EQ(guide(&scaled, 0.15), Guide(747, 500, 452, 2500));
    // A point level with the rows gives the plain guides.
    const VProjPoint2D inside(500.0, 300.0, 1.0);
    // Row 300 lies between the guide's rows 125 and 625. A line from (150, 375) through that point
    // would be almost level and reach row 125 only near x = 1317, outside the 1000 columns.
    EXPECT_EQ(guide(&inside, 0.15), Guide(600, 500, 600, 2500));
}

TEST(BuildingNormals, HorizonFromSky)
{
    // The starting values differ from the expected results, so the first check shows that all
    // three are written.
    int x = -1, y = -1;
    double slope = 1.0;
    inq_horizon_from_sky(nullptr, x, y, slope, 100);
    // With no mask at all the horizon goes to the middle of the height passed in, 100 / 2. A mask
    // without any sky is another case and gives row 0.
    EXPECT_EQ(std::make_tuple(x, y, slope), std::make_tuple(0, 50, 0.0));

    const ZGeneralPixelMap empty = grey_mask(200, 100, [](int, int) { return 0; });
    inq_horizon_from_sky(&empty, x, y, slope, 100);
    EXPECT_EQ(y, 0);

    // Sky in rows 0..39 and a few stray sky pixels far below.
    const ZGeneralPixelMap upper = grey_mask(200, 100, [](int, int y) { return y < 40 ? 255 : 0; });
    inq_horizon_from_sky(&upper, x, y, slope, 100);
    // The result is the first row below the sky, not its last row, 39.
    EXPECT_EQ(y, 40);
    const ZGeneralPixelMap stray =
        grey_mask(200, 100, [](int x, int y) { return y < 40 || (y == 90 && x < 3) ? 255 : 0; });
    inq_horizon_from_sky(&stray, x, y, slope, 100);
    // Three pixels out of 200 in row 90 do not count as sky. Taking the lowest sky pixel instead
    // would put the horizon near row 91.
    EXPECT_EQ(y, 40);

    // 16-bit masks are read through their high byte.
    ZGeneralPixelMap wide(200, 100, grey16);
    // The row pointer counts bytes, so it is cast before being indexed by column. 65535 has the
    // high byte 255, the same full sky value as in the 8-bit masks.
    for (int r = 0; r < 100; ++r)
        for (int c = 0; c < 200; ++c)
            reinterpret_cast<uint16_t*>(wide.inq_row(r))[c] = r < 60 ? 65535 : 0;
    inq_horizon_from_sky(&wide, x, y, slope, 100);
    EXPECT_EQ(y, 60);
}

TEST(BuildingNormals, QueriesBeforeInitialiseAnswerNone)
{
    BuildingNormals estimator;
    EXPECT_FALSE(estimator.is_ready());
    EXPECT_FALSE(estimator.is_on_building(1, 1));
    EXPECT_FALSE(estimator.inq_normals_image(ZIntRect(0, 0, 10, 10)));
    int x = 3, y = 4, bx = 5, by = 6;
    double slope = 0.5;
    EXPECT_FALSE(estimator.refine_horizon_guess(x, y, slope));
    EXPECT_FALSE(estimator.inq_left_vertical_line(x, y, bx, by));
    // A query that returns false must leave its arguments alone, so a caller can keep its own
    // guess.
    EXPECT_EQ(std::make_tuple(x, y, bx, by, slope), std::make_tuple(3, 4, 5, 6, 0.5));
    // Strokes without a picture are accepted and do nothing, so callers need not ask is_ready
    // first.
    estimator.start_scribble(1, 1);
    estimator.end_scribble();
    EXPECT_EQ(estimator.inq_horizon_slope(), 0.0);
}

// The estimator is first made ready, so the checks after the exception show that the results of
// the earlier run are gone too and not merely that new ones are absent.
TEST(BuildingNormals, AFailedInitialiseLeavesItClearedAndUnusable)
{
    BuildingNormals estimator;
    estimator.initialise(facade(400, 300), grey_mask(400, 300, [](int, int) { return 255; }), 2);
    ASSERT_TRUE(estimator.is_ready());
    EXPECT_FALSE(estimator.has_failed());

    // Stopped from the progress report after the working copy was made.
    Listener listener;
    listener.throw_at = 3;
    {
        // The tracker has its own scope so that it closes before the checks, and the listener is
        // declared outside it because the tracker keeps reporting to it until then.
        ZProgressTracker outer(1.0, &listener);
        EXPECT_THROW(estimator.initialise(facade(400, 300), grey_mask(400, 300, [](int, int) { return 255; }), 2),
                     std::runtime_error);
    }
    EXPECT_TRUE(estimator.has_failed());
    EXPECT_FALSE(estimator.is_ready());
    // The earlier run had a working width of 400.
    EXPECT_EQ(estimator.inq_working_width(), 0);
    EXPECT_TRUE(estimator.inq_vanishing_points().empty());
    EXPECT_EQ(estimator.inq_vertical_vp(), -1);
    EXPECT_FALSE(estimator.is_on_building(10, 10));
    EXPECT_FALSE(estimator.inq_normals_image(ZIntRect(0, 0, 400, 300)));
    int x = 0, y = 9;
    double slope = 0.0;
    EXPECT_FALSE(estimator.refine_horizon_guess(x, y, slope));
    EXPECT_EQ(y, 9);

    // A later initialise makes it usable again.
    estimator.initialise(facade(400, 300), grey_mask(400, 300, [](int, int) { return 255; }), 2);
    EXPECT_TRUE(estimator.is_ready());
    EXPECT_FALSE(estimator.has_failed());
}

TEST(BuildingNormals, InitialiseReportsProgress)
{
    Listener listener;
    {
        ZProgressTracker outer(1.0, &listener);
        BuildingNormals estimator;
        estimator.initialise(facade(400, 300), grey_mask(400, 300, [](int, int) { return 255; }), 2);
    }
    // The tracker has left its scope here, so its closing report is already among the fractions.
    ASSERT_GE(listener.fractions.size(), 4u);
    for (size_t i = 1; i < listener.fractions.size(); ++i)
        EXPECT_GE(listener.fractions[i], listener.fractions[i - 1]);
    // The exact 1.0 means that the steps inside initialise leave no part of the outer tracker's
    // range unreported.
    EXPECT_EQ(listener.fractions.back(), 1.0);
}

// The mask calls everything building, but the gradient has no edges to take vanishing points from,
// so this follows the fallbacks through the whole estimator.
TEST(BuildingNormals, ASkyOnlyPhotoGivesThePlainGuidesAndTheMiddleHorizon)
{
    BuildingNormals estimator;
    estimator.initialise(sky(1200, 800), grey_mask(1200, 800, [](int, int) { return 255; }), 4);
    ASSERT_TRUE(estimator.is_ready());
    EXPECT_EQ(estimator.inq_vertical_vp(), -1);
    // Without vanishing points the horizon runs level through the principal
    // point (working 600 x 400, cy 200), not along the top row.
    const VProjPoint2D& line = estimator.inq_horizon_line();
    EXPECT_EQ(std::make_tuple(line.x, line.y, line.w), std::make_tuple(0.0, -1.0, 200.0));
    int x = 5, y = 100;
    double slope = 1.0;
    ASSERT_TRUE(estimator.refine_horizon_guess(x, y, slope));
    // Working row 200 is row 400 of the picture at scale 2, which is more than the guess of 100.
    EXPECT_EQ(std::make_tuple(x, y, slope), std::make_tuple(0, 400, 0.0));

    int tx, ty, bx, by;
    ASSERT_TRUE(estimator.inq_left_vertical_line(tx, ty, bx, by));
    // x is 0.15 * 600 * 2 = 180. The rows are 400 / 6 * 2 = 133.3 and five times that, 666.7, both
    // cut to integers.
    EXPECT_EQ(std::make_tuple(tx, ty, bx, by), std::make_tuple(180, 133, 180, 666));
    ASSERT_TRUE(estimator.inq_right_vertical_line(tx, ty, bx, by));
    EXPECT_EQ(std::make_tuple(tx, ty, bx, by), std::make_tuple(1020, 133, 1020, 666));
    EXPECT_EQ(estimator.inq_horizon_slope(), 0.0);
}

namespace {

// building.jpg at its committed size with its label file's Building mask.
struct BuildingPhoto {
    ZGeneralPixelMap photo;
    ZGeneralPixelMap mask;

    // Returns false if the photo cannot be read or the label file has no entry for it. In the
    // second case photo is already filled but mask is not, so neither should be used then.
    bool load()
    {
        const QString root = inq_source_path("");
        // On a little-endian machine ARGB32 lies in memory as blue, green, red, alpha, which is
        // the byte order of bgra8, so rows can be copied as they are.
        const QImage image = QImage(root + "/tests/data/photos/building.jpg").convertToFormat(QImage::Format_ARGB32);
        if (image.isNull())
            return false;
        const int w = image.width(), h = image.height();
        photo.init(w, h, bgra8);
        for (int y = 0; y < h; ++y)
            std::copy_n(image.constScanLine(y), size_t(w) * 4, photo.inq_row(y));
        for (const LabelledPhoto& p : read_label_file(root + "/data/training/labels/outdoor.json"))
            if (p.photo.endsWith("tests/data/photos/building.jpg")) {
                // The regions are drawn at the photo's own size, one type per pixel and row after
                // row, so the mask matches the photo pixel for pixel.
                const std::vector<unsigned char> types = draw_label_regions(p, w, h);
                mask.init(w, h, grey8);
                for (int y = 0; y < h; ++y)
                    for (int x = 0; x < w; ++x)
                        mask.inq_row(y)[x] = types[size_t(y) * size_t(w) + size_t(x)] == LT_BUILDING ? 255 : 0;
                return true;
            }
        return false;
    }
};

}  // namespace

TEST(BuildingNormalsPhoto, BuildingJpgHasAVerticalPointAboveAndStripNormals)
{
    BuildingPhoto building;
    ASSERT_TRUE(building.load());
    const int w = building.photo.inq_width(), h = building.photo.inq_height();
    BuildingNormals estimator;
    estimator.initialise(building.photo, building.mask, 2);
    ASSERT_TRUE(estimator.is_ready());

    // Looking up at the facade, the verticals meet above the picture.
    ASSERT_GE(estimator.inq_vertical_vp(), 0);
    // The check before this must stop the test: an index of -1 turned into size_t would reach far
    // past the end of the list.
    VProjPoint2D v = estimator.inq_vanishing_points()[size_t(estimator.inq_vertical_vp())].vanishing_point;
    // A point with w = 0 lies at infinity and has no finite position to normalise to.
    ASSERT_NE(v.w, 0.0);
    v.normalise();
    EXPECT_LT(v.y, 0.0);

    // The guides lean towards it: closer together at the top.
    int ltx, lty, lbx, lby, rtx, rty, rbx, rby;
    ASSERT_TRUE(estimator.inq_left_vertical_line(ltx, lty, lbx, lby));
    ASSERT_TRUE(estimator.inq_right_vertical_line(rtx, rty, rbx, rby));
    EXPECT_LT(lty, lby);
    // This compares the spacing only. The two checks after it make sure that each guide leans
    // inwards by itself, and not one of them for both.
    EXPECT_LT(rtx - ltx, rbx - lbx);
    EXPECT_GT(ltx, lbx);
    EXPECT_LT(rtx, rbx);

    // The overlay is painted on the building only, and every strip of the
    // facade gets a normal: a strip left without one shows as the zero
    // normal's mid-grey.
    auto overlay = estimator.inq_normals_image(ZIntRect(0, 0, w, h));
    ASSERT_TRUE(overlay);
    std::set<uint32_t> colours;
    int painted = 0, on_mask = 0;
    for (int y = 0; y < overlay->inq_height(); ++y)
        for (int x = 0; x < overlay->inq_width(); ++x) {
            const uint8_t* p = overlay_pixel(*overlay, x, y);
            if (p[3] == 0) {
                EXPECT_TRUE(p[0] == 0 && p[1] == 0 && p[2] == 0);
                continue;
            }
            ++painted;
            // The picture pixel this overlay pixel reads.
            const double scale = estimator.inq_level_to_working() * estimator.inq_working_to_full();
            // The clamps keep the last overlay row and column inside the mask.
            on_mask += building.mask.inq_row(std::min(h - 1, int(y * scale)))[std::min(w - 1, int(x * scale))] > 0;
            colours.insert(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16);
        }
    EXPECT_GT(painted, overlay->inq_width() * overlay->inq_height() / 10);
    // The remaining three per cent allow for overlay pixels along the outline whose single picture
    // pixel falls just off the mask.
    EXPECT_GE(on_mask, painted * 97 / 100);
    EXPECT_FALSE(colours.empty());
    // A zero normal encodes as (0 + 1) * 127 = 127, which is 0x7f, in all three channels.
    EXPECT_EQ(colours.count(0x7f7f7fu), 0u);
}
