#include "operations/merge/MergeOpsRegistration.h"

#include "operations/core/operation/OpRegistry.h"
#include "operations/merge/MergeOp.h"

void register_merge_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry::instance().register_op(new MetaMergeOp);
}
