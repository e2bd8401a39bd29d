// VTopoSIFT and VTopoSIFT2Scale: gradients and bins of ramps, the windows at
// the image corners, the normalisation, the configuration and creation by
// name, and the two-scale patches.
#include "vision/descriptors/dense/VTopoSIFT.h"
#include "vision/descriptors/dense/VTopoSIFT2Scale.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/geometry/point/VPoint2D.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

// A grey image (three equal layers) of rows x cols with value f(x, y).
template <typename F>
VArray grey_image(int rows, int cols, F f)
{
    VArray image(rows, cols, 3);
    // f is called as (column, row), the reverse of the row-first order of set, and once for each
    // layer of a pixel. The layers are equal only if f returns the same value for the same
    // arguments.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int l = 0; l < 3; ++l)
                image.set(r, c, l, f(c, r));
    return image;
}

VArray random_image(int rows, int cols)
{
    // The fixed seed gives the same image for the same size on each run, so expected values taken
    // from one call stay comparable.
    std::mt19937 gen(7);
    std::uniform_int_distribution<int> value(0, 255);
    // The position is ignored and a new number is drawn on each call. As grey_image calls once per
    // layer, the three layers of a random image hold different values.
    return grey_image(rows, cols, [&](int, int) { return double(value(gen)); });
}

// The histogram of one square of pixels, columns c0 .. c1 - 1 and rows
// r0 .. r1 - 1, from the stored magnitudes and bins.
std::vector<double> block_histogram(const VTopoSIFT& sift, int c0, int c1, int r0, int r1)
{
    // Eight entries match the default number of orientations. A sift set to more would index past
    // the end here. An empty range, such as c0 == c1, leaves the histogram at zero.
    std::vector<double> h(8, 0.0);
    for (int r = r0; r < r1; ++r)
        for (int c = c0; c < c1; ++c)
            h[sift.inq_orientation_bins().inq(r, c)] += sift.inq_magnitudes().inq(r, c);
    return h;
}

// Blocks lie row by row in the descriptor with eight bins each: block bx = 1, by = 2 starts at (4
// * 2 + 1) * 8 = 72.
void expect_block(const VArray& d, int bx, int by, const std::vector<double>& expected)
{
    for (int o = 0; o < 8; ++o)
        EXPECT_NEAR(d.inq((4 * by + bx) * 8 + o), expected[size_t(o)], 1e-9) << bx << ", " << by << ", " << o;
}

}  // namespace

TEST(VTopoSIFTTest, RampsGiveSobelMagnitudesAndCentredBins)
{
    struct Case {
        const char* name;
        double dx, dy;  // slope of the grey value along x and y
        int bin;
    };
    // Sobel of a slope s is 8 s. Angle 0 is bin 4, pi / 2 bin 6, -pi / 2 bin 2;
    // angles just below pi round to bin 8, which is stored as 0.
    const Case cases[] = {{"rising x", 3.0, 0.0, 4}, {"rising y", 0.0, 2.0, 6}, {"falling y", 0.0, -2.0, 2},
                          {"falling x", -3.0, 0.0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VTopoSIFT sift;
        // The offset of 100 keeps the ramps between 76 (100 - 3 * 8) and 124, so no pixel turns
        // negative on the falling ones.
        EXPECT_TRUE(sift.compute(grey_image(7, 9, [&](int x, int y) { return 100.0 + c.dx * x + c.dy * y; })));
        // For the x ramps this is 8 * 3 = 24, for the y ramps 8 * 2 = 16.
        const double magnitude = 8.0 * std::hypot(c.dx, c.dy);
        for (int r = 0; r < 7; ++r)
            for (int x = 0; x < 9; ++x) {
                // The outermost pixels lack a full 3 x 3 neighbourhood; the class leaves them at
                // magnitude 0 and bin 0, whatever the slope.
                const bool ring = r == 0 || x == 0 || r == 6 || x == 8;
                EXPECT_NEAR(sift.inq_magnitudes().inq(r, x), ring ? 0.0 : magnitude, 1e-6);
                EXPECT_EQ(sift.inq_orientation_bins().inq(r, x), ring ? 0 : c.bin);
            }
    }
}

TEST(VTopoSIFTTest, CornerWindowsSkipBlocksStartingOutsideAndCutBlocksRunningPast)
{
    VTopoSIFT sift;
    // Neither side is a multiple of the block side 4, and the two differ, so mixed-up rows and
    // columns would be noticed.
    const int rows = 23, cols = 31;
    sift.compute(random_image(rows, cols));
    // Passing false asks for the plain sums without normalisation, which can be compared directly
    // with the stored magnitudes.
    const VArray first = sift.inq_descriptor(0, 0, false);
    ASSERT_EQ(first.inq_count(), 128);
    const std::vector<double> none(8, 0.0);
    for (int bx = 0; bx < 4; ++bx)
        for (int by = 0; by < 4; ++by) {
            // The window reaches 8 pixels left of and above the query, so at (0, 0) blocks 0 and 1
            // start at -8 and -4 and stay empty. Blocks 2 and 3 cover pixels 0 to 3 and 4 to 7.
            if (bx >= 2 && by >= 2)
                expect_block(first, bx, by,
                             block_histogram(sift, (bx - 2) * 4, (bx - 1) * 4, (by - 2) * 4, (by - 1) * 4));
            else
                expect_block(first, bx, by, none);
        }

    const VArray last = sift.inq_descriptor(cols - 1, rows - 1, false);
    // Offsets -8 and -4 whole, 0 cut to the last column or row, +4 nothing.
    const int starts_x[4] = {cols - 9, cols - 5, cols - 1, cols};
    // With 31 columns the query is at x = 30 and the blocks cover 22 to 25, 26 to 29 and column 30
    // alone. The fourth would start at 34, so its start and end are both 31 and its histogram is
    // empty.
    const int ends_x[4] = {cols - 5, cols - 1, cols, cols};
    const int starts_y[4] = {rows - 9, rows - 5, rows - 1, rows};
    const int ends_y[4] = {rows - 5, rows - 1, rows, rows};
    for (int bx = 0; bx < 4; ++bx)
        for (int by = 0; by < 4; ++by)
            expect_block(last, bx, by, block_histogram(sift, starts_x[bx], ends_x[bx], starts_y[by], ends_y[by]));
}

TEST(VTopoSIFTTest, DescriptorsAreClampedUnitVectorsInPixelOrder)
{
    VTopoSIFT sift;
    sift.compute(random_image(12, 10));
    // The raw and the normalised vector of the same pixel are both needed: the first gives the
    // unit values from which the second is rebuilt.
    const VArray raw = sift.inq_descriptor(5, 6, false);
    const VArray d = sift.inq_descriptor(5, 6);
    double norm = 0.0, raw_norm = 0.0;
    for (int i = 0; i < 128; ++i) {
        norm += d.inq(i) * d.inq(i);
        raw_norm += raw.inq(i) * raw.inq(i);
    }
    EXPECT_NEAR(norm, 1.0, 1e-9);
    // Clamping at 0.2 and scaling again: every value is the clamped unit
    // value times one common factor.
    double factor = 0.0;
    // The first non-zero entry fixes the common factor and the later ones must agree with it. Zero
    // entries are passed over, since dividing by a clamped value of 0 would give no factor.
    for (int i = 0; i < 128; ++i)
        if (raw.inq(i) > 0.0) {
            const double clamped = std::min(raw.inq(i) / std::sqrt(raw_norm), 0.2);
            if (factor == 0.0)
                factor = d.inq(i) / clamped;
            EXPECT_NEAR(d.inq(i), clamped * factor, 1e-9);
        }
    // Clamping can only shorten a unit vector, so bringing it back to length 1 never needs a
    // factor below 1.
    EXPECT_GE(factor, 1.0);

    const VArray dense = sift.inq_dense_descriptors();
    ASSERT_EQ(dense.inq_no_rows(), 128);
    // One column for each of the 12 * 10 pixels; pixel (5, 6) is column 5 + 6 * 10 = 65.
    ASSERT_EQ(dense.inq_no_cols(), 120);
    EXPECT_TRUE(dense.inq_col(5 + 6 * 10) == d);
    EXPECT_TRUE(dense.inq_col(0) == sift.inq_descriptor(0, 0));

    // A uniform image has no gradient at all.
    sift.compute(grey_image(12, 10, [](int, int) { return 40.0; }));
    // The norm is 0 here. Dividing by it would give NaN, which fails the comparison with 0 below.
    const VArray flat = sift.inq_descriptor(5, 6, false);
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(flat.inq(i), 0.0);
}

TEST(VTopoSIFTTest, PositionsOutsideTheImageAreReported)
{
    VTopoSIFT sift;
    {
        // Nothing has been computed yet, so even (0, 0) lies outside.
        ReportCapture reports;
        EXPECT_TRUE(sift.inq_descriptor(0, 0).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoSIFT::inq_descriptor -- (x,y) outside image range\n");
    }
    sift.compute(random_image(5, 6));
    // The image has 5 rows and 6 columns: x = 6 and y = 5 are the first positions past the edge,
    // and (5, 4), checked at the end, is the last one inside.
    for (const VPoint2D& p : {VPoint2D(-1, 0), VPoint2D(6, 0), VPoint2D(0, -1), VPoint2D(0, 5)}) {
        ReportCapture reports;
        EXPECT_TRUE(sift.inq_descriptor(int(p.x), int(p.y)).inq_is_empty());
        EXPECT_EQ(reports.texts().size(), 1);
    }
    EXPECT_EQ(sift.inq_descriptor(5, 4).inq_count(), 128);
}

TEST(VTopoSIFTTest, ConfigurationSetsTheGridAndItsDerivedSizes)
{
    VTopoSIFT sift;
    EXPECT_EQ(sift.inq_descriptor_length(), 128);
    EXPECT_EQ(sift.inq_half_window(), 8);
    VXmlDoc doc;
    VXmlNode built(&doc, VString("VRegionDescriptionSIFTParams"));
    // Two blocks a side with four orientations give 2 * 2 * 4 = 16 values. The block side is not
    // stored, so it keeps its default of 4 and half the window is 2 * 4 / 2 = 4.
    built.add_property("no_sub_blocks", 2);
    built.add_property("no_orientations", 4);
    StoredElement stored(built);
    EXPECT_TRUE(sift.read_config_from_xml(stored.root()));
    EXPECT_EQ(sift.inq_descriptor_length(), 16);
    EXPECT_EQ(sift.inq_half_window(), 4);
    // Parameter 0 is the block side in pixels, 1 the blocks per side, 2 the orientations. Index 3
    // has no parameter behind it and answers -1.
    EXPECT_EQ(sift.inq_parameter(0), 4);
    EXPECT_EQ(sift.inq_parameter(1), 2);
    EXPECT_EQ(sift.inq_parameter(2), 4);
    EXPECT_EQ(sift.inq_parameter(3), -1);
    sift.compute(random_image(9, 9));
    EXPECT_EQ(sift.inq_descriptor(4, 4).inq_count(), 16);

    StoredElement written(sift.write_config_to_xml(&doc));
    // A new object starts from the default length of 128, so a length of 16 after reading shows
    // that the written element carries the settings.
    VTopoSIFT other;
    other.read_config_from_xml(written.root());
    EXPECT_EQ(other.inq_descriptor_length(), 16);
    // The derived sizes follow a direct change at once: 2 blocks of 3 pixels give a half window of
    // 3.
    other.set_parameter(0, 3);
    EXPECT_EQ(other.inq_half_window(), 3);
    // An index without a parameter leaves the settings as they were.
    other.set_parameter(7, 1);
    EXPECT_EQ(other.inq_descriptor_length(), 16);
}

TEST(VTopoSIFTTest, NonPositiveOrientationCountsAreRefused)
{
    // A stored count of 0 would leave the first query no bin to write.
    for (const int count : {0, -3}) {
        VTopoSIFT sift;
        VXmlDoc doc;
        VXmlNode built(&doc, VString("VRegionDescriptionSIFTParams"));
        built.add_property("no_sub_blocks", 2);
        built.add_property("no_orientations", count);
        StoredElement stored(built);
        ReportCapture reports;
        // False does not mean that nothing was read: the bad count is dropped, the default of 8
        // stays, and the block count of 2 is kept, giving 2 * 2 * 8 = 32 values.
        EXPECT_FALSE(sift.read_config_from_xml(stored.root()));
        EXPECT_EQ(reports.single().toStdString(),
                  "VTopoSIFT::read_config_from_xml -- the number of orientations must be positive\n");
        EXPECT_EQ(sift.inq_parameter(2), 8);
        EXPECT_EQ(sift.inq_parameter(1), 2);  // the other values are still taken
        EXPECT_EQ(sift.inq_descriptor_length(), 32);
        sift.compute(random_image(9, 9));
        EXPECT_EQ(sift.inq_descriptor(4, 4).inq_count(), 32);
    }
    // The same count set directly is refused the same way, and the
    // histograms keep their bins.
    for (const int count : {0, -3}) {
        VTopoSIFT sift;
        // This is set before the capture begins, and makes the expected length 32 instead of the
        // default 128.
        ASSERT_TRUE(sift.set_parameter(1, 2));
        ReportCapture reports;
        EXPECT_FALSE(sift.set_parameter(2, count));
        EXPECT_EQ(reports.single().toStdString(),
                  "VTopoSIFT::set_parameter -- the number of orientations must be positive\n");
        EXPECT_EQ(sift.inq_parameter(2), 8);
        EXPECT_EQ(sift.inq_descriptor_length(), 32);
        sift.compute(random_image(9, 9));
        const VArray d = sift.inq_descriptor(4, 4, false);
        ASSERT_EQ(d.inq_count(), 32);
        // The length alone would also hold for an all-zero vector; a positive sum shows that
        // magnitudes still reach the bins.
        double sum = 0.0;
        for (int i = 0; i < 32; ++i)
            sum += d.inq(i);
        EXPECT_GT(sum, 0.0);
    }
    VTopoSIFT sift;
    // A positive count is accepted: 4 * 4 blocks with 4 bins give 64.
    EXPECT_TRUE(sift.set_parameter(2, 4));
    EXPECT_EQ(sift.inq_descriptor_length(), 64);
    EXPECT_FALSE(sift.set_parameter(3, 4));
}

TEST(VTopoSIFTTest, TheFamilyBuildsBothMembers)
{
    const std::unique_ptr<VTopoBase> sift = VTopoBase::new_instance("VTopoSIFT");
    ASSERT_NE(sift, nullptr);
    EXPECT_EQ(sift->inq_component_sub_type(), VString("VTopoSIFT"));
    EXPECT_EQ(sift->inq_descriptor_length(), 128);
    const std::unique_ptr<VTopoBase> two = VTopoBase::new_instance("VTopoSIFT2Scale");
    ASSERT_NE(two, nullptr);
    EXPECT_EQ(two->inq_component_sub_type(), VString("VTopoSIFT2Scale"));
}

TEST(VTopoSIFT2ScaleTest, QueriesDescribeThePatchCentredOnThePixel)
{
    VTopoSIFT2Scale sift;
    // The settings go in through the region descriptor and reach the second object by the XML
    // element alone, so a value lost in writing or reading would change the descriptors compared
    // below.
    sift.inq_region_descriptor().set_descriptor_parameters(16, 16, true, 2, 2, false);
    VXmlDoc doc;
    StoredElement written(sift.write_config_to_xml(&doc));
    EXPECT_EQ(written.root().inq_name(), VString("VTopoSIFT2Scale"));
    VTopoSIFT2Scale read;
    EXPECT_TRUE(read.read_config_from_xml(written.root()));
    EXPECT_EQ(read.inq_descriptor_length(), sift.inq_descriptor_length());

    const VArray image = random_image(40, 50);
    EXPECT_TRUE(read.compute(image));
    // The reference gets the same settings directly and works on a patch cut out by hand,
    // independent of the dense class.
    VRegionDescriptorSIFT2Scale reference;
    reference.set_descriptor_parameters(16, 16, true, 2, 2, false);
    // A 16 x 16 patch around (20, 18) lies well inside the 50 x 40 image, so no border handling
    // enters the comparison.
    const VArray patch = image.inq_data_in_rect(VRect(VPoint2D(20, 18), 16, 16, 0.0));
    const VArray expected = reference.compute(patch);
    ASSERT_FALSE(expected.inq_is_empty());
    EXPECT_TRUE(read.inq_descriptor(20, 18) == expected);
    // Two distant pixels must differ; otherwise a descriptor that ignored its position could pass.
    EXPECT_FALSE(read.inq_descriptor(20, 18) == read.inq_descriptor(30, 10));
}
