#include "operations/drawing/DrawingOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/drawing/BorderOp.h"
#include "operations/drawing/DrawShapeOp.h"
#include "operations/drawing/GradientOp.h"

void register_drawing_ops()
{
    // In the order of the program's general table; the metadata lives as
    // long as the program.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaGradientOp);
    registry.register_op(new MetaDrawShapeOp);
    registry.register_op(new MetaBorderOp);
}
