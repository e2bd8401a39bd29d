/*
 * Builds the overlays on the editor thread, passes them to the GUI thread, and gives QML their
 * widget nodes as plain QObject pointers.
 */
#include "app/sections/Overlay.h"

#include "app/item/GuiThread.h"
#include "app/nodes/BaseWidgetNode.h"
#include "app/nodes/RVEToggleNode.h"

Overlay::Overlay(QObject* parent) : QObject(nullptr)
{
    // Built without a parent because Qt refuses to move an object that has one to another thread,
    // or to parent across threads.
    hand_to_gui_thread(this, parent);
}

OverlayAdjustHorizon::OverlayAdjustHorizon(QObject* parent, RVEToggleNode* straighten_toggle)
    : Overlay(parent), straighten_toggle(straighten_toggle)
{
}

// Defined here, not in the header: converting to QObject* needs the node's full class, which the
// header only forward-declares.
QObject* OverlayAdjustHorizon::inq_straighten_toggle_node()
{
    return straighten_toggle;
}

OverlayLighting::OverlayLighting(QObject* parent, BaseWidgetNode* x, BaseWidgetNode* y, BaseWidgetNode* amount)
    : Overlay(parent), light_x(x), light_y(y), light_amount(amount)
{
}

QObject* OverlayLighting::inq_lighting_x()
{
    return light_x;
}

QObject* OverlayLighting::inq_lighting_y()
{
    return light_y;
}

QObject* OverlayLighting::inq_lighting_amount()
{
    return light_amount;
}
