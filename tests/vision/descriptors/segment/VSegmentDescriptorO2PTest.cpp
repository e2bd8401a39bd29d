// VSegmentDescriptorO2P: lengths of both types, pooling of equal features,
// one-pixel max pooling, grid columns, empty segments, masks against the
// superpixel columns, one and all threads, the configuration and reports.
#include "vision/descriptors/segment/VSegmentDescriptorO2P.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"
#include "vision/segmentation/colour/VColourConvert.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/descriptors/segment/SegmentTestImages.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

using segment_test::uniform;

// The upper triangle of f f^T, row by row, each value to the signed power p.
std::vector<double> upper_outer(const std::vector<double>& f, double p)
{
    // A feature of n values gives n(n+1)/2 entries: 3 give 6, 7 give 28 and 9 give 45. Row i
    // starts at its diagonal entry, so f = (a, b) gives aa, ab, bb; the tests compare by position
    // and rely on this order.
    std::vector<double> out;
    for (size_t i = 0; i < f.size(); ++i)
        for (size_t j = i; j < f.size(); ++j) {
            const double v = f[i] * f[j];
            // The power goes on the magnitude and the sign is put back afterwards, because
            // std::pow of a negative base with a fractional exponent is NaN. With p = 0.5, v =
            // -0.25 becomes -0.5.
            out.push_back((v < 0 ? -1.0 : 1.0) * std::pow(std::abs(v), p));
        }
    return out;
}

// Colour cues only: RGB, HSV and Lab.
VSegmentDescriptorO2P colour_only(double power)
{
    // Type 1 starts with every cue that the length test counts, so the unwanted ones are switched
    // off here. The switches are plain members: the stored lengths follow them only through
    // update_descriptor_length(), which therefore comes last. What remains is three colour spaces
    // of three channels, 9 values per pixel and 45 pooled.
    VSegmentDescriptorO2P d(1);
    d.use_sift = false;
    d.use_pixel_location = false;
    d.use_location = false;
    d.power_normalization_coefficient = power;
    d.update_descriptor_length();
    return d;
}

}  // namespace

TEST(VSegmentDescriptorO2PTest, TypesGiveTheirLengths)
{
    // The upper triangle for 128 local values: 128 * 129 / 2 = 8256.
    EXPECT_EQ(VSegmentDescriptorO2P(0).inq_descriptor_length(), 8256);
    EXPECT_EQ(VSegmentDescriptorO2P(0).inq_local_feature_length(), 128);
    const VSegmentDescriptorO2P all(1);
    // 141 local values are 128 of SIFT, 9 of colour and 4 of pixel position. Their triangle has
    // 141 * 142 / 2 = 10011 entries, and the two for the segment's location bring it to 10013.
    EXPECT_EQ(all.inq_descriptor_length(), 10013);
    EXPECT_EQ(all.inq_local_feature_length(), 141);
    EXPECT_EQ(all.power_normalization_coefficient, 0.75);
    EXPECT_TRUE(all.use_average_pooling);
    // Creation by name gives the type 0 layout, as the length 8256 below shows.
    const std::unique_ptr<VSegmentDescriptorBase> made = VSegmentDescriptorBase::new_instance("VSegmentDescriptorO2P");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_descriptor_length(), 8256);
}

TEST(VSegmentDescriptorO2PTest, EqualFeaturesPoolToTheirOuterProduct)
{
    // In a picture of one colour each pixel has the same feature f, so the mean of f f^T over a
    // segment of whatever shape is f f^T itself. Power 1 leaves these products as they are, and
    // the expected column can be worked out by hand.
    const VArray image = uniform(10, 12, 200.0, 40.0, 90.0);
    VSegmentDescriptorO2P d = colour_only(1.0);
    ASSERT_EQ(d.inq_descriptor_length(), 45);
    const VColourConvert convert;
    const VArray hsv = convert.convert(image, VColourConvert::rgb_to_hsv);
    const VArray lab = convert.convert(image, VColourConvert::rgb_to_lab);
    std::vector<double> f = {200 / 255.0, 40 / 255.0, 90 / 255.0};
    // The channels are scaled by 1/255 and appended in the order RGB, HSV, Lab. That order fixes
    // which row of the descriptor holds which product, so another order would fail the comparison.
    for (int l = 0; l < 3; ++l)
        f.push_back(hsv.inq(0, 0, l) / 255.0);
    for (int l = 0; l < 3; ++l)
        f.push_back(lab.inq(0, 0, l) / 255.0);
    const std::vector<double> expected = upper_outer(f, 1.0);

    // 10 x 12 pixels in blocks of 5 x 6 make 2 x 2 superpixels, hence four columns.
    const VSegmentation superpixels = segment_test::blocks(10, 12, 5, 6);
    const VArray all = d.inq_descriptor_superpixel_map(image, superpixels);
    ASSERT_EQ(all.inq_no_rows(), 45);
    ASSERT_EQ(all.inq_no_cols(), 4);
    // The mask call takes no picture and works on what precompute() stored, unlike the superpixel
    // map call, which is handed the image.
    d.precompute(image);
    const VArray mask = d.inq_descriptor_binary_mask(segment_test::mask_of(superpixels, 2));
    for (size_t k = 0; k < expected.size(); ++k) {
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(all.inq(int(k), i), expected[k], 1e-12);
        EXPECT_NEAR(mask.inq(int(k)), expected[k], 1e-12);
    }
}

TEST(VSegmentDescriptorO2PTest, MaxPoolingOfOnePixelAndGridColumns)
{
    const VArray image = segment_test::textured(8, 10, 3);
    VSegmentDescriptorO2P d = colour_only(0.75);
    d.use_RGB = true;
    // RGB and the pixel position stay on: 3 + 4 = 7 local values, 28 pooled ones. The length is
    // updated again below because the cues differ from those colour_only() set.
    d.use_HSV = d.use_LAB = false;
    d.use_pixel_location = true;
    d.use_average_pooling = false;
    d.update_descriptor_length();
    ASSERT_EQ(d.inq_local_feature_length(), 7);
    d.precompute(image);
    // Only pixel (5, 7) is in the mask. The maximum over a single outer product is that product,
    // so max pooling has a known result.
    VArrayInt one(8, 10);
    one.set(5, 7, 1);
    const VArray pooled = d.inq_descriptor_binary_mask(VSegmentation(one));
    // The pixel is its own box: its position features are 0.
    const std::vector<double> f = {image.inq(5, 7, 0) / 255.0, image.inq(5, 7, 1) / 255.0, image.inq(5, 7, 2) / 255.0,
                                   0.0, 0.0, 0.0, 0.0};
    // Products with a position feature are 0 and stay 0 under the power 0.75; the six products
    // among the colours carry the check.
    const std::vector<double> expected = upper_outer(f, 0.75);
    ASSERT_EQ(pooled.inq_count(), int(expected.size()));
    for (size_t k = 0; k < expected.size(); ++k)
        EXPECT_NEAR(pooled.inq(int(k)), expected[k], 1e-12);

    // Grid step 2: a 2 x 2 superpixel at (2, 4) has one grid pixel and is
    // averaged over four columns, three of them zero.
    d.use_average_pooling = true;
    // With the position off, three colours remain and the triangle has 6 entries. Power 1 keeps
    // the factor 1/4 visible; a power of 0.75 would turn it into 4^-0.75.
    d.use_pixel_location = false;
    d.power_normalization_coefficient = 1.0;
    d.grid_step_size = 2;
    d.update_descriptor_length();
    // Label 1 covers rows 2 to 3 and columns 4 to 5. With step 2 the grid pixels have even
    // coordinates here, which leaves (2, 4); the result is read from column 1, the label's own.
    VArrayInt map(8, 10);
    for (int r = 2; r < 4; ++r)
        for (int c = 4; c < 6; ++c)
            map.set(r, c, 1);
    const VArray grid = d.inq_descriptor_superpixel_map(image, VSegmentation(map));
    const std::vector<double> g = {image.inq(2, 4, 0) / 255.0, image.inq(2, 4, 1) / 255.0, image.inq(2, 4, 2) / 255.0};
    const std::vector<double> outer = upper_outer(g, 1.0);
    // For example, a red value of 0.6 gives 0.36 as its square and 0.36 / 4 = 0.09 in the column.
    for (size_t k = 0; k < outer.size(); ++k)
        EXPECT_NEAR(grid.inq(int(k), 1), outer[k] / 4.0, 1e-12);
}

TEST(VSegmentDescriptorO2PTest, SegmentsWithoutPixelsGetZeroColumnsInBothPoolings)
{
    // 12 x 12 pixels in 6 x 6 blocks fill four labels; the fifth column belongs to a label that no
    // pixel carries.
    const VArray image = segment_test::textured(12, 12, 4);
    for (bool average : {true, false}) {
        SCOPED_TRACE(average);
        VSegmentDescriptorO2P d(1);
        d.use_average_pooling = average;
        const VArray all = d.inq_descriptor_superpixel_map(image, segment_test::blocks(12, 12, 6, 6, 1));
        ASSERT_EQ(all.inq_no_cols(), 5);
        for (int r = 0; r < all.inq_no_rows(); ++r) {
            // A mean over no pixels would be 0 / 0, and NaN fails this comparison. The loop runs
            // over all rows, so the two location entries must be 0 as well.
            EXPECT_EQ(all.inq(r, 4), 0.0) << r;
            EXPECT_TRUE(std::isfinite(all.inq(r, 0))) << r;
        }
    }
}

TEST(VSegmentDescriptorO2PTest, ColumnsAreTheMaskDescriptorsOnAnyNumberOfThreads)
{
    const VArray image = segment_test::textured(20, 24, 6);
    // 4 x 4 blocks of 5 x 6 pixels, so 16 columns.
    const VSegmentation superpixels = segment_test::blocks(20, 24, 5, 6);
    VSegmentDescriptorO2P d(1);
    const VArray parallel = d.inq_descriptor_superpixel_map(image, superpixels);
    const int levels = omp_get_max_active_levels();
    // With no active level allowed, OpenMP runs its parallel regions on one thread. The setting
    // outlives this test, so the old value is saved first and put back right after the serial run.
    omp_set_max_active_levels(0);
    const VArray serial = d.inq_descriptor_superpixel_map(image, superpixels);
    omp_set_max_active_levels(levels);
    // The comparison is exact, with no tolerance: the number of threads must not change even the
    // last bit of a sum.
    EXPECT_TRUE(parallel == serial);
    ASSERT_EQ(serial.inq_no_rows(), 10013);
    ASSERT_EQ(serial.inq_no_cols(), 16);

    d.precompute(image);
    // The first, an inner and the last superpixel. A column must equal the descriptor of a mask
    // that covers the same pixels.
    for (int i : {0, 7, 15}) {
        SCOPED_TRACE(i);
        const VArray mask = d.inq_descriptor_binary_mask(segment_test::mask_of(superpixels, i));
        ASSERT_EQ(mask.inq_count(), 10013);
        double largest = 0.0;
        // Rows 0 to 10010 are the pooled triangle, judged by their largest deviation so that a
        // mismatch gives one failure and not thousands. Rows 10011 and 10012 are the location and
        // are compared separately.
        for (int r = 0; r < 10011; ++r)
            largest = std::max(largest, std::abs(mask.inq(r) - serial.inq(r, i)));
        EXPECT_LT(largest, 1e-9);
        // The box centre of the superpixel map and of the mask agree here.
        EXPECT_NEAR(mask.inq(10011), serial.inq(10011, i), 1e-12);
        EXPECT_NEAR(mask.inq(10012), serial.inq(10012, i), 1e-12);
    }
}

TEST(VSegmentDescriptorO2PTest, ConfigurationAndReports)
{
    VSegmentDescriptorO2P d(1);
    // Both values differ from what a descriptor has without them being set, so the copy can get
    // them only from the document.
    d.use_log_mapping = true;
    d.grid_step_size = 2;
    VXmlDoc doc;
    StoredElement written(d.write_config_to_xml(&doc));
    EXPECT_EQ(written.root().inq_first_child().inq_name(), VString("VRegionDescriptionSIFTParams"));
    // The reader starts as type 0 with length 8256. Reaching 10013 shows that the cues were read
    // and the length was recomputed from them.
    VSegmentDescriptorO2P back(0);
    EXPECT_TRUE(back.read_config_from_xml(written.root()));
    EXPECT_EQ(back.inq_descriptor_length(), 10013);
    EXPECT_TRUE(back.use_log_mapping);
    EXPECT_EQ(back.grid_step_size, 2);
    EXPECT_EQ(back.power_normalization_coefficient, 0.75);

    VXmlNode built(&doc, VString("VSegmentDescriptorO2P"));
    // 2.0 lies outside (0, 1]. The read must return false, report once and leave the 0.75 from the
    // earlier read in place.
    built.add_property("power_normalization_coefficient", 2.0);
    StoredElement bad(built);
    {
        ReportCapture reports;
        EXPECT_FALSE(back.read_config_from_xml(bad.root()));
        EXPECT_EQ(reports.single(), "VSegmentDescriptorO2P::read_config_from_xml -- power_normalization_coefficient "
                                    "must lie in (0, 1]; the value is ignored\n");
        EXPECT_EQ(back.power_normalization_coefficient, 0.75);
    }

    // No precompute() has run on this object, so the mask call has nothing to pool and must answer
    // with an empty array and a report.
    VSegmentDescriptorO2P fresh(0);
    {
        ReportCapture reports;
        EXPECT_TRUE(fresh.inq_descriptor_binary_mask(segment_test::blocks(4, 4, 4, 4)).inq_is_empty());
        EXPECT_EQ(reports.single(), "VSegmentDescriptorO2P::inq_descriptor_binary_mask -- descriptor not initialized. "
                                    "Call VSegmentDescriptorO2P::precompute(image) first to initialize the "
                                    "descriptor\n");
    }
    ReportCapture reports;
    // The image has 8 columns and the map 7. The report names compute_descriptor_superpixel_map,
    // the step behind this call that compares the sizes.
    EXPECT_TRUE(fresh.inq_descriptor_superpixel_map(segment_test::textured(8, 8, 1), segment_test::blocks(8, 7, 4, 4))
                    .inq_is_empty());
    EXPECT_EQ(reports.single(),
              "VSegmentDescriptorO2P::compute_descriptor_superpixel_map -- superpixel map has the wrong format.\n");
}
