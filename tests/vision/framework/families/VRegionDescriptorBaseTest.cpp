// The region-descriptor base: image preparation, mirroring, the base's
// training and sizes.
#include "tests/vision/framework/families/FamilyTestMembers.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// A colour image whose red, green and blue layers differ and rise smoothly
// across rows and columns.
VArray colour_image(int rows, int cols)
{
    VArray image(rows, cols, 3);
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                image.set(r, c, l, double(r + c + 20 * l));
    return image;
}

}  // namespace

TEST(VRegionDescriptorBaseTest, ImagesArePreparedGreyAtTheInputSize)
{
    TestPointDescriptor d;
    d.set_image_size(50, 40, true);
    EXPECT_EQ(d.inq_input_height(), 50);
    EXPECT_EQ(d.inq_input_width(), 40);
    EXPECT_TRUE(d.inq_fixed_size());

    const VArray image = colour_image(100, 80);
    const VArray prepared = d.prepare_image(image);
    EXPECT_EQ(prepared.inq_no_rows(), 50);
    EXPECT_EQ(prepared.inq_no_cols(), 40);
    EXPECT_EQ(prepared.inq_no_layers(), 1);
    // Halving: the prepared image follows the grey image's coarse layout.
    const VArray grey = image.inq_rgb_to_gray();
    EXPECT_NEAR(prepared.inq_mean_all(), grey.inq_mean_all(), 2.0);
    EXPECT_NEAR(prepared.inq(25, 20), grey.inq(50, 40), 2.0);

    // At the input size already: converted (and mirrored), never warped.
    TestPointDescriptor same;
    same.set_image_size(100, 80, false);
    const VArray exact = same.prepare_image(image);
    VArray grey_exact(image);
    grey_exact.rgb_to_gray();
    EXPECT_TRUE(exact.inq_is_equal(grey_exact));
    same.flip_x();
    EXPECT_TRUE(same.prepare_image(image).inq_is_equal(grey_exact.inq_flip_x()));
    EXPECT_TRUE(same.prepare_image(grey_exact).inq_is_equal(grey_exact.inq_flip_x()));
    same.flip_x();
    EXPECT_FALSE(same.inq_flipped());
    EXPECT_TRUE(same.prepare_image(image).inq_is_equal(grey_exact));

    // The member describes the prepared image.
    const VArray described = same.compute(image, VPoint2DVec(VPoint2D(3, 4), VPoint2D(79, 99)));
    EXPECT_EQ(described.inq(0, 0), grey_exact.inq(4, 3));
    EXPECT_EQ(described.inq(0, 1), grey_exact.inq(99, 79));
}

TEST(VRegionDescriptorBaseTest, TheBaseLearnsNothingAndKeepsNoParameters)
{
    TestPointDescriptor d;
    EXPECT_FALSE(d.train(colour_image(4, 4)));
    EXPECT_FALSE(d.train(std::vector<VArray>{}));
    EXPECT_TRUE(d.load(VString("/no/such/file")));
    EXPECT_EQ(d.inq_no_opt_parameters(), 0);
    EXPECT_EQ(d.inq_component_name(), VString("VRegionDescriptorBase"));
    VXmlDoc doc;
    doc.add_root(d.write_params_to_xml(&doc, VString("descriptor_params")));
    EXPECT_EQ(doc.inq_root().inq_name(), VString("descriptor_params"));
    EXPECT_TRUE(doc.inq_root().inq_first_child().inq_is_empty());
    EXPECT_TRUE(d.read_params_from_xml(VXmlNode()));
}
