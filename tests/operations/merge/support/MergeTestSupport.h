// Fixtures of the merge tests: the kinds registered once, and a Merge added
// to a net over two inputs.
#pragma once

#include "operations/core/net/OperationNet.h"
#include "operations/merge/MergeOp.h"

void register_merge_test_kinds();

MergeOp* add_merge(OperationNet& net, PixelMapOperation* background, PixelMapOperation* second, int mode = 0,
                   float opacity = 1.0f);
