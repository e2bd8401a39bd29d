/*
 * Tints the picture by depth through a gradient map that a merge lays over the input. Both
 * constructors first obtain the chain, by building or by binding it, and then call make_mediator,
 * which reads the gradient's stops and creates the stop editor. build_widget_nodes needs both, so
 * it can only follow construction. Strength drives the merge's opacity directly, while the
 * distance slider and the three colours go through slots that each edit one gradient stop by
 * index.
 */
#include "app/sections/EditorSectionDistance.h"

#include "app/editor/VistelEditor.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SelectionMediator.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/sections/GradientStopEditor.h"
#include "app/sections/SectionGradients.h"
#include "foundation/errors/ZException.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/merge/MergeOp.h"
#include "operations/selections/SelectionToImageOp.h"

EditorSectionDistance::EditorSectionDistance(ThreadedOpNetEditor* editor, PixelMapOperation* input_op)
    : EditorSection(0, editor, input_op), chain(DistanceChain::build(input_op))
{
    make_mediator();
}

// The unnamed int carries no value; it only selects the overload that binds to existing operations
// instead of adding new ones.
EditorSectionDistance::EditorSectionDistance(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int)
    : EditorSection(0, editor, input_op), chain(DistanceChain::bind(input_op))
{
    make_mediator();
}

// Defined here because the header only forward-declares the classes held by unique_ptr, and
// deleting them needs their full types.
EditorSectionDistance::~EditorSectionDistance() = default;

void EditorSectionDistance::make_mediator()
{
    // A copy taken once: the slots below edit the parameter and leave this list as it was.
    colour_stops = chain.colour_map->gradient_parameter()->inq_value();
    selection_mediator = std::make_unique<SelectionMediator>(editor, tr("Whole Picture"));
    selection_mediator->set_parameter(chain.merge->inq_area_parameter());
    selection_mediator->add_keyword(tr("Depth"));
    stop_editor = std::make_unique<GradientStopEditor>(editor, chain.colour_map->gradient_parameter());
}

QString EditorSectionDistance::inq_name()
{
    return tr("Depth");
}

PixelMapOperation* EditorSectionDistance::inq_output_op()
{
    return chain.merge;
}

void EditorSectionDistance::connect_input(PixelMapOperation* source)
{
    chain.connect_input(source);
}

void EditorSectionDistance::build_widget_nodes()
{
    RVESliderNode* strength = add_rve_slider_node(0, chain.merge->opacity_parameter(), -1, tr("Strength"),
                                                     tr("How strongly the near, mid and far colors tint the photo"));
    // With fewer than two stops there is no index 1 to read, so the middle of the range stands in.
    const double mid = colour_stops.size() > 1 ? colour_stops[1].first : 0.5;
    // Nodes are listed in call order, not by id, so id 4 appears second, between Strength and the
    // colours. The stop's position is converted to a slider value here and set_mid_distance
    // converts it back.
    mid_distance_node =
        add_slider_node(4, tr("Mid distance"), 0.0, 1.0, section_gradients::mid_distance_slider(mid), -1);
    show_while_nonzero(mid_distance_node, strength);
    BaseColourNode* colours[3] = {add_colour_node(1, tr("Near"), -1), add_colour_node(2, tr("Mid"), -1),
                                  add_colour_node(3, tr("Far"), -1)};
    // Index k is the stop number and the node id is k + 1: Near is stop 0 with id 1.
    for (int k = 0; k < 3; ++k) {
        show_while_nonzero(colours[k], strength);
        for (const QColor& colour : section_gradients::distance_colours(k))
            colours[k]->add_default_colour(colour);
    }
    // Direct, as the colours: a preset read on the editor thread moves the
    // stop there, inside its undo step (queued, it would come later from
    // the GUI thread, outside it).
    connect(mid_distance_node, &BaseSliderNode::slider_value_set, this, &EditorSectionDistance::set_mid_distance,
            Qt::DirectConnection);
    connect(colours[0], &BaseColourNode::colour_set, this, &EditorSectionDistance::colour_0_set,
            Qt::DirectConnection);
    connect(colours[1], &BaseColourNode::colour_set, this, &EditorSectionDistance::colour_1_set,
            Qt::DirectConnection);
    connect(colours[2], &BaseColourNode::colour_set, this, &EditorSectionDistance::colour_2_set,
            Qt::DirectConnection);
}

void EditorSectionDistance::set_mid_distance(double dist)
{
    // The slider supplies only a position, so the colour passed is an invalid QColor.
    stop_editor->edit_stop(1, section_gradients::mid_distance_position(dist), QColor());
}

void EditorSectionDistance::colour_0_set(double h, double s, double l)
{
    stop_editor->edit_stop(0, 0.0, QColor::fromHslF(h, s, l, 1.0));
}

void EditorSectionDistance::colour_1_set(double h, double s, double l)
{
    // Passes -1.0, outside the gradient's 0 to 1, because the mid position belongs to the distance
    // slider; the near and far stops pass their fixed ends.
    stop_editor->edit_stop(1, -1.0, QColor::fromHslF(h, s, l, 1.0));
}

void EditorSectionDistance::colour_2_set(double h, double s, double l)
{
    stop_editor->edit_stop(2, 1.0, QColor::fromHslF(h, s, l, 1.0));
}
