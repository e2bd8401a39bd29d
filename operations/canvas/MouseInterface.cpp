/*
 * Gives each pointer event a default that returns false without looking at its arguments, and
 * hands the meta object on to the base class; a derived operation can rely on these defaults
 * having no side effects.
 */
#include "operations/canvas/MouseInterface.h"

MouseInterface::MouseInterface(MetaPixelMapOperation* meta) : PixelMapOperation(meta) {}

MouseInterface::~MouseInterface() = default;

bool MouseInterface::mouse_press(float, float, int32_t)
{
    return false;
}

bool MouseInterface::mouse_double_click(float, float, int32_t)
{
    return false;
}

bool MouseInterface::mouse_release(float, float, int32_t)
{
    return false;
}

bool MouseInterface::mouse_move(float, float, int32_t)
{
    return false;
}

bool MouseInterface::hover_move(float, float)
{
    return false;
}

bool MouseInterface::hover_enter(float, float)
{
    return false;
}

bool MouseInterface::hover_leave(float, float)
{
    return false;
}
