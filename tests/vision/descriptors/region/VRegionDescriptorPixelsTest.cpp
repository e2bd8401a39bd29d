// The shared behaviour of the region descriptors with the pixel and
// local-histogram members: the block-grid rule in single precision, the
// training rule, the fixed-size report, mirroring, the histogram bins, the
// configuration and parameter elements, and the family's creation.
#include "vision/descriptors/region/VRegionDescriptorLocalHistogram.h"
#include "vision/descriptors/region/VRegionDescriptorPixels.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// The tests compare this text whole, trailing newline included, so any rewording of the report has
// to be made here too.
const char* const no_blocks_report =
    "VRegionDescriptor -- blocks need a size above 0 and an overlap below 1; no blocks fit\n";

// Fills each element with its own linear index, so no two pixels are equal and a test can tell
// which pixel arrived where. In a 20 x 30 image, row 4, column 9 holds 4 x 30 + 9 = 129.
VArray numbered(int rows, int cols)
{
    VArray a(rows, cols);
    for (int i = 0; i < a.inq_count(); ++i)
        a.set(i, double(i));
    return a;
}

}  // namespace

// Neighbouring blocks start block x (1 - overlap) apart, and only whole blocks count. For 80, 20
// and 0.25 the step is 15, giving (80 - 20) / 15 + 1 = 5.
TEST(VRegionDescriptorPixelsTest, BlockCountsFollowTheSinglePrecisionRule)
{
    struct Case {
        int extent;
        unsigned block;
        double overlap;
        int blocks;
    };
    // Exact arithmetic would give (9 - 2) / 1.4 + 1 = 6 for the case that expects 5. These two
    // borderline cases pin the single-precision result, so moving the calculation to double would
    // change the descriptor lengths.
    const Case cases[] = {
        {16, 8, 0.0, 2}, {16, 8, 0.5, 3}, {8, 8, 0.1, 0},  // 1 in double precision
        {9, 2, 0.3, 5},                                     // not 6
        {32, 32, 0.0, 1}, {31, 32, 0.0, 0}, {80, 20, 0.25, 5}, {0, 8, 0.0, 0},
    };
    for (const Case& c : cases) {
        ReportCapture reports;
        EXPECT_EQ(inq_block_count(c.extent, c.block, c.overlap), c.blocks)
            << c.extent << " " << c.block << " " << c.overlap;
        // An extent too small for one block, such as 31 against 32, is an ordinary zero and stays
        // silent. Reports are kept for unusable settings.
        EXPECT_TRUE(reports.none());
    }
}

// An overlap of 1 makes the step between blocks zero, and 1.5 makes it negative (8 x -0.5 = -4),
// so neither can lead to a count.
TEST(VRegionDescriptorPixelsTest, EmptyBlocksAndFullOverlapGiveNoBlocksAndAReport)
{
    struct Case {
        int extent;
        unsigned block;
        double overlap;
        bool reported;
    };
    // The last case has an empty block as well as an empty extent. No report is expected, so the
    // empty extent takes precedence over the complaint about the block size.
    const Case cases[] = {{16, 0, 0.0, true}, {16, 8, 1.0, true}, {16, 8, 1.5, true}, {0, 0, 0.0, false}};
    for (const Case& c : cases) {
        ReportCapture reports;
        EXPECT_EQ(inq_block_count(c.extent, c.block, c.overlap), 0);
        // Comparing the whole list also catches a report that is issued twice.
        EXPECT_EQ(reports.texts(), c.reported ? QStringList{no_blocks_report} : QStringList{});
    }
}

TEST(VRegionDescriptorPixelsTest, TrainingTakesTheRegionAndBlocksFromTheFirstImage)
{
    VRegionDescriptorLocalHistogram h;
    {
        // The inner scope ends this capture before the training calls that follow.
        ReportCapture reports;
        EXPECT_FALSE(h.train(std::vector<VArray>{}));
        EXPECT_EQ(reports.single(), "VRegionDescriptorLocalHistogram::train -- training data is empty\n");
    }
    // Arrays are sized rows first, so 10 x 16 means height 10 and width 16. The 3 x 3 second image
    // has no influence on the result.
    EXPECT_TRUE(h.train(std::vector<VArray>{VArray(10, 16), VArray(3, 3)}));
    EXPECT_EQ(h.inq_input_width(), 16);
    EXPECT_EQ(h.inq_input_height(), 10);
    // No block size was set before training, so one block takes in the whole region. With 256 bins
    // by default the length is 1 x 256.
    EXPECT_EQ(h.inq_grid().block_x_size, 16u);
    EXPECT_EQ(h.inq_grid().block_y_size, 10u);
    EXPECT_EQ(h.inq_grid().no_blocks_x, 1);
    EXPECT_EQ(h.inq_descriptor_length(), 256);
    // Sizes already set stay; the counts follow the new block sizes.
    ASSERT_TRUE(h.set_descriptor_parameters(0.0, 255.0, 16, 8, 5, 0.5, 0.0));
    // The region stays 16 x 10 although the image is 40 x 40. Blocks of 8 x 5 with half overlap
    // across give (16 - 8) / 4 + 1 = 3 columns and 10 / 5 = 2 rows, hence 6 blocks of 16 bins.
    EXPECT_TRUE(h.train(VArray(40, 40)));
    EXPECT_EQ(h.inq_input_width(), 16);
    EXPECT_EQ(h.inq_grid().no_blocks_x, 3);
    EXPECT_EQ(h.inq_grid().no_blocks_y, 2);
    EXPECT_EQ(h.inq_descriptor_length(), 16 * 6);

    VRegionDescriptorPixels p;
    ReportCapture reports;
    EXPECT_FALSE(p.train(std::vector<VArray>{}));
    EXPECT_EQ(reports.single(), "VRegionDescriptorPixels::train -- training data is empty\n");
    EXPECT_TRUE(p.train(VArray(4, 6)));
    EXPECT_EQ(p.inq_descriptor_length(), 24);
}

TEST(VRegionDescriptorPixelsTest, AFixedSizeRefusesOtherSizesWithAZeroColumn)
{
    // Region 12 wide and 10 high; the input is 10 wide and 12 high.
    const VArray wrong = numbered(12, 10);
    // The wrong input has the same 120 elements as the region, so a check of the element count
    // alone would let it through. Rows and columns have to be compared separately.
    VRegionDescriptorPixels p;
    // The arguments are height, width and whether the size is fixed.
    p.set_image_size(10, 12, true);
    VRegionDescriptorLocalHistogram h;
    h.set_image_size(10, 12, true);
    ASSERT_TRUE(h.set_descriptor_parameters(0.0, 255.0, 8, 6, 5, 0.0, 0.0));
    // The pointers refer to the two local descriptors above and own nothing. The size changes in
    // the loop act on those same objects.
    struct Case {
        VRegionDescriptorBase* d;
        const char* report;
        int length;
    };
    // The histogram length comes from 8 bins over 12 / 6 = 2 by 10 / 5 = 2 blocks, which is 32.
    const Case cases[] = {{&p, "VRegionDescriptorPixels -- incoming image is incorrect size\n", 120},
                          {&h, "VRegionDescriptorLocalHistogram::compute -- incoming image is incorrect size\n",
                           8 * 2 * 2}};
    for (const Case& c : cases) {
        ReportCapture reports;
        const VArray out = c.d->compute(wrong);
        EXPECT_EQ(reports.single(), c.report);
        // The refusal still returns a column of the usual length, so a caller that stacks
        // descriptors keeps its layout. The report is what tells it from a real result.
        EXPECT_EQ(out.inq_no_rows(), c.length);
        EXPECT_EQ(out.inq_no_cols(), 1);
        EXPECT_TRUE(out.inq_is_zero());
        // Without the fixed size the input is resampled instead.
        c.d->set_image_size(10, 12, false);
        // The refusal above is still recorded, so without this reset the check for no reports
        // would fail.
        reports.reset();
        EXPECT_EQ(c.d->compute(wrong).inq_no_rows(), c.length);
        EXPECT_TRUE(reports.none());
    }
}

TEST(VRegionDescriptorPixelsTest, PixelsComeRowAfterRowAndMirroredWhenFlipped)
{
    const VArray image = numbered(3, 4);
    VRegionDescriptorPixels p;
    // Training on the image itself makes the region equal to the input, so the values can be
    // compared exactly.
    ASSERT_TRUE(p.train(image));
    VArray out = p.compute(image);
    ASSERT_EQ(out.inq_no_rows(), 12);
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(out.inq(i), double(i));
    p.flip_x();
    out = p.compute(image);
    // Only the columns are mirrored, the rows keep their order. For r = 1 and c = 0, output 4 is
    // image (1, 3), which holds 7.
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_EQ(out.inq(r * 4 + c), image.inq(r, 3 - c));
    // A colour region is described by its grey values.
    VArray colour(3, 4, 3);
    for (int i = 0; i < colour.inq_count(); ++i)
        colour.set(i, 50.0);
    // With one grey value everywhere, the mirror setting has no effect on the check below.
    p.flip_x();
    out = p.compute(colour);
    // Three planes of 12 pixels still give 12 values, not 36. The tolerance below leaves room for
    // rounding in the grey conversion.
    ASSERT_EQ(out.inq_no_rows(), 12);
    EXPECT_NEAR(out.inq(5), 50.0, 0.01);
}

TEST(VRegionDescriptorPixelsTest, HistogramBinsCoverTheRangeAndClampBeyondIt)
{
    VRegionDescriptorLocalHistogram h;
    const VArray sizing(2, 4);
    ASSERT_TRUE(h.train(sizing));  // one block of 4 x 2
    // The values include both ends of the range, one beyond each end, and 127.4 and 127.6 on
    // either side of the middle, 127.5. Those two must part between bins 127 and 128.
    const double values[] = {0.0, 255.0, -40.0, 300.0, 127.4, 127.6, 0.49, 254.6};
    VArray image(2, 4);
    for (int i = 0; i < 8; ++i)
        image.set(i, values[i]);
    const VArray out = h.compute(image);
    ASSERT_EQ(out.inq_no_rows(), 256);
    // Bin 0 holds 0, -40 and 0.49; bin 255 holds 255, 300 and 254.6.
    EXPECT_DOUBLE_EQ(out.inq(0), 3.0 / 8.0);
    EXPECT_DOUBLE_EQ(out.inq(255), 3.0 / 8.0);
    EXPECT_DOUBLE_EQ(out.inq(127), 1.0 / 8.0);
    EXPECT_DOUBLE_EQ(out.inq(128), 1.0 / 8.0);
    // Counts are divided by the 8 pixels of the block. The sum of 1 shows that the out-of-range
    // pixels were counted in the end bins and not dropped.
    double total = 0.0;
    for (int i = 0; i < 256; ++i)
        total += out.inq(i);
    EXPECT_DOUBLE_EQ(total, 1.0);
}

TEST(VRegionDescriptorPixelsTest, BlocksAreCentredAndVisitedColumnByColumn)
{
    // Region 10 x 6, blocks 4 x 3 without overlap: 2 x 2 blocks covering 8 x 6,
    // one spare column on each side. Two bins split the values at 50.
    VRegionDescriptorLocalHistogram h;
    // The spare width is 10 - 8 = 2, so the blocks cover columns 1-4 and 5-8. Starting at column 0
    // would put dark column 4 into the right-hand block and give 0.25 and 0.75 there.
    h.set_image_size(6, 10, false);
    ASSERT_TRUE(h.set_descriptor_parameters(0.0, 100.0, 2, 4, 3, 0.0, 0.0));
    ASSERT_EQ(h.inq_descriptor_length(), 8);
    VArray image(6, 10);
    // Bright pixels: the whole top-right block (columns 5-8, rows 0-2) and
    // the spare column 9, which no block covers.
    for (int r = 0; r < 6; ++r)
        image.set(r, 9, 100.0);
    for (int r = 0; r < 3; ++r)
        for (int c = 5; c < 9; ++c)
            image.set(r, c, 100.0);
    // The bright block is number 1 x 2 + 0 = 2, so its upper bin is output 2 x 2 + 1 = 5. Counting
    // row by row would put it at 3.
    const VArray out = h.compute(image);
    // Block k = i x 2 + j: (0, 0), (0, 1), (1, 0) = top right, (1, 1).
    const double expected[] = {1.0, 0.0, 1.0, 0.0, 0.0, 1.0, 1.0, 0.0};
    for (int k = 0; k < 8; ++k)
        EXPECT_DOUBLE_EQ(out.inq(k), expected[k]) << k;
}

TEST(VRegionDescriptorPixelsTest, ARegionSmallerThanABlockHasNoHistogram)
{
    VRegionDescriptorLocalHistogram h;
    ASSERT_TRUE(h.train(VArray(8, 8)));
    // The setting is accepted although a block 9 wide does not fit a region 8 wide. The result is
    // then an empty array, unlike the zero column for a refused input size.
    ASSERT_TRUE(h.set_descriptor_parameters(0.0, 255.0, 256, 9, 4, 0.0, 0.0));
    ReportCapture reports;
    EXPECT_TRUE(h.compute(VArray(8, 8)).inq_is_empty());
    EXPECT_TRUE(reports.none());
}

// The arguments are checked before anything is stored. The same descriptor goes through the three
// cases, so a partial change left by one would show in the next.
TEST(VRegionDescriptorPixelsTest, ARangeWithoutWidthIsRefusedAndChangesNothing)
{
    VRegionDescriptorLocalHistogram h;
    ASSERT_TRUE(h.train(VArray(16, 16)));
    ASSERT_TRUE(h.set_descriptor_parameters(0.0, 255.0, 32, 8, 8, 0.0, 0.0));
    ASSERT_EQ(h.inq_grid().no_blocks_x, 2);
    struct Case {
        double min, max;
        int bins;
        const char* report;
    };
    const Case cases[] = {
        {10.0, 10.0, 16, "VRegionDescriptorLocalHistogram::set_descriptor_parameters -- max must be greater than min\n"},
        {20.0, 10.0, 16, "VRegionDescriptorLocalHistogram::set_descriptor_parameters -- max must be greater than min\n"},
        {0.0, 10.0, 0, "VRegionDescriptorLocalHistogram::set_descriptor_parameters -- there must be at least one bin\n"},
    };
    for (const Case& c : cases) {
        ReportCapture reports;
        // Had the 4 x 4 blocks with half overlap been taken, the grid would show (16 - 4) / 2 + 1
        // = 7 blocks across instead of 2.
        EXPECT_FALSE(h.set_descriptor_parameters(c.min, c.max, c.bins, 4, 4, 0.5, 0.5));
        EXPECT_EQ(reports.single(), c.report);
        EXPECT_EQ(h.inq_grid().no_blocks_x, 2);
        EXPECT_EQ(h.inq_grid().block_x_size, 8u);
        EXPECT_EQ(h.inq_histogram_bins(), 32);
        EXPECT_EQ(h.inq_histogram_max(), 255.0);
    }
}

TEST(VRegionDescriptorPixelsTest, ElementsKeepTheirNamesKeysAndDerivedCounts)
{
    VRegionDescriptorLocalHistogram h;
    ASSERT_TRUE(h.train(VArray(16, 24)));
    ASSERT_TRUE(h.set_descriptor_parameters(-1.0, 9.0, 10, 8, 8, 0.5, 0.0));
    h.flip_x();
    VXmlDoc doc;
    StoredElement config(h.write_config_to_xml(&doc));
    StoredElement params(h.write_params_to_xml(&doc, "ignored.xml"));
    EXPECT_EQ(config.root().inq_name(), VString("VRegionDescriptorLocalHistogram"));
    // This name begins with VRegionDescription, unlike the configuration's. Stored files carry it,
    // so the two spellings must not be made alike.
    EXPECT_EQ(params.root().inq_name(), VString("VRegionDescriptionLocalHistogramParams"));

    VRegionDescriptorLocalHistogram back;
    EXPECT_TRUE(back.read_config_from_xml(config.root()));
    EXPECT_TRUE(back.inq_flipped());
    EXPECT_EQ(back.inq_histogram_min(), -1.0);
    EXPECT_EQ(back.inq_histogram_bins(), 10);
    EXPECT_EQ(back.inq_grid().block_overlap_prop_x, 0.5);
    // The configuration holds no counts; the parameters recompute them.
    EXPECT_EQ(back.inq_grid().no_blocks_x, 1);
    EXPECT_TRUE(back.read_params_from_xml(params.root()));
    // Across, (24 - 8) / 4 + 1 = 5 blocks. Down, without overlap, 16 / 8 = 2.
    EXPECT_EQ(back.inq_grid().no_blocks_x, 5);
    EXPECT_EQ(back.inq_grid().no_blocks_y, 2);
    const VArray image = numbered(16, 24);
    EXPECT_TRUE(back.compute(image).inq_is_equal(h.compute(image)));

    VRegionDescriptorPixels p;
    ASSERT_TRUE(p.train(VArray(5, 7)));
    VRegionDescriptorPixels p_back;
    StoredElement p_config(p.write_config_to_xml(&doc));
    EXPECT_TRUE(p_back.read_config_from_xml(p_config.root()));
    EXPECT_EQ(StoredElement(p.write_params_to_xml(&doc, "")).root().inq_name(), VString("VRegionDescriptorPixelsParams"));
    // Only the configuration was read into this copy, so for the pixel descriptor it is enough to
    // restore the 5 x 7 region.
    EXPECT_EQ(p_back.inq_descriptor_length(), 35);
}

TEST(VRegionDescriptorPixelsTest, TheFamilyMakesTheMembersAndDescribesPatchesAtPoints)
{
    // Creation goes by type name alone. The component name is shared by the family, and the sub
    // type tells the members apart.
    for (const char* type : {"VRegionDescriptorPixels", "VRegionDescriptorLocalHistogram", "VRegionDescriptorSIFT",
                             "VRegionDescriptorSIFT2Scale"}) {
        std::unique_ptr<VRegionDescriptorBase> d = VRegionDescriptorBase::new_instance(type);
        ASSERT_NE(d, nullptr) << type;
        EXPECT_EQ(d->inq_component_sub_type(), VString(type));
        EXPECT_EQ(d->inq_component_name(), VString("VRegionDescriptorBase"));
    }
    // Patches of the region size centred on each point.
    const VArray image = numbered(20, 30);
    VRegionDescriptorPixels p;
    p.set_image_size(3, 3, true);
    // The result has one column per point and one row per pixel of the patch. Points are given x
    // first: (10.5, 5.5) lies in column 10, row 5, so its 3 x 3 patch runs from (4, 9) to (6, 11).
    const VArray at = p.compute(image, VPoint2DVec(std::vector<VPoint2D>{VPoint2D(10.5, 5.5), VPoint2D(3.5, 12.5)}));
    ASSERT_EQ(at.inq_no_rows(), 9);
    ASSERT_EQ(at.inq_no_cols(), 2);
    EXPECT_EQ(at.inq(0, 0), image.inq(4, 9));
    EXPECT_EQ(at.inq(8, 0), image.inq(6, 11));
    // Element 4 of the 9 is the middle of the patch, so it is the pixel that the second point lies
    // in.
    EXPECT_EQ(at.inq(4, 1), image.inq(12, 3));
}
