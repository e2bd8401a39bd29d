// The segmenter family: its listed types, creation by exact class name, and
// a member's XML element reading back into its class through the factory.
#include "vision/segmentation/superpixels/VSegmentBase.h"

#include "vision/segmentation/superpixels/VSegmentFH.h"
#include "vision/segmentation/superpixels/VSegmentSEEDS.h"
#include "vision/segmentation/superpixels/VSegmentSLIC.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/framework/xml/VXmlNode.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

namespace {

// Tests the table that maps type names to segmenter factories. One test looks through the table
// and creates a segmenter by name. The other enters a local segmenter class, writes an object of
// it to XML, reads it back through the general component reader and runs the result on an image.
// The table is shared state reached through VSegmentBase::members(), so the entry has to be made
// before the read and is withdrawn before the test ends.
const char* const invalid = "VSegmentBase:: new instance -- proposed type is not valid\n";

// Cuts an image into vertical bands of a configured width.
class TestBandSegmenter : public VSegmentBase {
public:
    VString inq_component_sub_type() const override { return "TestBandSegmenter"; }
    VXmlNode write_config_to_xml(VXmlDoc* destination) const override
    {
        VXmlNode node(destination, "TestBandSegmenter");
        node.add_property("width", width);
        return node;
    }
    bool read_config_from_xml(const VXmlNode& node) override { return node.inq_prop_val("width", width); }
    VSegmentation segment_image(const VArray& image) override
    {
        // Integer division gives column c the label c / width, so width must not be 0 and the last
        // band may be narrower. With width 3, seven columns get 0 0 0 1 1 1 2.
        VArrayInt map(image.inq_no_rows(), image.inq_no_cols());
        for (int r = 0; r < map.inq_no_rows(); ++r)
            for (int c = 0; c < map.inq_no_cols(); ++c)
                map.set(r, c, c / width);
        return VSegmentation(map);
    }
    int width = 2;
};

std::unique_ptr<VSegmentBase> make_band_segmenter() { return std::make_unique<TestBandSegmenter>(); }

}  // namespace

TEST(VSegmentBaseTest, ListsItsMembersInOrderAndNeedsExactNames)
{
    std::vector<VString> expected = {"VSegmentSLIC", "VSegmentSEEDS", "VSegmentFH"};
    EXPECT_EQ(VSegmentBase::inq_sub_types(), expected);
    std::vector<const char*> keys;
    for (const auto& row : VSegmentBase::members().inq_rows())
        keys.push_back(row.key);
    // Stops the test here on a wrong count, since the lines below index keys[0] to keys[2].
    ASSERT_EQ(keys.size(), 3u);
    EXPECT_STREQ(keys[0], "vsegmentslic");
    EXPECT_STREQ(keys[1], "vsegmentseeds");
    EXPECT_STREQ(keys[2], "vsegmentfh");

    // Every row makes its member from the exact class name.
    {
        ReportCapture reports;
        // The temporary owner lives to the end of the full expression, so the raw pointer is still
        // valid for the cast. A refused name would give null and fail too.
        EXPECT_NE(dynamic_cast<VSegmentSLIC*>(VSegmentBase::new_instance("VSegmentSLIC").get()), nullptr);
        EXPECT_NE(dynamic_cast<VSegmentSEEDS*>(VSegmentBase::new_instance("VSegmentSEEDS").get()), nullptr);
        EXPECT_NE(dynamic_cast<VSegmentFH*>(VSegmentBase::new_instance("VSegmentFH").get()), nullptr);
        EXPECT_TRUE(reports.none()) << reports.single().toStdString();
    }

    // Lower-case keys, the lattice (built directly by its users) and other
    // texts are refused.
    for (const char* type : {"vsegmentfh", "vsegmentseeds", "vsegmentslic", "VSegmentLattice", "VSEGMENTSLIC", ""}) {
        SCOPED_TRACE(type);
        // A new capture for each name, so that single() is compared with the report of this name
        // alone.
        ReportCapture reports;
        EXPECT_EQ(VSegmentBase::new_instance(type), nullptr);
        EXPECT_EQ(reports.single(), invalid);
    }
}

TEST(VSegmentBaseTest, AMemberWritesTheFamilyNameAndReadsBackIntoItsClass)
{
    VSegmentBase::members().set_member("TestBandSegmenter", &make_band_segmenter);
    TestBandSegmenter original;
    // Differs from the default of 2, so a read that left the width untouched would show.
    original.width = 3;
    VXmlDoc doc;
    doc.add_root(original.write_component_to_xml(&doc));
    ReportCapture reports;
    std::unique_ptr<VPipelineComponentBase> read =
        VPipelineComponentBase::read_trained_component_from_xml(doc.inq_root(), false);
    // Withdrawn before the first ASSERT, which could leave the test early with the entry still in
    // the shared table.
    VSegmentBase::members().set_member("TestBandSegmenter", nullptr);
    EXPECT_TRUE(reports.none()) << reports.single().toStdString();

    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->inq_component_name(), VString("VSegmentBase"));
    auto* segmenter = dynamic_cast<TestBandSegmenter*>(read.get());
    ASSERT_NE(segmenter, nullptr);
    EXPECT_EQ(segmenter->width, 3);
    // Seven columns at width 3 make three bands; the default width of 2 would make four.
    const VSegmentation bands = segmenter->segment_image(VArray(2, 7, 3));
    EXPECT_EQ(bands.inq_no_segments(), 3);

    // Withdrawn, the name is refused again.
    EXPECT_EQ(VSegmentBase::new_instance("TestBandSegmenter"), nullptr);
}
