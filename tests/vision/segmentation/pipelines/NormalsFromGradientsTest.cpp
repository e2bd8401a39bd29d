// Facade normals from superpixel edges: the histogram angles of ramps, no
// directions, one common x value, the mask, a single normal from a
// vanishing point, too few superpixels, a lattice column on the horizon,
// and a rendered building corner cut into a 15 x 15 lattice.
#include "vision/segmentation/pipelines/NormalsFromGradients.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/core/image/VImage.h"
#include "vision/core/numerics/VRandom.h"
#include "vision/segmentation/VSegmentation.h"
#include "vision/segmentation/superpixels/VSegmentLattice.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <vector>

using namespace TavikVisionLib;

namespace {

// A grey ramp rising along the direction phi, as a colour picture.
VArray ramp(int rows, int cols, double phi)
{
    VArray a(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int l = 0; l < 3; ++l)
                a.set(r, c, l, 60.0 + 2.0 * (c * std::cos(phi) + r * std::sin(phi)));
    return a;
}

VSegmentation quarters(int rows, int cols)
{
    VArrayInt map(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            map.set(r, c, (r >= rows / 2 ? 2 : 0) + (c >= cols / 2 ? 1 : 0));
    return VSegmentation(map, 4);
}

const VIntrinsic camera(100.0, 100.0, 50.0, 40.0, 0.0);

}  // namespace

TEST(NormalsFromGradientsTest, HistogramBinsGiveTheirAngles)
{
    struct Case {
        double phi;      // gradient direction of the ramp
        double degrees;  // the angle of its folded bin
    };
    // Folded bin 16 (gradient straight down) gives 0 degrees; bin 6
    // (gradient at 33.75 degrees) gives 1080 div 32 - 90 = -57 degrees.
    for (const Case& c : {Case{M_PI / 2, 0.0}, Case{33.75 * M_PI / 180.0, -57.0}}) {
        NormalsFromGradients normals;
        normals.precompute(ramp(40, 60, c.phi), quarters(40, 60), VImage());
        ASSERT_EQ(normals.sp_angles.inq_count(), 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(normals.sp_angles.inq(i), c.degrees * M_PI / 180.0, 1e-12);
        EXPECT_EQ(normals.sp_centres.inq(0, 3), 44.5);  // (30 + 59) / 2
    }
}

TEST(NormalsFromGradientsTest, NoDirectionsGiveZeroNormals)
{
    NormalsFromGradients normals;
    // Constant: no gradient anywhere; a horizontal gradient lies outside
    // the admissible bins.
    for (double level : {0.0, 1.0}) {
        VArray image = ramp(40, 60, 0.0);
        if (level == 0.0)
            image = VArray(40, 60, 3);
        normals.precompute(image, quarters(40, 60), VImage());
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(normals.sp_angles.inq(i), -1000.0);
        const VArray n = normals.inq_all_normals(VProjPoint2D(0, 1, -40), 2, camera);
        ASSERT_EQ(n.inq_no_rows(), 3);
        ASSERT_EQ(n.inq_no_cols(), 4);
        for (int i = 0; i < n.inq_count(); ++i)
            EXPECT_EQ(n.inq(i), 0.0);
    }
}

TEST(NormalsFromGradientsTest, MaskedCentresLoseTheirDirection)
{
    VImage mask(40, 60);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 60; ++c)
            mask.set(r, c, uint8_t(c < 30 ? 255 : 100));
    NormalsFromGradients normals;
    normals.precompute(ramp(40, 60, M_PI / 2), quarters(40, 60), mask);
    EXPECT_NEAR(normals.sp_angles.inq(0), 0.0, 1e-12);
    EXPECT_EQ(normals.sp_angles.inq(1), -1000.0);
    EXPECT_NEAR(normals.sp_angles.inq(2), 0.0, 1e-12);
    EXPECT_EQ(normals.sp_angles.inq(3), -1000.0);
}

TEST(NormalsFromGradientsTest, EqualValuesGiveOneNormalEverywhere)
{
    // Every edge points at the vanishing point (cx + fx, 40) on the
    // horizon y = 40: m = 1, so every x value is 1 / sqrt(2).
    NormalsFromGradients normals;
    normals.sp_angles = VArray(1, 9);
    normals.sp_centres = VArray(2, 9);
    for (int s = 0; s < 9; ++s) {
        const double px = 10.0 + 9.0 * s, py = 5.0 + 7.0 * (s % 4) + (s % 4 == 2 ? 40.0 : 0.0);
        normals.sp_centres.set(0, s, px);
        normals.sp_centres.set(1, s, py);
        normals.sp_angles.set(s, std::atan2(40.0 - py, 150.0 - px));
    }
    VRandSeed(5);
    const VArray n = normals.inq_all_normals(VProjPoint2D(0, 1, -40), 3, camera);
    for (int s = 0; s < 9; ++s) {
        EXPECT_NEAR(n.inq(0, s), std::sqrt(0.5), 1e-9);
        EXPECT_EQ(n.inq(1, s), 0.0);
        EXPECT_NEAR(n.inq(2, s), 0.5, 1e-9);
    }
}

TEST(NormalsFromGradientsTest, NormalFromVanishingPointFacesTheViewer)
{
    const VArray up = [] {
        VArray u(3, 1);
        u.set(1, 1.0);
        return u;
    }();
    struct Case {
        double line_x;      // the vertical line x = line_x meets the row y = 40
        double nx, nz;
    };
    const double h = std::sqrt(0.5);
    for (const Case& c : {Case{150.0, h, h}, Case{-50.0, -h, h}}) {
        const VArray n = NormalsFromGradients::inq_normal_from_vanishing_point(
            VProjPoint2D(1, 0, -c.line_x), VProjPoint2D(0, 1, -40), VProjPoint2D(50, 40, 1), camera, up);
        EXPECT_NEAR(n.inq(0), c.nx, 1e-12);
        EXPECT_NEAR(n.inq(1), 0.0, 1e-12);
        EXPECT_NEAR(n.inq(2), c.nz, 1e-12);
    }
}

TEST(NormalsFromGradientsTest, MissingSuperpixelsAndUnweightedColumns)
{
    // Nine superpixels, columns of three (s mod 3). Columns 0 and 1 hold
    // vertical edges at x = cx (x value 1); column 2 sits on the horizon at
    // x = cx - 3 fx (x value about 0.32), so all its weights are 0.
    NormalsFromGradients normals;
    normals.sp_angles = VArray(1, 9);
    normals.sp_centres = VArray(2, 9);
    for (int s = 0; s < 9; ++s) {
        const bool on_horizon = s % 3 == 2;
        normals.sp_centres.set(0, s, on_horizon ? 50.0 - 300.0 : 50.0);
        normals.sp_centres.set(1, s, on_horizon ? 40.0 : 70.0 + s);
        normals.sp_angles.set(s, on_horizon ? 0.3 : M_PI / 2);
    }
    VRandSeed(8);
    const VArray n = normals.inq_all_normals(VProjPoint2D(0, 1, -40), 3, camera);
    EXPECT_NEAR(n.inq(0, 0), 1.0, 1e-6);
    EXPECT_NEAR(n.inq(0, 1), 1.0, 1e-6);
    // On the horizon the facing test is a tie, so only the size is fixed.
    EXPECT_NEAR(std::fabs(n.inq(0, 2)), 1.0 / std::sqrt(10.0), 0.02);
    EXPECT_NEAR(n.inq(0, 5), n.inq(0, 2), 1e-12);

    // Asked for 16: reported, and the seven missing ones have no direction.
    ReportCapture capture;
    const VArray wide = normals.inq_all_normals(VProjPoint2D(0, 1, -40), 4, camera);
    EXPECT_TRUE(capture.single().startsWith("NormalsFromGradients::inq_all_normals -- input no_sp_per_side"));
    ASSERT_EQ(wide.inq_no_cols(), 16);
    for (int i = 0; i < wide.inq_count(); ++i)
        EXPECT_FALSE(std::isnan(wide.inq(i)));
}

namespace {

// Two walls meeting at column 160 of a 300 x 300 picture, striped by
// horizontal lines that meet the horizon (row 150) at (-100, 150) on the
// left and at (420, 150) on the right; 4 x 4 samples per pixel.
VArray building_corner()
{
    VArray a(300, 300, 3);
    for (int r = 0; r < 300; ++r) {
        for (int c = 0; c < 300; ++c) {
            double sum = 0.0;
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j) {
                    const double x = c - 0.375 + 0.25 * j, y = r - 0.375 + 0.25 * i;
                    // The row at which this point's line through the
                    // vanishing point crosses the corner.
                    const double at_corner =
                        x < 160.0 ? 150.0 + (y - 150.0) * 260.0 / (x + 100.0) : 150.0 + (y - 150.0) * 260.0 / (420.0 - x);
                    const bool bright = int(std::floor((at_corner - 150.0) / 12.0)) % 2 == 0;
                    sum += (x < 160.0 ? 40.0 : 70.0) + (bright ? 140.0 : 0.0);
                }
            }
            for (int l = 0; l < 3; ++l)
                a.set(r, c, l, sum / 16.0);
        }
    }
    return a;
}

// The x value the normals take for a superpixel at (px, py) whose edge
// points at the vanishing point (vx, horizon row).
double wall_x(double vx, double px, double py, const VIntrinsic& k)
{
    const double m = (vx - k.cx) / k.fx, l = std::sqrt(m * m + 1.0);
    const double rx = (px - k.cx) / k.fx, ry = (py - k.cy) / k.fy;
    const double facing = (rx / l - m / l) / std::sqrt(rx * rx + ry * ry + 1.0);
    return facing > 0.0 ? -1.0 / l : 1.0 / l;
}

}  // namespace

TEST(NormalsFromGradientsTest, BuildingCornerGivesEachWallItsNormal)
{
    const VArray image = building_corner();
    VSegmentLattice lattice;
    lattice.set_resolution(15);
    const VSegmentation cells = lattice.segment_image(image);
    ASSERT_EQ(cells.inq_no_segments(), 225);

    const VIntrinsic k(600.0, 600.0, 150.0, 150.0, 0.0);
    NormalsFromGradients normals;
    normals.precompute(image, cells, VImage());
    VRandSeed(12);
    const VArray n = normals.inq_all_normals(VProjPoint2D(0, 1, -150), 15, k);
    ASSERT_EQ(n.inq_no_cols(), 225);
    const double left = wall_x(-100.0, 80.0, 60.0, k), right = wall_x(420.0, 230.0, 60.0, k);
    ASSERT_GT(std::fabs(left - right), 0.5);
    for (int column = 0; column < 15; ++column) {
        if (column == 7 || column == 8)
            continue;  // the lattice columns at the corner may hold both walls
        const double expected = column < 8 ? left : right;
        for (int row = 0; row < 15; ++row) {
            const int s = row * 15 + column;
            EXPECT_NEAR(n.inq(0, s), expected, 0.02) << "column " << column;
            EXPECT_NEAR(n.inq(2, s), 1.0 - expected * expected, 0.04) << "column " << column;
        }
    }
}
