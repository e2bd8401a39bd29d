#include "operations/channels/ChannelOpsRegistration.h"

#include "operations/channels/ChannelMergeOp.h"
#include "operations/channels/ChannelSplitOp.h"
#include "operations/core/operation/OpRegistry.h"

void register_channel_ops()
{
    // The metadata lives as long as the program: the registry refers to it.
    OpRegistry& registry = OpRegistry::instance();
    for (int model = 0; model < ChannelModel::count; ++model) {
        registry.register_op(new MetaChannelSplitOp(model));
        registry.register_op(new MetaChannelMergeOp(model));
    }
}
