/*
 * Builds or binds a chain of operations for depth blur, toning and a vignette, and ties the
 * section's widgets to it. Both constructors end in make_helpers, which reads the focus band from
 * the net and makes one GradientStopEditor for each gradient; build_widget_nodes relies on both.
 * The strength, blur and size sliders are handed their parameter directly, while colour picks and
 * the two focus sliders pass through slots that turn them into gradient stops.
 */
#include "app/sections/EditorSectionStyle.h"

#include "app/editor/VistelEditor.h"
#include "app/nodes/ColourNodes.h"
#include "app/nodes/ComboNodes.h"
#include "app/nodes/SelectionMediator.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/StaticNodes.h"
#include "app/sections/GradientStopEditor.h"
#include "app/sections/SectionGradients.h"
#include "foundation/errors/ZException.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/channels/ChannelSplitOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/drawing/GradientOp.h"
#include "operations/selections/ImageToSelectionOp.h"
#include "operations/selections/SelectionToImageOp.h"
#include "pixelmaps/mip/ZVirtualGeneralPixelMap.h"

EditorSectionStyle::EditorSectionStyle(ThreadedOpNetEditor* editor, PixelMapOperation* input_op)
    : EditorSection(0, editor, input_op), chain(StyleChain::build(input_op))
{
    make_helpers();
}

EditorSectionStyle::EditorSectionStyle(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int)
    : EditorSection(0, editor, input_op), chain(StyleChain::bind(input_op))
{
    make_helpers();
}

// Defaulted here and not in the header, which only forward-declares SelectionMediator and
// GradientStopEditor; the unique_ptr members need the full types to delete them.
EditorSectionStyle::~EditorSectionStyle() = default;

void EditorSectionStyle::make_helpers()
{
    // The focus sliders start at the band the net holds (a project's too).
    depth_stops = chain.focus_map->gradient_parameter()->inq_value();
    selection_mediator = std::make_unique<SelectionMediator>(editor, tr("Nothing"));
    selection_mediator->set_parameter(chain.black_and_white->inq_area_parameter());
    depth_editor = std::make_unique<GradientStopEditor>(editor, chain.focus_map->gradient_parameter());
    black_and_white_editor = std::make_unique<GradientStopEditor>(editor, chain.black_and_white->gradient_parameter());
    vignette_editor = std::make_unique<GradientStopEditor>(editor, chain.vignette->stops_parameter());
}

QString EditorSectionStyle::inq_name()
{
    return tr("Style");
}

PixelMapOperation* EditorSectionStyle::inq_output_op()
{
    return chain.vignette;
}

void EditorSectionStyle::connect_input(PixelMapOperation* source)
{
    chain.connect_input(source);
}

void EditorSectionStyle::build_widget_nodes()
{
    double distance = 0.0;
    double range = 0.0;
    // The sliders below take their start values from this call, so it must come before they are
    // made; the zeros above are only placeholders.
    calc_depth_params(&distance, &range);

    add_label_node(10, tr("Depth Of Field"), -1);
    RVESliderNode* blur = add_rve_slider_node(10, chain.depth_of_field->radius_parameter(), -1, tr("Blur"),
                                                tr("How strongly what lies outside the sharp range is blurred"));
    // The two focus sliders get no parameter of their own, because one gradient holds both values;
    // their changes reach the net through focus_params_changed.
    focus_distance_node = add_slider_node(11, tr("Focus Distance"), 0.0, 1.0, distance, -1);
    show_while_nonzero(focus_distance_node, blur);
    sharp_range_node = add_slider_node(12, tr("Sharp Range"), 0.0, 1.0, range, -1);
    show_while_nonzero(sharp_range_node, blur);

    add_label_node(4, tr("Black & White and Sepia"), -1);
    RVESliderNode* tone = add_rve_slider_node(5, chain.black_and_white->opacity_parameter(), -1, tr("Strength"),
                                                tr("How far the photo turns black and white or sepia"));
    show_while_nonzero(add_mediated_combo_node(6, tr("Exclude"), selection_mediator.get(), -1), tone);
    BaseColourNode* tones[3] = {add_colour_node(7, tr("Blacks"), -1), add_colour_node(8, tr("Midtones"), -1),
                                add_colour_node(9, tr("Whites"), -1)};
    // k is also the index of the gradient stop, so the order blacks, midtones, whites must match
    // tone_colours(k) and the three slots connected below.
    for (int k = 0; k < 3; ++k) {
        show_while_nonzero(tones[k], tone);
        for (const QColor& colour : section_gradients::tone_colours(k))
            tones[k]->add_default_colour(colour);
    }

    add_label_node(0, tr("Vignette"), -1);
    RVESliderNode* vignette = add_rve_slider_node(1, chain.vignette->opacity_parameter(), -1, tr("Strength"),
                                                    tr("How strongly the corners are darkened or tinted"));
    show_while_nonzero(add_rve_slider_node(2, chain.vignette->radius_parameter(), -1, tr("Size"),
                                           tr("How far the vignette reaches in from the corners")),
                       vignette);
    BaseColourNode* outer = add_colour_node(3, tr("Outer\nColor"), -1);
    show_while_nonzero(outer, vignette);
    for (const QColor& colour : section_gradients::vignette_colours())
        outer->add_default_colour(colour);

    // Connected once both focus sliders exist, because focus_params_changed reads the two of them
    // whichever one moved. A direct connection runs the slot on the thread that sent the signal,
    // and there GradientStopEditor::submit chooses between applying and queueing.
    connect(focus_distance_node, &BaseSliderNode::slider_value_set, this, &EditorSectionStyle::focus_params_changed,
            Qt::DirectConnection);
    connect(sharp_range_node, &BaseSliderNode::slider_value_set, this, &EditorSectionStyle::focus_params_changed,
            Qt::DirectConnection);
    connect(tones[0], &BaseColourNode::colour_set, this, &EditorSectionStyle::black_and_white_colour_0_set,
            Qt::DirectConnection);
    connect(tones[1], &BaseColourNode::colour_set, this, &EditorSectionStyle::black_and_white_colour_1_set,
            Qt::DirectConnection);
    connect(tones[2], &BaseColourNode::colour_set, this, &EditorSectionStyle::black_and_white_colour_2_set,
            Qt::DirectConnection);
    connect(outer, &BaseColourNode::colour_set, this, &EditorSectionStyle::vignette_colour_set, Qt::DirectConnection);
}

void EditorSectionStyle::vignette_colour_set(double h, double s, double l)
{
    // Only stop 1, the outer end at 1.0, changes; stop 0 keeps its colour. If a part is out of
    // range, say a saturation of 1.5, fromHslF returns an invalid colour and the stop keeps its
    // old one.
    vignette_editor->edit_stop(1, 1.0, QColor::fromHslF(h, s, l, 1.0));
}

// The three tone slots edit stops 0, 1 and 2 and put them back at 0.0, 0.5 and 1.0 with each pick.
// They never add a stop: an index past the end of the gradient is ignored.
void EditorSectionStyle::black_and_white_colour_0_set(double h, double s, double l)
{
    black_and_white_editor->edit_stop(0, 0.0, QColor::fromHslF(h, s, l, 1.0));
}

void EditorSectionStyle::black_and_white_colour_1_set(double h, double s, double l)
{
    black_and_white_editor->edit_stop(1, 0.5, QColor::fromHslF(h, s, l, 1.0));
}

void EditorSectionStyle::black_and_white_colour_2_set(double h, double s, double l)
{
    black_and_white_editor->edit_stop(2, 1.0, QColor::fromHslF(h, s, l, 1.0));
}

void EditorSectionStyle::focus_params_changed()
{
    calc_depth_stops(focus_distance_node->inq_slider_value(), sharp_range_node->inq_slider_value());
}

// Both values shape the whole band, so the full list of stops is replaced, not one stop.
// depth_stops is updated at once, whereas the parameter may follow later if the edit is queued.
void EditorSectionStyle::calc_depth_stops(double distance, double focus)
{
    depth_stops = section_gradients::depth_stops(distance, focus);
    depth_editor->replace_stops(depth_stops);
}

// Goes the opposite way to calc_depth_stops, from the stored band back to slider values; it reads
// depth_stops, not the parameter.
void EditorSectionStyle::calc_depth_params(double* distance, double* focus)
{
    section_gradients::depth_params(depth_stops, *distance, *focus);
}
