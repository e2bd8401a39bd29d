// Orientation histograms of superpixels: ramps give one bin, layers stack
// their bins, opposite directions lie half the bins apart, constant
// pictures and the outer frame contribute nothing, and the size and
// initialisation reports.
#include "vision/descriptors/segment/VSegmentDescriptorSIFT.h"

#include "vision/core/array/VArrayInt.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// A picture whose layer `ramp_layer` rises by dx per column and dy per row;
// the other layers are constant.
VArray ramp(int rows, int cols, int layers, int ramp_layer, double dx, double dy)
{
    // Along the ramp the gradient is (dx, dy) at each inner pixel, so a single orientation occurs.
    // The other layers have no gradient at all.
    VArray a(rows, cols, layers);
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                a.set(r, c, l, l == ramp_layer ? 100.0 + dx * c + dy * r : 50.0);
    return a;
}

// Two superpixels: the left and the right half.
VSegmentation halves(int rows, int cols)
{
    // The left half is label 0 and is not written; the loop relies on a new VArrayInt holding
    // zeros.
    VArrayInt map(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = cols / 2; c < cols; ++c)
            map.set(r, c, 1);
    return VSegmentation(map, 2);
}

}  // namespace

TEST(VSegmentDescriptorSIFTTest, RampsFallIntoOneBin)
{
    // The expected rows follow row = layer * n + (angle + 180) * n / 360, with the angle of (dx,
    // dy) in degrees. For n = 8, a rise to the right (0) gives 4 and a rise downwards (90) gives
    // 6; on layer 2 the first becomes 2 * 8 + 4 = 20. For n = 64, 0 gives 32, and the opposite
    // direction (180) gives 64, which wraps round to 0.
    struct Case {
        int layers, ramp_layer;
        unsigned n;
        double dx, dy;
        int row;  // the one row holding the whole weight
    };
    for (const Case& c : {Case{1, 0, 8, 1.0, 0.0, 4}, Case{1, 0, 8, 0.0, 1.0, 6}, Case{3, 2, 8, 1.0, 0.0, 20},
                          Case{1, 0, 64, 1.0, 0.0, 32}, Case{1, 0, 64, -1.0, 0.0, 0}}) {
        SCOPED_TRACE(c.row);
        VSegmentDescriptorSIFT descriptor;
        descriptor.no_orientations = c.n;
        const VArray h =
            descriptor.inq_descriptor_superpixel_map(ramp(20, 24, c.layers, c.ramp_layer, c.dx, c.dy), halves(20, 24));
        // Each layer has its own block of n bins, one block below the other: three layers of 8
        // bins make 24 rows.
        ASSERT_EQ(h.inq_no_rows(), int(c.layers * c.n));
        ASSERT_EQ(h.inq_no_cols(), 2);
        EXPECT_EQ(descriptor.inq_descriptor_length(), int(c.layers * c.n));
        // The one bin holds 1 and not the number of pixels, so a column is normalised to a sum of
        // 1. The constant layers of the three-layer case keep their bins at 0.
        for (int id = 0; id < 2; ++id)
            for (int r = 0; r < h.inq_no_rows(); ++r)
                EXPECT_NEAR(h.inq(r, id), r == c.row ? 1.0 : 0.0, 1e-12) << r << ", " << id;
    }
}

TEST(VSegmentDescriptorSIFTTest, ConstantPicturesAndTheFrameGiveNothing)
{
    // A superpixel without any gradient has a histogram that sums to 0. Normalising it must leave
    // zeros, since 0 / 0 would give NaN and fail the exact comparison.
    VSegmentDescriptorSIFT descriptor;
    const VArray flat = descriptor.inq_descriptor_superpixel_map(ramp(10, 12, 1, 0, 0.0, 0.0), halves(10, 12));
    ASSERT_EQ(flat.inq_no_cols(), 2);
    for (int i = 0; i < flat.inq_count(); ++i)
        EXPECT_EQ(flat.inq(i), 0.0);

    // A steep ramp, and a mask over the outer frame only.
    descriptor.precompute(ramp(10, 12, 1, 0, 30.0, 7.0));
    // Label 1 is the one-pixel border and label 0 the inside. The ramp is steep on the border too,
    // so one border pixel taken into the histogram would already make a bin nonzero.
    VArrayInt frame(10, 12);
    for (int r = 0; r < 10; ++r)
        for (int c = 0; c < 12; ++c)
            frame.set(r, c, (r == 0 || r == 9 || c == 0 || c == 11) ? 1 : 0);
    const VArray h = descriptor.inq_descriptor_binary_mask(VSegmentation(frame, 2));
    ASSERT_EQ(h.inq_no_rows(), 8);
    for (int i = 0; i < h.inq_count(); ++i)
        EXPECT_EQ(h.inq(i), 0.0);
}

TEST(VSegmentDescriptorSIFTTest, MisfitMapsAndEarlyMasksAreReported)
{
    // The same object serves both failures: first a mask before any precompute(), then a map of 13
    // columns for a picture of 12. Each must give an empty array and exactly one report.
    VSegmentDescriptorSIFT descriptor;
    {
        ReportCapture capture;
        EXPECT_TRUE(descriptor.inq_descriptor_binary_mask(halves(10, 12)).inq_is_empty());
        EXPECT_TRUE(capture.single().startsWith(
            "VSegmentDescriptorSIFT::inq_descriptor_binary_mask -- descriptor not initialized."));
    }
    ReportCapture capture;
    EXPECT_TRUE(descriptor.inq_descriptor_superpixel_map(ramp(10, 12, 1, 0, 1, 0), halves(10, 13)).inq_is_empty());
    EXPECT_EQ(capture.single(), QString("VSegmentDescriptorSIFT::compute_descriptor_superpixel_map -- superpixel "
                                        "map dimensions are different from image dimensions.\n"));
}

TEST(VSegmentDescriptorSIFTTest, StoredCountsWithoutBinsAreRefused)
{
    // The counts are stored as text, so a negative one can be written although no_orientations is
    // unsigned. Taken over unchecked, -3 would wrap to a huge number of bins and 0 would leave
    // none.
    for (const char* count : {"0", "-3"}) {
        SCOPED_TRACE(count);
        VXmlDoc doc;
        VXmlNode built(&doc, VString("VSegmentDescriptorSIFT"));
        built.add_property(VString("no_orientations"), VString(count));
        doc.add_root(built);
        VSegmentDescriptorSIFT descriptor;
        // Six differs from the 8 bins a fresh descriptor has, so a reader that reset the member
        // instead of keeping it would be noticed.
        descriptor.no_orientations = 6;
        ReportCapture capture;
        EXPECT_FALSE(descriptor.read_config_from_xml(doc.inq_root()));
        EXPECT_EQ(capture.single(), QString("VSegmentDescriptorSIFT::read_config_from_xml -- the number of "
                                            "orientations must be positive\n"));
        EXPECT_EQ(descriptor.no_orientations, 6u);
        // After the refusal the descriptor still works, and with the old count: one layer of 6
        // bins gives 6 rows.
        const VArray h = descriptor.inq_descriptor_superpixel_map(ramp(20, 24, 1, 0, 1.0, 0.0), halves(20, 24));
        EXPECT_EQ(h.inq_no_rows(), 6);
    }
}
