/*
 * Runs the picture through noise reduction and then straightening, whose result is the section's
 * output. One constructor adds the two operations to the input's net, the other finds them there,
 * and both then make the draggable points from the straighten operation's parameters. The widgets
 * and the overlay come later, in build_widget_nodes.
 */
#include "app/sections/EditorSectionFixes.h"

#include "app/editor/VistelEditor.h"
#include "app/nodes/SliderNodes.h"
#include "app/nodes/RVEToggleNode.h"
#include "app/sections/Overlay.h"
#include "app/sections/RVEPoint.h"
#include "app/sections/SectionBindingError.h"
#include "operations/advanced/StraightenOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/core/net/OperationNet.h"
#include "operations/core/operation/OpTypeId.h"

EditorSectionFixes::EditorSectionFixes(ThreadedOpNetEditor* editor, PixelMapOperation* input_op)
    : EditorSection(0, editor, input_op)
{
    OperationNet* net = input_op ? input_op->inq_net() : nullptr;
    if (net)
        noise = qobject_cast<NoiseControlOp*>(net->add_operation(OpTypeIds::noise_control, 0, 0, nullptr));
    // Catches a null input, an input without a net and a failed add alike, since noise starts as
    // null. Past this check net is known to be non-null.
    if (!noise)
        throw SectionBindingError(inq_name(), QStringLiteral("Noise Control operation"));
    net->set_input(noise, input_op, 0, 0);
    net->set_input(noise, input_op, 1, 0);
    net->set_parameter(noise->amount_parameter(), 0.1f);
    straighten = qobject_cast<StraightenOp*>(net->add_operation(OpTypeIds::straighten, 0, 0, nullptr));
    if (!straighten)
        throw SectionBindingError(inq_name(), QStringLiteral("Straighten operation"));
    net->set_input(straighten, noise, 0, 0);
    make_points();
}

EditorSectionFixes::EditorSectionFixes(ThreadedOpNetEditor* editor, PixelMapOperation* input_op, int)
    : EditorSection(0, editor, input_op)
{
    // The search goes forward along the chain, so noise must be found before straighten. No
    // parameter is written, which keeps the loaded amount.
    noise = find_consumer<NoiseControlOp>(input_op, 0, 0);
    if (!noise)
        throw SectionBindingError(inq_name(), QStringLiteral("Noise Control operation"));
    straighten = find_consumer<StraightenOp>(noise, 0, 0);
    if (!straighten)
        throw SectionBindingError(inq_name(), QStringLiteral("Straighten operation"));
    make_points();
}

void EditorSectionFixes::make_points()
{
    // Points follow the operation's parameter index, so straighten must be set first.
    for (int i = 0; i < straighten->inq_n_points(); ++i)
        points.append(new RVEPoint(this, editor, straighten->inq_point_parameter(i)));
}

PixelMapOperation* EditorSectionFixes::inq_output_op()
{
    return straighten;
}

Overlay* EditorSectionFixes::inq_overlay()
{
    return overlay;
}

void EditorSectionFixes::build_widget_nodes()
{
    add_rve_slider_node(0, noise->amount_parameter(), -1, tr("De-Noise"));
    RVEToggleNode* toggle = add_rve_toggle_node(1, &straighten->active, -1, tr("Straighten"));
    // The overlay takes the toggle, so the toggle has to exist before it.
    overlay = new OverlayAdjustHorizon(this, toggle);
}

void EditorSectionFixes::connect_input(PixelMapOperation* source)
{
    // Only noise is rewired, as straighten reads from it; without a net nothing happens.
    if (OperationNet* net = noise->inq_net()) {
        net->set_input(noise, source, 0, 0);
        net->set_input(noise, source, 1, 0);
    }
}
