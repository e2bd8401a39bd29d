// Colour segment descriptors: means and spreads in three colour spaces
// against OpenCV over each segment's mask, histogram bins, sizes, masks and
// the factory.
#include "vision/descriptors/segment/VSegmentDescriptorColorHistogram.h"
#include "vision/descriptors/segment/VSegmentDescriptorColorMULTI.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/descriptors/segment/SegmentTestImages.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <random>

using namespace TavikVisionLib;

namespace {

using segment_test::uniform;

// Blocks of 4 x 5 pixels numbered row by row.
VSegmentation blocks(int rows, int cols)
{
    VArrayInt map(rows, cols);
    // Ids run from 0 in row order, and (cols + 4) / 5 rounds the number of blocks in a row up.
    // With 8 x 10 pixels there are two per row, so pixel (5, 7) gets 1 * 2 + 1 = 3.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            map.set(r, c, (r / 4) * ((cols + 4) / 5) + c / 5);
    return VSegmentation(map);
}

}  // namespace

TEST(VSegmentColourDescriptorsTest, TypeThreeOnUniformGrey)
{
    // Type 3 fills 20 rows per segment: nine channel means in rows 0 to 8, their nine spreads in
    // rows 9 to 17, and two size values in rows 18 and 19.
    VSegmentDescriptorColorMULTI d(3);
    EXPECT_EQ(d.inq_descriptor_length(), 20);
    const VSegmentation seg = blocks(8, 10);
    const VArray result = d.inq_descriptor_superpixel_map(uniform(8, 10, 128, 128, 128), seg);
    ASSERT_EQ(result.inq_no_rows(), 20);
    ASSERT_EQ(result.inq_no_cols(), seg.inq_no_segments());
    for (int s = 0; s < seg.inq_no_segments(); ++s) {
        // Only the RGB means equal the grey value itself; rows 3 to 8 hold HSV and Lab means,
        // where grey maps to other numbers. The spreads vanish in all three spaces because every
        // pixel is alike.
        for (int r = 0; r < 3; ++r)
            EXPECT_DOUBLE_EQ(result.inq(r, s), 128.0 / 255.0);
        for (int r = 9; r < 18; ++r)
            EXPECT_NEAR(result.inq(r, s), 0.0, 1e-12);
        EXPECT_GT(result.inq(18, s), 0.0);
        EXPECT_LT(result.inq(18, s), 1.0);
        EXPECT_GT(result.inq(19, s), 0.0);
        EXPECT_LT(result.inq(19, s), 1.0);
    }
    // The features are released after a superpixel map.
    ReportCapture reports;
    // The mask has one set pixel and so is not empty, which leaves the released features as the
    // only reason for the report.
    VArrayInt mask(8, 10);
    mask.set(0, 0, 1);
    EXPECT_TRUE(d.inq_descriptor_binary_mask(VSegmentation(mask)).inq_is_empty());
    EXPECT_EQ(reports.single(), "VSegmentDescriptorColorMULTI::inq_descriptor_binary_mask -- descriptor not "
                                "initialized. Call precompute first\n");
}

TEST(VSegmentColourDescriptorsTest, MeansAndSpreadsMatchOpenCVOverEachSegmentsMask)
{
    const int rows = 12, cols = 15;
    // The generator's sequence is fixed by the C++ standard, so a constant seed and a plain
    // remainder give the same picture on each platform; a standard distribution would not promise
    // that.
    std::mt19937 gen(9);
    cv::Mat rgb(rows, cols, CV_8UC3);
    VArray image(rows, cols, 3);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            for (int l = 0; l < 3; ++l) {
                const int v = int(gen() % 256);
                rgb.at<cv::Vec3b>(r, c)[l] = uint8_t(v);
                image.set(r, c, l, v);
            }
    cv::Mat hsv, lab;
    // On 8-bit input OpenCV rounds the converted channels to whole numbers and stores hue halved,
    // as 0 to 179. The 1e-9 tolerance below therefore only holds if the descriptor converts with
    // the same scaling and rounding.
    cv::cvtColor(rgb, hsv, cv::COLOR_RGB2HSV);
    cv::cvtColor(rgb, lab, cv::COLOR_RGB2Lab);
    const cv::Mat spaces[3] = {rgb, hsv, lab};

    const VSegmentation seg = blocks(rows, cols);
    VSegmentDescriptorColorMULTI d(3);
    const VArray result = d.inq_descriptor_superpixel_map(image, seg);
    ASSERT_EQ(result.inq_no_cols(), seg.inq_no_segments());
    for (int s = 0; s < seg.inq_no_segments(); ++s) {
        cv::Mat mask(rows, cols, CV_8U);
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                mask.at<uint8_t>(r, c) = seg.inq_segment_map().inq(r, c) == s ? 255 : 0;
        for (int space = 0; space < 3; ++space) {
            cv::Scalar mean, spread;
            // meanStdDev divides by the number of pixels, not by one less. With 20 pixels per
            // block the other convention would be off by a factor of sqrt(20 / 19) and fail.
            cv::meanStdDev(spaces[space], mean, spread, mask);
            for (int ch = 0; ch < 3; ++ch) {
                // Rows are grouped by space, then channel: the last Lab channel has space 2 and ch
                // 2, so its mean is in row 8 and its spread in row 17. Hue is divided by 255 like
                // the rest.
                EXPECT_NEAR(result.inq(space * 3 + ch, s), mean[ch] / 255.0, 1e-9) << s << " " << space;
                EXPECT_NEAR(result.inq(9 + space * 3 + ch, s), spread[ch] / 255.0, 1e-9) << s << " " << space;
            }
        }
    }
    // A mask gives the same values as its segment's column.
    d.precompute(image);
    VArrayInt binary(rows, cols);
    // Id 4 is the middle one of the 3 x 3 blocks, rows 4 to 7 and columns 5 to 9.
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            binary.set(r, c, seg.inq_segment_map().inq(r, c) == 4 ? 1 : 0);
    const VArray one = d.inq_descriptor_binary_mask(VSegmentation(binary));
    ASSERT_EQ(one.inq_no_rows(), 20);
    // The comparison stops before the two size rows, so agreement between mask and column is only
    // required for means and spreads.
    for (int r = 0; r < 18; ++r)
        EXPECT_NEAR(one.inq(r), result.inq(r, 4), 1e-12) << r;
}

TEST(VSegmentColourDescriptorsTest, HistogramBins)
{
    VArray image = uniform(1, 2, 255, 0, 0);
    // The second pixel turns from red to pure green, giving each one-pixel mask a colour of its
    // own.
    image.set(0, 1, 0, 0.0);
    image.set(0, 1, 1, 255.0);
    VArrayInt left(1, 2);
    left.set(0, 0, 1);
    VArrayInt right(1, 2);
    right.set(0, 1, 1);

    VSegmentDescriptorColorHistogram joint;
    EXPECT_EQ(joint.inq_descriptor_length(), 4096);
    joint.precompute(image);
    const VArray red = joint.inq_descriptor_binary_mask(VSegmentation(left));
    const VArray green = joint.inq_descriptor_binary_mask(VSegmentation(right));
    // The joint histogram has 16 * 16 * 16 bins, with the first channel in steps of 1 and the
    // second in steps of 16. Red 255 lands in 15, green 255 in 15 * 16 = 240.
    EXPECT_EQ(red.inq(15), 1.0);
    EXPECT_EQ(green.inq(240), 1.0);

    VSegmentDescriptorColorHistogram per_channel(0);
    EXPECT_EQ(per_channel.inq_descriptor_length(), 48);
    per_channel.precompute(image);
    const VArray g = per_channel.inq_descriptor_binary_mask(VSegmentation(right));
    // With separate channels each takes 16 consecutive bins. Green (0, 255, 0) hits 0, 16 + 15 =
    // 31 and 32 + 0 = 32, and the three hits share a total of 1.
    for (int bin : {0, 31, 32})
        EXPECT_DOUBLE_EQ(g.inq(bin), 1.0 / 3.0) << bin;
    EXPECT_DOUBLE_EQ(g.inq_sum_all(), 1.0);

    // Out-of-range values are clamped into the first and last bins.
    const VArray wild = uniform(1, 1, 300, -20, 256);
    // A new precompute replaces the earlier image. Bins are 16 values wide, so 256 would already
    // index one past the end; clamped, the channels land in 15, 16 + 0 and 32 + 15.
    per_channel.precompute(wild);
    VArrayInt all(1, 1);
    all.set(0, 0, 1);
    const VArray w = per_channel.inq_descriptor_binary_mask(VSegmentation(all));
    ASSERT_EQ(w.inq_count(), 48);
    EXPECT_DOUBLE_EQ(w.inq(15), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(w.inq(16), 1.0 / 3.0);
    EXPECT_DOUBLE_EQ(w.inq(47), 1.0 / 3.0);

    // Every superpixel column sums to 1, each channel a third.
    std::mt19937 gen(4);
    VArray random(8, 10, 3);
    for (int i = 0; i < random.inq_count(); ++i)
        random.set(i, double(gen() % 256));
    const VArray columns = per_channel.inq_descriptor_superpixel_map(random, blocks(8, 10));
    for (int s = 0; s < columns.inq_no_cols(); ++s) {
        double first = 0, total = 0;
        // Every pixel adds one count to each channel's 16 bins, so rows 0 to 15 must hold exactly
        // a third whatever the colours are.
        for (int r = 0; r < 48; ++r) {
            total += columns.inq(r, s);
            if (r < 16)
                first += columns.inq(r, s);
        }
        EXPECT_NEAR(total, 1.0, 1e-12);
        EXPECT_NEAR(first, 1.0 / 3.0, 1e-12);
    }
}

TEST(VSegmentColourDescriptorsTest, SizeMismatchesAndThreeLayersAreReported)
{
    VSegmentDescriptorColorMULTI multi(3);
    VSegmentDescriptorColorHistogram histogram;
    const VArray image = uniform(8, 10, 1, 2, 3);
    const VSegmentation narrow = blocks(8, 9);
    {
        ReportCapture reports;
        EXPECT_TRUE(multi.inq_descriptor_superpixel_map(image, narrow).inq_is_empty());
        EXPECT_EQ(reports.single(), "VSegmentDescriptorColorMULTI::inq_descriptor_superpixel_map -- mask size "
                                    "different from the image used to initialize the descriptor\n");
    }
    {
        ReportCapture reports;
        EXPECT_TRUE(histogram.inq_descriptor_superpixel_map(image, narrow).inq_is_empty());
        EXPECT_EQ(reports.single(), "VSegmentDescriptorColorHistogram::inq_descriptor_superpixel_map -- mask size "
                                    "different from the image used to initialize the descriptor\n");
    }
    {
        ReportCapture reports;
        // Both calls report into the same capture, so the texts are compared as a list in call
        // order.
        multi.precompute(VArray(8, 10, 1));
        histogram.precompute(VArray(8, 10, 1));
        EXPECT_EQ(reports.texts(),
                  QStringList({"VSegmentDescriptorColorMULTI::precompute -- input image should have 3 layers\n",
                               "VSegmentDescriptorColorHistogram::precompute -- input image should have 3 layers\n"}));
    }
}

TEST(VSegmentColourDescriptorsTest, TheFactoryMakesBothWithTheirConfiguration)
{
    std::unique_ptr<VSegmentDescriptorBase> multi = VSegmentDescriptorBase::new_instance("VSegmentDescriptorColorMULTI");
    ASSERT_NE(multi, nullptr);
    // The length of 9 here and 20 after the read shows that the type really came from the
    // configuration.
    EXPECT_EQ(multi->inq_descriptor_length(), 9);
    std::unique_ptr<VSegmentDescriptorBase> histogram =
        VSegmentDescriptorBase::new_instance("VSegmentDescriptorColorHistogram");
    ASSERT_NE(histogram, nullptr);
    EXPECT_EQ(histogram->inq_descriptor_length(), 4096);

    VSegmentDescriptorColorMULTI three(3);
    VXmlDoc doc;
    doc.add_root(three.write_config_to_xml(&doc));
    EXPECT_TRUE(multi->read_config_from_xml(doc.inq_root()));
    EXPECT_EQ(multi->inq_descriptor_length(), 20);

    VSegmentDescriptorColorHistogram per_channel(0);
    // Both settings must survive: 3 * 8 = 24 needs separate channels and 8 bins, while the bin
    // count alone would give 512 and the mode alone 48.
    per_channel.set_no_bins_per_channel(8);
    VXmlDoc doc2;
    doc2.add_root(per_channel.write_config_to_xml(&doc2));
    EXPECT_TRUE(histogram->read_config_from_xml(doc2.inq_root()));
    EXPECT_EQ(histogram->inq_descriptor_length(), 24);
}
