/*
 * Puts one recolouring operation behind the input and shows its parameters as sliders, looked up
 * by name. The creating constructor sets the operation's area to the section's component and its
 * style to the section's name, while the binding one takes the operation as it finds it. The
 * picture section reuses all of this with component 0 and replaces only the list of widgets.
 */
#include "app/sections/EditorSectionGeneric.h"

#include "app/editor/VistelEditor.h"
#include "app/nodes/StaticNodes.h"
#include "app/nodes/SliderNodes.h"
#include "app/sections/SectionBindingError.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"
#include "operations/core/parameters/ParameterComponent.h"
#include "operations/core/parameters/ParameterEnum.h"
#include "operations/core/parameters/ParameterString.h"
#include "operations/core/parameters/ParameterTyped.h"
#include "operations/recolour/SwatchOp.h"

namespace {

// Not passed through tr(), because the creating constructor also turns the name into a style
// value: "Whole Picture" becomes "whole picture" in any interface language.
const QString picture_name = QStringLiteral("Whole Picture");

} // namespace

EditorSectionGeneric::EditorSectionGeneric(const QString& name, ThreadedOpNetEditor* editor,
                                           PixelMapOperation* input_op, int component_id)
    : EditorSection(component_id, editor, input_op), name(name)
{
    OperationNet* net = input_op ? input_op->inq_net() : nullptr;
    if (net)
        recolor = qobject_cast<SwatchOp*>(net->add_operation(OpTypeIds::swatch, 0, 0, nullptr));
    if (!recolor)
        throw SectionBindingError(name, QStringLiteral("Recolor operation"));
    net->set_input(recolor, input_op, 0, 0);
    // An operation without an area parameter is accepted and simply gets no component.
    if (ParameterComponent* area = recolor->inq_area_parameter())
        net->set_parameter(area, component_id);
    // dynamic_cast gives null both for a missing parameter and for one that is not an enum, and
    // either way the setting is skipped.
    if (auto* method = dynamic_cast<ParameterEnum*>(find_parameter(recolor, QStringLiteral("Contrast Method"))))
        net->set_parameter(method, 1);
    net->set_parameter(recolor->style_parameter(), name.toLower());
}

// Two ints end this signature: the first is the component, the unnamed second only selects
// binding.
EditorSectionGeneric::EditorSectionGeneric(const QString& name, ThreadedOpNetEditor* editor,
                                           PixelMapOperation* input_op, int component_id, int)
    : EditorSection(component_id, editor, input_op), name(name)
{
    recolor = find_consumer<SwatchOp>(input_op, 0, 0);
    if (!recolor)
        throw SectionBindingError(name, QStringLiteral("Recolor operation"));
}

PixelMapOperation* EditorSectionGeneric::inq_output_op()
{
    return recolor;
}

void EditorSectionGeneric::connect_input(PixelMapOperation* source)
{
    if (OperationNet* net = recolor->inq_net())
        net->set_input(recolor, source, 0, 0);
}

RVESliderNode* EditorSectionGeneric::add_recolor_slider(int id, const char* parameter, const QString& tip)
{
    // The text must name a float parameter of the operation, otherwise p is null. The null title
    // passed below makes the slider show the parameter's own name.
    auto* p = dynamic_cast<ParameterTyped<float>*>(find_parameter(recolor, QString::fromLatin1(parameter)));
    return add_rve_slider_node(id, p, -1, QString(), tip);
}

void EditorSectionGeneric::build_widget_nodes()
{
    // Adds nothing when the model has no styles, and the list then starts at the Levels label.
    add_style_nodes(recolor, 0, 1);
    add_label_node(8, tr("Levels"), -1);
    add_recolor_slider(3, "Contrast", tr("Enhances contrast while avoiding clipping"));
    add_recolor_slider(4, "Hi/Low Key");
    // Position comes from the order of calls and identity from the id: Fill Light stands between
    // ids 4 and 9 yet keeps 14. To move a control, move its call and leave the number alone.
    add_recolor_slider(14, "Fill Light", tr("Fills out the shadows with light"));
    add_recolor_slider(9, "Exposure Recovery", tr("Fixes overexposed areas, if any"));
    add_recolor_slider(10, "Blacks", tr("Darkens the blacks"));
    add_label_node(7, tr("Color"), -1);
    add_recolor_slider(11, "Vibrance");
    add_recolor_slider(12, "Saturation");
    add_recolor_slider(13, "Colorfulness");
    add_recolor_slider(5, "Temperature");
    add_recolor_slider(6, "Tint");
}

EditorSectionPicture::EditorSectionPicture(ThreadedOpNetEditor* editor, PixelMapOperation* input_op)
    : EditorSectionGeneric(picture_name, editor, input_op, 0)
{
}

// The last 0 is what selects the binding base constructor; without it the base would add a second
// operation.
EditorSectionPicture::EditorSectionPicture(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int)
    : EditorSectionGeneric(picture_name, editor, input_op, 0, 0)
{
}

// Does not call the base version, and its ids are a separate set: Hi/Low Key is 0 here but 4
// there, so stored values keyed by id do not carry over between the two.
void EditorSectionPicture::build_widget_nodes()
{
    add_style_nodes(recolor, 18, 19);
    add_spacer_node(20, -1);
    add_recolor_slider(0, "Hi/Low Key");
    add_recolor_slider(1, "Auto White Balance");
    add_recolor_slider(2, "Auto levels");
    add_spacer_node(3, -1);
    add_recolor_slider(4, "Exposure Recovery");
    add_recolor_slider(5, "Exposure");
    add_recolor_slider(6, "Fill Light");
    add_recolor_slider(7, "Blacks");
    add_label_node(8, tr("Color"), -1);
    add_recolor_slider(9, "Vibrance");
    RVESliderNode* saturation = add_recolor_slider(10, "Saturation");
    // This is the one slider whose returned node is used, to hang a hint on its lowest value.
    saturation->set_minimum_value_tip(tr("To turn an image black and white, go to the Style section"));
    add_recolor_slider(11, "Colorfulness");
    add_label_node(12, tr("Presence"), -1);
    add_recolor_slider(13, "Contrast");
    add_recolor_slider(14, "Dehaze");
    add_label_node(15, tr("Manual White Balance"), -1);
    // Ids 16 and 17 here are 5 and 6 in the base list, where this list has Exposure and Fill
    // Light.
    add_recolor_slider(16, "Temperature");
    add_recolor_slider(17, "Tint");
}
