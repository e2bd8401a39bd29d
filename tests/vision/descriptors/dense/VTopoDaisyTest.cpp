// VTopoDaisy and its engine: lengths, uniform images, reports, unit
// histograms, the dense layout against a shifted image, the orientation
// bins of a turned edge, the configuration and the family.
#include "vision/descriptors/dense/VTopoDaisy.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// A smooth textured grey image, shifted by (sx, sy): pixel (x, y) holds the
// pattern at (x - sx, y - sy).
VArray texture(int rows, int cols, int sx = 0, int sy = 0)
{
    VArray a(rows, cols, 1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
            const double x = c - sx, y = r - sy;
            // The two waves add at most 110 to the mean of 128, so values stay between 18 and 238.
            // A shift does not wrap round: pixels left of sx or above sy take the pattern at
            // negative coordinates.
            a.set(r, c, 128.0 + 60.0 * std::sin(0.21 * x + 0.05 * y) + 50.0 * std::cos(0.13 * y - 0.02 * x * x / 40.0));
        }
    return a;
}

// Index of the largest of the first eight values (the centre histogram).
int centre_peak(const VArray& d)
{
    // The comparison is strict, so the lowest bin wins a tie and an all-zero histogram answers 0.
    int best = 0;
    for (int o = 1; o < 8; ++o)
        if (d.inq(o) > d.inq(best))
            best = o;
    return best;
}

}  // namespace

TEST(VTopoDaisyTest, LengthFollowsTheConfiguration)
{
    VTopoDaisy f;
    // 25 histograms of 8 bins each, the layout the loops in the later tests rely on.
    EXPECT_EQ(f.inq_descriptor_length(), 200);
    f.no_radial = 2;
    f.no_angles = 4;
    f.no_grad_hist = 4;
    // Two rings of four points plus the centre make 9 histograms, and 9 * 4 bins = 36.
    EXPECT_EQ(f.inq_descriptor_length(), 36);
    ASSERT_TRUE(f.compute(texture(30, 40)));
    EXPECT_EQ(f.inq_descriptor(5, 5).inq_count(), 36);
    // The valid area is the whole image, with no border taken off: 40 columns wide and 30 rows
    // high.
    const VRect r = f.inq_valid_rect();
    EXPECT_EQ(r.width, 40.0);
    EXPECT_EQ(r.height, 30.0);
    EXPECT_EQ(f.inq_valid_width(), 40.0);
    EXPECT_EQ(f.inq_valid_height(), 30.0);
}

TEST(VTopoDaisyTest, AUniformImageGivesZeros)
{
    VTopoDaisy f(VArray::ones_array(24, 30, 3) * 77.0);
    // Two opposite corners and the middle, as (x, y); (29, 23) is the last pixel of 24 rows by 30
    // columns. Without gradients the histograms have no length to divide by, and they must come
    // out as exact zeros.
    for (const auto& p : {std::pair<int, int>{0, 0}, {29, 23}, {15, 12}}) {
        const VArray d = f.inq_descriptor(p.first, p.second);
        ASSERT_EQ(d.inq_count(), 200);
        for (int i = 0; i < 200; ++i)
            ASSERT_EQ(d.inq(i), 0.0) << i;
    }
}

TEST(VTopoDaisyTest, QueriesBeforeComputeAndOutsideAreReported)
{
    VTopoDaisy f;
    const QString report = "VTopoDaisy::inq_descriptor -- the descriptor cannot be computed\n";
    {
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(0, 0).inq_is_empty());
        EXPECT_EQ(reports.single(), report);
    }
    ASSERT_TRUE(f.compute(texture(20, 25)));
    EXPECT_EQ(f.inq_descriptor(24, 19).inq_count(), 200);
    // The first column past the right edge, the first row past the bottom, and a negative x. Each
    // gets a fresh capture, and the report is the same one as before any compute.
    for (const auto& p : {std::pair<int, int>{25, 0}, {0, 20}, {-1, 3}}) {
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(p.first, p.second).inq_is_empty());
        EXPECT_EQ(reports.single(), report);
    }
}

TEST(VTopoDaisyTest, EveryHistogramHasUnitLengthOrIsZero)
{
    VArray image = texture(40, 50);
    // A flat band: histograms there are zero.
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 50; ++c)
            if (c >= 30)
                image.set(r, c, 90.0);
    VTopoDaisy f;
    f.initial_radius = 6.0;
    ASSERT_TRUE(f.compute(image));
    int zero = 0, unit = 0;
    // Every third row and second column gives 14 * 25 = 350 descriptors, enough to meet both the
    // texture and the flat band.
    for (int y = 0; y < 40; y += 3)
        for (int x = 0; x < 50; x += 2) {
            const VArray d = f.inq_descriptor(x, y);
            // Histogram h takes the eight values from 8 * h to 8 * h + 7.
            for (int h = 0; h < 25; ++h) {
                double sum = 0.0;
                for (int o = 0; o < 8; ++o) {
                    EXPECT_GE(d.inq(8 * h + o), 0.0);
                    sum += d.inq(8 * h + o) * d.inq(8 * h + o);
                }
                // Compared with exact zero on purpose: a histogram with only a tiny remainder goes
                // to the other branch and must have unit length there.
                if (sum == 0.0) {
                    ++zero;
                } else {
                    ++unit;
                    EXPECT_NEAR(sum, 1.0, 1e-5);
                }
            }
        }
    // Both counters must have moved, or one of the two branches above would have passed without
    // being tried.
    EXPECT_GT(zero, 0);
    EXPECT_GT(unit, 0);
}

TEST(VTopoDaisyTest, ShiftedImagesGiveTheSameDescriptorAtTheShiftedPixel)
{
    VTopoDaisy a, b;
    // The smoothing and the outer ring reach about 70 pixels.
    ASSERT_TRUE(a.compute(texture(200, 220)));
    ASSERT_TRUE(b.compute(texture(200, 220, 7, 3)));
    // These pixels, and their shifted partners in b, lie more than 70 pixels from each border, so
    // the different image edges cannot reach the descriptors. The nearest is (108, 102) in row and
    // column terms, 92 rows above the bottom.
    for (const auto& p : {std::pair<int, int>{100, 100}, {110, 95}, {95, 105}}) {
        const VArray da = a.inq_descriptor(p.first, p.second);
        const VArray db = b.inq_descriptor(p.first + 7, p.second + 3);
        ASSERT_EQ(da.inq_count(), 200);
        for (int i = 0; i < 200; ++i)
            ASSERT_NEAR(da.inq(i), db.inq(i), 1e-4) << i;
    }
    // Away from the pixel the descriptor differs.
    EXPECT_FALSE(a.inq_descriptor(100, 100) == a.inq_descriptor(101, 100));
}

TEST(VTopoDaisyTest, ATurnedEdgeMovesTheCentrePeakByAQuarterTurn)
{
    // A vertical step (brighter to the right) and the same step turned by 90
    // degrees (brighter downwards).
    VArray vertical(40, 40, 1), horizontal(40, 40, 1);
    for (int r = 0; r < 40; ++r)
        for (int c = 0; c < 40; ++c) {
            vertical.set(r, c, c >= 20 ? 200.0 : 50.0);
            horizontal.set(r, c, r >= 20 ? 200.0 : 50.0);
        }
    VTopoDaisy a(vertical), b(horizontal);
    const int pa = centre_peak(a.inq_descriptor(20, 20));
    const int pb = centre_peak(b.inq_descriptor(20, 20));
    EXPECT_EQ(pa, 0);
    // Eight bins cover the full turn at 45 degrees each, so a quarter turn is 2 bins. Adding 8
    // keeps the remainder from going negative when pb is the smaller index.
    EXPECT_EQ((pb - pa + 8) % 8, 2);
}

TEST(VTopoDaisyTest, TheEngineKeepsScaledFloatsAndRunsInOrder)
{
    // Two rows of three pixels, stored row by row in steps of 51, which is a fifth of 255.
    const double grey[6] = {0.0, 51.0, 102.0, 153.0, 204.0, 255.0};
    VDaisyEngine engine;
    engine.set_image(grey, 2, 3);
    engine.set_verbosity(3);
    engine.set_parameters(2.0, 1, 4, 4);
    // One ring of four points plus the centre gives 5 histograms, and 5 * 4 bins = 20.
    EXPECT_EQ(engine.inq_descriptor_size(), 20);
    EXPECT_EQ(engine.inq_rows(), 2);
    EXPECT_EQ(engine.inq_cols(), 3);
    // The order matters: normalising works on the dense values that compute_descriptors has
    // filled, and those depend on the image and parameters set above.
    engine.initialize_single_descriptor_mode();
    engine.compute_descriptors();
    engine.normalize_descriptors();
    // The ramp rises along x and y: no negative bins, every histogram unit.
    const float* d = engine.inq_dense_descriptors();
    // The dense buffer holds the 6 pixels one after another, 5 histograms each, so h runs over 30
    // histograms. A zero one is not accepted here, because the ramp has a gradient at each pixel.
    for (int h = 0; h < 6 * 5; ++h) {
        double sum = 0.0;
        for (int o = 0; o < 4; ++o)
            sum += double(d[4 * h + o]) * d[4 * h + o];
        EXPECT_NEAR(sum, 1.0, 1e-5) << h;
    }
    EXPECT_LT(engine.inq_level_sigma(0), engine.inq_level_sigma(1));
}

TEST(VTopoDaisyTest, ConfigurationAndFamily)
{
    VTopoDaisy original;
    original.initial_radius = 9.5;
    original.no_radial = 2;
    original.no_angles = 6;
    original.no_grad_hist = 4;
    VXmlDoc doc;
    // Kept in a named variable so that the document it owns outlives node, which is used down to
    // the end of the test.
    StoredElement stored(original.write_config_to_xml(&doc));
    const VXmlNode node = stored.root();
    EXPECT_EQ(node.inq_name(), VString("VTopoDaisyConfig"));
    std::unique_ptr<VTopoBase> made = VTopoBase::new_instance("VTopoDaisy");
    auto* read = dynamic_cast<VTopoDaisy*>(made.get());
    // The cast gives null both when the factory made nothing and when it made another type, so
    // this one check covers both.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->inq_component_sub_type(), VString("VTopoDaisy"));
    EXPECT_TRUE(read->read_config_from_xml(node));
    EXPECT_EQ(read->initial_radius, 9.5);
    EXPECT_EQ(read->no_radial, 2);
    EXPECT_EQ(read->no_angles, 6);
    EXPECT_EQ(read->no_grad_hist, 4);
    // (2 * 6 + 1) * 4 = 52, so the three counts just read also drive the length.
    EXPECT_EQ(read->inq_descriptor_length(), 52);
}
