// The parameter declarations of the ten advanced kinds, as data: class,
// name, help text, defaults, ranges, slider ranges, neutral values and
// flags, and the effect tests they lead to.
#include "operations/advanced/HSVColourMatchOp.h"
#include "operations/advanced/MetaDeNoiserOp.h"
#include "operations/advanced/MetaDirectionFinderOp.h"
#include "operations/advanced/MetaMakeCirclesSelectionOp.h"
#include "operations/advanced/MetaMultiColourMatchOp.h"
#include "operations/advanced/MetaOutdoorRenderOp.h"
#include "operations/advanced/MetaQuantiserOp.h"
#include "operations/advanced/MetaStraightenOp.h"
#include "operations/core/parameters/MetaParameterApply.h"
#include "operations/core/parameters/MetaParameterComponent.h"
#include "operations/core/parameters/MetaParameterEnum.h"
#include "operations/core/parameters/MetaParameterPixels.h"
#include "operations/core/parameters/MetaParameterPoint.h"
#include "operations/core/parameters/MetaParameterString.h"
#include "operations/core/parameters/MetaParameterTyped.h"
#include "tests/operations/advanced/AdvancedTestSupport.h"
#include "tests/operations/selections/support/GeneralOpsTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

// One float or int description: checks neutral, default, range, slider
// range, neutral.
struct NumberRow {
    // Position the looping tests pass to inq_parameter. expect_number never reads it, so rows for
    // unlisted descriptions can carry -1.
    int index;
    const char* name;
    const char* help;
    bool checks;
    // Held as double so that one row type serves both int and float descriptions. expect_number
    // casts each value to T before comparing, because a stored 0.15f does not equal the double
    // 0.15.
    double def, min, max, slider_min, slider_max, neutral;
};

// T must be the exact value type of the description: a float description cast as int gives null
// and fails. The ASSERT then leaves this helper only, so the calling test goes on to its next row.
template <class T>
void expect_number(const MetaParameter* p, const NumberRow& row)
{
    SCOPED_TRACE(row.name);
    const auto* typed = dynamic_cast<const MetaParameterTyped<T>*>(p);
    ASSERT_NE(typed, nullptr);
    EXPECT_EQ(typed->inq_name(), QString::fromUtf8(row.name));
    EXPECT_EQ(typed->inq_help(), QString::fromUtf8(row.help));
    EXPECT_EQ(typed->checks_neutral(), row.checks);
    EXPECT_EQ(typed->default_value, static_cast<T>(row.def));
    EXPECT_EQ(typed->minimum, static_cast<T>(row.min));
    EXPECT_EQ(typed->maximum, static_cast<T>(row.max));
    EXPECT_EQ(typed->slider_minimum, static_cast<T>(row.slider_min));
    EXPECT_EQ(typed->slider_maximum, static_cast<T>(row.slider_max));
    EXPECT_EQ(typed->neutral, static_cast<T>(row.neutral));
    // -1 marks a description that belongs to no repeated group. The circle descriptions of Select
    // Circles carry their circle number here instead, so they can't be checked through this
    // helper.
    EXPECT_EQ(typed->inq_extra_value(), -1);
    EXPECT_TRUE(typed->is_copied_between_nets());
    EXPECT_TRUE(typed->is_flag_c_set());
}

// A negative input expects an empty list of inputs. Any other value expects a list holding exactly
// that one input, so 1 must match {1} and not {0, 1}.
void expect_component(const MetaParameter* p, const char* name, const char* help, int input)
{
    SCOPED_TRACE(name);
    const auto* component = dynamic_cast<const MetaParameterComponent*>(p);
    ASSERT_NE(component, nullptr);
    EXPECT_EQ(component->inq_name(), QString::fromUtf8(name));
    EXPECT_EQ(component->inq_help(), QString::fromUtf8(help));
    EXPECT_EQ(component->inputs, input < 0 ? QVector<int32_t>() : QVector<int32_t>{input});
    EXPECT_EQ(component->inq_extra_value(), -1);
}

// The net is a member, so it is built afresh for each test and before SetUp runs. The kinds are
// therefore registered after the net exists but before a test body can call add_operation.
class AdvancedParameterTablesTest : public ::testing::Test {
protected:
    void SetUp() override { register_advanced_test_kinds(); }
    OperationNet net{"Tables", 100};
};

} // namespace

// The order of the list matters as well as its content: index 0 reads input 1 (from) and index 1
// reads input 0 (to), so swapping the two would reverse the direction of the copy.
TEST_F(AdvancedParameterTablesTest, HsvColourMatchListsFiveOfItsEightDescriptions)
{
    MetaHSVColourMatchOp meta;
    expect_component(meta.inq_parameter(0), "Copy colors from", "Which area to copy colors from", 1);
    expect_component(meta.inq_parameter(1), "Copy colors to", "Which area to copy colors to", 0);
    // The fades default to 1 while their neutral value is 0, so a newly added operation already
    // has an effect.
    const NumberRow fades[] = {
        {2, "Fade brightness", "Reduce the change to brightness", true, 1, 0, 1, 0, 1, 0},
        {3, "Fade hue", "Reduce the change to the hue", true, 1, 0, 1, 0, 1, 0},
        {4, "Fade saturation", "Reduce the change to the saturation of the colours", true, 1, 0, 1, 0, 1, 0},
    };
    for (const NumberRow& row : fades)
        expect_number<float>(meta.inq_parameter(row.index), row);
    for (const MetaParameterTyped<float>& legacy : meta.legacy_meta)
        expect_number<float>(&legacy, {-1, "", "", true, 0, 0, 1, 0, 1, 1});
    // Eight descriptions, five listed: 5, 6 and 7 give null.
    for (int i : {5, 6, 7, -1})
        EXPECT_EQ(meta.inq_parameter(i), nullptr) << i;
    // The one description kept out of the controls is the first legacy
    // amount; every listed one is shown.
    EXPECT_FALSE(meta.legacy_meta[0].is_shown_in_controls());
    // Only the first of the three legacy amounts is hidden. The other two are marked as shown
    // although inq_parameter doesn't list them, so the flag and the listing are separate matters.
    EXPECT_TRUE(meta.legacy_meta[1].is_shown_in_controls());
    EXPECT_TRUE(meta.legacy_meta[2].is_shown_in_controls());
    // Stops at 5 because later indices give null, which this loop would dereference.
    for (int i = 0; i < 5; ++i)
        EXPECT_TRUE(meta.inq_parameter(i)->is_shown_in_controls()) << i;
}

// Each fade is moved towards neutral in turn, and one fade left away from 0 is enough to keep the
// effect. The values 0.0099 and 0.02 bracket the tolerance: the first still counts as neutral, the
// second doesn't.
TEST_F(AdvancedParameterTablesTest, HsvColourMatchHasEffectUntilAllFadesAreNearZero)
{
    PixelMapOperation* source = add_map_source(net, make_pattern(16, 12, bgra8, 2).release());
    // The cast is unchecked, so the type id and the class named here have to be changed together.
    auto* op = static_cast<HSVColourMatchOp*>(net.add_operation(OpTypeIds::hsv_colour_match, 5, 0, nullptr));
    op->set_input(source, 0, 0);
    EXPECT_TRUE(op->has_effect());
    net.set_parameter(op->fade_parameter(0), 0.0f);
    // After this call the fades are 0, 0.005 and 1. Only the third is far from neutral, and it
    // alone carries the effect.
    net.set_parameter(op->fade_parameter(1), 0.005f);
    EXPECT_TRUE(op->has_effect());
    net.set_parameter(op->fade_parameter(2), 0.0099f);
    // Now 0, 0.005 and 0.0099: none is exactly the default, and two aren't exactly 0, yet all are
    // close enough to count as neutral.
    EXPECT_FALSE(op->has_effect());
    // The legacy amounts, unlisted, never count.
    net.set_parameter(op->legacy_parameter(0), 0.5f);
    // 0.5 is far from this amount's neutral value of 1, so a test that took in the legacy amounts
    // would report an effect here.
    EXPECT_FALSE(op->has_effect());
    net.set_parameter(op->fade_parameter(1), 0.02f);
    EXPECT_TRUE(op->has_effect());
}

// As in HSV Colour Match, the area copied from is input 1 and the area copied to is input 0.
TEST_F(AdvancedParameterTablesTest, MultiColourMatch)
{
    MetaMultiColourMatchOp meta;
    expect_component(meta.inq_parameter(0), "Copy colors from", "Which area to copy colors from", 1);
    expect_component(meta.inq_parameter(1), "Copy colors to", "Which area to copy colors to", 0);
    expect_number<float>(meta.inq_parameter(2), {2, "Noise Reduction", "How much to reduce noise", false, 0, 0, 1, 0, 1, 0});
    // Default 1 against neutral 0, so the operation has something to do until Opacity is brought
    // down.
    expect_number<float>(meta.inq_parameter(3), {3, "Opacity", "How much to recolor", true, 1, 0, 1, 0, 1, 0});
    EXPECT_EQ(meta.inq_parameter(4), nullptr);
    // Only Opacity takes part in the effect test: Noise Reduction alone
    // never makes the operation count.
    EXPECT_FALSE(meta.noise_reduction_meta.checks_neutral());
    EXPECT_TRUE(meta.opacity_meta.checks_neutral());
    // The one description kept out of the controls: the source's area.
    EXPECT_FALSE(meta.source_area_meta.is_shown_in_controls());
    for (int i = 1; i < 4; ++i)
        EXPECT_TRUE(meta.inq_parameter(i)->is_shown_in_controls()) << i;
}

// Both choices are called "Method", so the index is what tells them apart: 0 picks how areas are
// separated, 3 how they are output.
TEST_F(AdvancedParameterTablesTest, Quantiser)
{
    MetaQuantiserOp meta;
    const auto* separation = dynamic_cast<const MetaParameterEnum*>(meta.inq_parameter(0));
    const auto* output = dynamic_cast<const MetaParameterEnum*>(meta.inq_parameter(3));
    // Both pointers are checked at once because each line below dereferences one or the other.
    ASSERT_TRUE(separation && output);
    EXPECT_EQ(separation->inq_name(), QStringLiteral("Method"));
    EXPECT_EQ(output->inq_name(), QStringLiteral("Method"));
    EXPECT_EQ(separation->inq_help(), QStringLiteral("How to separate out the areas."));
    EXPECT_EQ(output->inq_help(), QStringLiteral("How the areas area output."));
    // The position in the list is the value that default_index refers to, so reordering the items
    // would change what a default of 0 selects.
    EXPECT_EQ(separation->items, QStringList{QStringLiteral("By shade")});
    EXPECT_EQ(output->items, (QStringList{QStringLiteral("White on Black"), QStringLiteral("Black on White"),
                                          QStringLiteral("White on Grey"), QStringLiteral("Black on Grey")}));
    EXPECT_EQ(separation->default_index, 0);
    EXPECT_EQ(output->default_index, 0);
    // The neutral value 0 lies outside the range 2 to 8. The row also expects the neutral check to
    // be off, so no permitted number of areas is taken for "no effect".
    expect_number<int>(meta.inq_parameter(1), {1, "Areas", "How many areas to create", false, 2, 2, 8, 2, 8, 0});
    expect_number<float>(meta.inq_parameter(2), {2, "Area Tweak", "change the areas created", false, 0, 0, 1, 0, 1, 0});
    EXPECT_EQ(meta.inq_parameter(4), nullptr);
    // Below the first index the answer is null as well, not a read before the list.
    EXPECT_EQ(meta.inq_parameter(-1), nullptr);
}

TEST_F(AdvancedParameterTablesTest, DirectionFinder)
{
    MetaDirectionFinderOp meta;
    // The same default of 0.5 gives a threshold of 29 in the 8-bit kernel, as the kernel's own
    // tests show.
    expect_number<float>(meta.inq_parameter(0), {0, "Scale", "How much to scale the result", false, 0.5, 0, 1, 0, 1, 0});
    EXPECT_EQ(meta.inq_parameter(1), nullptr);
    EXPECT_EQ(meta.inq_parameter(-1), nullptr);
}

// Three fixed descriptions come first, at indices 0 to 2. The circles follow from index 3 in
// groups of three, which the next test covers.
TEST_F(AdvancedParameterTablesTest, SelectCirclesFixedDescriptions)
{
    MetaMakeCirclesSelectionOp meta;
    const auto* name = dynamic_cast<const MetaParameterString*>(meta.inq_parameter(0));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name->inq_name(), QStringLiteral("Name"));
    EXPECT_EQ(name->inq_help(), QStringLiteral("The name of the selection"));
    EXPECT_TRUE(name->default_text.isEmpty());
    EXPECT_TRUE(name->is_copied_between_nets());
    expect_component(meta.inq_parameter(1), "id", "The id of the selection", -1);
    // Unlike the name, the id must stay behind when parameters are copied to another net.
    EXPECT_FALSE(meta.inq_parameter(1)->is_copied_between_nets());
    // The maximum of 64 matches the number of circle groups, circles 0 to 63. Raising one without
    // the other would allow circles that have no descriptions.
    expect_number<int>(meta.inq_parameter(2), {2, "n circles", "How many circles", false, 0, 0, 64, 0, 64, 0});
    // "n circles" is the count parameter, and nothing else is.
    EXPECT_TRUE(meta.is_count_parameter(meta.inq_parameter(2)));
    // Covers the other two fixed descriptions, the whole of the first circle's group and the very
    // last description.
    for (int i : {0, 1, 3, 4, 5, 194})
        EXPECT_FALSE(meta.is_count_parameter(meta.inq_parameter(i))) << i;
    // A null pointer is a permitted argument and simply isn't the count, so a caller may pass on
    // the result of an index out of range.
    EXPECT_FALSE(meta.is_count_parameter(nullptr));
}

// The index of a circle's description is 3 + 3 * circle + role. For 100, 100 - 3 = 97 = 3 * 32 +
// 1, so it is the radius of circle 32. The last, 194, is 3 + 3 * 63 + 2, the softness of circle
// 63.
TEST_F(AdvancedParameterTablesTest, SelectCirclesCircleGroups)
{
    MetaMakeCirclesSelectionOp meta;
    struct Case {
        int index;
        int circle;
        int role; // 0 centre, 1 radius, 2 softness
    };
    // The first circle is checked in full, then the step to the second, one in the middle and both
    // ends of the last group, which is where a wrong offset or divisor shows.
    const Case cases[] = {{3, 0, 0}, {4, 0, 1}, {5, 0, 2}, {6, 1, 0}, {100, 32, 1}, {192, 63, 0}, {194, 63, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        const MetaParameter* p = meta.inq_parameter(c.index);
        ASSERT_NE(p, nullptr);
        // The extra value is what ties a description to its circle, since all centres share one
        // name and so do all radii.
        EXPECT_EQ(p->inq_extra_value(), c.circle);
        EXPECT_TRUE(p->is_copied_between_nets());
        EXPECT_TRUE(p->is_shown_in_controls());
        EXPECT_TRUE(p->is_flag_c_set());
        if (c.role == 0) {
            const auto* centre = dynamic_cast<const MetaParameterPoint*>(p);
            ASSERT_NE(centre, nullptr);
            // Compares addresses, not contents. All the centres look alike, so only identity
            // proves that the index led to the right array element.
            EXPECT_EQ(p, &meta.centre_meta[c.circle]);
            EXPECT_EQ(centre->inq_name(), QStringLiteral("Center"));
            EXPECT_EQ(centre->inq_help(), QStringLiteral("Center of the selection circle"));
            EXPECT_EQ(centre->default_x, 0.0);
            EXPECT_EQ(centre->default_y, 0.0);
            // Centres may leave the picture.
            EXPECT_FALSE(centre->flag);
        } else if (c.role == 1) {
            // A radius has its own class with pixel-specific flags, whereas softness below is a
            // plain float description.
            const auto* radius = dynamic_cast<const MetaParameterPixels*>(p);
            ASSERT_NE(radius, nullptr);
            EXPECT_EQ(p, &meta.radius_meta[c.circle]);
            EXPECT_EQ(radius->inq_name(), QStringLiteral("Radius"));
            EXPECT_EQ(radius->inq_help(), QStringLiteral("Radius of the selection circle"));
            EXPECT_FALSE(radius->checks_neutral());
            EXPECT_EQ(radius->default_value, 1.0f);
            EXPECT_EQ(radius->minimum, 0.0f);
            EXPECT_EQ(radius->maximum, 100.0f);
            EXPECT_EQ(radius->slider_minimum, 0.0f);
            EXPECT_EQ(radius->slider_maximum, 100.0f);
            // With both flags off, a radius isn't measured against the height, and the minimum of
            // 0 isn't raised to one pixel.
            EXPECT_FALSE(radius->measure_height);
            EXPECT_FALSE(radius->at_least_one_pixel);
        } else {
            const auto* softness = dynamic_cast<const MetaParameterTyped<float>*>(p);
            ASSERT_NE(softness, nullptr);
            EXPECT_EQ(p, &meta.softness_meta[c.circle]);
            EXPECT_EQ(softness->inq_name(), QStringLiteral("Softness"));
            EXPECT_EQ(softness->inq_help(), QStringLiteral("How big the area to fade the circle"));
            EXPECT_EQ(softness->default_value, 0.5f);
            EXPECT_EQ(softness->maximum, 1.0f);
            // The slider covers only 0.1 to 0.5 of a range that reaches 1.0, so the default of 0.5
            // sits at the slider's upper end.
            EXPECT_EQ(softness->slider_minimum, 0.1f);
            EXPECT_EQ(softness->slider_maximum, 0.5f);
        }
    }
    // 195 would be the centre of a 65th circle. -3 is divisible by three, so it would pass for a
    // centre if only the remainder were looked at; negative indices have to be refused before the
    // division.
    for (int i : {195, 196, -1, -3, 1000})
        EXPECT_EQ(meta.inq_parameter(i), nullptr) << i;
    // Circle 0 has the extra value 0, so the fixed descriptions need -1 to stay distinct from it.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(meta.inq_parameter(i)->inq_extra_value(), -1) << i;
}

// Eight descriptions at indices 0 to 7. The two area choices, at the first and last index, both
// start out on input 0.
TEST_F(AdvancedParameterTablesTest, OutdoorRender)
{
    MetaOutdoorRenderOp meta;
    expect_component(meta.inq_parameter(0), "Depth/Cloud", "Which depth or cloud selection to use", 0);
    expect_component(meta.inq_parameter(7), "Soften lighting", "Select an areas that are soft", 0);
    struct ColourRow {
        int index;
        const char* name;
        const char* help;
        // Built by the same constructor from the same kind of literals as a declared default, so
        // the channels can be compared exactly without a cast.
        ZF_Pixel def;
    };
    const ColourRow colours[] = {{1, "Shadows", "Ambient color", ZF_Pixel(0.15, 0.15, 0.25, 1)},
                                 {2, "Highlights", "Directional color", ZF_Pixel(0.66, 0.57, 0.48, 1)}};
    for (const ColourRow& row : colours) {
        SCOPED_TRACE(row.name);
        const auto* colour = dynamic_cast<const MetaParameterTyped<ZF_Pixel>*>(meta.inq_parameter(row.index));
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->inq_name(), QString::fromLatin1(row.name));
        EXPECT_EQ(colour->inq_help(), QString::fromLatin1(row.help));
        EXPECT_FALSE(colour->checks_neutral());
        EXPECT_EQ(colour->default_value.red, row.def.red);
        EXPECT_EQ(colour->default_value.green, row.def.green);
        EXPECT_EQ(colour->default_value.blue, row.def.blue);
        EXPECT_EQ(colour->default_value.alpha, 1.0);
        // Even the minimum has alpha 1, as has the maximum, so the range of these colours leaves
        // no room for transparency.
        for (const ZF_Pixel* black : {&colour->minimum, &colour->slider_minimum, &colour->neutral})
            EXPECT_TRUE(black->red == 0 && black->green == 0 && black->blue == 0 && black->alpha == 1);
        for (const ZF_Pixel* white : {&colour->maximum, &colour->slider_maximum})
            EXPECT_TRUE(white->red == 1 && white->green == 1 && white->blue == 1 && white->alpha == 1);
    }
    // Strength is the only row that checks for neutral, and its default equals its neutral value,
    // so the operation starts without an effect. The other rows may change freely without giving
    // it one.
    const NumberRow floats[] = {
        {3, "Horizontal", "Horizontal lighting direction", false, 0, -2, 2, -2, 2, 0},
        {4, "Vertical", "Vertical lighting direction", false, 0, -1, 1, -1, 1, 0},
        {5, "Shadow scale", "Amount to scale lighting in shadows", false, 0.5, 0, 1, 0, 1, 0},
        {6, "Strength", "Fade lighting in and out", true, 0, 0, 1, 0, 1, 0},
    };
    for (const NumberRow& row : floats)
        expect_number<float>(meta.inq_parameter(row.index), row);
    EXPECT_EQ(meta.inq_parameter(8), nullptr);
    // Strength alone decides the effect: it counts beyond 0.01 from 0.
    int checking = 0;
    // The bound must stay at 8, since the null at index 8 would be dereferenced. A total of 1,
    // together with the Strength row above, proves that no other description takes part.
    for (int i = 0; i < 8; ++i)
        checking += meta.inq_parameter(i)->checks_neutral() ? 1 : 0;
    EXPECT_EQ(checking, 1);
}

// None of the five descriptions checks for neutral, so no setting of them marks the operation as
// idle.
TEST_F(AdvancedParameterTablesTest, DeNoiser)
{
    MetaDeNoiserOp meta;
    // Shared by both sizes and compared character for character, including the two spaces after
    // the full stop.
    const char* pixels_help = "In pixels.  Increase for higher quality but lower speed.";
    // The slider ends at 15 while the range goes on to 20, so the slowest settings lie beyond the
    // slider's reach.
    expect_number<int>(meta.inq_parameter(0), {0, "Search Radius", pixels_help, false, 3, 1, 20, 1, 15, 0});
    expect_number<int>(meta.inq_parameter(1), {1, "Filter Size", pixels_help, false, 4, 1, 20, 1, 15, 0});
    expect_number<float>(meta.inq_parameter(2), {2, "Luminance Smooth", "Amount of noise reduction", false, 0.15, 0, 0.5, 0, 0.5, 0});
    expect_number<float>(meta.inq_parameter(3), {3, "Chrominance Smooth", "Amount of color noise reduction", false, 0.6, 0, 1, 0, 1, 0});
    // The slider is narrower than the range at both ends: 0.5 to 2 within 0.1 to 4. The neutral
    // value 0 is below the minimum and can't be reached.
    expect_number<float>(meta.inq_parameter(4), {4, "Falloff", "adjust according to image detail", false, 1, 0.1, 4, 0.5, 2, 0});
    EXPECT_EQ(meta.inq_parameter(5), nullptr);
    EXPECT_FLOAT_EQ(meta.inq_time_per_pixel(), 0.001f);
}

// The default points describe a picture that is already straight: the horizon's ends share the
// height 0.6, and each vertical keeps one x. Bottoms at 0.8 and tops at 0.2 show that y grows
// downwards.
TEST_F(AdvancedParameterTablesTest, Straighten)
{
    MetaStraightenOp meta;
    struct PointRow {
        const char* name;
        const char* help;
        // Kept in single precision on purpose. 0.6f widens to about 0.60000002, so a double 0.6
        // here would fail the exact comparisons below.
        float x, y;
    };
    const PointRow points[] = {
        {"Horizon Left", "Left side of the horizon line", 0.0f, 0.6f},
        {"Horizon Right", "Right side of the horizon line", 1.0f, 0.6f},
        {"Left Vertical Bottom", "Bottom of the left vertical line", 0.1f, 0.8f},
        {"Left Vertical Top", "Top of the left vertical line", 0.1f, 0.2f},
        {"Right Vertical Bottom", "Bottom of the right vertical line", 0.9f, 0.8f},
        {"Right Vertical Top", "Top of the right vertical line", 0.9f, 0.2f},
    };
    // The index pairs the points: 0 and 1 are the horizon, 2 and 3 the left vertical, 4 and 5 the
    // right one.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(points[i].name);
        const auto* p = dynamic_cast<const MetaParameterPoint*>(meta.inq_parameter(i));
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->inq_name(), QString::fromLatin1(points[i].name));
        EXPECT_EQ(p->inq_help(), QString::fromLatin1(points[i].help));
        // The single-precision fractions, widened.
        EXPECT_EQ(p->default_x, static_cast<double>(points[i].x));
        EXPECT_EQ(p->default_y, static_cast<double>(points[i].y));
        EXPECT_FALSE(p->flag);
    }
    // Held on to for the last loop, which expects this very object back and not just an equal one.
    const auto* active = dynamic_cast<const MetaParameterApply*>(meta.inq_parameter(6));
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->inq_name(), QStringLiteral("Active"));
    EXPECT_EQ(active->inq_help(), QStringLiteral("Active"));
    EXPECT_TRUE(active->checks_neutral());
    // Default and neutral are both false, so straightening begins switched off and counts as
    // having no effect.
    EXPECT_FALSE(active->default_value);
    EXPECT_FALSE(active->minimum);
    EXPECT_TRUE(active->maximum);
    EXPECT_FALSE(active->neutral);
    // Every index past the points is "Active".
    for (int i : {7, -1, 100})
        EXPECT_EQ(meta.inq_parameter(i), active) << i;
}
