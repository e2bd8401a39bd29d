// The XML properties of segments, contours and segment lists: wrapped in an
// element named after the key, read back through the objects' own readers.
#include "vision/framework/xml/VXmlNode.h"

#include "vision/core/text/VString.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/contour/VContour.h"
#include "vision/geometry/segment/VLineSegment2D.h"

#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <vector>

using namespace TavikVisionLib;

namespace {

// Writes the node as the root of a file and loads that file back.
struct Reloaded {
    QTemporaryDir dir;
    VXmlDoc doc;
    explicit Reloaded(const VXmlNode& node)
    {
        VXmlDoc out;
        out.add_root(node);
        const VString name(dir.filePath("geometry.xml"));
        EXPECT_TRUE(out.save(name));
        EXPECT_TRUE(doc.load(name));
    }
    VXmlNode root() { return doc.inq_root(); }
};

}  // namespace

TEST(VXmlNodeGeometry, SegmentsAndContoursAsProperties)
{
    VXmlDoc doc;
    const VLineSegment2D segment(VPoint2D(1, 2), VPoint2D(3.5, -4));
    const VContour contour(VPoint2D(0, 0), VPoint2D(5, 0), VPoint2D(5, 5), true);
    VXmlNode node(&doc, VString("Shapes"));
    ASSERT_TRUE(node.add_property("edge", segment, &doc));
    ASSERT_TRUE(node.add_property("outline", contour, &doc));

    Reloaded file(node);
    VXmlNode root = file.root();
    // The key's element holds the object's own element as its only child.
    const VXmlNode wrapper = root.inq_child("edge");
    EXPECT_EQ(wrapper.inq_first_child().inq_name(), VString("LineSegment2D"));
    EXPECT_TRUE(wrapper.inq_first_child().inq_next_sibling().inq_is_empty());
    EXPECT_EQ(root.inq_child("outline").inq_first_child().inq_name(), VString("Contour"));

    VLineSegment2D segment_back;
    ASSERT_TRUE(root.inq_prop_val("edge", segment_back));
    EXPECT_EQ(segment_back, segment);
    EXPECT_DOUBLE_EQ(segment_back.inq_length(), segment.inq_length());
    VContour contour_back;
    ASSERT_TRUE(root.inq_prop_val("outline", contour_back));
    EXPECT_EQ(contour_back, contour);

    ReportCapture reports;
    EXPECT_FALSE(root.inq_prop_val("missing", segment_back));
    EXPECT_EQ(reports.single(), "VXmlNode::inq_child -- could not find nodemissing\n");
}

TEST(VXmlNodeGeometry, SegmentListsReadUpToTheirCount)
{
    VXmlDoc doc;
    const std::vector<VLineSegment2D> segments = {VLineSegment2D(VPoint2D(0, 0), VPoint2D(1, 0)),
                                                  VLineSegment2D(VPoint2D(2, 2), VPoint2D(2, 5)),
                                                  VLineSegment2D(VPoint2D(-1, 3), VPoint2D(4, 4))};
    VXmlNode node(&doc, VString("Lines"));
    ASSERT_TRUE(node.add_property("lines", segments, &doc));
    ASSERT_TRUE(node.add_property("none", std::vector<VLineSegment2D>{}, &doc));

    Reloaded file(node);
    VXmlNode root = file.root();
    int count = 0;
    ASSERT_TRUE(root.inq_child("lines").inq_prop_val("no_line_segments", count));
    EXPECT_EQ(count, 3);
    std::vector<VLineSegment2D> back = {VLineSegment2D()};
    ASSERT_TRUE(root.inq_prop_val("lines", back));
    EXPECT_EQ(back, segments);
    ASSERT_TRUE(root.inq_prop_val("none", back));
    EXPECT_TRUE(back.empty());

    // A count that says more than the list holds: what is there is read,
    // and the result is false.
    VXmlNode short_list(&doc, VString("lines"));
    short_list.add_property("no_line_segments", 3);
    short_list.add_child(segments[0].write_to_xml(&doc));
    short_list.add_child(segments[1].write_to_xml(&doc));
    VXmlNode holder(&doc, VString("Lines"));
    holder.add_child(short_list);
    Reloaded damaged(holder);
    EXPECT_FALSE(damaged.root().inq_prop_val("lines", back));
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1], segments[1]);

    // A huge count allocates nothing beyond the children that exist.
    VXmlNode huge_list(&doc, VString("lines"));
    huge_list.add_property("no_line_segments", 2000000000);
    huge_list.add_child(segments[2].write_to_xml(&doc));
    VXmlNode huge_holder(&doc, VString("Lines"));
    huge_holder.add_child(huge_list);
    Reloaded huge(huge_holder);
    EXPECT_FALSE(huge.root().inq_prop_val("lines", back));
    EXPECT_EQ(back.size(), 1u);
}
