/*
 * Relights the picture through one LightingChain and offers its parameters as sliders, colours, a
 * list and a toggle. One constructor builds the chain and the other binds it; build_widget_nodes
 * then makes rows over its operations. The strength slider governs what is seen: most rows show
 * while it is nonzero, and the facade rows need building normals as well. Sliders per object are
 * made apart from these fixed rows, from the object counts at that moment.
 */
#include "app/sections/EditorSectionLighting.h"

#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/sections/Overlay.h"
#include "app/sections/RVEPoint.h"
#include "app/sections/ShippedPictureNames.h"
#include "foundation/files/ZFilePath.h"
#include "operations/advanced/relight/OutdoorRenderOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/selections/CombineSelectionsOp.h"
#include "operations/source/LoadImageOp.h"
#include "operations/source/RotationOp.h"
#include "scene/make3d/Make3DOp.h"

#include <algorithm>

// chain is declared before model, so chain.make3d is already set when model is initialised from
// it. Swapping the two members would break this.
EditorSectionLighting::EditorSectionLighting(ThreadedOpNetEditor* editor, PixelMapOperation* input_op,
                                             QList<RVEPoint*> points)
    : EditorSection(0, editor, input_op), chain(LightingChain::build(input_op)), model(chain.make3d)
{
    keep_shipped_picture_name(chain.shadow_load, QStringLiteral("CloudShadows"));
    bind_points(points);
}

EditorSectionLighting::EditorSectionLighting(ThreadedOpNetEditor* editor, PixelMapOperation* input_op,
                                             QList<RVEPoint*> points, int)
    : EditorSection(0, editor, input_op), chain(LightingChain::bind(input_op)), model(chain.make3d)
{
    keep_shipped_picture_name(chain.shadow_load, QStringLiteral("CloudShadows"));
    bind_points(points);
}

EditorSectionLighting::~EditorSectionLighting()
{
    // Null until build_widget_nodes has run, and deleting null does nothing, so a section whose
    // nodes were not built can go too.
    delete overlay;
}

void EditorSectionLighting::bind_points(const QList<RVEPoint*>& points)
{
    // The shorter list decides: with six line points and four given points, the first four are
    // bound. A null entry leaves its own line point unbound without shifting the later ones.
    const int n = std::min(chain.make3d->inq_n_line_points(), int(points.size()));
    for (int i = 0; i < n; ++i)
        if (points[i])
            points[i]->bind_parameter(chain.make3d->inq_line_point_parameter(unsigned(i)));
}

QString EditorSectionLighting::inq_name()
{
    return tr("Lighting");
}

PixelMapOperation* EditorSectionLighting::inq_output_op()
{
    return chain.relight;
}

Overlay* EditorSectionLighting::inq_overlay()
{
    return overlay;
}

void EditorSectionLighting::connect_input(PixelMapOperation* source)
{
    chain.connect_input(source);
}

namespace {

void hide(BaseWidgetNode* node)
{
    // set_visible tells QML as well.
    node->set_visible(false);
}

} // namespace

void EditorSectionLighting::build_widget_nodes()
{
    OutdoorRenderOp* relight = chain.relight;
    OutdoorRenderOp* cloud = chain.cloud_relight;
    // Strength is kept as a member because the other rows, the overlay and the slots depend on it.
    // Each link below names the id of the slider just added, so one slider moves the main and the
    // cloud renderer together.
    strength_node = add_rve_slider_node(0, &relight->strength_parameter(), -1);
    link_slider_parameter(0, &cloud->strength_parameter());
    // The two direction sliders exist but stay hidden: the overlay made at the end receives them,
    // and the light is turned by dragging there.
    RVESliderNode* horizontal = add_rve_slider_node(1, &relight->horizontal_parameter(), -1);
    link_slider_parameter(1, &cloud->horizontal_parameter());
    hide(horizontal);
    RVESliderNode* vertical = add_rve_slider_node(2, &relight->vertical_parameter(), -1);
    link_slider_parameter(2, &cloud->vertical_parameter());
    hide(vertical);

    show_while_nonzero(add_label_node(9, tr("Lighting color"), -1), strength_node);
    RVEColourNode* shadows = add_rve_colour_node(3, &relight->shadows_parameter(), -1);
    show_while_nonzero(shadows, strength_node);
    RVEColourNode* highlights = add_rve_colour_node(4, &relight->highlights_parameter(), -1);
    show_while_nonzero(highlights, strength_node);
    show_while_nonzero(add_label_node(5, tr("Cloud Shadows"), -1), strength_node);
    show_while_nonzero(add_file_list_combo_node(6, chain.shadow_load->inq_file_name_parameter(),
                                                ZFilePath(LightingChain::shadow_pattern()), tr("Shadow Type"), -1,
                                                false),
                       strength_node);
    show_while_nonzero(add_rve_slider_node(7, &relight->shadow_scale_parameter(), -1), strength_node);
    show_while_nonzero(add_rve_int_slider_node(8, chain.shadow_rotation->angle_parameter(), -1), strength_node);
    // Label and toggle start hidden. They appear when the scene model reports building normals
    // while the strength is nonzero.
    buildings_label = add_label_node(11, tr("Buildings"), -1);
    hide(buildings_label);
    facade_toggle = add_rve_toggle_node(10, &chain.make3d->street_parameter(), -1, tr("Relight as facade"));
    hide(facade_toggle);

    static const int shadow_colours[][3] = {{40, 40, 56}, {40, 40, 48}, {40, 40, 40}, {32, 32, 40},
                                            {32, 32, 32}, {24, 24, 32}, {24, 24, 24}, {16, 16, 24},
                                            {16, 16, 16}, {8, 8, 16},   {8, 8, 8}};
    // (160, 150, 150) twice, first and sixth.
    static const int highlight_colours[][3] = {{160, 150, 150}, {160, 150, 128}, {160, 140, 128}, {160, 128, 128},
                                               {160, 140, 140}, {160, 150, 150}, {150, 150, 150}, {150, 140, 140},
                                               {140, 140, 140}, {140, 128, 128}, {128, 128, 128}};
    // One opaque default per table row, added in table order.
    for (const auto& c : shadow_colours)
        shadows->add_default_colour(QColor(c[0], c[1], c[2], 255));
    for (const auto& c : highlight_colours)
        highlights->add_default_colour(QColor(c[0], c[1], c[2], 255));

    // This runs on the editor thread while the section lives on the GUI thread. Qt therefore
    // queues a signal emitted on another thread, and the two slots change the rows on the GUI
    // thread alone.
    connect(chain.make3d, &Make3DOp::building_normals_available_changed, this,
            &EditorSectionLighting::building_normals_available_changed);
    connect(strength_node, &BaseSliderNode::nonzero_changed, this,
            &EditorSectionLighting::main_slider_nonzero_changed);
    // Comes last because it needs the direction and strength nodes made above.
    overlay = new OverlayLighting(this, horizontal, vertical, strength_node);
}

// Tests neither node. Both callers check facade_toggle first, and build_widget_nodes makes it
// after buildings_label, so a toggle that exists means the label does too.
void EditorSectionLighting::show_street_rows(bool visible)
{
    facade_toggle->set_visible(visible);
    buildings_label->set_visible(visible);
}

void EditorSectionLighting::building_normals_available_changed()
{
    // Besides the nodes, the scene model may be gone when a queued call arrives; model is then
    // null and the rows stay as they are.
    if (!facade_toggle || !strength_node || !model)
        return;
    show_street_rows(model->inq_building_normals_available() && strength_node->inq_slider_value() != 0.0);
}

void EditorSectionLighting::main_slider_nonzero_changed(bool nonzero)
{
    if (!facade_toggle || !model)
        return;
    // Takes the new state from the signal instead of asking the slider, and joins it with the
    // normals just as the other slot does.
    show_street_rows(model->inq_building_normals_available() && nonzero);
}

void EditorSectionLighting::set_up_objects(bool estimate_heights)
{
    chain.set_up_objects(capped_told, estimate_heights);
}

void EditorSectionLighting::rebuild_object_nodes()
{
    // The old nodes are moved, not deleted. Two rebuilds without a take_retired_nodes between them
    // leave both earlier sets in the list.
    for (BaseWidgetNode* node : further_nodes)
        retired_nodes.append(node);
    further_nodes.clear();
    OperationNet* net = chain.soften->inq_net();
    show_while_nonzero(add_further_label_node(QStringLiteral("Soften Lighting")), strength_node);
    // Soften and Make 3D each hold their own object list, so the counts are read separately. With
    // 2 softening and 3 texture objects this adds two labels and five sliders; with none, the two
    // labels alone. Titles come from the net's component names.
    const int n_soften = chain.soften->count_parameter()->inq_value();
    for (int i = 0; i < n_soften; ++i) {
        const QString title = net->inq_component_name(chain.soften->object_parameter(i)->inq_value());
        show_while_nonzero(add_further_slider_node(chain.soften->amount_parameter(i), title), strength_node);
    }
    show_while_nonzero(add_further_label_node(QStringLiteral("Lighting Texture")), strength_node);
    const int n_objects = chain.make3d->count_parameter().inq_value();
    for (int i = 0; i < n_objects; ++i) {
        const QString title = net->inq_component_name(chain.make3d->object_parameter(i).inq_value());
        show_while_nonzero(add_further_slider_node(&chain.make3d->texture_parameter(i), title), strength_node);
    }
}

QList<QObject*> EditorSectionLighting::take_retired_nodes()
{
    QList<QObject*> nodes;
    // The swap hands over the list and empties the member, so no node is given out twice.
    nodes.swap(retired_nodes);
    return nodes;
}

void EditorSectionLighting::initialise_horizon()
{
    chain.make3d->initialise_horizon();
}
