// The SIFT region descriptors: lengths, the orientation bin of a step edge,
// the block and sub-block layout, flat regions under both normalisations,
// regions smaller than a block in either direction, the refused orientation
// quantisations, the elements, and the two-scale descriptor.
#include "vision/descriptors/region/VRegionDescriptorSIFT.h"
#include "vision/descriptors/region/VRegionDescriptorSIFT2Scale.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using namespace TavikVisionLib;

namespace {

// The parameter setter and the configuration reader are both expected to give this same report.
const char* const quantisation_report =
    "VRegionDescriptorSIFT -- the orientation quantisation must be 8; the setting is not taken\n";

// Dark left of the column, bright from it on.
VArray edge_at_column(int rows, int cols, int column)
{
    // Only the bright side is written. The gradient of 800 expected below depends on the rest
    // being 0.
    VArray a(rows, cols);
    for (int r = 0; r < rows; ++r)
        for (int c = column; c < cols; ++c)
            a.set(r, c, 200.0);
    return a;
}

// A fixed seed repeats the same image within one build. The standard leaves the algorithm of the
// distribution open, so tests should compare results with each other and not with recorded values.
VArray texture(int rows, int cols, unsigned seed)
{
    std::mt19937 gen(seed);
    std::uniform_real_distribution<double> value(0.0, 255.0);
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, value(gen));
    return a;
}

// Adds the elements from the first index up to, but not including, the last. Neighbouring ranges
// can therefore share a bound, such as 128.
double sum_of(const VArray& a, int from, int to)
{
    double s = 0.0;
    for (int i = from; i < to; ++i)
        s += a.inq(i);
    return s;
}

}  // namespace

TEST(VRegionDescriptorSIFTTest, DefaultsOverOneBlockGiveFourByFourSubBlocksOfEightBins)
{
    VRegionDescriptorSIFT d;
    // Training and description use different textures, since training takes only sizes from its
    // image. One block over the region has 4 x 4 sub-blocks of 8 bins, or 128 values.
    ASSERT_TRUE(d.train(texture(32, 32, 1)));
    EXPECT_EQ(d.inq_descriptor_length(), 128);
    const VArray out = d.compute(texture(32, 32, 2));
    ASSERT_EQ(out.inq_no_rows(), 128);
    // Unit length after clipping at 0.2 and normalising again.
    double norm = 0.0;
    for (int i = 0; i < 128; ++i)
        norm += out.inq(i) * out.inq(i);
    // The sum is the squared length, which needs no root when it is compared with 1.
    EXPECT_NEAR(norm, 1.0, 1e-5);

    ReportCapture reports;
    VRegionDescriptorSIFT empty;
    EXPECT_FALSE(empty.train(std::vector<VArray>{}));
    EXPECT_EQ(reports.single(), "VRegionDescriptorSIFT::train -- training data is empty\n");
}

TEST(VRegionDescriptorSIFTTest, AVerticalStepEdgeLandsInBinFour)
{
    const VArray edge = edge_at_column(12, 12, 6);
    std::vector<int> bins(144);
    std::vector<double> magnitudes(144);
    // The caller supplies both buffers with one element per pixel, 12 x 12 = 144, and they are
    // filled row after row.
    VRegionDescriptorSIFT::compute_gradients(edge, bins.data(), magnitudes.data());
    for (int r = 1; r < 11; ++r) {
        // Columns 5 and 6 both see the step, because the gradient at a pixel compares its left and
        // right neighbours. Column 3 has dark pixels on both sides and gets 0.
        EXPECT_EQ(bins[size_t(r * 12 + 5)], 4);
        EXPECT_EQ(bins[size_t(r * 12 + 6)], 4);
        EXPECT_NEAR(magnitudes[size_t(r * 12 + 5)], 800.0, 1e-9);  // (1 + 2 + 1) x 200
        EXPECT_EQ(magnitudes[size_t(r * 12 + 3)], 0.0);
    }
    // The outer ring has no gradient.
    for (int c = 0; c < 12; ++c) {
        // The index c runs along row 0 here and along row 11 in the next check.
        EXPECT_EQ(magnitudes[size_t(c)], 0.0);
        EXPECT_EQ(magnitudes[size_t(11 * 12 + c)], 0.0);
    }

    // Over one 16 x 16 block of 2 x 2 sub-blocks with the edge at column 4,
    // only the left sub-blocks see it, in bin 4.
    VRegionDescriptorSIFT d;
    d.set_image_size(16, 16, true);
    // Four sub-blocks of 8 x 8 pixels with 8 bins each give 32 values. The edge at column 4 gives
    // gradients in columns 3 and 4, inside sub-blocks 0 and 2, which cover columns 0-7.
    ASSERT_TRUE(d.set_descriptor_parameters(16, 16, 0.0, 0.0, 2, 2, 8));
    const VArray out = d.compute(edge_at_column(16, 16, 4));
    ASSERT_EQ(out.inq_no_rows(), 32);
    for (int sub = 0; sub < 4; ++sub)
        for (int b = 0; b < 8; ++b) {
            // The edge fills two equal entries. At unit length each is about 0.71, so 0.5 leaves a
            // clear margin.
            const double v = out.inq(sub * 8 + b);
            if ((sub == 0 || sub == 2) && b == 4)
                EXPECT_GT(v, 0.5);
            else
                EXPECT_EQ(v, 0.0) << sub << " " << b;
        }
}

TEST(VRegionDescriptorSIFTTest, BlocksComeRowByRow)
{
    // Region 32 wide, 16 high, blocks of 16: block 1 (the right one) holds
    // the texture, block 0 only the edge between them.
    VArray image(16, 32);
    const VArray right = texture(16, 16, 4);
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c)
            image.set(r, 16 + c, right.inq(r, c));
    VRegionDescriptorSIFT d;
    d.set_image_size(16, 32, true);
    // The block height comes first, then the width, in the same order as the image size.
    d.set_block_size(16, 16);
    ASSERT_EQ(d.inq_grid().no_blocks_x, 2);
    ASSERT_EQ(d.inq_grid().no_blocks_y, 1);
    const VArray out = d.compute(image);
    ASSERT_EQ(out.inq_no_rows(), 256);
    // Block 0's gradients come only from its last column (15) next to the texture.
    int non_zero_left = 0, non_zero_right = 0;
    // Each block takes 128 values. Column 15 touches only the 4 right-hand sub-blocks of block 0,
    // so at most 4 x 8 = 32 bins there can be filled. The texture should fill more than half of
    // its 128.
    for (int i = 0; i < 128; ++i) {
        non_zero_left += out.inq(i) != 0.0;
        non_zero_right += out.inq(128 + i) != 0.0;
    }
    EXPECT_LE(non_zero_left, 4 * 8);
    EXPECT_GT(non_zero_right, 64);
}

// A flat region has no gradient, so both the length and the total magnitude are 0. Dividing by
// either would give NaN, and the result has to be plain zeros.
TEST(VRegionDescriptorSIFTTest, FlatRegionsGiveZerosUnderBothNormalisations)
{
    VArray flat(24, 24);
    for (int i = 0; i < flat.inq_count(); ++i)
        flat.set(i, 90.0);
    for (bool summed : {false, true}) {
        VRegionDescriptorSIFT d;
        ASSERT_TRUE(d.train(flat));
        d.set_sum_normalised(summed);
        const VArray out = d.compute(flat);
        ASSERT_EQ(out.inq_no_rows(), 128);
        EXPECT_TRUE(out.inq_is_zero());
    }
}

TEST(VRegionDescriptorSIFTTest, ARegionSmallerThanTheBlockInEitherDirectionIsEmpty)
{
    struct Case {
        int rows, cols;
        unsigned block_x, block_y;
    };
    // The last case was read past the image before the rows were compared.
    const Case cases[] = {{32, 16, 32, 32}, {32, 16, 20, 8}, {8, 40, 16, 16}, {10, 32, 32, 32}};
    for (const Case& c : cases) {
        VRegionDescriptorSIFT d;
        // With the size not fixed, the 64 x 64 input is first brought to this small region. It
        // ends up empty as well, although a block would fit the input itself.
        d.set_image_size(c.rows, c.cols, false);
        d.set_block_size(c.block_y, c.block_x);
        for (bool summed : {false, true}) {
            d.set_sum_normalised(summed);
            EXPECT_TRUE(d.compute(texture(c.rows, c.cols, 5)).inq_is_empty()) << c.rows << " x " << c.cols;
            // Whatever the input size: the prepared region is what counts.
            EXPECT_TRUE(d.compute(texture(64, 64, 5)).inq_is_empty());
        }
    }
}

TEST(VRegionDescriptorSIFTTest, OrientationQuantisationsOtherThanEightAreRefused)
{
    VRegionDescriptorSIFT d;
    ASSERT_TRUE(d.train(texture(32, 32, 1)));
    {
        ReportCapture reports;
        // The other arguments are usable, yet none is taken: the block stays at the 32 set by
        // training and the length at 128.
        EXPECT_FALSE(d.set_descriptor_parameters(8, 8, 0.0, 0.0, 2, 2, 12));
        EXPECT_EQ(reports.single(), quantisation_report);
        EXPECT_EQ(d.inq_grid().block_x_size, 32u);
        EXPECT_EQ(d.inq_descriptor_length(), 128);
    }
    VXmlDoc doc;
    // The element is built by hand because the setter refuses 4, so a written configuration could
    // not supply it.
    VXmlNode config(&doc, VString("VRegionDescriptorSIFT"));
    config.add_property("orientation_quantisation", 4u);
    config.add_property("no_sub_blocks_x", 2u);
    VRegionDescriptorSIFT back;
    ReportCapture reports;
    // False does not mean that nothing was read here. The sub-block count from the same element is
    // taken and only the quantisation keeps its 8, unlike the setter, which leaves everything
    // unchanged.
    EXPECT_FALSE(back.read_config_from_xml(StoredElement(config).root()));
    EXPECT_EQ(reports.single(), quantisation_report);
    EXPECT_EQ(back.inq_orientation_quantisation(), 8u);
    EXPECT_EQ(back.inq_no_sub_blocks_x(), 2u);
    // 128 values would have been 4 bins wide but written 8 wide.
    back.set_image_size(32, 32, false);
    EXPECT_EQ(back.compute(texture(32, 32, 3)).inq_no_rows(), back.inq_descriptor_length());
}

TEST(VRegionDescriptorSIFTTest, ElementsCarryTheKeysAndTheCountsRead)
{
    VRegionDescriptorSIFT d;
    d.set_image_size(40, 60, true);
    // Half overlap across gives (60 - 20) / 10 + 1 = 5 blocks, and 40 / 20 = 2 down. The length is
    // 10 blocks x 4 sub-blocks x 8 bins = 320.
    ASSERT_TRUE(d.set_descriptor_parameters(20, 20, 0.5, 0.0, 2, 2, 8));
    ASSERT_EQ(d.inq_grid().no_blocks_x, 5);
    ASSERT_EQ(d.inq_grid().no_blocks_y, 2);
    VXmlDoc doc;
    StoredElement config(d.write_config_to_xml(&doc));
    StoredElement params(d.write_params_to_xml(&doc, ""));
    EXPECT_EQ(config.root().inq_name(), VString("VRegionDescriptorSIFT"));
    EXPECT_EQ(params.root().inq_name(), VString("VRegionDescriptionSIFTParams"));
    VRegionDescriptorSIFT back;
    EXPECT_TRUE(back.read_config_from_xml(config.root()));
    EXPECT_TRUE(back.read_params_from_xml(params.root()));
    EXPECT_EQ(back.inq_descriptor_length(), d.inq_descriptor_length());
    const VArray image = texture(40, 60, 8);
    EXPECT_TRUE(back.compute(image).inq_is_equal(d.compute(image)));

    // Counts that do not fit the region are not taken from a file.
    VXmlNode damaged(&doc, VString("VRegionDescriptionSIFTParams"));
    damaged.add_property("region_width", 60);
    // Fifty blocks of 20 at a step of 10 would need 20 + 49 x 10 = 510 columns, and the region has
    // 60.
    damaged.add_property("region_height", 40);
    damaged.add_property("no_blocks_x", 50);
    damaged.add_property("no_blocks_y", 2);
    VRegionDescriptorSIFT other;
    // The configuration goes first, because the counts can only be judged against its block sizes
    // and overlaps.
    other.read_config_from_xml(config.root());
    ReportCapture reports;
    // A bad count is corrected, not refused: the read succeeds and the report is the only sign of
    // it.
    EXPECT_TRUE(other.read_params_from_xml(StoredElement(damaged).root()));
    EXPECT_EQ(reports.single(),
              "VRegionDescriptorSIFT::read_params_from_xml -- the block counts do not fit the region; recomputed\n");
    EXPECT_EQ(other.inq_grid().no_blocks_x, 5);
}

TEST(VRegionDescriptorSIFTTest, OptimisableParametersReachTheMembers)
{
    VRegionDescriptorSIFT d;
    EXPECT_EQ(d.inq_no_opt_parameters(), 6);
    // This call builds the list of parameters, and SetOptParameters then copies their current
    // values into the members. The order of the list matters, since index 2 is the block width
    // checked below.
    ASSERT_TRUE(d.define_opt_parameters());
    ASSERT_EQ(d.inq_parameters().size(), 6u);
    EXPECT_EQ(d.inq_parameters()[4].inq_values(), (std::vector<double>{0, 0.125, 0.25, 0.5}));
    ASSERT_TRUE(d.SetOptParameters());
    double value = 0.0;
    d.inq_parameters()[2].inq_value(value);
    EXPECT_EQ(double(d.inq_grid().block_x_size), value);
}

TEST(VRegionDescriptorSIFTTest, TwoScalesStackTheWholeRegionAndItsCentredHalf)
{
    VRegionDescriptorSIFT2Scale d;
    ASSERT_TRUE(d.train(texture(40, 40, 1)));
    // The half-size descriptor gets its block from the same call, 40 / 2 = 20. Each of the two
    // gives 128 values, stacked to 256.
    d.set_descriptor_parameters(40, 40, false, 4, 4, false);
    EXPECT_EQ(d.inq_whole().inq_grid().block_x_size, 40u);
    EXPECT_EQ(d.inq_half().inq_grid().block_x_size, 20u);
    EXPECT_EQ(d.inq_descriptor_length(), 256);
    const VArray image = texture(40, 40, 6);
    const VArray out = d.compute(image);
    ASSERT_EQ(out.inq_no_rows(), 256);
    EXPECT_TRUE(d.inq_whole().inq_sum_normalised());
    // Each half is divided by its total magnitude.
    EXPECT_NEAR(sum_of(out, 0, 128), 1.0, 1e-6);
    EXPECT_NEAR(sum_of(out, 128, 256), 1.0, 1e-6);

    // The second half describes the centred 20 x 20 crop.
    VRegionDescriptorSIFT half;
    // A separate single-scale descriptor serves as the reference. It needs the sum normalisation
    // too, or its values would be scaled differently.
    half.set_image_size(20, 20, false);
    half.set_block_size(20, 20);
    half.set_sum_normalised(true);
    VArray crop(20, 20);
    // The offset of 10 is (40 - 20) / 2.
    for (int r = 0; r < 20; ++r)
        for (int c = 0; c < 20; ++c)
            crop.set(r, c, image.inq(r + 10, c + 10));
    const VArray expected = half.compute(crop);
    // The reference sees nothing outside its crop. Exact equality therefore needs the gradients to
    // be taken after cropping, since pixels beyond the border would otherwise reach the outer
    // ring.
    for (int i = 0; i < 128; ++i)
        EXPECT_EQ(out.inq(128 + i), expected.inq(i));

    // Flat: zeros in both halves.
    VArray flat(40, 40);
    EXPECT_TRUE(d.compute(flat).inq_is_zero());

    ReportCapture reports;
    EXPECT_FALSE(d.train(std::vector<VArray>{}));
    // The report says SIFTTwoScales, not the class name, and the text must match as it stands.
    EXPECT_EQ(reports.single(), "VRegionDescriptorSIFTTwoScales::train -- training data is empty\n");
}

TEST(VRegionDescriptorSIFTTest, TwoScaleFlipsReachTheInnerDescriptorsAtTheNextConfiguration)
{
    VRegionDescriptorSIFT2Scale d;
    // No training is needed here, since the sizes given are enough to describe a 24 x 24 image.
    d.set_descriptor_parameters(24, 24, false, 4, 4, false);
    const VArray image = texture(24, 24, 12);
    const VArray plain = d.compute(image);
    // The flip is only noted on the outer descriptor at this point, so the next result is the same
    // as before.
    d.flip_x();
    EXPECT_TRUE(d.compute(image).inq_is_equal(plain));
    VXmlDoc doc;
    // Reading back its own configuration passes the flip on to the two inner descriptors. Code
    // that flips this descriptor has to configure it again before the change shows.
    ASSERT_TRUE(d.read_config_from_xml(StoredElement(d.write_config_to_xml(&doc)).root()));
    const VArray flipped = d.compute(image);
    EXPECT_FALSE(flipped.inq_is_equal(plain));
    // Mirroring the image as well cancels the flip. The centred crop covers columns 6-17 of 24,
    // which mirror onto themselves, so the second half matches too.
    EXPECT_TRUE(d.compute(image.inq_flip_x()).inq_is_equal(plain));
    EXPECT_EQ(StoredElement(d.write_params_to_xml(&doc, "")).root().inq_name(),
              VString("VRegionDescriptionSIFT2ScaleParams"));
    EXPECT_EQ(d.inq_no_opt_parameters(), 2);
}
