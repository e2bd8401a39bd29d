// VTopoRgbXy: colour columns and positions, one-pixel-wide images, refused
// positions and layer counts, the configuration and the family.
#include "vision/descriptors/dense/VTopoRgbXy.h"

#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/descriptors/StoredElement.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// value = 100 l + 10 r + c.
VArray numbered_layers(int rows, int cols, int layers = 3)
{
    VArray a(rows, cols, layers);
    // While rows and columns stay below 10 the digits do not mix, so a value tells where it came
    // from: 112 is layer 1, row 1, column 2.
    for (int l = 0; l < layers; ++l)
        for (int r = 0; r < rows; ++r)
            for (int c = 0; c < cols; ++c)
                a.set(r, c, l, 100.0 * l + 10.0 * r + c);
    return a;
}

}  // namespace

TEST(VTopoRgbXyTest, ColumnsHoldTheColourAndThePosition)
{
    // Three rows and four columns: the unequal sides make a swap of x and y show up in the checks
    // below.
    VTopoRgbXy f(numbered_layers(3, 4), true);
    EXPECT_EQ(f.inq_descriptor_length(), 5);
    EXPECT_EQ(f.inq_features().inq_no_rows(), 5);
    EXPECT_EQ(f.inq_features().inq_no_cols(), 12);
    // Arguments are x, then y, so this is column 2 of row 1: 0 + 10 + 2 = 12 in layer 0, then 112
    // and 212, followed by the position 2, 1.
    const VArray d = f.inq_descriptor(2, 1);
    ASSERT_EQ(d.inq_count(), 5);
    const double expected[5] = {12.0, 112.0, 212.0, 2.0, 1.0};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(d.inq(i), expected[i]) << i;
    // Feature columns run along the image rows, at y * width + x: 1 * 4 + 2 = 6.
    EXPECT_TRUE(f.inq_features().inq_col(6) == d);
    // Index 11 is the last of the 12 pixels, 2 * 4 + 3, so its position entries are x = 3 and y =
    // 2.
    const VArray picked = f.inq_features(VArray(std::vector<double>{6.0, 11.0}));
    ASSERT_EQ(picked.inq_no_cols(), 2);
    EXPECT_EQ(picked.inq(3, 1), 3.0);
    EXPECT_EQ(picked.inq(4, 1), 2.0);
    EXPECT_EQ(f.inq_valid_width(), 4.0);
    EXPECT_EQ(f.inq_valid_height(), 3.0);

    // compute through the family runs without the position.
    EXPECT_TRUE(f.compute(numbered_layers(3, 4)));
    EXPECT_FALSE(f.with_XY);
    // With the position switched off by compute, the same pixel gives the three colours and
    // nothing more.
    EXPECT_EQ(f.inq_descriptor(2, 1).inq_count(), 3);
}

TEST(VTopoRgbXyTest, AOnePixelWideOrHighImageHasPositionZero)
{
    VTopoRgbXy column(numbered_layers(4, 1), true);
    VTopoRgbXy row(numbered_layers(1, 5), true);
    // With a single column x has no extent and stays 0, while y still counts pixels; the row image
    // below mirrors this.
    for (int y = 0; y < 4; ++y) {
        const VArray d = column.inq_descriptor(0, y);
        ASSERT_EQ(d.inq_count(), 5);
        EXPECT_EQ(d.inq(3), 0.0);
        EXPECT_EQ(d.inq(4), double(y));
    }
    for (int x = 0; x < 5; ++x) {
        const VArray d = row.inq_descriptor(x, 0);
        ASSERT_EQ(d.inq_count(), 5);
        EXPECT_EQ(d.inq(3), double(x));
        EXPECT_EQ(d.inq(4), 0.0);
    }
    VTopoRgbXy single(numbered_layers(1, 1), true);
    EXPECT_EQ(single.inq_descriptor(0, 0).inq(3), 0.0);
}

TEST(VTopoRgbXyTest, PositionsOutsideAndOtherLayerCountsAreRefused)
{
    VTopoRgbXy f(numbered_layers(3, 4), false);
    // Valid x is 0 to 3 and valid y is 0 to 2, so these are the first column past the right, the
    // first row past the bottom, and a negative x.
    for (const auto& p : {std::pair<int, int>{4, 0}, {0, 3}, {-1, 1}}) {
        ReportCapture reports;
        EXPECT_TRUE(f.inq_descriptor(p.first, p.second).inq_is_empty());
        EXPECT_EQ(reports.single(), "VTopoRgbXy::inq_descriptor -- x or y are outside the image\n");
    }
    ReportCapture reports;
    // The return value stays true for a one-layer image. The refusal is seen in the report and in
    // the empty features, so a caller has to look at those.
    EXPECT_TRUE(f.compute(numbered_layers(3, 4, 1)));
    EXPECT_TRUE(reports.texts().contains("VArray::reshape - new dimensions are not compatible\n"));
    EXPECT_TRUE(f.inq_features().inq_is_empty());
    EXPECT_TRUE(f.inq_descriptor(0, 0).inq_is_empty());
}

TEST(VTopoRgbXyTest, ConfigurationAndFamily)
{
    VTopoRgbXy original;
    // This differs from the state of a newly made instance, so the flag found true after reading
    // must have come from the stored element.
    original.with_XY = true;
    VXmlDoc doc;
    StoredElement stored(original.write_config_to_xml(&doc));
    const VXmlNode node = stored.root();
    EXPECT_EQ(node.inq_name(), VString("VTopoRgbXyConfig"));
    std::unique_ptr<VTopoBase> made = VTopoBase::new_instance("VTopoRgbXy");
    auto* read = dynamic_cast<VTopoRgbXy*>(made.get());
    // The assertion ends the test here if the cast fails, because the lines below dereference the
    // pointer.
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->inq_component_sub_type(), VString("VTopoRgbXy"));
    EXPECT_EQ(read->inq_descriptor_length(), 3);
    EXPECT_TRUE(read->read_config_from_xml(node));
    EXPECT_TRUE(read->with_XY);
    EXPECT_EQ(read->inq_descriptor_length(), 5);
}
