// Rasterising contours: the cells marked are exactly those Qt's integer
// polygon test accepts within the bounding box (checked cell by cell against
// QPolygon::containsPoint on random polygons, both fill rules), the scan
// limits, values stored as bytes, painting over an image and the vertical
// distance map.
#include "vision/geometry/contour/ContourVec.h"

#include "vision/core/array/VArray.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VScalar.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QPolygon>

#include <algorithm>
#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

// What the cell-by-cell definition gives: Qt's test on the rounded polygon,
// for the cells of the bounding box of the present points.
VArray reference_mask(const VContour& c, int rows, int cols, Qt::FillRule rule)
{
    // Only ones are written below, so the new array is taken to start at zero; an open contour
    // returns it as it is.
    VArray m(rows, cols);
    if (!c.inq_is_closed())
        return m;
    // The polygon has rounded corners, while the box below is taken from the unrounded points. The
    // two must not be mixed, or border cells would differ.
    const QPolygon q = c.inq_int_polygon();
    double min_x = 1e300, max_x = -1e300, min_y = 1e300, max_y = -1e300;
    for (const VPoint2D& p : c.contour_points) {
        // Absent points keep their coordinates, so without this check they would stretch the box.
        if (!p.set_flag)
            continue;
        min_x = std::min(min_x, p.x);
        max_x = std::max(max_x, p.x);
        min_y = std::min(min_y, p.y);
        max_y = std::max(max_y, p.y);
    }
    // Lower limits are truncated and included, upper limits are rounded and left out: y from 1 to
    // 4 scans rows 1, 2 and 3. Both are clamped to the target.
    for (int r = std::max(int(std::trunc(min_y)), 0); r < std::min(VRound(max_y), rows); ++r)
        for (int col = std::max(int(std::trunc(min_x)), 0); col < std::min(VRound(max_x), cols); ++col)
            if (q.containsPoint(QPoint(col, r), rule))
                m.set(r, col, 1.0);
    return m;
}

// Counts the cells that are not 0; each comparison adds 0 or 1.
int count_ones(const VArray& m)
{
    int n = 0;
    for (int i = 0; i < m.inq_count(); ++i)
        n += m.inq(i) != 0.0;
    return n;
}

const VContour small(VPoint2D(1, 1), VPoint2D(5, 1), VPoint2D(5, 4), VPoint2D(1, 4), true);

}  // namespace

TEST(VContourRaster, MasksTestOnlyTheBoundingBoxWithQtsRule)
{
    const VArray m = small.inq_mask(6, 8, Qt::OddEvenFill);
    ASSERT_EQ(m.inq_no_rows(), 6);
    ASSERT_EQ(m.inq_no_cols(), 8);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c) {
            // The upper limits are exclusive, so row 4 and column 5 stay 0 although the outline
            // passes through them.
            const bool tested = r >= 1 && r < 4 && c >= 1 && c < 5;
            const bool expected = tested && QPolygon(small.inq_int_polygon()).containsPoint(QPoint(c, r), Qt::OddEvenFill);
            EXPECT_EQ(m.inq(r, c), expected ? 1.0 : 0.0) << r << "," << c;
        }
    // Three rows of four cells. The fixed number guards against the loop above agreeing with Qt on
    // a wrong polygon.
    EXPECT_EQ(count_ones(m), 12) << "rows 1-3, columns 1-4";

    // The other target forms take their sizes.
    EXPECT_EQ(small.inq_mask(VArray(6, 8)).inq_no_cols(), 8);
    EXPECT_EQ(small.inq_mask(VImage(6, 8)).inq_no_rows(), 6);
    EXPECT_EQ(count_ones(small.inq_mask(VImage(6, 8))), 12);

    // Open, off-target and clipped contours.
    VContour open = small;
    open.closed_flag = false;
    EXPECT_EQ(count_ones(open.inq_mask(6, 8)), 0);
    // The shifted outline spans -9 to -5 in x and -9 to -6 in y, entirely off the target.
    EXPECT_EQ(count_ones((small - VPoint2D(10, 10)).inq_mask(6, 8)), 0);
    // Shifted, the box covers rows 4 to 6 and columns 6 to 9, of which only rows 4 and 5 and
    // columns 6 and 7 exist in a 6 x 8 target.
    const VArray clipped = (small + VPoint2D(5, 3)).inq_mask(6, 8);
    EXPECT_EQ(count_ones(clipped), count_ones(reference_mask(small + VPoint2D(5, 3), 6, 8, Qt::OddEvenFill)));
    EXPECT_EQ(count_ones(VContour(true).inq_mask(4, 4)), 0);

    // Far-reaching outlines: limits clamp to the target.
    const VContour vast(VPoint2D(-1e8, -1e8), VPoint2D(1e8, -1e8), VPoint2D(1e8, 1e8), VPoint2D(-1e8, 1e8), true);
    // The outline surrounds the target, so all 6 * 8 cells are marked.
    EXPECT_EQ(count_ones(vast.inq_mask(6, 8)), 48);
    // 1e12 does not fit in a 32-bit int, so these two cases also cover scan limits that cannot
    // simply be converted.
    EXPECT_EQ(count_ones((small + VPoint2D(1e12, 1e12)).inq_mask(6, 8)), 0);
    EXPECT_EQ(count_ones((small - VPoint2D(1e12, 1e12)).inq_mask(6, 8)), 0);
}

TEST(VContourRaster, EqualsQtsTestCellByCellOnRandomPolygons)
{
    // The fixed seed repeats the same polygons from run to run, so a polygon number in a failure
    // can be found again with the same standard library.
    std::mt19937 random(1186);
    // The range goes past the 60 x 64 target on all sides, so clipping is tested along with the
    // fill.
    std::uniform_real_distribution<double> coordinate(-8.0, 70.0);
    std::uniform_int_distribution<int> vertices(3, 14);
    for (int k = 0; k < 300; ++k) {
        std::vector<VPoint2D> points(size_t(vertices(random)));
        for (VPoint2D& p : points) {
            // Half the polygons on whole and half coordinates, where rounding
            // and edges through cell centres matter most.
            const double x = coordinate(random), y = coordinate(random);
            // Odd k snaps to halves: 3.3 doubles to 6.6, rounds to 7 and gives 3.5.
            p = k % 2 ? VPoint2D(std::round(2 * x) / 2, std::round(2 * y) / 2) : VPoint2D(x, y);
        }
        const VContour c(points, true);
        // Random vertices mostly make outlines that cross themselves, where the two rules give
        // different masks.
        for (Qt::FillRule rule : {Qt::OddEvenFill, Qt::WindingFill}) {
            const VArray ours = c.inq_mask(60, 64, rule);
            const VArray reference = reference_mask(c, 60, 64, rule);
            int differing = 0;
            // Differences are counted first, so a bad polygon gives one failure and not up to
            // 3840.
            for (int i = 0; i < ours.inq_count(); ++i)
                differing += ours.inq(i) != reference.inq(i);
            EXPECT_EQ(differing, 0) << "polygon " << k << " rule " << int(rule);
        }
    }
}

TEST(VContourRaster, ImagesStoreTheValuesLowByteAndPaintOnlyInside)
{
    // 300 is 256 + 44, so a byte keeps 44.
    const VImage image = small.inq_mask_image(6, 8, 300, Qt::OddEvenFill);
    const VArray m = small.inq_mask(6, 8);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(image.inq(r, c), m.inq(r, c) != 0.0 ? 44 : 0) << r << "," << c;

    VImage canvas(6, 8);
    // The background runs from 100 to 147: it fits a byte, has no repeats and never equals the
    // paint value 7, so a stray write or a shifted row shows up.
    for (int i = 0; i < 48; ++i)
        canvas.set(i, uint8_t(100 + i));
    small.paint(canvas, 7);
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 8; ++c)
            EXPECT_EQ(canvas.inq(r, c), m.inq(r, c) != 0.0 ? 7 : 100 + r * 8 + c) << r << "," << c;

    // An open contour has no inside, so painting it must leave every pixel at its starting 0.
    VContour open = small;
    open.closed_flag = false;
    VImage untouched(6, 8);
    open.paint(untouched, 9);
    EXPECT_EQ(count_ones(open.inq_mask(6, 8)), 0);
    for (int i = 0; i < 48; ++i)
        EXPECT_EQ(untouched.inq(i), 0);
}

TEST(VContourRaster, VerticalDistanceMap)
{
    const VContour horizon(VPoint2D(0, 3), VPoint2D(9, 3), false);
    // The arguments are columns, then rows, the reverse of inq_mask.
    const VArray flat = horizon.inq_vertical_distance_map(10, 5);
    ASSERT_EQ(flat.inq_no_rows(), 5);
    ASSERT_EQ(flat.inq_no_cols(), 10);
    // Each cell holds the height of the line in its column minus the row, so it is positive in
    // rows before the line and negative after it.
    for (int c = 0; c < 10; ++c)
        for (int r = 0; r < 5; ++r)
            EXPECT_DOUBLE_EQ(flat.inq(r, c), 3.0 - r) << r << "," << c;

    const VContour slope(VPoint2D(0, 2), VPoint2D(9, 4), false);
    const VArray sloped = slope.inq_vertical_distance_map(10, 5);
    for (int r = 0; r < 5; ++r) {
        EXPECT_DOUBLE_EQ(sloped.inq(r, 0), 2.0 - r);
        EXPECT_DOUBLE_EQ(sloped.inq(r, 9), 4.0 - r);
        // The height is interpolated along the segment: 2 + 2 * 3 / 9 is about 2.667 at column 3.
        // The division is not exact, hence the tolerance.
        EXPECT_NEAR(sloped.inq(r, 3), 2.0 + 2.0 * 3 / 9 - r, 1e-12);
    }

    // Columns the line does not reach hold 0, with one report for the map.
    const VContour short_line(VPoint2D(2, 1), VPoint2D(5, 1), false);
    ReportCapture reports;
    const VArray part = short_line.inq_vertical_distance_map(8, 3);
    EXPECT_EQ(reports.single(),
              "VContour::inq_vertical_distance_map -- the contour does not cross every column; those hold 0\n");
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(part.inq(r, 0), 0.0);
        EXPECT_EQ(part.inq(r, 7), 0.0);
        EXPECT_DOUBLE_EQ(part.inq(r, 3), 1.0 - r);
    }
}
