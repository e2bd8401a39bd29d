#include "operations/tile/TileOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/tile/CombineOp.h"
#include "operations/tile/HalftoneOp.h"
#include "operations/tile/TileOp.h"

void register_tile_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    registry.register_op(new MetaCombineOp);
    registry.register_op(new MetaTileOp);
    registry.register_op(new MetaHalftoneOp);
}
