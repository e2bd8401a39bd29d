#include "operations/colour/ColourOpsRegistration.h"

#include "operations/colour/PosterizeOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_colour_ops()
{
    // In the order of the program's general table. The metadata lives as
    // long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaPosterizeOp);
}
