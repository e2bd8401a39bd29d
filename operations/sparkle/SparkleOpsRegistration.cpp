#include "operations/sparkle/SparkleOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/sparkle/ColourBlurOp.h"

void register_sparkle_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry::instance().register_op(new MetaColourBlurOp);
}
