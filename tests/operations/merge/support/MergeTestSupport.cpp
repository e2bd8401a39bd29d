/*
 * Registers the blur kinds, and the merge kinds once per process, then builds a Merge with the
 * background on input 0 and the second picture on input 1.
 */
#include "tests/operations/merge/support/MergeTestSupport.h"

#include "operations/merge/MergeOpsRegistration.h"
#include "tests/operations/blur/support/BlurTestSupport.h"

#include <mutex>

void register_merge_test_kinds()
{
    register_blur_test_kinds();
    static std::once_flag once;
    std::call_once(once, [] { register_merge_ops(); });
}

MergeOp* add_merge(OperationNet& net, PixelMapOperation* background, PixelMapOperation* second, int mode,
                   float opacity)
{
    auto* op = static_cast<MergeOp*>(net.add_operation(OpTypeIds::merge, 2, 0, nullptr));
    op->set_input(background, 0, 0);
    op->set_input(second, 1, 0);
    // Mode 0 and opacity 1 are skipped, leaving the new operation's own values untouched.
    if (mode != 0)
        net.set_parameter(op->merge_type_parameter(), mode);
    if (opacity != 1.0f)
        net.set_parameter(op->opacity_parameter(), opacity);
    return op;
}
