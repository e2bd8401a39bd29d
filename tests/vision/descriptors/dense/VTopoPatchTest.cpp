// VTopoPatch: the valid rectangle, whole and refused patches, too small
// images, the configuration and the family.
#include "vision/descriptors/dense/VTopoPatch.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// value = 100 r + c on one layer.
VArray numbered(int rows, int cols)
{
    // With fewer than 100 columns a value names its pixel: 204 is row 2, column 4.
    VArray a(rows, cols, 1);
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c)
            a.set(r, c, 100.0 * r + c);
    return a;
}

}  // namespace

TEST(VTopoPatchTest, PatchesAreTakenRowByRowInsideTheValidRectangle)
{
    VTopoPatch p;
    p.patch_radius = 2;
    ASSERT_TRUE(p.compute(numbered(9, 12)));
    EXPECT_EQ(p.inq_descriptor_length(), 25);
    const VRect r = p.inq_valid_rect();
    // A whole patch needs 2 pixels on each side, so 12 - 4 = 8 columns and 9 - 4 = 5 rows remain,
    // centred on the image. The valid width and height below are still those of the full image.
    EXPECT_EQ(r.width, 8.0);
    EXPECT_EQ(r.height, 5.0);
    EXPECT_EQ(r.centre.x, 6.0);
    EXPECT_EQ(r.centre.y, 4.5);
    EXPECT_EQ(p.inq_valid_width(), 12.0);
    EXPECT_EQ(p.inq_valid_height(), 9.0);
    // Column 4, row 3 covers columns 2 to 6 and rows 1 to 5. Entry 7 is therefore row 2, column 4,
    // or 204.
    const VArray d = p.inq_descriptor(4, 3);
    ASSERT_EQ(d.inq_count(), 25);
    EXPECT_EQ(d.inq_no_cols(), 1);
    for (int i = 0; i < 25; ++i)
        EXPECT_EQ(d.inq(i), 100.0 * (1 + i / 5) + (2 + i % 5)) << i;
    // In turn too far left, too far up, too far right and outside the image.
    for (const auto& q : {std::pair<int, int>{1, 3}, {4, 1}, {11, 4}, {-3, -3}}) {
        ReportCapture reports;
        EXPECT_TRUE(p.inq_descriptor(q.first, q.second).inq_is_empty());
        EXPECT_EQ(reports.single(),
                  "VTopoPatch::inq_descriptor -- the descriptor cannot be computed as too close to edge of patch\n");
    }
}

TEST(VTopoPatchTest, RadiusFiveOnElevenByEleven)
{
    // The default radius of 5 needs 11 pixels, so this image has exactly one whole patch, centred
    // on (5, 5).
    VTopoPatch p;
    VArray image(11, 11, 3);
    for (int l = 0; l < 3; ++l)
        for (int r = 0; r < 11; ++r)
            for (int c = 0; c < 11; ++c)
                image.set(r, c, l, 20.0 * l + r + c);
    ASSERT_TRUE(p.compute(image));
    EXPECT_EQ(p.inq_valid_rect().width, 1.0);
    EXPECT_EQ(p.inq_valid_rect().centre.x, 5.5);
    const VArray whole = p.inq_descriptor(5, 5);
    ASSERT_EQ(whole.inq_count(), 121);
    // The patch is cut from the grey image, and here it is that entire image.
    EXPECT_TRUE(whole == image.inq_rgb_to_gray().inq_reshape_to_column());
    ReportCapture reports;
    // This point lies on the far border of the rectangle from 5 to 6. Its patch would need column
    // 11, and the report comes from the sub-array call.
    EXPECT_TRUE(p.inq_descriptor(6, 6).inq_is_empty());
    EXPECT_EQ(reports.single(), "VArray::inq_sub_array - input arguments are invalid\n");
}

TEST(VTopoPatchTest, ImagesTooSmallForTheRadiusAreRefused)
{
    VTopoPatch p;
    ASSERT_TRUE(p.compute(numbered(20, 20)));
    const VRect before = p.inq_valid_rect();
    ReportCapture reports;
    // Ten columns are one short of 11. The refusal keeps the old rectangle, while the valid width
    // and height already follow the new image.
    EXPECT_FALSE(p.compute(numbered(30, 10)));
    EXPECT_EQ(reports.single(), "VTopoPatch::compute -- image too small for radius size\n");
    EXPECT_EQ(p.inq_valid_rect().width, before.width);
    EXPECT_EQ(p.inq_valid_width(), 10.0);
    EXPECT_EQ(p.inq_valid_height(), 30.0);
}

TEST(VTopoPatchTest, ConfigurationAndFamily)
{
    VTopoPatch original;
    original.patch_radius = 7;
    VXmlDoc doc;
    StoredElement stored(original.write_config_to_xml(&doc));
    const VXmlNode node = stored.root();
    EXPECT_EQ(node.inq_name(), VString("VTopoPatchConfig"));
    std::unique_ptr<VTopoBase> made = VTopoBase::new_instance("VTopoPatch");
    auto* read = dynamic_cast<VTopoPatch*>(made.get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->inq_component_sub_type(), VString("VTopoPatch"));
    EXPECT_EQ(read->patch_radius, 5u);
    // Without a compute the rectangle is empty.
    EXPECT_EQ(read->inq_valid_rect().width, 0.0);
    EXPECT_TRUE(read->read_config_from_xml(node));
    EXPECT_EQ(read->patch_radius, 7u);
    // The length needs no image: 15 x 15 for radius 7.
    EXPECT_EQ(read->inq_descriptor_length(), 225);
}
