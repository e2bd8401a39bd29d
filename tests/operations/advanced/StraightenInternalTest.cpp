// The straighten resampling kernels: exact copies at whole positions,
// truncating weights, the switched-off lines, grey fill against colour
// clamping, the map count, empty regions and frames, and frames wider than
// 32-bit column products allow.
#include "operations/advanced/StraightenInternal.h"

#include "foundation/math/ZIntRect.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

namespace {

using Kernel8 = StraightenInternalTyped<unsigned char, unsigned short>;
using Kernel16 = StraightenInternalTyped<unsigned short, unsigned int>;

// The sample position of frame pixel (X, Y) as the rule states it, each
// product and quotient taken whole in double precision (exact here).
void reference_position(const StraightenInternal& k, int X, int Y, int sw, int sh, bool colour, int64_t& sx,
                        int64_t& sy)
{
    // Both sizes must be above zero here, since the function divides by them; tests with empty
    // frames do not call it.
    const int W = k.frame_width >> k.level;
    const int H = k.frame_height >> k.level;
    const double s = std::ldexp(1.0, k.level);
    // The row's share is divided in float and only then widened, because a double quotient could
    // differ in its last bits and tip a later truncation to another sixteenth. It is 0 in the top
    // row and reaches 1 at Y = H, one row past the last.
    const double h = static_cast<double>(static_cast<float>(Y) / static_cast<float>(H));
    const double q = 1.0 - h;
    // Blends one end of the two lines for this row and gives it in sixteenths of a source pixel.
    // The lines are in level 0 coordinates, hence the division by s: a blended 4.5 at level 1
    // gives 4.5 * 16 / 2 = 36.
    auto end = [&](double last, double first) { return std::trunc((last * h + first * q) * 16 / s); };
    double lx = end(k.last_row_line.x1(), k.first_row_line.x1());
    double ly = end(k.last_row_line.y1(), k.first_row_line.y1());
    double rx = end(k.last_row_line.x2(), k.first_row_line.x2());
    double ry = end(k.last_row_line.y2(), k.first_row_line.y2());
    // Colour holds the row's ends inside the source before anything is interpolated. The upper
    // bound is sw - 2, so that the cell's second column still exists: for 20 columns it is 288,
    // which is column 18 with neighbour 19.
    if (colour) {
        lx = std::fmin(std::fmax(lx, 0.0), 16.0 * (sw - 2));
        rx = std::fmin(std::fmax(rx, 0.0), 16.0 * (sw - 2));
        ly = std::fmin(std::fmax(ly, 0.0), 16.0 * (sh - 2));
        ry = std::fmin(std::fmax(ry, 0.0), 16.0 * (sh - 2));
    }
    // Each product is truncated by itself, so the sum can be one lower than a single truncation
    // would give: with both ends at 1, W = 2 and X = 1, the two halves drop to 0 + 0 instead of 1.
    sx = static_cast<int64_t>(std::trunc(lx * (W - X) / W) + std::trunc(rx * X / W));
    sy = static_cast<int64_t>(std::trunc(ly * (W - X) / W) + std::trunc(ry * X / W));
}

// The bilinear sample of channel ch at a reference position.
int reference_sample(const ZGeneralPixelMap& src, int64_t sx, int64_t sy, int ch)
{
    // The low four bits are the sixteenths and the rest is the pixel: 40 is pixel 2 with a
    // fraction of 8. The cell to the right and below is read even at fraction 0, so it must lie
    // inside the source.
    const int xi = static_cast<int>(sx >> 4);
    const int yi = static_cast<int>(sy >> 4);
    const int fx = static_cast<int>(sx & 15);
    const int fy = static_cast<int>(sy & 15);
    // The four weights add up to 256, so the shift by 8 divides them out and drops the remainder.
    const int64_t v = (16 - fx) * (16 - fy) * int64_t(sample(src, xi, yi, ch)) +
                      fx * (16 - fy) * int64_t(sample(src, xi + 1, yi, ch)) +
                      (16 - fx) * fy * int64_t(sample(src, xi, yi + 1, ch)) +
                      fx * fy * int64_t(sample(src, xi + 1, yi + 1, ch));
    return static_cast<int>(v >> 8);
}

// Gives a map known contents, so that a pixel the kernel leaves alone can be told from one it
// writes. Going through inq_row for each row assumes nothing about how rows follow each other in
// memory.
void clear_map(ZGeneralPixelMap& map)
{
    for (int y = 0; y < map.inq_height(); ++y)
        std::memset(map.inq_row(y), 0, static_cast<size_t>(map.inq_width()) * map.inq_bytes_per_pixel());
}

// Resamples from the frame's top left corner to the map's top left corner, so frame and output
// coordinates are the same in the tests that use it.
void run(StraightenInternal& k, const ZGeneralPixelMap& src, ZGeneralPixelMap& dst, int width, int height,
         ZIntPoint absolute = ZIntPoint(0, 0))
{
    k.resample_region(src, ZIntRect(0, 0, width, height), dst, ZIntPoint(0, 0), absolute);
}

} // namespace

TEST(StraightenInternal, WholePositionsCopyTheSourceExactly)
{
    auto src = make_pattern(20, 20, bgra8, 3);
    // set_lines takes the last row's line first. Here y goes from 3 to 11 over eight rows and x
    // from 2 to 10 over eight columns, one source pixel for each frame pixel; the last line
    // belongs to Y = 8, just below the frame.
    Kernel8 k(8, 8, true);
    // Frame pixel (X, Y) lands on source (X + 2, Y + 3): every sample has
    // fx = fy = 0.
    k.set_lines(QLineF(2, 11, 10, 11), QLineF(2, 3, 10, 3));
    ZGeneralPixelMap out(8, 8, bgra8);
    clear_map(out);
    run(k, *src, out, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x) {
            int64_t sx, sy;
            reference_position(k, x, y, 20, 20, true, sx, sy);
            ASSERT_EQ(sx & 15, 0);
            ASSERT_EQ(sy & 15, 0);
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(sample(out, x, y, ch), sample(*src, int(sx >> 4), int(sy >> 4), ch)) << x << "," << y;
        }
    // A fixed position that does not go through reference_position, so an error shared by the
    // kernel and the reference would still show.
    EXPECT_EQ(sample(out, 0, 0, 1), sample(*src, 2, 3, 1));
    // Alpha is left alone unless the owner asks for it to be resampled.
    EXPECT_EQ(sample(out, 4, 4, 3), 0);
    k.resample_alpha = true;
    run(k, *src, out, 8, 8);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            ASSERT_EQ(sample(out, x, y, 3), sample(*src, x + 2, y + 3, 3)) << x << "," << y;
}

TEST(StraightenInternal, WeightsTruncate)
{
    // With fx = 8 and fy = 0 both columns weigh 128. For 0 and 1 the sum is 128, which shifts to
    // 0; for 254 and 255 it is 65152, or 254.5, which becomes 254. Rounding would give 1 and 255.
    const struct {
        int left, right, expected;
    } cases[] = {{0, 1, 0}, {254, 255, 254}, {100, 200, 150}};
    for (const auto& c : cases) {
        auto src = make_grey(4, 4, grey8, [&](int x, int) { return x == 0 ? c.left : c.right; });
        Kernel8 k(2, 2, true);
        // Row 0 starts half a pixel in: fx = 8, fy = 0.
        k.set_lines(QLineF(0.5, 2, 2.5, 2), QLineF(0.5, 0, 2.5, 0));
        ZGeneralPixelMap out(1, 1, grey8);
        run(k, *src, out, 1, 1);
        EXPECT_EQ(sample(out, 0, 0), c.expected) << c.left << " " << c.right;
    }
}

TEST(StraightenInternal, SwitchedOffLinesScaleInsideTheSource)
{
    const int W0 = 30;
    const int H0 = 20;
    for (int type : {grey8, bgra8}) {
        auto src = make_pattern(W0, H0, type, 5);
        Kernel8 k(W0, H0, true);
        // The lines end at W0 - 2, so even the last column has a full cell: for X = 29, 448 * 29 /
        // 30 truncates to 433, which is column 27 with a fraction of 1.
        k.set_lines(QLineF(0, H0 - 2, W0 - 2, H0 - 2), QLineF(0, 0, W0 - 2, 0));
        ZGeneralPixelMap out(W0, H0, type);
        run(k, *src, out, W0, H0);
        for (int Y = 0; Y < H0; ++Y)
            for (int X = 0; X < W0; ++X) {
                int64_t sx, sy;
                reference_position(k, X, Y, W0, H0, type == bgra8, sx, sy);
                // (W0 - 2) / W0 across, (H0 - 2) / H0 down, less what
                // the truncations drop.
                EXPECT_NEAR(double(sx), 16.0 * (W0 - 2) * X / W0, 2.0);
                EXPECT_NEAR(double(sy), 16.0 * (H0 - 2) * Y / H0, 2.0);
                EXPECT_LE(sx, 16 * (W0 - 2));
                EXPECT_LE(sy, 16 * (H0 - 2));
                // Every 2 x 2 cell lies inside the source: nothing is filled.
                ASSERT_GE(sx, 0);
                ASSERT_GE(sy, 0);
                // Alpha is left out for colour, as resample_alpha is off and the kernel does not
                // write it.
                for (int ch = 0; ch < (type == grey8 ? 1 : 3); ++ch) {
                    ASSERT_EQ(sample(out, X, Y, ch), reference_sample(*src, sx, sy, ch)) << X << "," << Y;
                }
            }
    }
}

TEST(StraightenInternal, GreyFillsOutsideWhileColourStretchesItsBorder)
{
    // Lines reaching five pixels beyond every side of a 10 x 10 source.
    const QLineF last(-5, 15, 15, 15);
    // Frame pixels step two source pixels at a time: pixel 0 lies at -5, pixel 5 at 5 and pixel 9
    // at about 13. The frame's corners are therefore outside the source and its centre inside.
    const QLineF first(-5, -5, 15, -5);
    {
        // The values run from 10 to 109, so 127 in the output can only be the fill and not a
        // sample.
        auto src = make_grey(10, 10, grey8, [](int x, int y) { return 10 + x + 10 * y; });
        Kernel8 k(10, 10, true);
        k.set_lines(last, first);
        ZGeneralPixelMap out(10, 10, grey8);
        run(k, *src, out, 10, 10);
        EXPECT_EQ(sample(out, 0, 0), 127);
        EXPECT_EQ(sample(out, 9, 9), 127);
        EXPECT_NE(sample(out, 5, 5), 127);
    }
    {
        auto src = make_grey(10, 10, grey16, [](int x, int y) { return 1000 + x + 10 * y; });
        Kernel16 k(10, 10, true);
        k.set_lines(last, first);
        ZGeneralPixelMap out(10, 10, grey16);
        run(k, *src, out, 10, 10);
        EXPECT_EQ(sample(out, 0, 0), 32767);
        EXPECT_EQ(sample(out, 0, 9), 32767);
    }
    for (int type : {bgra8, bgra16}) {
        auto src = make_pattern(10, 10, type, 7);
        ZGeneralPixelMap out(10, 10, type);
        // Alpha gets a marker value that must survive the run; the other channels need no start
        // value, because colour writes every pixel.
        const int alpha = type == bgra8 ? 77 : 7777;
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                put(out, x, y, 3, alpha);
        // The base class pointer lets both depths go through the same checks below.
        std::unique_ptr<StraightenInternal> k;
        if (type == bgra8)
            k = std::make_unique<Kernel8>(10, 10, true);
        else
            k = std::make_unique<Kernel16>(10, 10, true);
        k->set_lines(last, first);
        run(*k, *src, out, 10, 10);
        // The row ends are held inside: the corner is the source's corner.
        for (int ch = 0; ch < 3; ++ch)
            EXPECT_EQ(sample(out, 0, 0, ch), sample(*src, 0, 0, ch));
        // Clamping the ends changes the inner pixels as well. The row now runs from 0 to 128
        // sixteenths, so pixel 5 samples column 4, where the unclamped line would give column 5.
        // The rows need the reference for the same reason: Y = 9 is held at row 8.
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x) {
                ASSERT_EQ(sample(out, x, y, 3), alpha);
                int64_t sx, sy;
                reference_position(*k, x, y, 10, 10, true, sx, sy);
                for (int ch = 0; ch < 3; ++ch)
                    ASSERT_EQ(sample(out, x, y, ch), reference_sample(*src, sx, sy, ch)) << x << "," << y;
            }
    }
}

TEST(StraightenInternal, OnlyTheCountedMapsAreWritten)
{
    auto src = make_pattern(8, 8, bgra8, 2);
    ZGeneralPixelMap first(8, 8, bgra8);
    ZGeneralPixelMap second(8, 8, bgra8);
    clear_map(first);
    clear_map(second);
    Kernel8 k(8, 8, true);
    k.set_lines(QLineF(0, 6, 6, 6), QLineF(0, 0, 6, 0));
    // Both entries use the same source and region, so once two maps are counted the two targets
    // must come out equal.
    ZGeneralPixelMap* sources[2] = {src.get(), src.get()};
    ZGeneralPixelMap* targets[2] = {&first, &second};
    const ZIntRect regions[2] = {ZIntRect(0, 0, 8, 8), ZIntRect(0, 0, 8, 8)};
    // A new kernel handles one map, so the second target must keep its zeros even though a valid
    // source and target are passed for it.
    k.apply_to_region(sources, regions, targets, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    auto zero = make_filled(8, 8, bgra8, 0, 0, 0, 0);
    EXPECT_FALSE(same_pixels(first, *zero));
    EXPECT_TRUE(same_pixels(second, *zero));
    k.n_maps = 2;
    k.apply_to_region(sources, regions, targets, ZIntPoint(0, 0), ZIntPoint(0, 0), 0);
    EXPECT_TRUE(same_pixels(first, second));
}

TEST(StraightenInternal, EmptyRegionsFramesAndOtherTypesWriteNothing)
{
    auto src = make_pattern(8, 8, bgra8, 2);
    ZGeneralPixelMap out(8, 8, bgra8);
    clear_map(out);
    auto zero = make_filled(8, 8, bgra8, 0, 0, 0, 0);
    Kernel8 k(8, 8, true);
    k.set_lines(QLineF(0, 6, 6, 6), QLineF(0, 0, 6, 0));
    // The first region has no width and the second no height; either one alone must be enough to
    // stop the work.
    k.resample_region(*src, ZIntRect(0, 0, 0, 8), out, ZIntPoint(0, 0), ZIntPoint(0, 0));
    k.resample_region(*src, ZIntRect(0, 0, 8, 0), out, ZIntPoint(0, 0), ZIntPoint(0, 0));
    EXPECT_TRUE(same_pixels(out, *zero));
    // A frame of 8 pixels has no pixel at level 4: W = H = 0, and nothing
    // is divided by them.
    k.level = 4;
    run(k, *src, out, 8, 8);
    EXPECT_TRUE(same_pixels(out, *zero));
    // This frame has a width but no height, even at level 0. Its lines are never set, so the
    // kernel has to give up on the frame size before they matter.
    Kernel8 narrow(8, 0, true);
    run(narrow, *src, out, 8, 8);
    EXPECT_TRUE(same_pixels(out, *zero));
    // Pixel types 5 and 2 are left alone.
    k.level = 0;
    for (int type : {bgrx8, packed16}) {
        ZGeneralPixelMap other(8, 8, type);
        clear_map(other);
        ZGeneralPixelMap source(8, 8, type);
        clear_map(source);
        run(k, source, other, 8, 8);
        const uint8_t* row = other.inq_row(3);
        for (int i = 0; i < 8 * other.inq_bytes_per_pixel(); ++i)
            ASSERT_EQ(row[i], 0) << type;
    }
}

TEST(StraightenInternal, WideFramesSampleAsWhole64BitProductsDo)
{
    // 16 x 12,000 x 12,000 passes 2^31: 32-bit column products would wrap.
    const int W0 = 12000;
    auto src = make_grey(W0, 3, grey8, [](int x, int y) { return (x * 7 + y * 3) & 255; });
    Kernel8 k(W0, 2, true);
    // Row 0 runs from 4 to 191960 sixteenths, and near the right edge the product of the end and
    // the column passes 2^31. The quarter and half pixel ends keep fractions in play, and row 1
    // lies halfway between the lines, so it blends two source rows.
    k.set_lines(QLineF(0, 1, W0 - 2, 1), QLineF(0.25, 0, W0 - 2.5, 0));
    ZGeneralPixelMap out(W0, 2, grey8);
    run(k, *src, out, W0, 2);
    int checked = 0;
    for (int Y = 0; Y < 2; ++Y)
        for (int X = 0; X < W0; ++X) {
            int64_t sx, sy;
            reference_position(k, X, Y, W0, 3, false, sx, sy);
            // Checked before the sample is compared, because reference_sample also reads column xi
            // + 1; grey positions are not clamped, so the bound has to come from the lines.
            ASSERT_LE(sx >> 4, W0 - 2);
            ASSERT_EQ(sample(out, X, Y), reference_sample(*src, sx, sy, 0)) << X << "," << Y;
            ++checked;
        }
    EXPECT_EQ(checked, 2 * W0);
}

TEST(StraightenInternal, LevelsAndOffsetsFollowTheWholeFrame)
{
    // A band computed alone equals the same rows of the whole frame, at a
    // coarser level too.
    auto src = make_pattern(40, 30, bgra16, 9);
    // The frame is given at full size. Level 1 halves it to 40 x 30, the size of the source, and
    // halves the line ends too: the first line's x of 6 becomes source column 3.
    Kernel16 k(80, 60, true);
    k.level = 1;
    k.set_lines(QLineF(3, 55, 75, 50), QLineF(6, 4, 70, 8));
    ZGeneralPixelMap whole(40, 30, bgra16);
    clear_map(whole);
    run(k, *src, whole, 40, 30);
    ZGeneralPixelMap band(40, 30, bgra16);
    clear_map(band);
    // The rectangle gives the size, the next point the place in the target and the last the
    // position in the frame. Both points are (11, 13), so columns 11 to 27 and rows 13 to 21 are
    // filled. Without the frame position the band would be sampled as if it began at pixel (0, 0).
    k.resample_region(*src, ZIntRect(0, 0, 17, 9), band, ZIntPoint(11, 13), ZIntPoint(11, 13));
    for (int y = 13; y < 22; ++y)
        for (int x = 11; x < 28; ++x)
            for (int ch = 0; ch < 3; ++ch)
                ASSERT_EQ(sample(band, x, y, ch), sample(whole, x, y, ch));
    int64_t sx, sy;
    // Ties the picture to the reference, since a band and a whole that agree could both be wrong.
    // Halfway down, the ends are 36 and 580, so sx is 18 + 290 = 308: column 19 with a fraction of
    // 4. Likewise sy is 118 + 116 = 234, row 14 with a fraction of 10.
    reference_position(k, 20, 15, 40, 30, true, sx, sy);
    EXPECT_EQ(sample(whole, 20, 15, 1), reference_sample(*src, sx, sy, 1));
    EXPECT_EQ(sample(whole, 20, 15, 3), 0);
    // The switch is read at each run, so the same kernel now writes alpha too, taken from the same
    // position as the colours.
    k.resample_alpha = true;
    run(k, *src, whole, 40, 30);
    EXPECT_EQ(sample(whole, 20, 15, 3), reference_sample(*src, sx, sy, 3));
}

// Lines of NaN ends (an all-zero transform of a removal's source gave them)
// sample nothing inside the source: grey fills every pixel, with no
// conversion of NaN to an integer on the way.
TEST(StraightenInternal, LinesOfNaNEndsFillTheFrame)
{
    const double nan = std::nan("");
    auto src = make_grey(10, 10, grey8, [](int x, int y) { return 10 + x + 10 * y; });
    Kernel8 k(10, 10, true);
    // The first row's line has some ordinary ends, yet row 0 is lost as well: NaN times a share of
    // 0 is still NaN, so the blend of the two lines is NaN in every row.
    k.set_lines(QLineF(nan, nan, nan, nan), QLineF(0, 0, nan, 9));
    ZGeneralPixelMap out(10, 10, grey8);
    clear_map(out);
    run(k, *src, out, 10, 10);
    // Compared with the plain fill value and not with reference_position, which would itself
    // convert NaN to an integer. The map was cleared to 0 and the source stops at 109, so 127
    // shows that each pixel was filled.
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x)
            ASSERT_EQ(sample(out, x, y), 127) << x << "," << y;
}
