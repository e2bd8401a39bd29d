/*
 * Builds tile operations for tests; the kinds must be registered before add_tile asks the net for
 * one.
 */
#include "tests/operations/tile/support/TileTestSupport.h"

#include "operations/tile/TileOp.h"
#include "operations/tile/TileOpsRegistration.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <mutex>

void register_tile_test_kinds()
{
    // Called every time, outside the once_flag, which guards only the tile registration.
    register_blur_test_kinds();
    static std::once_flag once;
    std::call_once(once, [] { register_tile_ops(); });
}

TileOp* add_tile(OperationNet& net, PixelMapOperation* base, PixelMapOperation* tile1, PixelMapOperation* tile2,
                 int mode, int method, float opacity)
{
    auto* op = static_cast<TileOp*>(net.add_operation(OpTypeIds::tile, 3, 0, nullptr));
    op->set_input(base, 0, 0);
    op->set_input(tile1, 1, 0);
    if (tile2)
        op->set_input(tile2, 2, 0);
    // Arguments equal to their declared defaults are not set, so the operation keeps its own
    // initial values.
    if (method != 0)
        net.set_parameter(op->tiling_method_parameter(), method);
    if (mode != 0)
        net.set_parameter(op->merge_type_parameter(), mode);
    if (opacity != 1.0f)
        net.set_parameter(op->opacity_parameter(), opacity);
    return op;
}
