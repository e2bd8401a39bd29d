/*
 * Hands a new MetaMakeSelectionOp to the shared OpRegistry instance.
 */
#include "operations/canvas/CanvasOpsRegistration.h"

#include "operations/canvas/MetaMakeSelectionOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_canvas_ops()
{
    OpRegistry::instance().register_op(new MetaMakeSelectionOp);
}
