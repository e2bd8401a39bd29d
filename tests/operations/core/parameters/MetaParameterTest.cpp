/*
 * Checks the objects that describe a parameter, as opposed to the parameters that hold a value:
 * ranges, slider ranges, defaults, neutral values, flags and enum items. Most tests build a
 * description through its constructor and read the fields back. Others start from an empty one and
 * complete it with set_values, set_default_value or append_item, which shows what holds before and
 * after that step.
 */
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterColour.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterPointCoordSpace.h"
#include "operations/core/parameters/MetaParameterString.h"

#include <gtest/gtest.h>

TEST(MetaParameterTypedTest, SliderRangeFollowsTheRangeUnlessGiven)
{
    // The numbers are default 3, minimum 1, maximum 20 and neutral 1. With no slider limits given,
    // the slider covers the whole range.
    const MetaParameterTyped<float> whole("Radius", "How far", true, 3.0f, 1.0f, 20.0f, 1.0f);
    EXPECT_EQ(whole.slider_minimum, 1.0f);
    EXPECT_EQ(whole.slider_maximum, 20.0f);
    EXPECT_EQ(whole.default_value, 3.0f);
    EXPECT_EQ(whole.neutral, 1.0f);

    // The two extra numbers are the slider limits, the maximum before the minimum. They narrow the
    // slider to 1..15 and leave the real maximum at 20.
    const MetaParameterTyped<float> narrow("Radius", "How far", true, 3.0f, 1.0f, 20.0f, 1.0f, 15.0f, 1.0f);
    EXPECT_EQ(narrow.slider_minimum, 1.0f);
    EXPECT_EQ(narrow.slider_maximum, 15.0f);
    EXPECT_EQ(narrow.maximum, 20.0f);

    const MetaParameterTyped<int> count("Count", "", false, 4, 0, 10, 0);
    EXPECT_EQ(count.slider_maximum, 10);
    EXPECT_FALSE(count.checks_neutral());
}

TEST(MetaParameterTypedTest, NeutralFlagOnlyCountsForTypedMetadata)
{
    EXPECT_TRUE((MetaParameterTyped<float>("a", "", true, 0.f, 0.f, 1.f, 0.f).checks_neutral()));
    EXPECT_TRUE(MetaParameterApply("On", "", true, false, false).checks_neutral());
    EXPECT_TRUE(MetaParameterPixels("Size", "", true, 1.f, 0.f, 10.f, 0.f, false, true).checks_neutral());

    // These kinds answer false whatever they are given. The point even receives true as its third
    // argument, but that sets its own flag and not the neutral check.
    EXPECT_FALSE(MetaParameter("base", "").checks_neutral());
    EXPECT_FALSE(MetaParameterEnum("Mode", "", 0).checks_neutral());
    EXPECT_FALSE(MetaParameterPointCoordSpace().checks_neutral());
    EXPECT_FALSE(MetaParameterComponent("Area", "", 0).checks_neutral());
    EXPECT_FALSE(MetaParameterString("Text", "", "x").checks_neutral());
    EXPECT_FALSE(MetaParameterPoint("Centre", "", true, 0.5, 0.5).checks_neutral());
}

TEST(MetaParameterTypedTest, ColourMetadataRangesOverTheUnitCube)
{
    const ZF_Pixel grey(0.5, 0.5, 0.5, 1.0);
    const ZF_Pixel white(1.0, 1.0, 1.0, 1.0);
    const MetaParameterColour colour("Tint", "The tint", grey, true, white);
    EXPECT_EQ(colour.default_value, grey);
    // The lower bound is 0 in alpha too, so all four components range over 0..1.
    EXPECT_EQ(colour.minimum, ZF_Pixel(0, 0, 0, 0));
    EXPECT_EQ(colour.maximum, white);
    EXPECT_EQ(colour.slider_maximum, white);
    EXPECT_EQ(colour.inq_neutral(), white);
    EXPECT_TRUE(colour.checks_neutral());

    // An empty colour description has a maximum of 0 in every component. set_values is what opens
    // the range to 0..1, so it must run before the range is used.
    MetaParameterColour later;
    EXPECT_EQ(later.maximum, ZF_Pixel(0, 0, 0, 0));
    EXPECT_EQ(later.inq_extra_value(), -1);
    later.set_values(grey, false, grey, 7);
    EXPECT_EQ(later.maximum, white);
    EXPECT_EQ(later.slider_minimum, ZF_Pixel(0, 0, 0, 0));
    EXPECT_FALSE(later.checks_neutral());
    EXPECT_EQ(later.inq_extra_value(), 7);
}

TEST(MetaParameterTypedTest, GradientStartsEmptyAndTakesItsDefaultLater)
{
    // A gradient has no range to speak of: its maximum is an empty list and it takes no part in
    // the neutral check.
    MetaParameterTyped<ZGradientStops> gradient("Gradient", "The colours");
    EXPECT_FALSE(gradient.checks_neutral());
    EXPECT_TRUE(gradient.default_value.isEmpty());
    EXPECT_TRUE(gradient.maximum.isEmpty());
    ZGradientStops stops;
    stops.append(qMakePair(0.0, QColor(Qt::black)));
    stops.append(qMakePair(1.0, QColor(Qt::white)));
    gradient.set_default_value(stops);
    EXPECT_EQ(gradient.default_value, stops);
}

TEST(MetaParameterTest, NamesFlagsAndInputs)
{
    MetaParameterString text("Name", "The name of the selection", "Selection");
    EXPECT_EQ(text.inq_name(), "Name");
    EXPECT_EQ(text.inq_help(), "The name of the selection");
    EXPECT_EQ(text.default_text, "Selection");
    EXPECT_TRUE(text.is_copied_between_nets());
    // The two flags are independent: clearing the first leaves the second set.
    text.set_copied_between_nets(false);
    EXPECT_FALSE(text.is_copied_between_nets());
    EXPECT_TRUE(text.is_flag_c_set());
    text.set_flag_c(false);
    EXPECT_FALSE(text.is_flag_c_set());

    // The last argument is an input index, and -1 stands for no input, which leaves the list
    // empty. The braces in the next check matter, since QVector(1) would be one element of value
    // 0.
    EXPECT_TRUE(MetaParameterComponent("Area", "", -1).inputs.isEmpty());
    EXPECT_EQ(MetaParameterComponent("Area", "", 1).inputs, QVector<int32_t>({1}));

    const MetaParameterPixels pixels("Width", "", false, 2.f, 0.f, 50.f, 0.f, 25.f, 0.f, true, true);
    EXPECT_TRUE(pixels.measure_height);
    EXPECT_TRUE(pixels.at_least_one_pixel);
    EXPECT_EQ(pixels.slider_maximum, 25.f);
    EXPECT_FALSE(MetaParameterPixels().measure_height);

    const MetaParameterApply apply("Apply", "", true, true, false);
    // The range of a switch runs from false to true, whatever its default is.
    EXPECT_FALSE(apply.minimum);
    EXPECT_TRUE(apply.maximum);
    EXPECT_TRUE(apply.default_value);

    const MetaParameterPoint origin;
    EXPECT_EQ(origin.default_x, 0.0);
    // Descriptions filled in after the empty constructor keep all three
    // flags set, like named ones.
    EXPECT_TRUE(origin.is_copied_between_nets());
    EXPECT_TRUE(origin.is_shown_in_controls());
    EXPECT_TRUE(origin.is_flag_c_set());
    EXPECT_FALSE(origin.flag);
    // Different values for x and y, so that swapped coordinates would be noticed.
    const MetaParameterPoint centre("Centre", "", false, 0.25, 0.75);
    EXPECT_EQ(centre.default_y, 0.75);
}

TEST(MetaParameterEnumTest, ItemsAreAppendedInValueOrder)
{
    // The default index is taken before any item exists, so the constructor cannot check it. An
    // item's value is its position in the order of appending: Circle is 0, Square is 1, and 2 is
    // already invalid.
    MetaParameterEnum shape("Shape", "The shape", 1);
    EXPECT_EQ(shape.inq_n_items(), 0);
    shape.append_item("Circle");
    shape.append_item("Square");
    EXPECT_EQ(shape.default_index, 1);
    EXPECT_EQ(shape.inq_value_name(1), "Square");
    EXPECT_TRUE(shape.is_valid_index(0));
    EXPECT_FALSE(shape.is_valid_index(2));
    EXPECT_FALSE(shape.is_valid_index(-1));

    const MetaParameterPointCoordSpace space;
    EXPECT_EQ(space.inq_name(), "Transfer Scale");
    EXPECT_EQ(space.inq_help(), "How to scale when applying to a different size picture");
    EXPECT_EQ(space.default_index, 0);
    // The positions are the mode numbers that points work with and that are stored in the bytes.
    // Putting the items in another order would change the meaning of stored modes.
    ASSERT_EQ(space.inq_n_items(), 3);
    EXPECT_EQ(space.inq_value_name(0), "Change Aspect Ratio");
    EXPECT_EQ(space.inq_value_name(1), "Fix Aspect And Clip");
    EXPECT_EQ(space.inq_value_name(2), "Fix Aspect And Pad");
}
