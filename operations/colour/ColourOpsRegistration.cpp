/*
 * Adds the metadata objects of the colour and tone operations to the shared registry in a fixed
 * order; each call allocates a new set and does not delete it.
 */
#include "operations/colour/ColourOpsRegistration.h"

#include "operations/colour/BlackAndWhiteOp.h"
#include "operations/colour/BrightenOp.h"
#include "operations/colour/ColourCombineOp.h"
#include "operations/colour/ColourCorrectOp.h"
#include "operations/colour/ColourTransformOp.h"
#include "operations/colour/FilterOp.h"
#include "operations/colour/GradientMapOp.h"
#include "operations/colour/HSVChangeOp.h"
#include "operations/colour/LinearColourTransformOp.h"
#include "operations/colour/PosterizeOp.h"
#include "operations/colour/RGBColourMatchOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_colour_ops()
{
    // In the order of the program's general table. The metadata lives as
    // long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    // One class supplies two entries, told apart here only by the constructor argument, 1 and then
    // 3, so both calls are needed for both variants to be registered.
    registry.register_op(new MetaColourCorrectOp(1));
    registry.register_op(new MetaColourCorrectOp(3));
    registry.register_op(new MetaColourCombineOp);
    registry.register_op(new MetaPosterizeOp);
    registry.register_op(new MetaBrightenOp);
    registry.register_op(new MetaBlackAndWhiteOp);
    registry.register_op(new MetaHSVChangeOp);
    registry.register_op(new MetaColourTransformOp);
    registry.register_op(new MetaLinearColourTransformOp);
    registry.register_op(new MetaFilterOp);
    registry.register_op(new MetaGradientMapOp);
    registry.register_op(new MetaRGBColourMatchOp);
}
