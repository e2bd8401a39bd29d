// VTopoBase: rounding of positions, the valid area, and creation by name.
#include "vision/framework/features/VTopoBase.h"

#include "vision/framework/components/VPipelineComponentBase.h"
#include "vision/framework/xml/VXmlDoc.h"
#include "vision/geometry/rect/VRect.h"

#include "tests/vision/framework/features/FeatureTestMembers.h"
#include "tests/vision/support/ReportCapture.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;

TEST(VTopoBaseTest, RealPositionsRoundHalvesAwayFromZero)
{
    ColourPositionMap map;
    // Four rows by six columns, so x may run to 5 and y to 3.
    map.compute(VArray(4, 6, 3));
    struct Case {
        double x, y;
        int col, row;
    };
    // Rounding by floor(v + 0.5) would turn -2.5 into -2 and -0.5 into 0; here they must become -3
    // and -1. Several positions lie outside the image, which does no harm because the map records
    // the position before it tests the range.
    const Case cases[] = {{2.5, -0.5, 3, -1}, {-2.5, 0.49, -3, 0}, {1.49, 2.5, 1, 3}, {0.0, -0.0, 0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        map.inq_descriptor(c.x, c.y);
        EXPECT_EQ(map.last_x, c.col);
        EXPECT_EQ(map.last_y, c.row);
    }
    // Inside the image the rounded form answers the pixel's own features.
    EXPECT_TRUE(map.inq_descriptor(4.6, 1.2) == map.inq_descriptor(5, 1));
}

TEST(VTopoBaseTest, TheValidAreaFollowsTheMembersSizes)
{
    ColourPositionMap map;
    // Before the first compute the area is empty and centred on the origin, so a caller can ask
    // for it without a check.
    EXPECT_EQ(map.inq_valid_width(), 0.0);
    EXPECT_EQ(map.inq_valid_height(), 0.0);
    VRect none = map.inq_valid_rect();
    EXPECT_EQ(none.width, 0.0);
    EXPECT_EQ(none.height, 0.0);
    EXPECT_EQ(none.centre.x, 0.0);
    EXPECT_EQ(none.centre.y, 0.0);
    EXPECT_FALSE(map.inq_add_xy_flag());

    // The array takes rows first: 10 rows and 30 columns give width 30 and height 10. The centre
    // is half of each, (15, 5), so the rectangle starts at the image's corner.
    map.compute(VArray(10, 30, 3));
    const VRect r = map.inq_valid_rect();
    EXPECT_EQ(r.width, 30.0);
    EXPECT_EQ(r.height, 10.0);
    EXPECT_EQ(r.centre.x, 15.0);
    EXPECT_EQ(r.centre.y, 5.0);
    EXPECT_EQ(r.angle, 0.0);
    EXPECT_EQ(map.inq_component_name(), VString("VTopoBase"));
}

TEST(VTopoBaseTest, CreationAcceptsExactlyTheListedClassNames)
{
    const std::vector<VString> listed = VTopoBase::inq_sub_types();
    const std::vector<VString> expected = {"VTopoMSDiff", "VTopoMSEdge",     "VTopoPatch",      "VTopoRgbXy",
                                           "VTopoDaisy",  "VTopoFilterBank", "VTopoSIFT2Scale", "VTopoSIFT"};
    EXPECT_EQ(listed, expected);
    const QString report = "VTopoBase::new_instance -- this type of object does not exist\n";
    // Includes a name that differs in the case of three letters, and a real class of another
    // family. Both are refused with the same single report.
    for (const char* type : {"vtopomsdiff", "VTOPOSIFT", "", "VTopoSift", "VDimRedKMeans"}) {
        SCOPED_TRACE(type);
        ReportCapture reports;
        EXPECT_EQ(VTopoBase::new_instance(type), nullptr);
        EXPECT_EQ(reports.single(), report);
    }
}
