// The gradients of the Style and Distance sections, and the stop editor
// that changes a gradient parameter one stop at a time.
#include "app/sections/GradientStopEditor.h"
#include "app/sections/SectionGradients.h"
#include "operations/core/parameters/ParameterTyped.h"

#include "operations/colour/GradientMapOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "registration/AllOpsRegistration.h"

#include <QUndoStack>

#include <gtest/gtest.h>

using namespace section_gradients;

namespace {

double grey_of(const QColor& c)
{
    return c.valueF();
}

} // namespace

TEST(SectionGradientsTest, DepthStopsPlaceTheSharpBandAndReadItBack)
{
    struct Case {
        double distance, focus;
        double lo, hi;           // stops 1 and 2
        double back_d, back_f;   // what the stops give back
    };
    const Case cases[] = {
        {0.5, 0.5, 3.0 / 8, 5.0 / 8, 0.5, 0.5},
        {0.1, 0.8, 0.0, 0.3, 0.15, 0.6},  // clamped below: the clamping stays
        {1.0, 0.0, 1.0, 1.0, 1.0, 0.0},
        {0.9, 1.0, 0.65, 1.0, 0.825, 0.7},
    };
    // As the focus map's parameter holds them: positions to the thousandth
    // below, greys in 8 bits.
    for (const Case& c : cases) {
        const ZGradientStops stops = depth_stops(c.distance, c.focus);
        ASSERT_EQ(stops.size(), 4);
        EXPECT_DOUBLE_EQ(stops[0].first, 0.0);
        EXPECT_NEAR(stops[1].first, c.lo - 0.0005, 0.0005 + 1e-12) << c.distance << " " << c.focus;
        EXPECT_NEAR(stops[2].first, c.hi - 0.0005, 0.0005 + 1e-12) << c.distance << " " << c.focus;
        EXPECT_DOUBLE_EQ(stops[3].first, 1.0);
        // Grey lo at 0, black in the band, grey 1 - hi at 1.
        EXPECT_NEAR(grey_of(stops[0].second), c.lo, 0.5 / 255 + 1e-9);
        EXPECT_EQ(stops[1].second, QColor(0, 0, 0));
        EXPECT_EQ(stops[2].second, QColor(0, 0, 0));
        EXPECT_NEAR(grey_of(stops[3].second), 1.0 - c.hi, 0.5 / 255 + 1e-9);
        EXPECT_EQ(stored_gradient_stops(stops), stops) << "kept as they are";
        double d = -1, f = -1;
        depth_params(stops, d, f);
        EXPECT_NEAR(d, c.back_d, 0.001);
        EXPECT_NEAR(f, c.back_f, 0.004);
    }
    double d = -1, f = -1;
    depth_params(ZGradientStops{{0.0, Qt::black}}, d, f);
    EXPECT_EQ(d, 0.0);
    EXPECT_EQ(f, 0.0);
}

TEST(SectionGradientsTest, VignetteCentreAndRadiusFollowThePicture)
{
    EXPECT_EQ(vignette_centre(4000, 3000), QPointF(2000, 1500));
    EXPECT_EQ(vignette_centre(4001, 3001), QPointF(2000, 1500));
    EXPECT_FLOAT_EQ(vignette_radius_percent(4000, 3000), float(400.0 / 3.0));
    EXPECT_FLOAT_EQ(vignette_radius_percent(3000, 4000), 100.0f);
    // A picture without height never divides by it.
    EXPECT_FLOAT_EQ(vignette_radius_percent(4000, 0), 100.0f);
    EXPECT_FLOAT_EQ(vignette_radius_percent(0, 0), 100.0f);
}

TEST(SectionGradientsTest, MidDistanceMapsTheSliderOntoItsStretch)
{
    EXPECT_DOUBLE_EQ(mid_distance_position(0.0), 0.15);
    EXPECT_DOUBLE_EQ(mid_distance_position(1.0), 0.9);
    EXPECT_DOUBLE_EQ(mid_distance_position(0.5), 21.0 / 40.0);
    EXPECT_DOUBLE_EQ(mid_distance_slider(0.5), 7.0 / 15.0);
    // Outside the stretch the slider is not clamped.
    EXPECT_NEAR(mid_distance_slider(0.1), -1.0 / 15.0, 1e-12);
    for (double s : {0.0, 0.25, 0.7, 1.0})
        EXPECT_NEAR(mid_distance_slider(mid_distance_position(s)), s, 1e-12);
}

TEST(SectionGradientsTest, OfferedColoursStartWithTheInitialStops)
{
    for (int tone = 0; tone < 3; ++tone) {
        const QList<QColor> colours = tone_colours(tone);
        ASSERT_EQ(colours.size(), 21);
        EXPECT_EQ(colours[0].hslSaturation(), 0);
        EXPECT_EQ(colours[0].lightness(), 127 * tone);
        EXPECT_EQ(colours[1].hslHue(), 0);
        EXPECT_EQ(colours[1].hslSaturation(), tone == 2 ? 239 : 16);
        EXPECT_EQ(colours[1].lightness(), 32 + 95 * tone);
        EXPECT_EQ(colours[20].hslHue(), 223);
        EXPECT_EQ(colours[20].hslSaturation(), tone == 2 ? 159 : 96);
    }
    const QList<QColor> outer = vignette_colours();
    ASSERT_EQ(outer.size(), 9);
    EXPECT_EQ(outer.first(), QColor(0, 0, 0));
    EXPECT_EQ(outer.last(), QColor(96, 32, 64));

    const QList<QColor> near = distance_colours(0), mid = distance_colours(1), far = distance_colours(2);
    ASSERT_EQ(near.size(), 22);
    ASSERT_EQ(mid.size(), 22);
    ASSERT_EQ(far.size(), 22);
    EXPECT_EQ(near[0].rgb(), QColor(0, 0, 0).rgb());
    EXPECT_EQ(mid[0].rgb(), QColor(255, 255, 255).rgb());
    EXPECT_EQ(far[0].rgb(), QColor(0, 0, 0).rgb());
    // The mid tints start at hue 1, the same red as hue 0.
    EXPECT_EQ(mid[1].rgb(), QColor::fromHslF(0, 0.5, 0.5).rgb());
    EXPECT_NEAR(far[1].hslHueF(), 0.67, 1e-3);
}

TEST(SectionGradientsTest, StopEditsApplyToTheParameterAsItStandsAfterAnUndo)
{
    register_all_ops();
    OperationNet net("Edits", 1);
    auto* map = qobject_cast<GradientMapOp*>(net.add_operation(OpTypeId(42), 0, 0, nullptr));
    ASSERT_NE(map, nullptr);
    const ZGradientStops initial{{0.0, QColor(0, 0, 0)}, {0.5, QColor(128, 128, 128)}, {1.0, QColor(255, 255, 255)}};
    net.set_parameter(map->gradient_parameter(), initial);
    net.clear_undo_stack();

    GradientStopEditor editor(nullptr, map->gradient_parameter());
    editor.edit_stop(0, 0.0, QColor(40, 0, 0));
    ASSERT_EQ(map->gradient_parameter()->inq_value()[0].second, QColor(40, 0, 0));
    net.undo();
    ASSERT_EQ(map->gradient_parameter()->inq_value(), initial);
    // A midtones pick after the undo keeps the undone blacks undone.
    editor.edit_stop(1, 0.5, QColor(0, 90, 0));
    ZGradientStops expected = initial;
    expected[1].second = QColor(0, 90, 0);
    EXPECT_EQ(map->gradient_parameter()->inq_value(), expected);
    // A position alone keeps the colour; an index past the list changes nothing.
    editor.edit_stop(1, 0.3, QColor());
    expected[1].first = 0.3;
    EXPECT_EQ(map->gradient_parameter()->inq_value(), expected);
    editor.edit_stop(7, 0.2, QColor(1, 2, 3));
    EXPECT_EQ(map->gradient_parameter()->inq_value(), expected);
    editor.replace_stops(depth_stops(0.5, 0.5));
    EXPECT_EQ(map->gradient_parameter()->inq_value(), depth_stops(0.5, 0.5));
    // An undo takes the replacement back to the stops before it.
    net.undo();
    EXPECT_EQ(map->gradient_parameter()->inq_value(), expected);
}
