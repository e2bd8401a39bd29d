// The three- and four-patch binary pattern descriptors: borders, block
// grids, the bit threshold, codes of constructed images, constant images,
// brightness shifts, the refused sizes, blocks dropped to nothing and the
// elements.
#include "vision/descriptors/region/VRegionDescriptorFPLBP.h"
#include "vision/descriptors/region/VRegionDescriptorTPLBP.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/region/RegionDescriptorTesting.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace TavikVisionLib;

namespace {

double sum_of_squares(const VArray& a, int from, int count)
{
    double s = 0.0;
    for (int i = from; i < from + count; ++i)
        s += a.inq(i) * a.inq(i);
    return s;
}

}  // namespace

TEST(VRegionDescriptorPatchLBPTest, DefaultsGiveTheirBordersGridsAndLengths)
{
    VRegionDescriptorTPLBP t;
    EXPECT_EQ(t.inq_border(), 4);
    ASSERT_TRUE(t.train(VArray(68, 68)));
    EXPECT_EQ(t.inq_no_blocks_x(), 3);
    EXPECT_EQ(t.inq_no_blocks_y(), 3);
    EXPECT_EQ(t.inq_descriptor_length(), 2304);
    EXPECT_DOUBLE_EQ(t.inq_bit_threshold(), 650.25);

    VRegionDescriptorFPLBP f;
    EXPECT_EQ(f.inq_border(), 7);
    ASSERT_TRUE(f.train(VArray(74, 74)));
    EXPECT_EQ(f.inq_no_blocks_x(), 3);
    EXPECT_EQ(f.inq_no_blocks_y(), 3);
    EXPECT_EQ(f.inq_descriptor_length(), 2304);

    // Blocks of 20 columns by 10 rows.
    t.set_block_size(20, 10);
    EXPECT_EQ(t.inq_no_blocks_x(), 3);
    EXPECT_EQ(t.inq_no_blocks_y(), 6);
    {
        ReportCapture reports;
        EXPECT_FALSE(t.train(std::vector<VArray>{}));
        EXPECT_EQ(reports.single(), "VRegionDescriptorTPLBP::train -- training data is empty\n");
        EXPECT_FALSE(f.train(std::vector<VArray>{}));
        EXPECT_EQ(reports.texts().last(), "VRegionDescriptorFPLBP::train -- training data is empty\n");
    }
}

TEST(VRegionDescriptorPatchLBPTest, BlocksStartAtThePatchOffset)
{
    // A texture in rows and columns 5 .. 24 only: TPLBP's first block
    // (rows and columns 5 .. 24) holds all its codes, the others only code 0.
    VRegionDescriptorTPLBP t;
    ASSERT_TRUE(t.train(VArray(68, 68)));
    const VArray noise = grey_texture(68, 68, 2);
    VArray image(68, 68);
    for (int r = 0; r < 68; ++r)
        for (int c = 0; c < 68; ++c)
            image.set(r, c, r >= 2 && r < 28 && c >= 2 && c < 28 ? noise.inq(r, c) : 100.0);
    const VArray out = t.compute(image);
    ASSERT_EQ(out.inq_no_rows(), 2304);
    const VArray& codes = t.inq_codes();
    // Far from the texture, and on the border, the codes are 0.
    EXPECT_EQ(codes.inq(40, 40), 0.0);
    EXPECT_EQ(codes.inq(3, 3), 0.0);
    for (int block = 0; block < 9; ++block) {
        EXPECT_NEAR(sum_of_squares(out, block * 256, 256), 1.0, 1e-12) << block;
        if (block != 0 && block != 1 && block != 3 && block != 4)
            EXPECT_DOUBLE_EQ(out.inq(block * 256), 1.0) << block;
    }
    EXPECT_LT(out.inq(0), 1.0);
    // The block of row 0, column 0 counts codes(5 .. 24, 5 .. 24) exactly.
    std::vector<double> h(256, 0.0);
    for (int r = 5; r < 25; ++r)
        for (int c = 5; c < 25; ++c)
            h[size_t(codes.inq(r, c))] += 1.0;
    double norm = 0.0;
    for (double v : h)
        norm += v * v;
    norm = std::sqrt(norm);
    for (double& v : h)
        v = v / norm > 0.2 ? v / norm : 0.0;
    norm = 0.0;
    for (double v : h)
        norm += v * v;
    norm = std::sqrt(norm);
    for (int b = 0; b < 256; ++b)
        EXPECT_NEAR(out.inq(b), h[size_t(b)] / norm, 1e-12) << b;

    // FPLBP: the first blocks start at 1; rows and columns 1 .. 6 hold code 0.
    VRegionDescriptorFPLBP f;
    ASSERT_TRUE(f.train(VArray(74, 74)));
    f.compute(grey_texture(74, 74, 3));
    const VArray& fcodes = f.inq_codes();
    int coded = 0;
    for (int r = 0; r < 74; ++r)
        for (int c = 0; c < 74; ++c) {
            if (r < 7 || c < 7 || r > 66 || c > 66)
                EXPECT_EQ(fcodes.inq(r, c), 0.0) << r << " " << c;
            else
                coded += fcodes.inq(r, c) != 0.0 ? 1 : 0;
        }
    EXPECT_GT(coded, 60 * 60 / 2);
}

TEST(VRegionDescriptorPatchLBPTest, CodesFollowThePatchDistancesAndTheThreshold)
{
    // One bright pixel on a dark image, inside exactly one patch of the
    // pixel (10, 10): every distance is 0 but those to that patch, which are
    // value^2. The threshold of 3 x 3 patches is 650.25: 26^2 sets a bit,
    // 25^2 does not.
    //
    // TPLBP (radius 2, offset 5): ring position 4 has its top-left at
    // (-2, -4), position 1 is the centre patch itself. A spot at (8, 6) lies
    // in ring 4 only, so bit 4 (ring 4 against ring 9 = 1, the centre) is
    // set and bit 7 (ring 7 against ring 4) is not.
    // FPLBP (radii 4 and 5, offset 1): inner position 0 has its top-left at
    // (-2, 2); a spot at (10, 12) lies in it alone, so bit 0 (inner 0 with
    // outer 4 against inner 1 with outer 5) is set and bit 7 (inner 7 with
    // outer 3 against inner 8 = 0 with outer 4) is not.
    VRegionDescriptorTPLBP t;
    t.set_image_size(21, 21, false);
    VRegionDescriptorFPLBP f;
    f.set_image_size(21, 21, false);
    struct Case {
        VRegionDescriptorPatchLBP* d;
        int row, col;
        double value;
        double code;
    };
    const Case cases[] = {{&t, 8, 6, 26.0, 16.0}, {&t, 8, 6, 25.0, 0.0}, {&f, 10, 12, 26.0, 1.0},
                          {&f, 10, 12, 25.0, 0.0}};
    for (const Case& c : cases) {
        VArray image(21, 21);
        image.set(c.row, c.col, c.value);
        c.d->compute(image);
        EXPECT_EQ(c.d->inq_codes().inq(10, 10), c.code)
            << c.d->inq_component_sub_type().to_std_string() << " " << c.value;
    }

    // A constant image sets no bit: every block normalises to 1 in bin 0.
    VRegionDescriptorTPLBP c;
    ASSERT_TRUE(c.train(VArray(68, 68)));
    VArray flat(68, 68);
    flat += 77.0;
    const VArray out = c.compute(flat);
    for (int block = 0; block < 9; ++block) {
        EXPECT_DOUBLE_EQ(out.inq(block * 256), 1.0);
        EXPECT_NEAR(sum_of_squares(out, block * 256, 256), 1.0, 1e-15);
    }
}

TEST(VRegionDescriptorPatchLBPTest, AddingAConstantChangesNothing)
{
    VRegionDescriptorTPLBP t;
    VRegionDescriptorFPLBP f;
    ASSERT_TRUE(t.train(VArray(68, 68)));
    ASSERT_TRUE(f.train(VArray(68, 68)));
    for (VRegionDescriptorPatchLBP* d : {static_cast<VRegionDescriptorPatchLBP*>(&t),
                                         static_cast<VRegionDescriptorPatchLBP*>(&f)}) {
        SCOPED_TRACE(d->inq_component_sub_type().to_std_string());
        const VArray image = grey_texture(68, 68, 7);
        VArray brighter(image);
        brighter += 40.0;
        const VArray a = d->compute(image);
        const VArray codes = d->inq_codes();
        const VArray b = d->compute(brighter);
        ASSERT_EQ(a.inq_count(), b.inq_count());
        for (int i = 0; i < a.inq_count(); ++i)
            ASSERT_EQ(a.inq(i), b.inq(i)) << i;
        for (int i = 0; i < codes.inq_count(); ++i)
            ASSERT_EQ(codes.inq(i), d->inq_codes().inq(i)) << i;
    }
}

TEST(VRegionDescriptorPatchLBPTest, OtherSizesAreRefusedAndDroppedBlocksStayZero)
{
    VRegionDescriptorTPLBP t;
    ASSERT_TRUE(t.train(VArray(68, 68)));
    VRegionDescriptorFPLBP f;
    ASSERT_TRUE(f.train(VArray(74, 74)));
    struct Case {
        VRegionDescriptorPatchLBP* d;
        int rows, cols;
        const char* report;
    };
    const Case cases[] = {{&t, 60, 68, "VRegionDescriptorTPLBP -- incoming image is incorrect size\n"},
                          {&t, 68, 69, "VRegionDescriptorTPLBP -- incoming image is incorrect size\n"},
                          {&f, 20, 20, "VRegionDescriptorFPLBP -- incoming image is incorrect size\n"}};
    for (const Case& c : cases) {
        ReportCapture reports;
        EXPECT_TRUE(c.d->compute(grey_texture(c.rows, c.cols, 1)).inq_is_empty());
        EXPECT_EQ(reports.single(), c.report);
    }

    // A keep threshold of 1 drops every entry of every block: zeros, not
    // the NaN of a second division by a zero norm.
    t.set_keep_threshold(1.0);
    const VArray out = t.compute(grey_texture(68, 68, 4));
    ASSERT_EQ(out.inq_no_rows(), 2304);
    for (int i = 0; i < out.inq_count(); ++i)
        ASSERT_EQ(out.inq(i), 0.0) << i;
}

class VRegionDescriptorPatchLBPElementTest : public RegionElementFiles {};

TEST_F(VRegionDescriptorPatchLBPElementTest, ElementsWrittenReadAndWrittenAgainGiveTheSameText)
{
    VRegionDescriptorTPLBP t;
    t.set_radius(3.0);
    t.set_patch(5, 4);
    t.set_diff_threshold(0.02);
    ASSERT_TRUE(t.set_no_patches(6));
    // Block sizes already set stay: border 6 leaves 58 x 38 pixels, 2 x 1 blocks.
    ASSERT_TRUE(t.train(VArray(50, 70)));
    VRegionDescriptorFPLBP f;
    f.set_radii(3.0, 6.5);
    f.set_block_size(16, 12);
    // Border 9 leaves 30 x 42 pixels: 1 x 3 blocks of 16 x 12.
    f.set_image_size(60, 48, true);

    struct Case {
        VRegionDescriptorPatchLBP* written;
        std::unique_ptr<VRegionDescriptorPatchLBP> read;
        const char* config_start;
        const char* params_start;
    };
    Case cases[] = {
        {&t, std::make_unique<VRegionDescriptorTPLBP>(),
         "<VRegionDescriptorTPLBP block_x_size=\"20\" block_y_size=\"20\" patch_width=\"5\" patch_offset=\"4\" "
         "radius=\"3.000000\" diff_threshold=\"0.020000\" no_patches=\"6\" flip_x=\"false\"",
         "<VRegionDescriptionTPLBPParams region_width=\"70\" region_height=\"50\" no_blocks_x=\"2\" no_blocks_y=\"1\""},
        {&f, std::make_unique<VRegionDescriptorFPLBP>(),
         "<VRegionDescriptorFPLBP block_x_size=\"16\" block_y_size=\"12\" patch_width=\"3\" patch_offset=\"1\" "
         "inner_radius=\"3.000000\" outer_radius=\"6.500000\"",
         "<VRegionDescriptionFPLBPParams region_width=\"48\" region_height=\"60\" no_blocks_x=\"1\" "
         "no_blocks_y=\"3\""},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.config_start);
        expect_round_trip(*c.written, *c.read, c.config_start, c.params_start);
        EXPECT_EQ(c.read->inq_border(), c.written->inq_border());
    }
}
