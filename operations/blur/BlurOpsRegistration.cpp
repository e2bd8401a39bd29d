/*
 * Allocates one metadata object for each of the ten kinds and hands it to the single registry
 * instance, from which a kind can later be created. A new kind needs its header above and its own
 * line below.
 */
#include "operations/blur/BlurOpsRegistration.h"

#include "operations/blur/BlurOp.h"
#include "operations/blur/CrossSmartBlurOp.h"
#include "operations/blur/DepthOfFieldOp.h"
#include "operations/blur/DifferentiateOp.h"
#include "operations/blur/DirectedBlurOp.h"
#include "operations/blur/DirectionBlurOp.h"
#include "operations/blur/LocalVarianceOp.h"
#include "operations/blur/NoiseControlOp.h"
#include "operations/blur/SmartBlurOp.h"
#include "operations/blur/SoftMaxOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_blur_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    // Nothing here deletes these objects, and each call allocates a fresh set, so one call per
    // program is enough.
    registry.register_op(new MetaBlurOp);
    registry.register_op(new MetaNoiseControlOp);
    registry.register_op(new MetaSoftMaxOp);
    registry.register_op(new MetaDepthOfFieldOp);
    registry.register_op(new MetaDirectionBlurOp);
    registry.register_op(new MetaDifferentiateOp);
    registry.register_op(new MetaSmartBlurOp);
    registry.register_op(new MetaCrossSmartBlurOp);
    registry.register_op(new MetaDirectedBlurOp);
    registry.register_op(new MetaLocalVarianceOp);
}
