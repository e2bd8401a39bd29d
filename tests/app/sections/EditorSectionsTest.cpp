// The Lighting, Style and Depth sections over their chains: their controls
// (order, ranges, what shows when), what the controls change, and the
// gradients changed stop by stop on the parameter as it stands.
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/sections/EditorSectionDistance.h"
#include "app/sections/EditorSectionLighting.h"
#include "app/sections/EditorSectionStyle.h"
#include "app/sections/Overlay.h"
#include "app/sections/SectionGradients.h"

#include "foundation/errors/ZException.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/drawing/GradientOp.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/source/RotationOp.h"
#include "registration/AllOpsRegistration.h"
#include "scene/make3d/Make3DOp.h"
#include "tests/app/sections/support/SectionNetSupport.h"
#include "tests/app/support/RecordingNetEditor.h"
#include "tests/support/SourceFolder.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <QThread>
#include <QUndoStack>

#include <gtest/gtest.h>

#include <memory>

using section_nets::LabelledNet;

namespace {

// Builds the Lighting, Style and Depth sections over a small labelled photo net, moves their
// slider and colour nodes, and reads the outcome back from the parameters of the operations in the
// section's chain. A section constructed without a trailing 0 adds its own chain to the net; with
// it, the section binds to the chain already there, which is how reopening is tried. Nodes exist
// only after build_widget_nodes(), and the lighting object rows only after set_up_objects() and
// then rebuild_object_nodes(). The recorder stands between sections and net, carrying changes out
// at once or, once given a request thread, when run_requests() is called.
class EditorSectionsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The operations must be registered before the net below is put together from them.
        register_all_ops();
        // The data directory is shared by the whole process, so the old one is kept here for
        // TearDown to put back; otherwise later tests would read from this one.
        previous_data = inq_data_directory();
        set_data_directory(ZFilePath(inq_source_path("/data"), true));
        // A fatal failure here ends SetUp before the ramp is written into a folder that does not
        // exist, and the test body is then skipped.
        ASSERT_TRUE(folder.isValid());
        net = section_nets::labelled_photo(section_nets::write_ramp(folder.path(), 96, 64),
                                           {QStringLiteral("Sky"), QStringLiteral("Person"),
                                            QStringLiteral("Building"), QStringLiteral("Water")});
    }
    void TearDown() override
    {
        // No event loop runs in these tests, so objects given to deleteLater() would linger. They
        // are deleted here, while the fixture's net and recorder still exist.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_data_directory(previous_data);
    }

    template <typename N = BaseWidgetNode>
    N* node(EditorSection& section, int i)
    {
        return qobject_cast<N*>(section.inq_widget_node(i));
    }

    ZFilePath previous_data;
    // Declared before the net and so destroyed after it: the picture file written for the net
    // outlasts the net.
    QTemporaryDir folder;
    LabelledNet net;
    // Changes are made at once unless a test names a request thread.
    RecordingNetEditor recorder;
};

// Gives -99 for null or a node that is not a slider, so a wrong node fails the comparison instead
// of crashing the test.
double slider(BaseWidgetNode* n)
{
    auto* s = qobject_cast<BaseSliderNode*>(n);
    return s ? s->inq_slider_value() : -99.0;
}

} // namespace

TEST_F(EditorSectionsTest, LightingListsItsControlsAndShowsThemWithStrength)
{
    EditorSectionLighting section(&recorder, net.end, {});
    section.build_widget_nodes();
    section.set_up_objects(true);
    section.rebuild_object_nodes();
    const LightingChain& c = section.inq_chain();
    // Fatal, because the loop below indexes twelve entries.
    ASSERT_EQ(section.inq_main_nodes().size(), 12);
    // An id is not a row number: the fourth row, index 3, is the node with id 9, and the label
    // with id 11 comes before the toggle with id 10. Moving a row changes this table but not the
    // ids used further down.
    const int ids[] = {0, 1, 2, 9, 3, 4, 5, 6, 7, 8, 11, 10};
    for (int i = 0; i < 12; ++i)
        EXPECT_EQ(section.inq_main_nodes()[i], section.inq_node(ids[i])) << i;
    EXPECT_EQ(section.inq_node(0), section.inq_strength_node());
    EXPECT_EQ(section.inq_node(11), section.inq_buildings_label());
    EXPECT_EQ(section.inq_node(10), section.inq_facade_toggle());
    // The angle's slider runs 0 to 45, though the parameter takes more.
    auto* angle = qobject_cast<BaseSliderNode*>(section.inq_node(8));
    ASSERT_NE(angle, nullptr);
    EXPECT_EQ(angle->inq_slider_min(), 0.0);
    EXPECT_EQ(angle->inq_slider_max(), 45.0);
    // Both colour lists: the parameter's own colour, then eleven more.
    for (int id : {3, 4}) {
        auto* colour = qobject_cast<BaseColourNode*>(section.inq_node(id));
        ASSERT_NE(colour, nullptr);
        EXPECT_EQ(colour->inq_n_default_colours(), 12) << id;
    }
    // Default colour 0 is the parameter's own, so its lightness has to match the node's current
    // one. The tolerance, 2.5 / 255 or about 0.0098, leaves room for channel rounding.
    auto* shadows = qobject_cast<BaseColourNode*>(section.inq_node(3));
    // Stored in 8 bits a channel.
    EXPECT_NEAR(shadows->inq_default_colour_l(0), shadows->inq_colour_l(), 2.5 / 255);
    // The overlay hands over the hidden direction sliders and the strength.
    Overlay* overlay = section.inq_overlay();
    auto* lighting = qobject_cast<OverlayLighting*>(overlay);
    ASSERT_NE(lighting, nullptr);
    EXPECT_EQ(lighting->inq_qml_file(), QStringLiteral("LightingOverlay.qml"));
    // These compare pointers: the overlay must give out the section's own nodes, so that a drag in
    // the picture takes the same path as a move of the slider.
    EXPECT_EQ(lighting->inq_lighting_x(), section.inq_node(1));
    EXPECT_EQ(lighting->inq_lighting_y(), section.inq_node(2));
    EXPECT_EQ(lighting->inq_lighting_amount(), section.inq_node(0));

    // Strength 0: rows 2 to 12 and every further node are hidden.
    auto shown = [&](int id) { return section.inq_node(id)->inq_visible(); };
    EXPECT_TRUE(shown(0));
    for (int id : {1, 2, 9, 3, 4, 5, 6, 7, 8, 11, 10})
        EXPECT_FALSE(shown(id)) << id;
    // Without this check the loop below would pass on an empty list.
    ASSERT_FALSE(section.inq_further_nodes().isEmpty());
    for (BaseWidgetNode* n : section.inq_further_nodes())
        EXPECT_FALSE(n->inq_visible());

    // One slider sets the strength of two operations. The recorder has no request thread here, so
    // both parameters can be read straight after the call.
    section.inq_strength_node()->set_slider_value(0.7);
    EXPECT_FLOAT_EQ(c.relight->strength_parameter().inq_value(), 0.7f);
    EXPECT_FLOAT_EQ(c.cloud_relight->strength_parameter().inq_value(), 0.7f);
    for (int id : {9, 3, 4, 5, 6, 7, 8})
        EXPECT_TRUE(shown(id)) << id;
    for (BaseWidgetNode* n : section.inq_further_nodes())
        EXPECT_TRUE(n->inq_visible());
    // The direction rows never show; the street rows need building normals.
    EXPECT_FALSE(shown(1));
    EXPECT_FALSE(shown(2));
    // Compared with what the operation reports rather than with true, so the test holds whether or
    // not the photo yields building normals.
    EXPECT_EQ(shown(11), c.make3d->inq_building_normals_available());
    EXPECT_EQ(shown(10), c.make3d->inq_building_normals_available());
    // Back at 0 the street rows must hide even when building normals are available.
    section.inq_strength_node()->set_slider_value(0.0);
    EXPECT_FALSE(shown(11));
    EXPECT_FALSE(shown(10));
    EXPECT_FALSE(shown(9));

    // The direction sliders drive both renderers.
    qobject_cast<BaseSliderNode*>(section.inq_node(1))->set_slider_value(1.25);
    // Both direction rows are hidden and the strength is 0 again at this point, yet their values
    // still have to reach the renderers: visibility does not gate a change.
    qobject_cast<BaseSliderNode*>(section.inq_node(2))->set_slider_value(-0.5);
    EXPECT_FLOAT_EQ(c.cloud_relight->horizontal_parameter().inq_value(), 1.25f);
    EXPECT_FLOAT_EQ(c.cloud_relight->vertical_parameter().inq_value(), -0.5f);
    EXPECT_FLOAT_EQ(c.relight->horizontal_parameter().inq_value(), 1.25f);
}

TEST_F(EditorSectionsTest, LightingObjectSlidersAreRebuiltNotStacked)
{
    EditorSectionLighting section(&recorder, net.end, {});
    section.build_widget_nodes();
    section.set_up_objects(true);
    section.rebuild_object_nodes();
    // The second call is the point of the test: it must replace the eight nodes of the first, not
    // add eight more.
    section.rebuild_object_nodes();
    // A label and three softening sliders, a label and three texture sliders.
    const QList<BaseWidgetNode*>& further = section.inq_further_nodes();
    ASSERT_EQ(further.size(), 8);
    auto* first = qobject_cast<LabelNode*>(further[0]);
    auto* second = qobject_cast<LabelNode*>(further[4]);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->inq_text(), QStringLiteral("Soften Lighting"));
    EXPECT_EQ(second->inq_text(), QStringLiteral("Lighting Texture"));
    // The net also has a Sky label, but no slider here is for it; the three names come in the same
    // order in both groups.
    const QString objects[] = {QStringLiteral("Person"), QStringLiteral("Building"), QStringLiteral("Water")};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(further[1 + i]->objectName(), objects[i]);
        EXPECT_EQ(further[5 + i]->objectName(), objects[i]);
    }
    // Index 6 is 5 + 1, the Building slider of the texture group, checked for its starting value.
    EXPECT_FLOAT_EQ(slider(further[6]), 0.3f);
    // The replaced nodes wait for the list to be told before they go.
    const QList<QObject*> retired = section.take_retired_nodes();
    EXPECT_EQ(retired.size(), 8);
    EXPECT_TRUE(section.take_retired_nodes().isEmpty());
    qDeleteAll(retired);
    // The total is 20, not 28: retired nodes no longer count.
    EXPECT_EQ(section.inq_total_n_widget_nodes(), 12 + 8);
}

TEST_F(EditorSectionsTest, LightingBindingFindsTheChainAndChangesNothing)
{
    EditorSectionLighting built(&recorder, net.end, {});
    // A value set by hand, so that a binding which reset the parameters would be noticed below.
    net.net->set_parameter(&built.inq_chain().relight->shadow_scale_parameter(), 0.8f);
    // Building the chain and setting the value may have left undo steps. With the stack cleared,
    // any step counted later comes from the binding.
    net.net->clear_undo_stack();
    EditorSectionLighting bound(&recorder, net.end, {}, 0);
    EXPECT_EQ(bound.inq_make3d_op(), built.inq_make3d_op());
    EXPECT_EQ(bound.inq_relight_op(), built.inq_relight_op());
    EXPECT_EQ(bound.inq_cloud_relight_op(), built.inq_cloud_relight_op());
    EXPECT_EQ(bound.inq_combine_selections_op(), built.inq_combine_selections_op());
    EXPECT_EQ(net.net->inq_undo_stack()->count(), 0);
    EXPECT_FLOAT_EQ(bound.inq_relight_op()->shadow_scale_parameter().inq_value(), 0.8f);
    EXPECT_EQ(bound.inq_output_op(), built.inq_relight_op());
    // A second net in which no lighting section was ever built: binding has nothing to find and
    // must throw rather than quietly build a chain.
    LabelledNet bare = section_nets::labelled_photo(section_nets::write_ramp(folder.path(), 32, 16), {});
    EXPECT_THROW(EditorSectionLighting(&recorder, bare.end, {}, 0), ZException);
}

TEST_F(EditorSectionsTest, StyleStartsAtTheMiddleBandAndHidesWhatItsStrengthsLeaveOut)
{
    EditorSectionStyle section(&recorder, net.end);
    section.build_widget_nodes();
    const StyleChain& c = section.inq_chain();
    // A copy, not a reference, so the later slider moves do not alter it. The middle stops at
    // 0.375 and 0.625 are a band 0.25 wide around 0.5, which the sliders show as distance 0.5 and
    // range 0.5.
    const ZGradientStops initial = section.inq_depth_stops();
    ASSERT_EQ(initial.size(), 4);
    EXPECT_DOUBLE_EQ(initial[1].first, 3.0 / 8);
    EXPECT_DOUBLE_EQ(initial[2].first, 5.0 / 8);
    EXPECT_DOUBLE_EQ(section.inq_focus_distance_node()->inq_slider_value(), 0.5);
    EXPECT_DOUBLE_EQ(section.inq_sharp_range_node()->inq_slider_value(), 0.5);
    // Fourteen nodes; the label and the radius share id 10, which finds the radius.
    EXPECT_EQ(section.inq_main_nodes().size(), 14);
    EXPECT_EQ(section.inq_node(10), section.inq_main_nodes()[1]);
    EXPECT_EQ(section.inq_node(3)->objectName(), QStringLiteral("Outer\nColor"));
    for (int id : {11, 12, 6, 7, 8, 9, 2, 3})
        EXPECT_FALSE(section.inq_node(id)->inq_visible()) << id;
    // Raising this one strength shows only its own rows; node 11 depends on another strength and
    // stays hidden.
    qobject_cast<BaseSliderNode*>(section.inq_node(5))->set_slider_value(1.0);
    for (int id : {6, 7, 8, 9})
        EXPECT_TRUE(section.inq_node(id)->inq_visible()) << id;
    EXPECT_FALSE(section.inq_node(11)->inq_visible());
    EXPECT_FLOAT_EQ(c.black_and_white->opacity_parameter()->inq_value(), 1.0f);

    // The focus sliders place the band.
    section.inq_focus_distance_node()->set_slider_value(0.1);
    section.inq_sharp_range_node()->set_slider_value(0.8);
    const ZGradientStops moved = c.focus_map->gradient_parameter()->inq_value();
    EXPECT_EQ(moved, section_gradients::depth_stops(0.1, 0.8));
    EXPECT_EQ(section.inq_depth_stops(), moved);

    // A bound section starts its sliders at the band the net holds.
    EditorSectionStyle bound(&recorder, net.end, 0);
    bound.build_widget_nodes();
    // The sliders read back the band, not what was typed. Distance 0.1 with range 0.8 asks for
    // half the range, 0.4, around 0.1: from -0.1 to 0.3. Cut off at 0 it runs from 0 to 0.3, whose
    // centre is 0.15 and whose doubled width is 0.6.
    EXPECT_NEAR(bound.inq_focus_distance_node()->inq_slider_value(), 0.15, 1e-9);
    EXPECT_NEAR(bound.inq_sharp_range_node()->inq_slider_value(), 0.6, 1e-9);
    EXPECT_EQ(bound.inq_chain().vignette, c.vignette);
}

TEST_F(EditorSectionsTest, ColourPickAfterAnUndoKeepsTheUndoneStop)
{
    EditorSectionStyle section(&recorder, net.end);
    section.build_widget_nodes();
    OperationNet& n = *net.net;
    // Cleared so that the undo below takes back the colour pick and nothing from the building of
    // the chain.
    n.clear_undo_stack();
    GradientMapOp* map = section.inq_chain().black_and_white;
    const ZGradientStops initial = map->gradient_parameter()->inq_value();
    auto* blacks = qobject_cast<BaseColourNode*>(section.inq_node(7));
    auto* midtones = qobject_cast<BaseColourNode*>(section.inq_node(8));
    ASSERT_TRUE(blacks && midtones);
    blacks->set_colour(0.0, 1.0, 0.2);
    EXPECT_NE(map->gradient_parameter()->inq_value()[0].second, initial[0].second);
    // The undo changes the parameter behind the nodes' backs. If a pick wrote back stops
    // remembered from earlier, the next one would bring the undone black back.
    n.undo();
    ASSERT_EQ(map->gradient_parameter()->inq_value(), initial);
    midtones->set_colour(0.6, 0.5, 0.5);
    const ZGradientStops after = map->gradient_parameter()->inq_value();
    EXPECT_EQ(after[0], initial[0]);
    EXPECT_EQ(after[2], initial[2]);
    EXPECT_DOUBLE_EQ(after[1].first, 0.5);
    // Colours are compared through rgb(), since QColor's own equality also compares the colour
    // model and components finer than 8 bits.
    EXPECT_EQ(after[1].second.rgb(), QColor::fromHslF(0.6, 0.5, 0.5).rgb());
    // The same from the GUI thread: each pick is a request carried out
    // later, on the gradient as it stands then.
    recorder.request_thread = QThread::currentThread();
    n.clear_undo_stack();
    const ZGradientStops before_picks = map->gradient_parameter()->inq_value();
    blacks->set_colour(0.3, 1.0, 0.2);
    // Nothing may change until the request is run.
    EXPECT_EQ(map->gradient_parameter()->inq_value(), before_picks);
    recorder.run_requests();
    EXPECT_EQ(map->gradient_parameter()->inq_value()[0].second.rgb(), QColor::fromHslF(0.3, 1.0, 0.2).rgb());
    n.undo();
    midtones->set_colour(0.9, 0.5, 0.5);
    recorder.run_requests();
    const ZGradientStops queued = map->gradient_parameter()->inq_value();
    EXPECT_EQ(queued[0], before_picks[0]);
    EXPECT_EQ(queued[1].second.rgb(), QColor::fromHslF(0.9, 0.5, 0.5).rgb());
    // Changes are made at once again, which the vignette check below relies on as it never runs
    // requests.
    recorder.request_thread = nullptr;

    // The vignette's outer colour changes the outer stop only.
    auto* outer = qobject_cast<BaseColourNode*>(section.inq_node(3));
    outer->set_colour(0.0, 0.5, 0.25);
    const ZGradientStops vignette = section.inq_chain().vignette->stops_parameter()->inq_value();
    EXPECT_EQ(vignette[0], (QPair<double, QColor>(0.2, QColor(0, 0, 0, 0))));
    EXPECT_EQ(vignette[1].second.rgb(), QColor::fromHslF(0.0, 0.5, 0.25).rgb());
}

TEST_F(EditorSectionsTest, DepthMidDistanceMapsOntoItsStretch)
{
    EditorSectionDistance section(&recorder, net.end);
    section.build_widget_nodes();
    GradientMapOp* map = section.inq_chain().colour_map;
    SliderNode* mid = section.inq_mid_distance_node();
    ASSERT_NE(mid, nullptr);
    // The slider's 0 to 1 covers stop positions 0.15 to 0.9, so position = 0.15 + 0.75 * slider.
    // The starting 7 / 15 is therefore a mid stop at 0.5.
    EXPECT_NEAR(mid->inq_slider_value(), 7.0 / 15.0, 1e-12);
    EXPECT_FALSE(mid->inq_visible());
    const struct {
        double slider, position;
    } cases[] = {{0.0, 0.15}, {1.0, 0.9}, {0.5, 21.0 / 40.0}};
    // The order of the cases matters: the last leaves the mid stop at 0.15 + 0.375 = 21 / 40,
    // which the colour checks below expect to find.
    for (const auto& t : cases) {
        mid->set_slider_value(t.slider);
        EXPECT_NEAR(map->gradient_parameter()->inq_value()[1].first, t.position, 1e-12) << t.slider;
    }
    // A mid colour keeps the mid position; near and far keep theirs at 0 and 1.
    qobject_cast<BaseColourNode*>(section.inq_node(2))->set_colour(0.3, 0.5, 0.5);
    ZGradientStops stops = map->gradient_parameter()->inq_value();
    EXPECT_NEAR(stops[1].first, 21.0 / 40.0, 1e-12);
    EXPECT_EQ(stops[1].second.rgb(), QColor::fromHslF(0.3, 0.5, 0.5).rgb());
    qobject_cast<BaseColourNode*>(section.inq_node(3))->set_colour(0.67, 1.0, 0.5);
    stops = map->gradient_parameter()->inq_value();
    EXPECT_DOUBLE_EQ(stops[2].first, 1.0);
    EXPECT_NEAR(stops[1].first, 21.0 / 40.0, 1e-12);

    // A bound gradient with its mid stop outside the stretch is not clamped.
    ZGradientStops loaded = stops;
    // 0.1 lies below the stretch and maps to (0.1 - 0.15) / 0.75 = -1 / 15. Clamping it to 0 would
    // show a place the gradient does not have.
    loaded[1].first = 0.1;
    net.net->set_parameter(map->gradient_parameter(), loaded);
    EditorSectionDistance bound(&recorder, net.end, 0);
    bound.build_widget_nodes();
    EXPECT_NEAR(bound.inq_mid_distance_node()->inq_slider_value(), -1.0 / 15.0, 1e-12);
    EXPECT_EQ(bound.inq_chain().merge, section.inq_chain().merge);
}
