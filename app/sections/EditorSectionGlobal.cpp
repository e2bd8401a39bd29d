/*
 * Passes component 0 to the base and keeps op as output.
 */
#include "app/sections/EditorSectionGlobal.h"

EditorSectionGlobal::EditorSectionGlobal(ThreadedOpNetEditor* editor, PixelMapOperation* op)
    : EditorSection(0, editor, op), output(op)
{
}
