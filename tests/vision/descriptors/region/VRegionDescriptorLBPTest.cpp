// The LBP region descriptor: the uniform-pattern bins, lengths, flat
// regions, the border of non-integer radii, blocks the border empties,
// invariance to brightness and contrast on a real photo, the refused sizes
// and the elements.
#include "vision/descriptors/region/VRegionDescriptorLBP.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/support/SourceFolder.h"
#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/descriptors/region/RegionDescriptorTesting.h"
#include "tests/vision/support/ReportCapture.h"

#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

// A grey patch of a real photo (a wallpaper when installed, else a photo
// kept with the tests), with plenty of texture.
VArray photo_patch(int rows, int cols)
{
    const QString paths[] = {"/usr/share/wallpapers/Path/contents/images/1920x1080.jpg",
                             inq_source_path("/tests/data/photos/building.jpg")};
    for (const QString& path : paths) {
        const QImage image(path);
        // An unreadable file gives a null image and the next path is tried. Asking for twice the
        // patch on both sides, 96 x 96 pixels for a 48 x 48 patch, keeps the centred cut well
        // inside the photo.
        if (image.isNull() || image.width() < 2 * cols || image.height() < 2 * rows)
            continue;
        VArray a(rows, cols);
        // For a photo 1920 wide and 48 columns, x0 is 960 - 24 = 936 and the patch covers columns
        // 936 to 983.
        const int x0 = image.width() / 2 - cols / 2, y0 = image.height() / 2 - rows / 2;
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                a.set(r, c, double(qGray(image.pixel(x0 + c, y0 + r))));
        return a;
    }
    // An empty array tells the caller that no photo was usable, and the test is then skipped
    // instead of failing.
    return VArray();
}

}  // namespace

TEST(VRegionDescriptorLBPTest, UniformPatternsTakeTheirOwnBinsAndTheRestTheLast)
{
    VRegionDescriptorLBP d;
    EXPECT_EQ(d.inq_bins(), 59);
    int uniform = 0;
    // A pattern is uniform when it has at most two transitions around the circle. For 8 bits that
    // is 0x00, 0xFF and 8 * 7 = 56 single runs, 58 in all, in bins 0 to 57; bin 58 is shared by
    // the rest.
    for (unsigned p = 0; p < 256; ++p)
        if (d.inq_uniform_bin(p) != 58)
            ++uniform;
    EXPECT_EQ(uniform, 58);
    EXPECT_EQ(d.inq_uniform_bin(0x00), 0);
    EXPECT_EQ(d.inq_uniform_bin(0x01), 1);
    EXPECT_EQ(d.inq_uniform_bin(0xFF), 57);
    EXPECT_LT(d.inq_uniform_bin(0x0F), 58);   // 00001111
    EXPECT_LT(d.inq_uniform_bin(0x81), 58);   // 10000001: the transitions are circular
    EXPECT_EQ(d.inq_uniform_bin(0x55), 58);   // 01010101
    EXPECT_EQ(d.inq_uniform_bin(0x05), 58);   // 00000101: four transitions

    // The arguments are radius, samples, block width and height, overlap in x and y, and the clip
    // value. Changing the sample count must rebuild the bin table, which the checks below read.
    ASSERT_TRUE(d.set_descriptor_parameters(1.0, 4, 0, 0, 0.0, 0.0, 0.2));
    EXPECT_EQ(d.inq_bins(), 15);
    // Sixteen patterns of 4 bits, 14 uniform (0000, 1111 and 12 runs), 0101
    // and 1010 share the last bin.
    EXPECT_EQ(d.inq_uniform_bin(0x5), 14);
    EXPECT_EQ(d.inq_uniform_bin(0xA), 14);
    EXPECT_EQ(d.inq_uniform_bin(0xF), 13);
}

TEST(VRegionDescriptorLBPTest, DefaultsOnSixteenSquareGiveOneBlockAndFlatRegionsBinZero)
{
    VRegionDescriptorLBP d;
    ASSERT_TRUE(d.train(VArray(16, 16)));
    EXPECT_EQ(d.inq_grid().no_blocks_x, 1);
    EXPECT_EQ(d.inq_grid().no_blocks_y, 1);
    EXPECT_EQ(d.inq_descriptor_length(), 59);

    VArray flat(16, 16);
    flat += 90.0;
    // A neighbour equal to its centre sets no bit, so a flat region yields code 0 alone, and its
    // bin is 0.
    const VArray out = d.compute(flat);
    ASSERT_EQ(out.inq_no_rows(), 59);
    ASSERT_EQ(out.inq_no_cols(), 1);
    // 1 after normalising, clipped to 0.2, normalised again: 1.
    EXPECT_DOUBLE_EQ(out.inq(0), 1.0);
    for (int b = 1; b < 59; ++b)
        EXPECT_EQ(out.inq(b), 0.0) << b;
}

TEST(VRegionDescriptorLBPTest, HistogramsAreClippedUnitVectors)
{
    VRegionDescriptorLBP d;
    ASSERT_TRUE(d.set_descriptor_parameters(1.0, 8, 8, 8, 0.5, 0.0, 0.2));
    ASSERT_TRUE(d.train(VArray(16, 24)));
    // Half overlap in x makes blocks of 8 step by 4: (24 - 8) / 4 + 1 = 5. Without overlap in y
    // there are 16 / 8 = 2.
    EXPECT_EQ(d.inq_grid().no_blocks_x, 5);
    EXPECT_EQ(d.inq_grid().no_blocks_y, 2);
    const VArray out = d.compute(grey_texture(16, 24, 3));
    ASSERT_EQ(out.inq_no_rows(), 59 * 10);
    // Each block has its own 59 entries and is normalised by itself. No upper limit of 0.2 is
    // checked, since the second normalising can lift entries above the clip value again.
    for (int block = 0; block < 10; ++block) {
        double sum = 0.0, largest = 0.0;
        for (int b = 0; b < 59; ++b) {
            const double v = out.inq(block * 59 + b);
            EXPECT_GE(v, 0.0);
            sum += v * v;
            largest = std::max(largest, v);
        }
        EXPECT_NEAR(sum, 1.0, 1e-12) << block;
        EXPECT_GT(largest, 0.0);
    }
    // Block order: a texture only on the right leaves the left blocks of
    // both block rows flat (code 0 alone).
    VArray half = grey_texture(16, 24, 4);
    // The first block covers columns 0 to 7 and radius 1 reaches column 8, so ten flat columns
    // keep the texture out of it. The last block starts at column 16, fully inside the texture.
    for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 10; ++c)
            half.set(r, c, 50.0);
    const VArray split = d.compute(half);
    for (int row = 0; row < 2; ++row) {
        // Blocks run along x first: row 1, column 4 is block 9, whose code 0 entry is at 9 * 59 =
        // 531.
        EXPECT_DOUBLE_EQ(split.inq((row * 5 + 0) * 59), 1.0) << row;
        EXPECT_LT(split.inq((row * 5 + 4) * 59), 1.0) << row;
    }
}

TEST(VRegionDescriptorLBPTest, NonIntegerRadiiStayInsideTheImageAndEmptyBlocksStayZero)
{
    // Radius 1.5: the samples of a pixel next to the truncated border would
    // blend the column after the last; the border keeps them inside.
    VRegionDescriptorLBP d;
    ASSERT_TRUE(d.set_descriptor_parameters(1.5, 8, 0, 0, 0.0, 0.0, 0.2));
    EXPECT_EQ(d.inq_border(), 3);
    ASSERT_TRUE(d.set_descriptor_parameters(2.0, 8, 0, 0, 0.0, 0.0, 0.2));
    EXPECT_EQ(d.inq_border(), 3);

    // Blocks of 2 x 2 over a 6 x 6 region with border 3 hold no pixel: zeros,
    // not the NaN of a division by a zero norm.
    ASSERT_TRUE(d.set_descriptor_parameters(1.5, 8, 2, 2, 0.0, 0.0, 0.2));
    // Border 3 on both sides of 6 pixels leaves no row or column to code. The grid still counts 3
    // x 3 blocks, so the length does not shrink with the border.
    ASSERT_TRUE(d.train(VArray(6, 6)));
    ASSERT_EQ(d.inq_descriptor_length(), 59 * 9);
    const VArray out = d.compute(grey_texture(6, 6, 5));
    ASSERT_EQ(out.inq_no_rows(), 59 * 9);
    for (int i = 0; i < out.inq_count(); ++i)
        EXPECT_EQ(out.inq(i), 0.0) << i;
}

TEST(VRegionDescriptorLBPTest, BrightnessAndContrastOfARealPatchChangeNothing)
{
    const VArray patch = photo_patch(48, 48);
    if (patch.inq_is_empty())
        GTEST_SKIP() << "no photo to cut a patch from";
    VRegionDescriptorLBP d;
    ASSERT_TRUE(d.set_descriptor_parameters(1.0, 8, 16, 16, 0.0, 0.0, 0.2));
    ASSERT_TRUE(d.train(patch));
    const VArray base = d.compute(patch);
    ASSERT_EQ(base.inq_no_rows(), 59 * 9);
    // Only the first block is counted. Without this check a nearly flat patch would pass the
    // comparisons below while proving little.
    int filled = 0;
    for (int b = 0; b < 59; ++b)
        filled += base.inq(b) > 0.0 ? 1 : 0;
    EXPECT_GT(filled, 5) << "the patch should be textured";

    // A code depends only on which neighbours exceed the centre, and adding a constant or doubling
    // keeps that order. The values are doubles and may pass 255, up to 292 and 510; clamping them
    // would make bright pixels equal and change codes.
    VArray brighter(patch), doubled(patch);
    for (int i = 0; i < patch.inq_count(); ++i) {
        brighter.set(i, patch.inq(i) + 37.0);
        doubled.set(i, patch.inq(i) * 2.0);
    }
    const VArray from_brighter = d.compute(brighter), from_doubled = d.compute(doubled);
    for (int i = 0; i < base.inq_count(); ++i) {
        EXPECT_DOUBLE_EQ(from_brighter.inq(i), base.inq(i)) << i;
        EXPECT_DOUBLE_EQ(from_doubled.inq(i), base.inq(i)) << i;
    }
}

TEST(VRegionDescriptorLBPTest, RefusedSizesAndSmallRegions)
{
    VRegionDescriptorLBP d;
    ASSERT_TRUE(d.set_descriptor_parameters(1.0, 8, 8, 8, 0.0, 0.0, 0.2));
    d.set_image_size(16, 16, true);
    {
        ReportCapture reports;
        const VArray out = d.compute(grey_texture(16, 12, 1));
        EXPECT_EQ(reports.single(), "VRegionDescriptor:LBP -- incoming image is incorrect size\n");
        // The refused image still gives the full length for 2 x 2 blocks, all zeros.
        ASSERT_EQ(out.inq_no_rows(), 59 * 4);
        for (int i = 0; i < out.inq_count(); ++i)
            EXPECT_EQ(out.inq(i), 0.0);
    }
    // A region smaller than one block: empty.
    d.set_image_size(6, 16, false);
    // The image matches the region here, so it is the height of 6 against blocks of 8 that leaves
    // no block and an empty result, unlike the zeros of a refusal.
    EXPECT_TRUE(d.compute(grey_texture(6, 16, 2)).inq_is_empty());
    {
        ReportCapture reports;
        EXPECT_FALSE(d.train(std::vector<VArray>{}));
        EXPECT_EQ(reports.single(), "VRegionDescriptorLBP::train -- training data is empty\n");
    }
    {
        ReportCapture reports;
        // Zero samples are refused, and the sample count set earlier stays in force.
        EXPECT_FALSE(d.set_descriptor_parameters(1.0, 0, 8, 8, 0.0, 0.0, 0.2));
        EXPECT_FALSE(reports.none());
        EXPECT_EQ(d.inq_n_sample(), 8);
    }
}

class VRegionDescriptorLBPElementTest : public RegionElementFiles {};

TEST_F(VRegionDescriptorLBPElementTest, ElementsWrittenReadAndWrittenAgainGiveTheSameText)
{
    VRegionDescriptorLBP d;
    // Unequal block sides and overlaps would expose x and y being swapped. In x, blocks of 10
    // overlapping by a quarter fit 3 times into 30; in y, blocks of 8 stepping by 4 fit (24 - 8) /
    // 4 + 1 = 5 times into 24.
    ASSERT_TRUE(d.set_descriptor_parameters(1.5, 8, 10, 8, 0.25, 0.5, 0.3));
    d.set_image_size(24, 30, true);
    d.flip_x();
    VRegionDescriptorLBP back;
    expect_round_trip(d, back,
                      "<VRegionDescriptorLBP block_x_size=\"10\" block_y_size=\"8\" block_overlap_prop_x=\"0.250000\" "
                      "block_overlap_prop_y=\"0.500000\" radius=\"1.500000\" n_sample=\"8\" flip_x=\"true\" "
                      "fixed_size=\"true\" region_width=\"30\" region_height=\"24\" max_hist_value=\"0.300000\" />",
                      "<VRegionDescriptionLBPParams region_width=\"30\" region_height=\"24\" no_blocks_x=\"3\" "
                      "no_blocks_y=\"5\" block_x_size=\"10\" block_y_size=\"8\" />");
    // The clip value and the radius behind the border appear only in the configuration element,
    // not in the params.
    EXPECT_DOUBLE_EQ(back.inq_max_hist_value(), 0.3);
    EXPECT_EQ(back.inq_grid().no_blocks_x, d.inq_grid().no_blocks_x);
    EXPECT_EQ(back.inq_grid().no_blocks_y, d.inq_grid().no_blocks_y);
    EXPECT_EQ(back.inq_border(), 3);
    // The image must have the stored 24 x 30 size, since the fixed size was read back too. Equal
    // descriptors then show that the flip and the bin table were restored along with the
    // attributes.
    const VArray image = grey_texture(24, 30, 9);
    const VArray a = d.compute(image), b = back.compute(image);
    ASSERT_EQ(a.inq_count(), b.inq_count());
    for (int i = 0; i < a.inq_count(); ++i)
        EXPECT_EQ(a.inq(i), b.inq(i));
}
