// Piecewise-affine warps: output sizes, the identity, shifts against the
// input, label maps, refusals, large meshes, row bands, the given-mesh form,
// point fitting and the pixel-map group.
#include "vision/geometry/warp/VWarpImage.h"

#include "foundation/colour/ZPixel.h"
#include "foundation/math/ZIntArray.h"
#include "pixelmaps/map/ZGeneralPixelMap.h"
#include "pixelmaps/mip/MipPyramid.h"
#include "vision/core/array/VArray.h"
#include "vision/core/array/VArrayInt.h"
#include "vision/core/image/VImage.h"
#include "vision/geometry/mesh/VMesh.h"
#include "vision/geometry/quad/VQuad.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <set>

using namespace TavikVisionLib;

namespace {

// Checks the warps on small synthetic inputs whose results can be worked out by hand. The helpers
// here build a patterned image and lists of points; a warp then takes the points in the input, the
// places they move to, and a box that picks which part of the destination plane becomes the
// output. Unmoved points must give the input back exactly, and moved points must show it at an
// offset. Refused calls return an empty result and leave a text in a ReportCapture, which has to
// exist before the call and is reset between messages. The last test draws from a MipPyramid into
// pixel maps that the caller owns.
VImage pattern(int rows, int cols, int layers)
{
    VImage image(rows, cols, layers);
    // A step right adds 3, a step down 7 and a layer 50, modulo 256, so a result that is off by
    // one pixel or one layer changes the value: (1, 1) in layer 0 holds 10. Some distant pixels do
    // repeat, such as (3, 0) and (0, 7), which both hold 21.
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                image.set(r, c, l, uint8_t((7 * r + 3 * c + 50 * l) % 256));
    return image;
}

// Gives n x n points with the four corners of the rectangle first, the order that GridVectorOrder
// pins down. The outline of the grid is therefore the outline of the rectangle, and an identity
// warp over VRect(image) covers every pixel.
std::vector<VPoint2D> grid(const VRect& r, int n) { return VPoint2D::grid_vector(r, n, n); }

std::vector<VPoint2D> moved(const std::vector<VPoint2D>& points, double dx, double dy)
{
    // Keeps the order and count of the input, since a warp pairs source and destination points by
    // index.
    std::vector<VPoint2D> out;
    for (const VPoint2D& p : points) out.emplace_back(p.x + dx, p.y + dy);
    return out;
}

}  // namespace

TEST(VWarpImage, GridVectorOrder)
{
    // The order is the four corners round the rectangle, then the inner column's top and bottom
    // points, then the inner row from left to right. It is compared as a list, so a change of
    // order fails even when the set of points is the same.
    const std::vector<VPoint2D> g = VPoint2D::grid_vector(VRect(VPoint2D(0, 0), VPoint2D(2, 2)), 3, 3);
    const std::vector<VPoint2D> expected = {VPoint2D(0, 0), VPoint2D(2, 0), VPoint2D(2, 2),
                                            VPoint2D(0, 2), VPoint2D(1, 0), VPoint2D(1, 2),
                                            VPoint2D(0, 1), VPoint2D(1, 1), VPoint2D(2, 1)};
    EXPECT_EQ(g, expected);
    ReportCapture reports;
    // A rectangle turned by 0.5 is reported but not refused: the 2 x 2 points are still returned.
    EXPECT_EQ(VPoint2D::grid_vector(VRect(VPoint2D(1, 1), 2, 2, 0.5), 2, 2).size(), 4u);
    EXPECT_EQ(reports.single().toStdString(),
              "VPoint2D::grid_vector -- rectangle must be aligned.  Results probably nonsense\n");
    // x and y are stored one after the other, scaled by 256: 1.5 becomes 384 and -0.25 becomes
    // -64.
    const ZIntArray fixed = VPoint2D::to_fixed_point_array({VPoint2D(1.5, -0.25)});
    EXPECT_EQ(fixed[0], 384);
    EXPECT_EQ(fixed[1], -64);
}

TEST(VWarpImage, OutputSizeAndIdentity)
{
    const VImage image = pattern(30, 40, 3);
    const std::vector<VPoint2D> points = grid(VRect(image), 6);
    VRect box;
    // Fractional box sizes are cut, not rounded: a width of 10.9 gives 10 columns and a height of
    // 5.2 gives 5 rows. The layer count comes from the input image.
    box.set_from_top_left(VPoint2D(0, 0), 10.9, 5.2, 0.0);
    const VImage small = VWarpImage::non_linear_warp(image, points, points, box);
    EXPECT_EQ(small.inq_no_rows(), 5);
    EXPECT_EQ(small.inq_no_cols(), 10);
    EXPECT_EQ(small.inq_no_layers(), 3);

    // Exact equality over the whole image, border included, so neither interpolation nor edge
    // coverage may alter a single value. Three layers and one layer are both tried.
    EXPECT_TRUE(VWarpImage::non_linear_warp(image, points, points, VRect(image)) == image);
    const VImage grey = pattern(30, 40, 1);
    EXPECT_TRUE(VWarpImage::non_linear_warp(grey, points, points, VRect(grey)) == grey);
    // The array form goes through bytes.
    EXPECT_TRUE(VWarpImage::non_linear_warp(VArray(image), points, points, VRect(image)).inq_is_equal(VArray(image)));
}

TEST(VWarpImage, ShiftedPointsAndBoxes)
{
    const VImage image = pattern(30, 40, 1);
    const std::vector<VPoint2D> points = grid(VRect(image), 5);
    // Everything moved 5 right and 3 down: output (r, c) shows input
    // (r - 3, c - 5); uncovered pixels stay 0.
    const VImage shifted = VWarpImage::non_linear_warp(image, points, moved(points, 5, 3), VRect(image));
    // The pattern holds 10 at (1, 1), so a result that had not moved would show here.
    EXPECT_EQ(shifted.inq(1, 1), 0);
    // Rows from 3 and columns from 5 are covered by the moved input; the loops start one pixel
    // further in and stop one short of the far border, which leaves the edge pixels out. For
    // example, output (4, 6) must equal input (1, 1), which is 10.
    for (int r = 4; r < 29; ++r)
        for (int c = 6; c < 39; ++c) ASSERT_EQ(shifted.inq(r, c), image.inq(r - 3, c - 5)) << r << ", " << c;
    // The same through a box whose corner is at (5, 3): the input again.
    VRect box;
    box.set_from_top_left(VPoint2D(5, 3), 40, 30, 0.0);
    EXPECT_TRUE(VWarpImage::non_linear_warp(image, points, moved(points, 5, 3), box) == image);
}

TEST(VWarpImage, Refusals)
{
    const VImage image = pattern(20, 20, 1);
    const std::vector<VPoint2D> points = grid(VRect(image), 4);
    ReportCapture reports;
    // Fewer destination points than source points.
    const std::vector<VPoint2D> short_list(points.begin(), points.end() - 1);
    // The image form and the label form refuse the same short list, each with its own text, hence
    // the two texts counted below. The image form returns an empty image and the label form an
    // array without rows.
    EXPECT_TRUE(VWarpImage::non_linear_warp(image, points, short_list, VRect(image)).inq_is_empty());
    EXPECT_TRUE(VWarpImage::non_linear_warp(VArrayInt(20, 20), points, short_list, VRect(image)).inq_no_rows() == 0);
    ASSERT_EQ(reports.texts().size(), 2);
    EXPECT_EQ(reports.texts()[0].toStdString(),
              "VWarpImage::non_linear_warp -- there are fewer destination points than source points\n");
    reports.reset();
    // A label map must have one layer; three layers are refused before anything is drawn, so it
    // does not matter that the points were made for a 20 x 20 image.
    EXPECT_EQ(VWarpImage::non_linear_warp(VArrayInt(5, 5, 3), points, points, VRect(5, 5)).inq_no_rows(), 0);
    EXPECT_EQ(reports.single().toStdString(), "VWarpImage::non_linear_warp -- input image should have only one layer\n");
    reports.reset();
    // No points: no triangles, an all-zero output of the box's size.
    const VImage blank = VWarpImage::non_linear_warp(image, std::vector<VPoint2D>(), std::vector<VPoint2D>(), VRect(8, 6));
    // VRect(8, 6) is 8 wide and 6 high, so the output has 6 rows. Pixels are unsigned bytes, so a
    // maximum of 0 means that all of them are 0.
    EXPECT_EQ(blank.inq_no_rows(), 6);
    EXPECT_EQ(blank.inq_max_val(), 0);
    // Points thrown out of the renderer's range leave their triangles out.
    std::vector<VPoint2D> far = points;
    // Index 5 lies beyond the four corners, which come first in the grid, so the outline's corners
    // stay in place and just the triangles that use this point are affected.
    far[5] = VPoint2D(1e12, 1e12);
    const VImage partial = VWarpImage::non_linear_warp(image, points, far, VRect(image));
    // The output keeps its full size and nothing is reported, neither here nor for the call
    // without points, because the capture was last reset before both.
    EXPECT_EQ(partial.inq_no_rows(), 20);
    EXPECT_TRUE(reports.none());
}

TEST(VWarpImage, LabelMapsHoldOnlyInputLabelsAndZero)
{
    VArrayInt labels(30, 40);
    // Labels 3 and 9 leave a gap, so an interpolated value such as 6 would stand out as neither
    // label.
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) labels.set(r, c, c < 17 ? 3 : 9);
    const std::vector<VPoint2D> points = grid(VRect(VPoint2D(0, 0), VPoint2D(40, 30)), 5);
    // One affine map for all the points: it shrinks the area to about 0.61 of the input (0.8 *
    // 0.75 + 0.13 * 0.07) with a slight shear, so some of the output is left uncovered and the
    // label edge runs at a slant across the pixels.
    std::vector<VPoint2D> warped_points;
    for (const VPoint2D& p : points)
        warped_points.emplace_back(0.8 * p.x + 0.13 * p.y + 2.3, -0.07 * p.x + 0.75 * p.y + 4.1);
    const VArrayInt out = VWarpImage::non_linear_warp(labels, points, warped_points, VRect(40, 30));
    ASSERT_EQ(out.inq_no_rows(), 30);
    ASSERT_EQ(out.inq_no_cols(), 40);
    // Comparing the whole set demands that 0, 3 and 9 all occur, as well as ruling out any other
    // value.
    std::set<int> seen;
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) seen.insert(out.inq(r, c));
    // Uncovered pixels read 0 (the destination starts cleared), covered ones
    // one of the two labels, never a blend.
    EXPECT_EQ(seen, (std::set<int>{0, 3, 9}));
    // Mapped back, output column 39, row 29 falls near input (39.9, 36.9), below the 30 rows of
    // the map, so it is uncovered. Column 5, row 10 goes back to about x = 2.1, left of the edge
    // at 17, and column 30, row 10 to about x = 32.9, right of it.
    EXPECT_EQ(out.inq(29, 39), 0);
    EXPECT_EQ(out.inq(10, 5), 3);
    EXPECT_EQ(out.inq(10, 30), 9);
    // The identity copies the map.
    const VArrayInt same = VWarpImage::non_linear_warp(labels, points, points, VRect(40, 30));
    for (int r = 0; r < 30; ++r)
        for (int c = 0; c < 40; ++c) ASSERT_EQ(same.inq(r, c), labels.inq(r, c));
}

TEST(VWarpImage, MeshesAboveSixteenBitIndices)
{
    // 70,000 points: indices above 65,535 must name the right vertices.
    const int cols = 280, rows = 250;
    const VImage image = pattern(rows, cols, 1);
    // The 2 x 2 grid gives the four corners, so the mesh reaches the border of the image, which
    // the pixel centres added below do not.
    std::vector<VPoint2D> points = grid(VRect(image), 2);
    // Pixel centres are added until the list holds 70,000 points. As 280 * 250 is also 70,000 and
    // four corners are already in, the last four centres are left out.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            if (points.size() < 70000) points.emplace_back(c + 0.5, r + 0.5);
    ASSERT_EQ(points.size(), 70000u);
    EXPECT_TRUE(VWarpImage::non_linear_warp(image, points, points, VRect(image)) == image);
}

TEST(VWarpImage, RowBands)
{
    // Bands are half-open and each starts where the one before ends, so no row is drawn twice or
    // missed. The bounds are 10 * i / 4 cut to whole numbers: 0, 2, 5, 7, 10.
    const std::vector<std::pair<int, int>> bands = VWarpImage::inq_row_bands(0, 10, 4);
    const std::vector<std::pair<int, int>> expected = {{0, 2}, {2, 5}, {5, 7}, {7, 10}};
    EXPECT_EQ(bands, expected);
    // The start is added after the division, so rows 3 to 13 split like 0 to 10, moved by 3: the
    // first band is {3, 5} and the last {10, 13}.
    const std::vector<std::pair<int, int>> offset = VWarpImage::inq_row_bands(3, 13, 4);
    EXPECT_EQ(offset.front(), std::make_pair(3, 5));
    EXPECT_EQ(offset.back(), std::make_pair(10, 13));
}

TEST(VWarpImage, GivenMesh)
{
    const VImage image = pattern(24, 32, 3);
    // The mesh starts from the image's rectangle, gains two inner points and is updated before its
    // points are read and warped.
    VMesh mesh{VRect(image)};
    mesh.add_point(VPoint2D(10, 10));
    mesh.add_point(VPoint2D(20, 15));
    mesh.update();
    // A separate list of the mesh's own points serves as the destination; it must match them in
    // order and hold at least as many.
    VPoint2DVec same(mesh.inq_points());
    EXPECT_TRUE(VWarpImage::non_linear_warp(image, mesh, same, VRect(image)) == image);
    // With all points 4 to the right, output column 20 shows input column 16. In layer 1 that
    // value is 7 * 12 + 3 * 16 + 50 = 182.
    const VImage shifted = VWarpImage::non_linear_warp(image, mesh, same + VPoint2D(4, 0), VRect(image));
    EXPECT_EQ(shifted.inq(12, 20, 1), image.inq(12, 16, 1));
    ReportCapture reports;
    // One destination point fewer than the mesh has is enough for a refusal with an empty image.
    same.pop_back();
    EXPECT_TRUE(VWarpImage::non_linear_warp(image, mesh, same, VRect(image)).inq_is_empty());
    EXPECT_EQ(reports.single().toStdString(),
              "VWarpImage::non_linear_warp -- there are fewer destination points than mesh points\n");
}

TEST(VWarpImage, FitPointsAndRects)
{
    // The 200 x 100 frame goes into 100 x 100 at the smaller ratio, 0.5, and becomes 100 x 50,
    // centred with 25 above and below. So (200, 100) becomes (100, 50 + 25), which is (100, 75).
    const std::vector<VPoint2D> fitted = VWarpImage::fit_points(
        {VPoint2D(0, 0), VPoint2D(200, 100), VPoint2D(100, 50)}, VRect(100, 100), VRect(200, 100));
    EXPECT_EQ(fitted[0], VPoint2D(0, 25));
    EXPECT_EQ(fitted[1], VPoint2D(100, 75));
    EXPECT_EQ(fitted[2], VPoint2D(50, 50));
    // The frame's origin lands on whole pixels.
    const std::vector<VPoint2D> odd = VWarpImage::fit_points({VPoint2D(0, 0)}, VRect(101, 100), VRect(200, 100));
    EXPECT_EQ(odd[0].x, std::trunc(odd[0].x));
    EXPECT_EQ(odd[0].y, std::trunc(odd[0].y));
    // The same fit for a rectangle: the full frame shrinks to 100 x 50 and its centre lands in the
    // middle of the target.
    const VRect r = VWarpImage::fit_rect(VRect(200, 100), VRect(100, 100), VRect(200, 100), false);
    EXPECT_DOUBLE_EQ(r.width, 100);
    EXPECT_DOUBLE_EQ(r.height, 50);
    EXPECT_DOUBLE_EQ(r.centre.y, 50);
}

TEST(VWarpImage, PixelMapGroup)
{
    // A grey source with a bright right half.
    ZGeneralPixelMap source_map(40, 20, grey8);
    source_map.fill_grey_all(10);
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x) source_map.inq_row(y)[x] = 200;
    // The pyramid is built from the finished map, after both halves are filled. Neither half is 0,
    // so drawn pixels differ from the cleared destinations below.
    MipPyramid source(&source_map, false, false);

    ZGeneralPixelMap same(40, 20, grey8);
    same.fill_grey_all(0);
    VWarpImage::warp_rect_to_rect(source, same, VRect(VPoint2D(0, 0), VPoint2D(40, 20)),
                                  VRect(VPoint2D(0, 0), VPoint2D(40, 20)));
    // Columns 5 and 35 lie well away from the change at column 20, so filtering across it does not
    // enter into the test.
    EXPECT_EQ(same.inq_row(5)[5], 10);
    EXPECT_EQ(same.inq_row(5)[35], 200);

    // The quadrilateral of the right half fills a whole destination.
    ZGeneralPixelMap right(10, 10, grey8);
    // The four points run round the quadrilateral from the corner that lands at the destination's
    // (0, 0). That first pixel must be a full 200, although the quad's left side lies right on the
    // change of brightness.
    right.fill_grey_all(0);
    VWarpImage::warp_quad_to_map(source, right,
                                 std::array<VPoint2D, 4>{VPoint2D(20, 0), VPoint2D(40, 0), VPoint2D(40, 20),
                                                         VPoint2D(20, 20)});
    EXPECT_EQ(right.inq_row(5)[5], 200);
    EXPECT_EQ(right.inq_row(0)[0], 200);
    // The VQuad form draws the same pixels; a quad across the edge mixes
    // both halves left to right.
    for (const VQuad& q : {VQuad(VPoint2D(20, 0), VPoint2D(40, 0), VPoint2D(40, 20), VPoint2D(20, 20)),
                           VQuad(VPoint2D(10, 0), VPoint2D(30, 0), VPoint2D(30, 20), VPoint2D(10, 20))}) {
        // Both maps start from the same cleared state, so any difference must come from the two
        // forms of the call.
        ZGeneralPixelMap by_points(10, 10, grey8), by_quad(10, 10, grey8);
        by_points.fill_grey_all(0);
        by_quad.fill_grey_all(0);
        VWarpImage::warp_quad_to_map(source, by_points,
                                     std::array<VPoint2D, 4>{q.point_1, q.point_2, q.point_3, q.point_4});
        VWarpImage::warp_quad_to_map(source, by_quad, q);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 10; ++x)
                ASSERT_EQ(by_quad.inq_row(y)[x], by_points.inq_row(y)[x]) << x << ", " << y;
    }
    ZGeneralPixelMap across(10, 10, grey8);
    across.fill_grey_all(0);
    VWarpImage::warp_quad_to_map(source, across, VQuad(VPoint2D(10, 0), VPoint2D(30, 0), VPoint2D(30, 20),
                                                       VPoint2D(10, 20)));
    // Source columns 10 to 30 fill 10 destination columns, two to each, so the change at 20 falls
    // at destination column 5. Column 1 shows source columns 12 to 14, which hold 10, and column 8
    // shows 26 to 28, which hold 200.
    EXPECT_EQ(across.inq_row(5)[1], 10);
    EXPECT_EQ(across.inq_row(5)[8], 200);

    // Fitted into a square destination: the background colour above and
    // below, the image in the middle band.
    ZGeneralPixelMap square(40, 40, bgra8);
    ZGeneralPixelMap colour_source(40, 20, bgra8);
    colour_source.fill_colour_all(Z8_Pixel(200, 100, 50, 255));
    MipPyramid colour(&colour_source, false, false);
    VWarpImage::fit_image_to_map(colour, square, VRect(VPoint2D(0, 0), VPoint2D(40, 20)));
    // The 40 x 20 image already fits the width, so it keeps its size and fills rows 10 to 29 of
    // the 40. Row 39 is background and row 20 is image.
    const uint8_t* top = square.inq_row(39);
    const uint8_t* middle = square.inq_row(20);
    // A pixel takes four bytes in the order blue, green, red, alpha, so 4 * 20 + 2 is the red byte
    // of column 20 and 4 * 20 + 0 the blue one.
    EXPECT_EQ(top[4 * 20 + 2], 45);
    EXPECT_EQ(middle[4 * 20 + 2], 200);
    EXPECT_EQ(middle[4 * 20 + 0], 50);

    // The mesh form: the identity mesh over the frame.
    VMesh mesh(VRect(VPoint2D(0, 0), VPoint2D(40, 20)));
    mesh.update();
    // The mesh's own points are passed as destinations, so nothing moves and the result can be
    // read like the rectangle copy above.
    ZGeneralPixelMap warped(40, 20, grey8);
    VWarpImage::non_linear_warp_to_map(source, warped, VRect(VPoint2D(0, 0), VPoint2D(40, 20)), mesh,
                                       mesh.inq_points());
    EXPECT_EQ(warped.inq_row(10)[5], 10);
    EXPECT_EQ(warped.inq_row(10)[35], 200);
}
