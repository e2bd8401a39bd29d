#include "operations/colour/ColourOpsRegistration.h"

#include "operations/colour/BlackAndWhiteOp.h"
#include "operations/colour/ColourCombineOp.h"
#include "operations/colour/ColourTransformOp.h"
#include "operations/colour/LinearColourTransformOp.h"
#include "operations/colour/PosterizeOp.h"
#include "operations/colour/RGBColourMatchOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_colour_ops()
{
    // In the order of the program's general table. The metadata lives as
    // long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaColourCombineOp);
    registry.register_op(new MetaPosterizeOp);
    registry.register_op(new MetaBlackAndWhiteOp);
    registry.register_op(new MetaColourTransformOp);
    registry.register_op(new MetaLinearColourTransformOp);
    registry.register_op(new MetaRGBColourMatchOp);
}
