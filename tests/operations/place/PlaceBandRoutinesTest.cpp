// The band routines: where each row crosses the frame (recorded through the
// band walk), rows that miss it, degenerate frames, regions split among
// workers, and frames of every shape reading only inside their maps.
#include "tests/operations/place/support/PlaceKernelTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <thread>

using namespace place_test;

namespace {

// Rows are keyed by absolute number, so the map's first and last entries are the first and last
// covered rows.
struct Recorded {
    std::map<int, PlaceRowSpan> covered;
    std::vector<int> uncovered;
};

Recorded record(const Place8& k, const ZIntRect& region, const ZIntPoint& level_pos)
{
    Recorded r;
    // The walk counts rows from the region's top, so region.y0 is added to compare them with frame
    // coordinates.
    k.walk_band(
        region, level_pos, [&](int row, const PlaceRowSpan& s) { r.covered[region.y0 + row] = s; },
        [&](int row) { r.uncovered.push_back(region.y0 + row); });
    return r;
}

} // namespace

// A row belongs to the frame when its centre, y + 0.5, lies within the frame's height. The box
// spans y 5 to 15, so rows 5 (centre 5.5) to 14 (centre 14.5) are covered and the other ten of the
// twenty are not.
TEST(PlaceBandRoutines, UnrotatedFrameCoversItsRowsThroughTheMiddleBand)
{
    Place8 k(3, 3, 1.0f);
    const int w = 8, h = 6;
    set_box(k, 10, 5, 20, 15, w, h);
    EXPECT_EQ(k.corners[2].corner, 3);
    const Recorded r = record(k, ZIntRect(0, 0, 30, 20), ZIntPoint(0, 0));
    ASSERT_EQ(r.covered.size(), 10u);
    EXPECT_EQ(r.covered.begin()->first, 5);
    EXPECT_EQ(r.covered.rbegin()->first, 14);
    EXPECT_EQ(r.uncovered.size(), 10u);
    for (const auto& [row, s] : r.covered) {
        EXPECT_FLOAT_EQ(s.xs, 9.0f) << row;
        EXPECT_FLOAT_EQ(s.xe, 20.0f) << row;
        EXPECT_FALSE(s.side_a_left);
    }
    // Row 5: side B (at xs) starts the placed row, side A ends it.
    const PlaceRowSpan& s5 = r.covered.at(5);
    EXPECT_NEAR(s5.ub, 0.0, 1e-9);
    // The row centre is 0.5 of 10 rows into the box, the fraction 0.05. The far edge maps to h -
    // 1e-5 = 5.99999 and not to 6, so truncating a coordinate there still gives source row 5, the
    // last.
    EXPECT_NEAR(s5.vb, 0.05 * (h - 1e-5), 1e-6);
    EXPECT_NEAR(s5.ua, w - 1e-5, 1e-9);
    EXPECT_NEAR(s5.va, 0.05 * (h - 1e-5), 1e-6);

    // The level position moves the frame into the region's own columns.
    const Recorded moved = record(k, ZIntRect(0, 0, 30, 20), ZIntPoint(4, 2));
    // Row 5 less the level's 2 is 3, and xs 9 less its 4 is 5.
    EXPECT_EQ(moved.covered.begin()->first, 3);
    EXPECT_FLOAT_EQ(moved.covered.begin()->second.xs, 5.0f);
}

TEST(PlaceBandRoutines, SquareTurnedByFortyFiveDegrees)
{
    Place8 k(3, 3, 1.0f);
    const int w = 10, h = 10;
    k.set_corners(ZDoublePoint(10, 0), ZDoublePoint(10, 20), ZDoublePoint(20, 10), ZDoublePoint(0, 10), w, h, 0);
    // The slots are sorted, while the corner field keeps the point's place in the argument list,
    // counted from 0. Slot 0 has the lowest y, slot 1 the highest, and of the two points at y = 10
    // the left one (3) comes before the right one (2).
    EXPECT_EQ(k.corners[0].corner, 0);
    EXPECT_EQ(k.corners[1].corner, 1);
    EXPECT_EQ(k.corners[2].corner, 3);
    EXPECT_EQ(k.corners[3].corner, 2);
    EXPECT_FALSE(k.axis_aligned);
    EXPECT_FLOAT_EQ(k.first_edge_length, static_cast<float>(std::sqrt(200.0)));
    const Recorded r = record(k, ZIntRect(0, 0, 24, 24), ZIntPoint(0, 0));
    // The centre of row 4 is at 4.5, where the two edges leaving (10, 0) have moved 4.5 pixels
    // sideways: 10 - 4.5 = 5.5 and 10 + 4.5 = 14.5. Both are 0.45 of the way along, side B in v
    // and side A in u.
    const PlaceRowSpan& s4 = r.covered.at(4);
    EXPECT_NEAR(s4.xs, 5.5f, 1e-4);
    EXPECT_NEAR(s4.xe, 14.5f, 1e-4);
    EXPECT_FALSE(s4.side_a_left);
    EXPECT_NEAR(s4.ub, 0.0, 1e-9);
    EXPECT_NEAR(s4.vb, 0.45 * (h - 1e-5), 1e-5);
    EXPECT_NEAR(s4.ua, 0.45 * (w - 1e-5), 1e-5);
    EXPECT_NEAR(s4.va, 0.0, 1e-9);
    // The centre 10.5 is half a pixel past the widest height, so the crossings now lie on the
    // other pair of edges and have moved in by 0.5 on both sides.
    const PlaceRowSpan& s10 = r.covered.at(10);
    EXPECT_NEAR(s10.xs, 0.5f, 1e-4);
    EXPECT_NEAR(s10.xe, 19.5f, 1e-4);
    EXPECT_EQ(r.covered.begin()->first, 0);
    EXPECT_EQ(r.covered.rbegin()->first, 19);
}

TEST(PlaceBandRoutines, WorkedFrameOfTwentyPixels)
{
    Place8 k(3, 3, 1.0f);
    set_box(k, 10, 20, 30, 40, 20, 20);
    EXPECT_EQ(k.second_edge_length, k.left_length);
    const Recorded r = record(k, ZIntRect(0, 0, 50, 50), ZIntPoint(0, 0));
    EXPECT_EQ(r.covered.begin()->first, 20);
    EXPECT_EQ(r.covered.rbegin()->first, 39);
    // The centre 25.5 is (25.5 - 20) / 20 = 0.275 down the box, and 0.275 * (20 - 1e-5) gives a v
    // of 5.5.
    const PlaceRowSpan& s = r.covered.at(25);
    EXPECT_FLOAT_EQ(s.xs, 9.0f);
    EXPECT_FLOAT_EQ(s.xe, 30.0f);
    EXPECT_NEAR(s.ub, 0.0, 1e-6);
    EXPECT_NEAR(s.vb, 5.5, 1e-4);
    EXPECT_NEAR(s.ua, 20 - 1e-5, 1e-6);
    EXPECT_NEAR(s.va, 5.5, 1e-4);
}

// Rows whose centre lies exactly on the lowest or highest corner belong to
// the frame.
TEST(PlaceBandRoutines, RowCentresOnTheOuterCornersAreCovered)
{
    Place8 k(3, 3, 1.0f);
    // The box runs from the centre of row 3 to the centre of row 7. Both ends count, so a height
    // of 4 covers five rows.
    set_box(k, 2, 3.5, 9, 7.5, 4, 4);
    const Recorded r = record(k, ZIntRect(0, 0, 12, 12), ZIntPoint(0, 0));
    EXPECT_EQ(r.covered.begin()->first, 3);
    EXPECT_EQ(r.covered.rbegin()->first, 7);
}

// A frame without area covers no row, and a row the walk cannot place (a
// corner not a number) is still written, as a copy.
TEST(PlaceBandRoutines, DegenerateFramesCopyTheirRows)
{
    Place8 k(3, 3, 1.0f);
    const ZIntRect region(0, 0, 20, 20);
    struct Frame {
        double bl[2], tr[2], br[2], tl[2];
    };
    const Frame frames[] = {
        {{5, 10.5}, {15, 10.5}, {15, 10.5}, {5, 10.5}}, // all at one height
        {{5, 5}, {5, 15}, {5, 5}, {5, 15}},             // no width
        {{7, 7}, {7, 7}, {7, 7}, {7, 7}},               // one point
        {{NAN, 2}, {10, 12}, {10, 2}, {0, 12}},
        {{0, 2}, {10, INFINITY}, {10, 2}, {0, 12}},
    };
    for (const Frame& f : frames) {
        k.set_corners(ZDoublePoint(f.bl[0], f.bl[1]), ZDoublePoint(f.tr[0], f.tr[1]), ZDoublePoint(f.br[0], f.br[1]),
                      ZDoublePoint(f.tl[0], f.tl[1]), 6, 6, 0);
        const Recorded r = record(k, region, ZIntPoint(0, 0));
        EXPECT_TRUE(r.covered.empty());
        // All twenty rows must arrive as missed: a row reported to neither callback would leave
        // its output unwritten.
        EXPECT_EQ(r.uncovered.size(), 20u);
    }
    set_box(k, 0, 0, 10, 10, 6, 6);
    // The NaN goes in after set_corners has finished, so the walk itself meets it. Which rows
    // still count as covered is left open; only their total is fixed.
    k.corners[1].y = NAN;
    const Recorded r = record(k, region, ZIntPoint(0, 0));
    EXPECT_EQ(r.covered.size() + r.uncovered.size(), 20u);
}

// Rows that miss the frame are the base's; in layout 259 the grey value
// fills the colour channels and the fourth is opaque.
TEST(PlaceBandRoutines, RowsMissingTheFrameAreTheBase)
{
    Place8 k(1, 3, 1.0f);
    set_box(k, 2, 100, 8, 110, 4, 4);
    k.source_rect = ZIntRect(0, 0, 4, 4);
    auto base = make_map<uint8_t>(10, 6, false, [](int x, int y, int) { return 10 * y + x; });
    auto placed = make_map<uint8_t>(4, 4, true, [](int, int, int) { return 200; });
    auto out = make_map<uint8_t>(10, 6, true, [](int, int, int) { return 1; });
    run(k, *base, *placed, nullptr, *out, whole(*base));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 10; ++x) {
            const uint8_t* o = at<uint8_t>(*out, x, y);
            ASSERT_EQ(o[0], 10 * y + x);
            ASSERT_EQ(o[1], 10 * y + x);
            ASSERT_EQ(o[2], 10 * y + x);
            ASSERT_EQ(o[3], 255);
        }
    // A mode past the last leaves the output as it was.
    k.merge_type = merge_type_count;
    // A fresh map is needed because out already holds the base; here the surviving 1 is the
    // expected result.
    auto untouched = make_map<uint8_t>(10, 6, true, [](int, int, int) { return 1; });
    run(k, *base, *placed, nullptr, *untouched, whole(*base));
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(at<uint8_t>(*untouched, 5, y)[0], 1);
}

// The mask row follows the region's rows and stays on the mask's last row
// past it.
TEST(PlaceBandRoutines, MaskRowsStopAtTheMasksLastRow)
{
    Place8 k(1, 1, 1.0f);
    k.has_area = true;
    k.mask_frame = 0;
    set_box(k, -5, -5, 20, 20, 4, 4);
    k.feather_u = k.feather_v = 0.0f;
    k.source_rect = ZIntRect(0, 0, 4, 4);
    auto base = make_map<uint8_t>(6, 6, false, [](int, int, int) { return 0; });
    auto placed = make_map<uint8_t>(4, 4, false, [](int, int, int) { return 255; });
    // Only row 2, the mask's last, is set. Output rows 3 to 5 have no mask row of their own and
    // reuse it, so rows 2 to 5 blend. They reach 254 and not 255 because 255 * 255 / 256
    // truncates.
    auto mask = make_map<uint8_t>(6, 3, false, [](int, int y, int) { return y == 2 ? 255 : 0; });
    auto out = make_map<uint8_t>(6, 6, false, [](int, int, int) { return 1; });
    run(k, *base, *placed, mask.get(), *out, whole(*base));
    for (int y = 0; y < 6; ++y)
        EXPECT_EQ(*at<uint8_t>(*out, 3, y), y >= 2 ? 254 : 0) << y;

    // A mask narrower than the region counts as outside the Area.
    auto narrow = make_map<uint8_t>(3, 6, false, [](int, int, int) { return 255; });
    run(k, *base, *placed, narrow.get(), *out, whole(*base));
    // Column 1 lies inside the narrow mask, where its value is 255 and a blend would give 254. The
    // base's 0 shows the mask is set aside even within its own columns.
    EXPECT_EQ(*at<uint8_t>(*out, 1, 1), 0);
}

namespace {

// The region rendered at once and split into bands, each band on its own
// thread, for a rotated frame with the mask on either input.
template <class T, class K>
void check_split(int mode, bool masked, int mask_frame, int c1, int c2)
{
    const int bw = 97, bh = 83;
    K k(c1, c2, 0.7f);
    k.merge_type = mode;
    k.has_area = masked;
    k.mask_frame = mask_frame;
    k.set_corners(ZDoublePoint(20, 5), ZDoublePoint(70, 60), ZDoublePoint(80, 25), ZDoublePoint(10, 40), 31, 23, 0);
    k.source_rect = ZIntRect(0, 0, 31, 23);
    // With mask_frame 1 the mask lies over the placed picture and takes its size, 31 by 23;
    // otherwise it has the size of the base.
    k.mask_rect = ZIntRect(0, 0, mask_frame == 1 ? 31 : bw, mask_frame == 1 ? 23 : bh);
    constexpr int top = sizeof(T) == 1 ? 255 : 65535;
    auto base = make_map<T>(bw, bh, c1 == 3, [](int x, int y, int c) { return (x * 37 + y * 11 + c * 50) % (top + 1); });
    auto placed =
        make_map<T>(31, 23, c2 == 3, [](int x, int y, int c) { return (x * 113 + y * 71 + c * 90) * 97 % (top + 1); });
    auto mask = mask_frame == 1 ? make_map<T>(31, 23, false, [](int x, int y, int) { return (x * 29 + y * 61) % (top + 1); })
                                : make_map<T>(bw, bh, false, [](int x, int y, int) { return (x * 13 + y * 7) % (top + 1); });
    const bool colour = c1 == 3 || c2 == 3;
    auto whole_out = make_map<T>(bw, bh, colour, [](int, int, int) { return 3; });
    run(k, *base, *placed, mask.get(), *whole_out, whole(*base));
    // A frame that missed the region would make the split and whole results agree trivially, so
    // more than 200 pixels must differ from the base first.
    int blended = 0;
    for (int y = 0; y < bh; ++y)
        for (int x = 0; x < bw; ++x)
            blended += at<T>(*whole_out, x, y)[0] != at<T>(*base, x, y)[0];
    ASSERT_GT(blended, 200) << "mode " << mode;
    // The workers only read the kernel: not one of its bytes changes.
    std::vector<unsigned char> before(sizeof(K));
    std::memcpy(before.data(), static_cast<const void*>(&k), sizeof(K));
    for (int workers : {1, 8, 16}) {
        auto split_out = make_map<T>(bw, bh, colour, [](int, int, int) { return 3; });
        std::vector<std::thread> threads;
        for (int t = 0; t < workers; ++t) {
            // Each band ends where the next begins and the last ends at bh, so no row is skipped
            // or written twice. With 8 workers the first bands are 0 to 10, 10 to 20 and 20 to 31.
            const int y0 = bh * t / workers, y1 = bh * (t + 1) / workers;
            // The loop's own values are captured by copy, since they change or end before the
            // thread may read them. Everything taken by reference must outlive the joins below.
            threads.emplace_back([&, t, y0, y1] {
                Region r;
                r.rects[0] = ZIntRect(0, y0, bw, y1);
                r.rects[1] = ZIntRect(0, 0, 31, 23);
                // A mask over the base starts at the band's first row, as the base does. A mask
                // over the placed picture starts at 0 for each band.
                r.rects[2] = ZIntRect(0, mask_frame == 0 ? y0 : 0, bw, y1);
                r.out_pos = ZIntPoint(0, y0);
                r.level_pos = ZIntPoint(0, y0);
                ZGeneralPixelMap* inputs[3] = {base.get(), placed.get(), mask.get()};
                ZGeneralPixelMap* outputs[1] = {split_out.get()};
                k.apply_to_region(inputs, r.rects, outputs, r.out_pos, r.level_pos, t);
            });
        }
        // The joins come before the comparison because a running worker would still be writing
        // split_out.
        for (auto& th : threads)
            th.join();
        ASSERT_EQ(std::memcmp(split_out->inq_data(), whole_out->inq_data(),
                              static_cast<size_t>(whole_out->inq_row_stride()) * bh),
                  0)
            << "mode " << mode << " workers " << workers;
    }
    EXPECT_EQ(std::memcmp(before.data(), static_cast<const void*>(&k), sizeof(K)), 0);
}

} // namespace

TEST(PlaceBandRoutines, SplittingARegionAmongWorkersChangesNothing)
{
    for (int mode : {merge_normal, merge_add, merge_hue, merge_scalar_light}) {
        check_split<uint8_t, Place8>(mode, false, -1, 3, 3);
        check_split<uint8_t, Place8>(mode, true, 0, 3, 1);
        check_split<uint16_t, Place16>(mode, true, 1, 1, 3);
    }
}

// Frames of every shape over maps of exactly their size: under the address
// sanitizer any read or write outside a map fails the test. Every output
// pixel is written.
TEST(PlaceBandRoutines, EveryFrameShapeStaysInsideItsMaps)
{
    std::mt19937 rng(24);
    std::uniform_real_distribution<double> near(-30.0, 60.0);
    const double specials[] = {0.0, 1e-6, -1e9, 1e9, 1e30, NAN, INFINITY, 17.25};
    // Four in five coordinates are ordinary ones near the maps; the rest come from the special
    // values, so a corner can be huge, infinite or not a number.
    auto coord = [&]() {
        const int pick = static_cast<int>(rng() % 10);
        return pick < 8 ? near(rng) : specials[rng() % 8];
    };
    for (int trial = 0; trial < 400; ++trial) {
        const int pw = 1 + static_cast<int>(rng() % 5), ph = 1 + static_cast<int>(rng() % 5);
        const int c1 = rng() % 2 ? 3 : 1, c2 = rng() % 2 ? 3 : 1;
        const bool masked = rng() % 2;
        const int mask_frame = static_cast<int>(rng() % 2);
        Place8 k(c1, c2, static_cast<float>(rng() % 5) / 4.0f);
        k.merge_type = static_cast<int>(rng() % merge_type_count);
        k.has_area = masked;
        k.mask_frame = mask_frame;
        ZDoublePoint p[4];
        // Tiny frames first: below a pixel, a sliver, one turned by 45 degrees.
        const double tiny[][8] = {{5.1, 5.1, 5.3, 5.3, 5.3, 5.1, 5.1, 5.3},
                                  {2, 7.5, 30, 7.51, 30, 7.5, 2, 7.51},
                                  {6, 6, 6, 6.4, 6.2, 6.2, 5.8, 6.2},
                                  {0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5, 0.5}};
        if (trial < 4) {
            for (int i = 0; i < 4; ++i)
                p[i] = ZDoublePoint(tiny[trial][2 * i], tiny[trial][2 * i + 1]);
        } else if (trial % 4 == 0) {
            // A rotated or mirrored rectangle.
            const double cx = near(rng), cy = near(rng), a = near(rng), hw = near(rng) / 3, hh = near(rng) / 3;
            // Half of these rectangles are reflected by negating the x offset. The half sizes
            // range from -10 to 20, so a negative one reflects the shape as well.
            const double mirror = trial % 8 == 0 ? -1.0 : 1.0;
            const double ca = std::cos(a), sa = std::sin(a);
            const double dx[4] = {-hw, hw, hw, -hw}, dy[4] = {-hh, hh, -hh, hh};
            for (int i = 0; i < 4; ++i)
                p[i] = ZDoublePoint(cx + mirror * (dx[i] * ca - dy[i] * sa), cy + dx[i] * sa + dy[i] * ca);
        } else {
            for (auto& q : p)
                q = ZDoublePoint(coord(), coord());
        }
        k.set_corners(p[0], p[1], p[2], p[3], pw, ph, static_cast<int>(rng() % 3));
        // The left edge may be -1, 0 or 1, so the rectangle can begin outside the map, and with pw
        // = 1 and a left edge of 1 it is empty.
        k.source_rect = ZIntRect(static_cast<int>(rng() % 3) - 1, 0, pw, ph);
        k.mask_rect = ZIntRect(static_cast<int>(rng() % 3) - 1, 0, 4, 4);
        const int bw = 1 + static_cast<int>(rng() % 40), bh = 1 + static_cast<int>(rng() % 40);
        auto base = make_map<uint8_t>(bw, bh, c1 == 3, [](int x, int y, int c) { return x + y + c; });
        auto placed = make_map<uint8_t>(pw, ph, c2 == 3, [](int x, int y, int c) { return 200 - x - y - c; });
        // With mask_frame 1 the map is only 1 to 4 pixels each way while mask_rect reaches to 4 by
        // 4, so a read bounded by the rectangle alone could leave the map.
        auto mask = mask_frame == 0 ? make_map<uint8_t>(bw, bh, false, [](int x, int, int) { return x * 9; })
                                    : make_map<uint8_t>(1 + static_cast<int>(rng() % 4), 1 + static_cast<int>(rng() % 4),
                                                        false, [](int x, int y, int) { return 60 * x + y; });
        const bool colour = c1 == 3 || c2 == 3;
        auto out = make_map<uint8_t>(bw, bh, colour, [](int, int, int) { return 0xEE; });
        Region r = whole(*base);
        r.level_pos = ZIntPoint(static_cast<int>(rng() % 9) - 4, static_cast<int>(rng() % 9) - 4);
        run(k, *base, *placed, masked ? mask.get() : nullptr, *out, r);
        for (int y = 0; y < bh; ++y)
            for (int x = 0; x < bw; ++x) {
                if (colour) {
                    // The fourth channel is carried over from a colour base and is 255 over a grey
                    // one. The prefill 0xEE (238) cannot pass for 255, so over a grey base it
                    // gives away a pixel that was not written.
                    ASSERT_EQ(at<uint8_t>(*out, x, y)[3], c1 == 3 ? at<uint8_t>(*base, x, y)[3] : 255) << trial;
                }
            }
    }
}
