// VShapeNone: the maps' best positions, missing points at the origin, and
// its bare elements.
#include "vision/learning/shape/VShapeNone.h"

#include "vision/framework/xml/VXmlDoc.h"

#include "tests/vision/learning/shape/ShapeTestSupport.h"

#include <gtest/gtest.h>

using namespace TavikVisionLib;
using namespace shape_test;

TEST(VShapeNoneTest, FitsEveryPointToItsMapsBestPosition)
{
    MapSet maps;
    maps.add(3.0, 4.0, 1.0);
    maps.add(-2.0, 7.5, 2.0);
    // The reference leads to the map held by the set, so the second estimate reaches the fit. It
    // also separates the best position from the first one added, (10, 1).
    GaussMap& third = maps.add(10.0, 1.0, 1.0);
    third.add_estimate(20.0, 30.0, 1.0, 5.0);  // the heavier estimate is the best position

    VShapeNone model;
    // Six rows match the x and y of three points, but the expected positions below come from the
    // maps alone.
    EXPECT_TRUE(model.train(VArray(6, 4)));
    const VPoint2DVec expected(VPoint2D(3.0, 4.0), VPoint2D(-2.0, 7.5), VPoint2D(20.0, 30.0));
    EXPECT_EQ(model.fit(maps.pointers), expected);
    // The other forms ignore their number and start.
    EXPECT_EQ(model.fit(3, maps.pointers), expected);
    // The start holds three points that were never set; using it in any way would change the
    // result.
    EXPECT_EQ(model.fit(VPoint2DVec(3), maps.pointers), expected);
}

TEST(VShapeNoneTest, MissingPointsBecomeTheOrigin)
{
    VPoint2DVec shape(3);
    // Assigning a whole point also marks it as set, while writing only x, as for point 1 below,
    // leaves it unset.
    shape[0] = VPoint2D(5.0, 6.0);
    shape[2] = VPoint2D(-1.0, 2.0);
    shape[1].x = 9.0;  // unset: its coordinates do not count
    VShapeNone model;
    const VPoint2DVec filled = model.predict_missing_points(shape);
    ASSERT_EQ(filled.size(), 3u);
    EXPECT_EQ(filled[0], shape[0]);
    EXPECT_EQ(filled[2], shape[2]);
    // The filled point must count as set from here on, and the 9.0 left in its x has to give way
    // to 0.
    EXPECT_TRUE(filled[1].set_flag);
    EXPECT_EQ(filled[1].x, 0.0);
    EXPECT_EQ(filled[1].y, 0.0);
}

TEST(VShapeNoneTest, ElementsAreBareAndTheFactoryMakesIt)
{
    VShapeNone model;
    EXPECT_EQ(model.inq_component_name(), VString("VShapeBase"));
    EXPECT_EQ(model.inq_component_sub_type(), VString("VShapeNone"));
    VXmlDoc config, params;
    config.add_root(model.write_config_to_xml(&config));
    params.add_root(model.write_params_to_xml(&params, VString("none.xml")));
    EXPECT_EQ(config.inq_root().inq_name(), VString("VShapeNone"));
    EXPECT_EQ(params.inq_root().inq_name(), VString("VShapeNoneParams"));
    // There are no settings to store, so the element has no children.
    EXPECT_TRUE(config.inq_root().inq_first_child().inq_is_empty());
    // Reading succeeds even from an empty node, as nothing is looked up in it.
    EXPECT_TRUE(model.read_config_from_xml(VXmlNode()));
    EXPECT_TRUE(model.read_params_from_xml(VXmlNode()));
    // The factory finds the class by its sub type, so this string and the one the component
    // reports have to stay the same.
    std::unique_ptr<VShapeBase> made = VShapeBase::new_instance(VString("VShapeNone"));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->inq_component_sub_type(), VString("VShapeNone"));
}
