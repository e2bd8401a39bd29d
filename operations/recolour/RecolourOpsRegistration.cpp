#include "operations/recolour/RecolourOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/recolour/SwatchOp.h"

void register_swatch_op()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry::instance().register_op(new MetaSwatchOp);
}
